// FLAG_BRW, the "Procedure Flags Listing": the saved tag sets of the file named by
// CURRENT_USE_FILE, by description and date. Insert, Change and Delete edit one header through
// FLAG_FORM and stay in the list; Update, Recall and Merge leave at once. Only the last operation
// of a visit is handed back, in FLAG_ACTION and CURRENT_SET; the calling browse moves the members.
//
// FGH:K_USE_FILE orders by file first, so the sets of one file lie together in the key: the list
// starts at the first key value of the file, and a record of another file ends the page.
#include <string>

#include "app/dictionary/dictionary.h"
#include "app/frame.h"
#include "app/procedures.h"
#include "engine/queue.h"
#include "engine/statements.h"
#include "platform/console.h"
#include "screen/accept.h"
#include "screen/builder.h"
#include "screen/list_driver.h"
#include "screen/picture.h"
#include "screen/window.h"
#include "values/values.h"

namespace tolveca {
namespace {

// The display queue: one STRING(41) line per set.
Str<41> g_line;
constexpr uint8_t kLineDeclaration[] = {uint8_t(TypeCode::String), 41, 0, 0};
QueueDescriptor g_display{&g_line, kLineDeclaration, nullptr, sizeof g_line, nullptr, nullptr, 0};

Str<20> g_use_file;      // the file whose sets are listed
bool g_buttons_off = false;  // Change and Delete disabled for an empty list

namespace field {
constexpr int kList = 1, kInsert = 2, kChange = 3, kDelete = 4, kUpdate = 5, kRecall = 6, kMerge = 7, kExit = 8;
}

WindowHandle build_flag_brw() {
  const std::string block(1, char(219));
  ScreenBuilder b;
  b.screen(14, 48).centre().shadow().stretch(10).effect(0x98).field_mode().colour(112);
  b.at(1, 1).string(std::string(11, char(219))).colour(113);
  b.at(1, 13).string("Procedure Flags Listing");
  b.at(1, 37).string(std::string(12, char(219))).colour(113);
  b.at(2, 5).string("Description                    Last Use");
  b.at(14, 1).string(block + std::string(46, char(220)) + block).colour(113);
  b.at(2, 1).repeat(12, 1);
  b.at(2, 1).string(block).colour(113);
  b.at(2, 48).string(block).colour(113);
  b.end();
  b.at(3, 4).list(6, 41, kFieldAutoLeave).colour(21).colour(22).colour(68).list_narrow().list_queue(g_display, 0, 41);
  auto button = [&](uint8_t row, uint8_t col, std::string_view label) -> ScreenBuilder& {
    return b.at(row, col).button(label).raised().colour(17).colour(18).colour(39).colour(19).colour(20);
  };
  button(10, 10, " &Insert ").key(key::kIns);
  button(10, 20, " &Change ").key(key::kEnter);
  button(10, 30, " &Delete ").key(key::kDel);
  button(12, 7, " &Update ");
  button(12, 17, " &Recall ");
  button(12, 27, " &Merge ");
  button(12, 36, " e&Xit ").key(key::kEsc);
  return b.build();
}

// Where the one-row edit of FLAG_FORM goes: the list's geometry and its highlighted line.
void note_list_geometry() {
  LIST_ROW = uint8_t(FIELD_ROW(field::kList));
  LIST_ROWS = uint8_t(FIELD_HEIGHT(field::kList));
  LIST_COL = uint8_t(FIELD_COL(field::kList));
  LIST_CHOICE = uint8_t(CHOICE(field::kList));
}

void build_line() {
  g_line = " " + std::string(FLAG_HEADER.DESC.view()) + " " + FORMAT(FLAG_HEADER.LAST_UPD, "D1b");
}

void filter() {
  if (g_buttons_off) {
    ENABLE(field::kChange, field::kDelete);
    g_buttons_off = false;
  }
  if (FLAG_HEADER.USE_FILE == g_use_file.view()) return;
  // Another file's set: moving the file off the record read ends the page there. Where there is
  // no record before it, the file is left without a current record instead, which rejects it.
  if (PREVIOUS(FLAG_HEADER_FILE) != 0) GET(FLAG_HEADER_FILE, 0);
  FLAG_HEADER.USE_FILE = g_use_file;
}

void blank_header() {
  clear(&FLAG_HEADER, decl::FLAG_HEADER, 0);
  FLAG_HEADER.USE_FILE = g_use_file;
}

void go_to_end(bool first) {
  clear(&FLAG_HEADER, decl::FLAG_HEADER, first ? -1 : 1);
  FLAG_HEADER.USE_FILE = g_use_file;
  if (first)
    SET(FGH_K_USE_FILE, FGH_K_USE_FILE);
  else
    SET(FGH_K_USE_FILE, FGH_K_USE_FILE, 0x7FFFFFFF);
}

void run_form(uint16_t last_key) {
  SETKEYCODE(last_key);
  FLAG_FORM();
}

// The list is empty. False when FLAG_BRW is to leave.
bool empty_list() {
  blank_header();
  DISPLAY();
  DISABLE(field::kChange, field::kDelete);
  g_buttons_off = true;
  bool no_sets_at_all = RECORDS(FLAG_HEADER_FILE) == 0;
  if (QUESTION_BOX("No Records Exist", "Insert New Records or Exit", "", 1, 2) == 0) return false;
  if (!no_sets_at_all) SELECT(field::kInsert);
  FLAG_HEADER.USE_FILE = g_use_file;
  run_form(key::kIns);
  // With sets of other files on file the first set of this one ends the visit, so that the browse
  // saves its tags into it at once.
  if (!no_sets_at_all || POSITION(FGH_K_USE_FILE).empty()) return false;
  ENABLE(field::kChange, field::kDelete);
  g_buttons_off = false;
  return true;
}

// Update, Recall and Merge hand the highlighted set back. A header that is no longer the file's
// current record (the list could not read it back) hands nothing back.
bool hand_back(uint8_t action, bool dated) {
  if (POINTER(FLAG_HEADER_FILE) == 0 || !(FLAG_HEADER.USE_FILE == g_use_file.view())) return false;
  FLAG_ACTION = action;
  CURRENT_SET = FLAG_HEADER.SYS_ID;
  if (dated) {
    FLAG_HEADER.LAST_UPD = TODAY();
    PUT(FLAG_HEADER_FILE);  // a failure is not reported: the operation is handed back all the same
  }
  return true;
}

enum class After { kStay, kLeave, kExit };

After event() {
  if (SELECTED() == field::kList) g_use_file = CURRENT_USE_FILE;
  switch (FIELD()) {
    case field::kList:
      switch (KEYCODE()) {
        case key::kIns:
          blank_header();
          FLAG_FORM();
          break;
        case key::kDel:
        case key::kEnter:
        case key::kMouseDouble:
          FLAG_FORM();
          break;
        default:
          return After::kStay;
      }
      SETKEYCODE(0);
      SELECT(field::kList);
      return After::kStay;
    case field::kInsert:
      blank_header();
      run_form(key::kIns);
      break;
    case field::kChange:
      run_form(key::kEnter);
      break;
    case field::kDelete:
      run_form(key::kDel);
      break;
    case field::kUpdate:
      if (hand_back(2, true)) return After::kLeave;
      break;
    case field::kRecall:
      if (hand_back(6, false)) return After::kLeave;
      break;
    case field::kMerge:
      if (hand_back(7, true)) return After::kLeave;
      break;
    case field::kExit:
      clear(&FLAG_HEADER, decl::FLAG_HEADER, 0);
      return After::kExit;
    default:
      // Nothing was completed; when the operator has gone nothing ever will be.
      if (KEYCODE() == key::kNone && platform::console().closed()) return After::kLeave;
      return After::kStay;
  }
  SELECT(field::kList);
  return After::kStay;
}

}  // namespace

void FLAG_BRW() {
  g_line = "";
  bool exit_button = false;  // outlives the frame, whose leaving steps read it
  ProcedureFrame frame("FLAG_BRW");
  if (CURRENT_USE_FILE.trimmed().empty()) return;
  OPEN_FILE(FLAG_HEADER_FILE);
  OPEN_FILE(FLAG_HEADER_FILE);
  FREE(g_display);
  g_use_file = CURRENT_USE_FILE;
  g_buttons_off = false;
  frame.own_window(build_flag_brw());
  frame.own_queue(&g_display);
  frame.open_window();
  FLAG_HEADER.USE_FILE = g_use_file;
  list_start(field::kList, 0, ListOptions{.track_highlight = true});
  frame.on_leave([&exit_button] {
    if (exit_button) SELECT_MODE = 0;
    list_end();
  });
  DISPLAY();
  list_set_direction(0);
  for (;;) {
    note_list_geometry();
    uint8_t request = list_step(FLAG_HEADER_FILE, g_display, FGH_K_USE_FILE);
    note_list_geometry();
    switch (request) {
      case list_request::kFillLine:
        build_line();
        break;
      case list_request::kFilter:
        filter();
        break;
      case list_request::kGoFirst:
        go_to_end(true);
        break;
      case list_request::kGoLast:
        go_to_end(false);
        break;
      case list_request::kHighlightMoved:
        DISPLAY(field::kInsert, field::kExit);
        break;
      case list_request::kEmpty:
        if (!empty_list()) return;
        break;
      case list_request::kEvent:
        switch (event()) {
          case After::kStay:
            break;
          case After::kExit:
            exit_button = true;
            return;
          case After::kLeave:
            return;
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace tolveca
