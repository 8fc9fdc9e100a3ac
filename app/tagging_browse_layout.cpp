// The tagging browse's window, from the measurements in the browse's row.
#include <string>

#include "app/dictionary/dictionary.h"
#include "app/tagging_browse.h"
#include "screen/builder.h"
#include "screen/keycodes.h"
#include "screen/structure.h"

namespace tolveca {
namespace {

// Colour indexes of the style file: prompts, entries, lists and buttons as on every form.
void prompt_colours(ScreenBuilder& b) { b.colour(4).colour(5).colour(40).colour(6).colour(7); }
void entry_colours(ScreenBuilder& b) { b.colour(8).colour(9).colour(38); }
void button_colours(ScreenBuilder& b) { b.raised().colour(17).colour(18).colour(39).colour(19).colour(20); }
constexpr uint8_t kSideColour = 4;

constexpr uint8_t kListRow = 3, kListCol = 4, kListRows = 10, kFixedLines = 2, kSkippedColumns = 2;

struct Button {
  std::string_view text;
  uint16_t key;
};
// Row one: Insert, Change, Delete, Select, Exit (fields 3 to 7); Flags (field 13) comes last.
constexpr Button kRowButtons[5] = {
    {" &Insert ", key::kIns}, {" &Change ", key::kEnter}, {" &Delete ", key::kDel},
    {" &Select ", key::kCtrlEnter}, {" e&Xit ", key::kEsc}};
// Row two: Tag, Untag all, tag All, Rev Tags (fields 8 to 11); the show filter (12) follows.
constexpr std::string_view kTagButtons[4] = {" &Tag ", " &Untag all ", " tag &All ", " &Rev Tags "};

}  // namespace

WindowHandle build_tagging_browse_window(const TaggingBrowseRow& row) {
  const TaggingBrowseLayout& l = row.layout;
  ScreenBuilder b;
  b.screen(l.rows, l.cols).centre().field_mode().colour(1);
  b.at(1, 1).string(l.top);
  b.at(l.rows, 1).string(l.bottom);
  b.at(2, 1).repeat(uint8_t(l.rows - 2), 1);
  b.at(2, 1).string(std::string(1, l.left)).colour(kSideColour);
  b.at(2, l.cols).string(std::string(1, l.right)).colour(kSideColour);
  b.end();

  b.at(kListRow, kListCol).list(kListRows, l.list_cols, kFieldAutoLeave).colour(21).colour(22).colour(68);
  b.fixed_entries(kFixedLines).list_queue(*row.display, kSkippedColumns, l.list_cols);
  b.at(2, l.prompt_col).prompt(l.name_prompt);
  prompt_colours(b);
  b.at(2, l.entry_col).entry(l.entry_picture, l.entry_flags);
  entry_colours(b);
  l.bind_name(b);

  for (size_t i = 0; i < 5; ++i) {
    b.at(l.button_row, l.button_cols[i]).button(kRowButtons[i].text);
    button_colours(b);
    b.key(kRowButtons[i].key);
  }
  for (size_t i = 0; i < 4; ++i) {
    b.at(l.tag_row, l.tag_cols[i]).button(kTagButtons[i]);
    button_colours(b);
  }
  b.at(l.tag_row, l.tag_cols[4]).button_text(SHOW_LABEL);
  button_colours(b);
  b.at(l.button_row, l.button_cols[5]).button(" &Flags ");
  button_colours(b);
  return b.build();
}

}  // namespace tolveca
