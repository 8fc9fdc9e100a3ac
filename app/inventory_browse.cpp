// Q5B_INVENTORY: the tagging browse of the stock file, in description order; its row of the browse
// table (app/tagging_browse.h) and its list line.
#include <string>

#include "app/dictionary/dictionary.h"
#include "app/procedures.h"
#include "app/tagging_browse.h"
#include "screen/builder.h"
#include "screen/picture.h"
#include "values/value_type.h"

namespace tolveca {
namespace {

// The display queue: one STRING(80) line per entry.
Str<80> g_line;
constexpr auto kLineDeclaration = type_declaration<TypeCode::String, 80>();
QueueDescriptor g_display{&g_line, std::span<const uint8_t>(kLineDeclaration), nullptr, sizeof g_line,
                          nullptr, nullptr, 0};

template <class T>
std::string shown(const T& value, std::string_view picture) {
  return field_display(&value, type_of<T>(), picture);
}

// Tag mark, stock number, description, sell price, on hand, cost and mark-up, cut to 80.
void format_stock_line() {
  std::string s = "  ";
  s += TAG_MARK.view();
  s += "   ";
  s += FORMAT(int32_t(IVY.ITEM_NO), "n_10");
  s += "   ";
  s += IVY.DESCRIPTION.view();
  s += "   ";
  s += shown(IVY.SELL_PRICE, "n$10.2");
  s += "  ";
  // Five digits, all that IVY:ONHAND holds, still under the "On Hand" heading.
  s += FORMAT(int32_t(IVY.ONHAND.value()), "n_5");
  s += "   ";
  s += shown(IVY.COST, "n$10.2");
  s += "   ";
  s += FORMAT(int32_t(IVY.MARK_UP), "p%###p");
  g_line = s;
}

int32_t stock_number() { return IVY.ITEM_NO; }
void bind_description(ScreenBuilder& b) { b.use(IVY.DESCRIPTION); }

FileDescriptor* const kFiles[] = {&IVY_FILE, &ITM_FILE, &IVY_FILE, &FLAG_ITEMS_FILE};

const std::string kTop(66, char(219));
const std::string kBottom = char(213) + std::string(64, char(199)) + char(208);

const TaggingBrowseRow kStockBrowse = {
    .name = "Q5B_INVENTORY",
    .use_file = "IVY",
    .file = &IVY_FILE,
    .record = &IVY,
    .declaration = decl::IVY,
    .list_key = &IVY_DESCKEY,
    .files = kFiles,
    .number = stock_number,
    .display = &g_display,
    // The list skips the first two columns of every line, the heading among them: "Tag" starts
    // at the third, over the tag marks.
    .header = "  Tag  Stock #         Description        Sell Price On Hand  Item Cost  Mark Up",
    .format_line = format_stock_line,
    .form = F21_INVENTORY,
    .layout =
        {
            .rows = 18,
            .cols = 66,
            .top = kTop,
            .bottom = kBottom,
            .left = char(15),
            .right = char(210),
            .list_cols = 60,
            .name_prompt = "Description:",
            .prompt_col = 12,
            .entry_col = 25,
            .entry_picture = "s20",
            .entry_flags = kFieldOverwrite,
            .bind_name = bind_description,
            .button_row = 14,
            .button_cols = {4, 14, 24, 34, 44, 52},
            .tag_row = 16,
            .tag_cols = {4, 11, 24, 35, 47},
        },
};

}  // namespace

void Q5B_INVENTORY() { run_tagging_browse(kStockBrowse); }

}  // namespace tolveca
