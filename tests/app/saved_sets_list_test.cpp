// The saved tag-set list on the headless console with real files, called as a tagging browse calls
// it: TAG_QUEUE holds the browse's tags, CURRENT_USE_FILE names its file, FLAG_ACTION is cleared
// first, and afterwards the browse's member operations (add, remove, load) act on what FLAG_BRW
// handed back. Each test checks the screen, the globals handed back and both files.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "tests/app/procedure_fixture.h"
#include "platform/clock.h"
#include "values/values.h"

namespace tolveca::test {
namespace {

namespace b = platform::bios;
using platform::kShiftAlt;
using platform::kShiftCtrl;

// The window is 14 x 48, centred: screen rows 6 to 19, columns 16 to 63. The list's first line is
// screen row 8, its descriptions start at column 20 and its dates at column 51.
constexpr int kFirstLine = 8;
constexpr int kDescCol = 20;

// Alt and a button's hot letter.
uint16_t alt(char letter) {
  static const std::map<char, uint16_t> scan = {{'I', 0x17}, {'C', 0x2E}, {'D', 0x20}, {'U', 0x16},
                                                {'R', 0x13}, {'M', 0x32}, {'X', 0x2D}};
  return uint16_t(scan.at(letter) << 8);
}

struct Header {
  int32_t id;
  int32_t date;
  std::string file, desc;
  bool operator==(const Header&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Header& h) {
  return o << "{" << h.id << ", " << h.date << ", " << h.file << ", " << h.desc << "}";
}

using Members = std::map<int32_t, std::vector<int32_t>>;  // set number -> numbers, in key order

class FlagBrw : public ProcedureTest {
 protected:
  void SetUp() override {
    ProcedureTest::SetUp();
    platform::set_local_time_source([] {
      platform::LocalDateTime t;
      t.year = 2024, t.month = 3, t.day = 15, t.hour = 10;
      return t;
    });
    today_ = TODAY();
    OPEN_FILE(FLAG_HEADER_FILE);
    OPEN_FILE(FLAG_ITEMS_FILE);
  }
  void TearDown() override {
    platform::set_local_time_source({});
    ProcedureTest::TearDown();
  }

  void add_set(int32_t id, std::string_view file, std::string_view desc, int32_t date,
               std::vector<int32_t> members = {}) {
    clear(&FLAG_HEADER, decl::FLAG_HEADER, 0);
    FLAG_HEADER.SYS_ID = id;
    FLAG_HEADER.LAST_UPD = date;
    FLAG_HEADER.USE_FILE = file;
    FLAG_HEADER.DESC = desc;
    ASSERT_EQ(ADD(FLAG_HEADER_FILE), 0) << ERROR();
    add_members(id, members);
  }
  void add_members(int32_t set, const std::vector<int32_t>& numbers) {
    for (int32_t n : numbers) {
      clear(&FLAG_ITEMS, decl::FLAG_ITEMS, 0);
      FLAG_ITEMS.FGH_SYS_ID = set;
      FLAG_ITEMS.Long_ = n;
      ASSERT_EQ(ADD(FLAG_ITEMS_FILE), 0) << ERROR();
    }
  }

  // Every header, by set number.
  std::vector<Header> headers() {
    std::vector<Header> v;
    clear(&FLAG_HEADER, decl::FLAG_HEADER, -1);
    SET(FGH_K_SYS_ID, FGH_K_SYS_ID);
    while (NEXT(FLAG_HEADER_FILE) == 0)
      v.push_back({FLAG_HEADER.SYS_ID, FLAG_HEADER.LAST_UPD, FLAG_HEADER.USE_FILE.trimmed(),
                   FLAG_HEADER.DESC.trimmed()});
    return v;
  }
  // Every member record, read in record order (so that records missing from a key show too).
  Members members() {
    Members m;
    SET(FLAG_ITEMS_FILE);
    while (NEXT(FLAG_ITEMS_FILE) == 0) {
      EXPECT_EQ(FLAG_ITEMS.Date_, 0);
      m[FLAG_ITEMS.FGH_SYS_ID].push_back(FLAG_ITEMS.Long_);
    }
    for (auto& [set, numbers] : m) std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(RECORDS(FGI_K_LONG), RECORDS(FLAG_ITEMS_FILE));  // every record is in the key
    return m;
  }

  void set_tags(std::vector<int32_t> numbers) {
    FREE(TAG_QUEUE);
    for (int32_t n : numbers) {
      TAG_QUEUE_ENTRY.Long_ = n;
      TAG_QUEUE_ENTRY.Date_ = 0;
      ASSERT_EQ(ADD(TAG_QUEUE, "_Long"), 0);
    }
  }
  std::vector<int32_t> tags() {
    std::vector<int32_t> v;
    for (uint32_t i = 1; i <= RECORDS(TAG_QUEUE); ++i) {
      EXPECT_EQ(GET(TAG_QUEUE, uint16_t(i)), 0);
      v.push_back(TAG_QUEUE_ENTRY.Long_);
    }
    return v;
  }

  // --- the browse's side of the exchange (its member operations on FLAG_ITEMS)
  static void browse_add_members() {
    for (uint32_t i = 1; i <= RECORDS(TAG_QUEUE); ++i) {
      GET(TAG_QUEUE, uint16_t(i));
      FLAG_ITEMS.FGH_SYS_ID = CURRENT_SET;
      FLAG_ITEMS.Long_ = TAG_QUEUE_ENTRY.Long_;
      ADD(FLAG_ITEMS_FILE);  // a number already in the set is refused; that is ignored
    }
  }
  static void browse_remove_members() {
    FLAG_ITEMS.FGH_SYS_ID = CURRENT_SET;
    SET(FGI_K_FGH, FGI_K_FGH);
    while (NEXT(FLAG_ITEMS_FILE) == 0 && FLAG_ITEMS.FGH_SYS_ID == CURRENT_SET) DELETE(FLAG_ITEMS_FILE);
  }
  static void browse_load_members() {
    FLAG_ITEMS.FGH_SYS_ID = CURRENT_SET;
    SET(FGI_K_FGH, FGI_K_FGH);
    while (NEXT(FLAG_ITEMS_FILE) == 0 && FLAG_ITEMS.FGH_SYS_ID == CURRENT_SET) {
      TAG_QUEUE_ENTRY.Long_ = FLAG_ITEMS.Long_;
      TAG_QUEUE_ENTRY.Date_ = FLAG_ITEMS.Date_;
      ADD(TAG_QUEUE, "_Long");
    }
  }
  static void browse_acts() {
    switch (FLAG_ACTION) {
      case 1: browse_add_members(); break;
      case 2: browse_remove_members(); browse_add_members(); break;
      case 3: browse_remove_members(); break;
      case 6: FREE(TAG_QUEUE); browse_load_members(); break;
      case 7:
        browse_add_members();
        FREE(TAG_QUEUE);
        browse_load_members();
        browse_remove_members();
        browse_add_members();
        break;
      default: break;
    }
  }

  // The browse's Flags button: FLAG_BRW, then the member operations it asks for.
  void visit(std::string_view file = "CUS") {
    CURRENT_USE_FILE = file;
    CURRENT_PROCEDURE = "Q5B_CUSTOMER";
    FLAG_ACTION = 0;
    CURRENT_SET = 0;
    FLAG_BRW();
    EXPECT_EQ(console_->pending(), 0u) << "keys left unread";
    EXPECT_EQ(open_window_count(), 0);
    EXPECT_EQ(list_depth(), 0);
    EXPECT_EQ(CURRENT_PROCEDURE.trimmed(), "Q5B_CUSTOMER");
    browse_acts();
  }

  // The descriptions and dates of the list's lines, as shown.
  static std::vector<std::string> lines(const std::vector<std::string>& screen) {
    std::vector<std::string> v;
    for (int r = kFirstLine; r < kFirstLine + 6; ++r) {
      std::string line = at(screen, r, kDescCol, 39);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      if (!line.empty()) v.push_back(line);
    }
    return v;
  }
  static std::string line(std::string_view desc, int32_t date) {
    std::string s = std::string(desc) + std::string(30 - desc.size(), ' ') + " " + FORMAT(date, "D1b");
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }

  int32_t today_ = 0;
};

constexpr int32_t kOld = 80000;  // a day long before today

TEST_F(FlagBrw, TheWindowListsOnlyTheSetsOfTheCallersFileByDescriptionAndDate) {
  add_set(1, "CUS", "Beta", kOld);
  add_set(2, "IVY", "Alpha", kOld);
  add_set(3, "CUS", "Alpha", kOld + 2);
  add_set(4, "CUS", "Alpha", kOld + 1);  // the same description: both kept, older first
  add_set(5, "IVY", "Zulu", kOld);
  add_set(6, "", "A header of no file", kOld);
  struct Case {
    std::string file;
    std::vector<std::string> lines;
  } cases[] = {
      {"CUS", {line("Alpha", kOld + 1), line("Alpha", kOld + 2), line("Beta", kOld)}},
      {"IVY", {line("Alpha", kOld), line("Zulu", kOld)}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> shown;
    snapshot(&shown);
    key(alt('X'));
    visit(c.file);
    EXPECT_EQ(lines(shown), c.lines) << c.file;
    EXPECT_EQ(FLAG_ACTION, 0);
    EXPECT_EQ(at(shown, 6, 16, 48), std::string(11, char(219)) + " Procedure Flags Listing " + std::string(12, char(219)));
    EXPECT_EQ(at(shown, 7, 16, 48), char(219) + std::string("   Description                    Last Use    ") + char(219));
    EXPECT_EQ(at(shown, 19, 16, 48), char(219) + std::string(46, char(220)) + char(219));
    // Raised buttons, each with its shadow on its right.
    const std::string shade(1, char(220));
    EXPECT_EQ(at(shown, 15, 25, 29), " Insert " + shade + "  Change " + shade + "  Delete " + shade);
    EXPECT_EQ(at(shown, 17, 22, 36), " Update " + shade + "  Recall " + shade + "  Merge " + shade + "  eXit " + shade);
    EXPECT_EQ(at(shown, 8, 19, 1), " ");  // the line's leading blank
  }
}

TEST_F(FlagBrw, PagingStaysWithinTheSetsOfTheFile) {
  for (int i = 1; i <= 9; ++i) add_set(i, "CUS", "Customers " + std::to_string(i), kOld);
  add_set(10, "IVY", "Items", kOld);
  add_set(11, "AAA", "Other", kOld);
  std::vector<std::string> last, first, down;
  key(b::kCtrlPgDn, kShiftCtrl);
  snapshot(&last);
  key(b::kDown);
  snapshot(&down);
  key(b::kCtrlPgUp, kShiftCtrl);
  snapshot(&first);
  key(alt('X'));
  visit("CUS");
  std::vector<std::string> want_last, want_first;
  for (int i = 4; i <= 9; ++i) want_last.push_back(line("Customers " + std::to_string(i), kOld));
  for (int i = 1; i <= 6; ++i) want_first.push_back(line("Customers " + std::to_string(i), kOld));
  EXPECT_EQ(lines(last), want_last);
  EXPECT_EQ(lines(down), want_last);  // Down past the file's last set shows nothing of another file
  EXPECT_EQ(lines(first), want_first);
}

TEST_F(FlagBrw, ASetOfAnotherFileAtEitherEndOfTheKeyIsNeverListed) {
  // The other file's set is the very first or the very last key entry, so that moving off it
  // cannot find a record of the listed file.
  struct Case {
    std::string other;
    std::vector<std::pair<uint16_t, uint8_t>> keys;
  } cases[] = {
      {"AAA", {{b::kCtrlPgDn, kShiftCtrl}}}, {"AAA", {{b::kCtrlPgUp, kShiftCtrl}, {b::kUp, 0}}},
      {"ZZZ", {{b::kCtrlPgDn, kShiftCtrl}, {b::kDown, 0}}}, {"ZZZ", {{b::kCtrlPgUp, kShiftCtrl}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.other);
    EMPTY(FLAG_HEADER_FILE);
    add_set(1, c.other, "Other", kOld);
    for (int i = 2; i <= 4; ++i) add_set(i, "CUS", "Customers " + std::to_string(i), kOld);
    std::vector<std::string> shown;
    for (auto [word, shift] : c.keys) key(word, shift);
    snapshot(&shown);
    key(alt('X'));
    visit("CUS");
    EXPECT_EQ(lines(shown), (std::vector<std::string>{line("Customers 2", kOld), line("Customers 3", kOld),
                                                      line("Customers 4", kOld)}));
  }
}

TEST_F(FlagBrw, SavingTheTagsAsANewSet) {
  struct Case {
    std::string how;
    uint16_t key;
    uint8_t shift;
  } cases[] = {{"the Insert button", alt('I'), kShiftAlt}, {"Ins on the list", b::kIns, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    EMPTY(FLAG_HEADER_FILE);
    EMPTY(FLAG_ITEMS_FILE);
    add_set(1, "CUS", "Old customers", kOld, {1, 2});
    add_set(4, "CUS", "Some customers", kOld, {3});
    add_set(7, "IVY", "Some items", kOld, {5});
    set_tags({30, 10, 20});
    std::vector<std::string> editing, after;
    std::string procedure;
    key(c.key, c.shift);
    look([&] { procedure = CURRENT_PROCEDURE.trimmed(); });
    type("Best customers");
    snapshot(&editing);
    key(b::kCtrlEnter, kShiftCtrl);
    snapshot(&after);
    key(alt('X'));
    visit();
    EXPECT_EQ(procedure, "FLAG_FORM");
    // The edit row lies over the list's last row, its text where the descriptions are.
    EXPECT_EQ(at(editing, kFirstLine + 5, kDescCol, 14), "Best customers");
    // The page restarts with the new set as its first line; the IVY set is not listed.
    EXPECT_EQ(lines(after), (std::vector<std::string>{line("Best customers", today_), line("Old customers", kOld),
                                                      line("Some customers", kOld)}));
    EXPECT_EQ(FLAG_ACTION, 1);
    EXPECT_EQ(CURRENT_SET, 8);
    EXPECT_EQ(headers(), (std::vector<Header>{{1, kOld, "CUS", "Old customers"},
                                              {4, kOld, "CUS", "Some customers"},
                                              {7, kOld, "IVY", "Some items"},
                                              {8, today_, "CUS", "Best customers"}}));
    EXPECT_EQ(members(), (Members{{1, {1, 2}}, {4, {3}}, {7, {5}}, {8, {10, 20, 30}}}));
  }
}

TEST_F(FlagBrw, UpdateReplacesTheMembersOfTheHighlightedSetAndDatesIt) {
  add_set(1, "CUS", "A", kOld, {1, 2, 3});
  add_set(2, "CUS", "B", kOld, {5, 6});
  set_tags({2, 9});
  key(b::kDown);
  key(alt('U'), kShiftAlt);
  visit();
  EXPECT_EQ(FLAG_ACTION, 2);
  EXPECT_EQ(CURRENT_SET, 2);
  EXPECT_EQ(headers(), (std::vector<Header>{{1, kOld, "CUS", "A"}, {2, today_, "CUS", "B"}}));
  EXPECT_EQ(members(), (Members{{1, {1, 2, 3}}, {2, {2, 9}}}));
}

TEST_F(FlagBrw, RecallBringsBackExactlyTheSetAndKeepsItsDate) {
  // A set saved with three customers, one of which has since been deleted.
  OPEN_FILE(CUS_FILE);
  for (int32_t n : {1, 2, 3}) {
    clear(&CUS, decl::CUS, 0);
    CUS.CUSTOMER_NO = n;
    CUS.NAME = "Customer " + std::to_string(n);
    ASSERT_EQ(ADD(CUS_FILE), 0);
  }
  CUS.CUSTOMER_NO = 2;
  ASSERT_EQ(GET(CUS_CUSNOKEY), 0);
  ASSERT_EQ(DELETE(CUS_FILE), 0);
  add_set(1, "CUS", "Three customers", kOld, {1, 2, 3});
  add_set(2, "IVY", "Items", kOld, {1, 4});
  set_tags({3, 7, 8});
  key(alt('R'), kShiftAlt);
  visit();
  EXPECT_EQ(FLAG_ACTION, 6);
  EXPECT_EQ(CURRENT_SET, 1);
  EXPECT_EQ(tags(), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(headers(), (std::vector<Header>{{1, kOld, "CUS", "Three customers"}, {2, kOld, "IVY", "Items"}}));
  EXPECT_EQ(members(), (Members{{1, {1, 2, 3}}, {2, {1, 4}}}));
}

TEST_F(FlagBrw, MergeMakesTheTagsAndTheSetTheirUnion) {
  add_set(1, "CUS", "A", kOld, {1, 2, 3});
  add_set(2, "CUS", "B", kOld, {8});
  set_tags({3, 4});
  key(alt('M'), kShiftAlt);
  visit();
  EXPECT_EQ(FLAG_ACTION, 7);
  EXPECT_EQ(CURRENT_SET, 1);
  EXPECT_EQ(tags(), (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(headers(), (std::vector<Header>{{1, today_, "CUS", "A"}, {2, kOld, "CUS", "B"}}));
  EXPECT_EQ(members(), (Members{{1, {1, 2, 3, 4}}, {2, {8}}}));
}

TEST_F(FlagBrw, DeletingASetRemovesItsHeaderAndItsMembersAndOnlyCtrlEnterConfirms) {
  struct Case {
    std::string how;
    std::vector<std::pair<uint16_t, uint8_t>> keys;
    bool deleted;
  } cases[] = {
      {"Del, Ctrl+Enter", {{b::kDel, 0}, {b::kCtrlEnter, kShiftCtrl}}, true},
      {"Delete button, Esc, Enter, Ctrl+Enter", {{alt('D'), kShiftAlt}, {b::kEsc, 0}, {b::kEnter, 0},
                                                  {b::kCtrlEnter, kShiftCtrl}}, true},
      {"Del, Esc, Ctrl+Esc", {{b::kDel, 0}, {b::kEsc, 0}, {b::kEsc, kShiftCtrl}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    EMPTY(FLAG_HEADER_FILE);
    EMPTY(FLAG_ITEMS_FILE);
    add_set(1, "CUS", "A", kOld, {1, 2});
    add_set(2, "CUS", "B", kOld, {3, 4});
    add_set(3, "CUS", "C", kOld, {5});
    set_tags({9});
    std::vector<std::string> after;
    key(b::kDown);
    for (auto [word, shift] : c.keys) key(word, shift);
    snapshot(&after);
    key(alt('X'));
    visit();
    if (c.deleted) {
      EXPECT_EQ(lines(after), (std::vector<std::string>{line("A", kOld), line("C", kOld)}));
      EXPECT_EQ(FLAG_ACTION, 3);
      EXPECT_EQ(CURRENT_SET, 2);
      EXPECT_EQ(headers(), (std::vector<Header>{{1, kOld, "CUS", "A"}, {3, kOld, "CUS", "C"}}));
      EXPECT_EQ(members(), (Members{{1, {1, 2}}, {3, {5}}}));
    } else {
      EXPECT_EQ(lines(after), (std::vector<std::string>{line("A", kOld), line("B", kOld), line("C", kOld)}));
      EXPECT_EQ(FLAG_ACTION, 0);
      EXPECT_EQ(headers(), (std::vector<Header>{{1, kOld, "CUS", "A"}, {2, kOld, "CUS", "B"}, {3, kOld, "CUS", "C"}}));
      EXPECT_EQ(members(), (Members{{1, {1, 2}}, {2, {3, 4}}, {3, {5}}}));
    }
    EXPECT_EQ(tags(), (std::vector<int32_t>{9}));
  }
}

TEST_F(FlagBrw, ChangingADescriptionEditsItOverItsLineAndHandsNothingBack) {
  add_set(1, "CUS", "Apples", kOld, {1});
  add_set(2, "CUS", "Pears", kOld, {2});
  set_tags({5});
  std::vector<std::string> editing, after;
  key(b::kDown);
  key(b::kEnter);
  type("Green ");
  snapshot(&editing);
  key(b::kCtrlEnter, kShiftCtrl);
  snapshot(&after);
  key(alt('X'));
  visit();
  EXPECT_EQ(at(editing, kFirstLine + 1, kDescCol, 30), "Green Pears" + std::string(19, ' '));
  EXPECT_EQ(at(editing, kFirstLine, kDescCol, 6), "Apples");
  EXPECT_EQ(lines(after), (std::vector<std::string>{line("Apples", kOld), line("Green Pears", today_)}));
  EXPECT_EQ(FLAG_ACTION, 0);
  EXPECT_EQ(CURRENT_SET, 0);
  EXPECT_EQ(headers(), (std::vector<Header>{{1, kOld, "CUS", "Apples"}, {2, today_, "CUS", "Green Pears"}}));
  EXPECT_EQ(members(), (Members{{1, {1}}, {2, {2}}}));
}

// The members of a set deleted in a visit whose request a later operation overwrote must not join a
// later set that gets the same number; nor may members left under a number by an older file.
TEST_F(FlagBrw, ASetNumberGivenAgainStartsWithoutMembers) {
  add_set(1, "CUS", "A", kOld, {1, 2});
  add_set(2, "CUS", "B", kOld, {3});
  add_set(3, "CUS", "C", kOld, {4, 5, 6});
  set_tags({7});
  // Delete C (the highest number), then Recall A: only the Recall is handed back.
  key(b::kDown);
  key(b::kDown);
  key(b::kDel);
  key(b::kCtrlEnter, kShiftCtrl);
  key(b::kUp);
  key(alt('R'), kShiftAlt);
  visit();
  EXPECT_EQ(FLAG_ACTION, 6);
  EXPECT_EQ(CURRENT_SET, 1);
  EXPECT_EQ(tags(), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(members(), (Members{{1, {1, 2}}, {2, {3}}}));
  // Members under number 3 without a header, as an older file may hold them.
  add_members(3, {8, 9});
  FREE(TAG_QUEUE);
  set_tags({2, 10});
  key(alt('I'), kShiftAlt);
  type("New");
  key(b::kCtrlEnter, kShiftCtrl);
  key(alt('X'));
  visit();
  EXPECT_EQ(FLAG_ACTION, 1);
  EXPECT_EQ(CURRENT_SET, 3);
  EXPECT_EQ(headers(), (std::vector<Header>{{1, kOld, "CUS", "A"}, {2, kOld, "CUS", "B"}, {3, today_, "CUS", "New"}}));
  EXPECT_EQ(members(), (Members{{1, {1, 2}}, {2, {3}}, {3, {2, 10}}}));
}

TEST_F(FlagBrw, AnEmptyListAsksWhetherToInsert) {
  struct Case {
    std::string how;
    bool other_files;  // sets of the other file exist
    std::vector<std::pair<uint16_t, uint8_t>> keys;
    bool then_listed;  // the list goes on with the new set (and Exit ends it)
    uint8_t action;
    std::vector<Header> headers;
  } cases[] = {
      {"no sets, Exit", false, {{b::kTab, 0}, {b::kEnter, 0}}, false, 0, {}},
      {"no sets, Insert, Ctrl+Esc", false, {{b::kEnter, 0}, {b::kEsc, kShiftCtrl}}, false, 0, {}},
      {"no sets, Insert, a set added", false, {{b::kEnter, 0}, {'F', 0}, {b::kCtrlEnter, kShiftCtrl}}, true, 1,
       {{1, 0, "CUS", "GF"}}},
      {"other sets, Exit", true, {{b::kTab, 0}, {b::kEnter, 0}}, false, 0, {{1, kOld, "IVY", "Items"}}},
      {"other sets, Insert, Ctrl+Esc", true, {{b::kEnter, 0}, {b::kEsc, kShiftCtrl}}, false, 0,
       {{1, kOld, "IVY", "Items"}}},
      {"other sets, Insert, a set added", true, {{b::kEnter, 0}, {'F', 0}, {b::kCtrlEnter, kShiftCtrl}}, false, 1,
       {{1, kOld, "IVY", "Items"}, {2, 0, "CUS", "F"}}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.how);
    EMPTY(FLAG_HEADER_FILE);
    EMPTY(FLAG_ITEMS_FILE);
    if (c.other_files) add_set(1, "IVY", "Items", kOld, {1});
    for (Header& h : c.headers)
      if (h.date == 0) h.date = today_;
    set_tags({4, 5});
    std::vector<std::string> question, listed;
    snapshot(&question);
    for (auto [word, shift] : c.keys) {
      if (word < 256) type(std::string(1, char(word)));
      else key(word, shift);
    }
    if (c.then_listed) {
      // The list goes on, with Change enabled again.
      snapshot(&listed);
      key(alt('C'), kShiftAlt);
      type("G");
      key(b::kCtrlEnter, kShiftCtrl);
      key(alt('X'));
    }
    size_t tones = console_->tones().size();
    visit();
    EXPECT_EQ(console_->tones().size(), tones + 1);  // the question beeps
    EXPECT_NE(at(question, 11, 13, 54).find("No Records Exist"), std::string::npos);
    EXPECT_NE(at(question, 12, 13, 54).find("Insert New Records or Exit"), std::string::npos);
    EXPECT_EQ(at(question, kFirstLine, kDescCol, 30), std::string(30, ' '));
    if (c.then_listed) {
      EXPECT_EQ(lines(listed), (std::vector<std::string>{line("F", today_)}));
    }
    EXPECT_EQ(FLAG_ACTION, c.action);
    EXPECT_EQ(headers(), c.headers);
    Members want;
    if (c.other_files) want[1] = {1};
    if (c.action == 1) want[CURRENT_SET] = {4, 5};
    EXPECT_EQ(members(), want);
  }
}

TEST_F(FlagBrw, WithoutAFileNameItReturnsAtOnce) {
  CLOSE(FLAG_HEADER_FILE);
  std::filesystem::remove(dir_ + "/FLAG_HEA.DAT");
  CURRENT_USE_FILE = "";
  CURRENT_PROCEDURE = "CALLER";
  SELECT_MODE = 0;
  key(alt('X'));
  FLAG_BRW();
  EXPECT_EQ(console_->pending(), 1u);  // nothing was read
  EXPECT_FALSE(exists("FLAG_HEA.DAT"));
  EXPECT_EQ(CURRENT_PROCEDURE.trimmed(), "CALLER");
  EXPECT_EQ(open_window_count(), 0);
}

TEST_F(FlagBrw, ASetWhoseHeaderWasRemovedUnderTheListIsNeitherHandedBackNorShown) {
  add_set(1, "CUS", "A", kOld, {1});
  add_set(2, "CUS", "B", kOld, {2});
  set_tags({3});
  std::vector<std::string> after;
  key(b::kDown);
  look([&] {
    // The highlighted header goes while the list shows it.
    FlagHeaderRecord shown = FLAG_HEADER;
    FLAG_HEADER.SYS_ID = 2;
    ASSERT_EQ(GET(FGH_K_SYS_ID), 0);
    ASSERT_EQ(DELETE(FLAG_HEADER_FILE), 0);
    FLAG_HEADER = shown;
  });
  key(alt('R'), kShiftAlt);
  snapshot(&after);
  key(alt('X'));
  visit();
  EXPECT_EQ(lines(after), (std::vector<std::string>{line("A", kOld)}));
  EXPECT_EQ(FLAG_ACTION, 0);
  EXPECT_EQ(CURRENT_SET, 0);
  EXPECT_EQ(tags(), (std::vector<int32_t>{3}));
  EXPECT_EQ(members(), (Members{{1, {1}}, {2, {2}}}));
}

TEST_F(FlagBrw, OnlyTheLastOperationOfAVisitIsHandedBack) {
  add_set(1, "CUS", "A", kOld, {1});
  set_tags({6});
  // Insert a set, then leave with Recall of A: the new set stays empty, the tags become A's.
  key(alt('I'), kShiftAlt);
  type("B");
  key(b::kCtrlEnter, kShiftCtrl);
  key(b::kUp);  // from B, the set just added, to A
  key(alt('R'), kShiftAlt);
  visit();
  EXPECT_EQ(FLAG_ACTION, 6);
  EXPECT_EQ(CURRENT_SET, 1);
  EXPECT_EQ(tags(), (std::vector<int32_t>{1}));
  EXPECT_EQ(headers(), (std::vector<Header>{{1, kOld, "CUS", "A"}, {2, today_, "CUS", "B"}}));
  EXPECT_EQ(members(), (Members{{1, {1}}}));
}

TEST_F(FlagBrw, ItRunsUnderItsOwnNameAndLeavesTheCallersListAsItWas) {
  add_set(1, "CUS", "A", kOld);
  FlagHeaderRecord blank;
  clear(&blank, decl::FLAG_HEADER, 0);
  // Exit clears the header buffer and has the select mode restored as 0; any other way out gives
  // the caller's select mode back and leaves the set handed back in the buffer.
  struct Case {
    const char* how;
    uint16_t key;
    uint8_t select_mode;
    bool header_blank;
  } cases[] = {{"Exit", alt('X'), 0, true}, {"Recall", alt('R'), 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    std::string during;
    SELECT_MODE = 2;
    look([&] { during = CURRENT_PROCEDURE.trimmed(); });
    key(c.key, kShiftAlt);
    visit();
    EXPECT_EQ(during, "FLAG_BRW");
    EXPECT_EQ(SELECT_MODE, c.select_mode);
    EXPECT_EQ(std::memcmp(&FLAG_HEADER, &blank, sizeof blank) == 0, c.header_blank);
    EXPECT_EQ(list_store_size(), 0u);
  }
}

}  // namespace
}  // namespace tolveca::test
