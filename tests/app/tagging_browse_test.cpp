// The tagging browses on the headless console with real files: the window and its lines, the select
// mode, tagging one record and by tag passes, the show filter and its fall-back, records that are
// stored but never listed, records deleted under the list, the empty-list question and a tag list
// that cannot take every record.
#include <algorithm>
#include <numeric>

#include "app/tagging_browse.h"
#include "tests/app/procedure_fixture.h"
#include "values/values.h"

namespace tolveca::test {
namespace {

namespace b = platform::bios;
using platform::kShiftAlt;
using platform::kShiftCtrl;
using platform::kShiftLeft;

// The customer browse's window is 19 × 74, centred: window row r, column c is screen row r + 3,
// column c + 2. Its record lines are screen rows 8 to 15; a line's first shown character (the tag
// mark) is at column 6 and the customer number at columns 10 to 19.
constexpr int kFirstLineRow = 8;
constexpr int kLines = 8;

// Scan codes of the letters that the browse's buttons use as hot letters.
uint16_t alt_word(char letter) {
  switch (letter) {
    case 'A': return 0x1E00;
    case 'C': return 0x2E00;
    case 'D': return 0x2000;
    case 'F': return 0x2100;
    case 'H': return 0x2300;
    case 'I': return 0x1700;
    case 'M': return 0x3200;
    case 'O': return 0x1800;
    case 'R': return 0x1300;
    case 'S': return 0x1F00;
    case 'T': return 0x1400;
    case 'U': return 0x1600;
    case 'X': return 0x2D00;
  }
  ADD_FAILURE() << "no scan code for " << letter;
  return 0;
}

class TaggingBrowse : public ProcedureTest {
 protected:
  void SetUp() override {
    ProcedureTest::SetUp();
    PROCESS_WINDOW = build_process_window().release();
    CURRENT_PROCEDURE = "CALLER";
  }

  void alt(char letter) { key(alt_word(letter), kShiftAlt); }

  void add_customer(int32_t no, std::string_view name, std::string_view last = "", std::string_view first = "") {
    OPEN_FILE(CUS_FILE);
    clear(&CUS, decl::CUS, 0);
    CUS.CUSTOMER_NO = no;
    CUS.NAME = name;
    CUS.LAST = last;
    CUS.FIRST = first;
    CUS.AREA_CODE = 305;
    CUS.PHONE_NO = 5551234;
    ASSERT_EQ(ADD(CUS_FILE), 0) << ERROR();
  }
  // Customers 1..n named "C<n>" in number order.
  void add_customers(int n) {
    for (int i = 1; i <= n; ++i) add_customer(i, "C" + std::to_string(100 + i));
  }
  void delete_customer(int32_t no) {
    CUS.CUSTOMER_NO = no;
    ASSERT_EQ(GET(CUS_CUSNOKEY), 0);
    ASSERT_EQ(DELETE(CUS_FILE), 0);
  }

  // The numbers of TAG_QUEUE in queue order (read while the browse runs).
  static std::vector<int32_t> tags() {
    std::vector<int32_t> v;
    uint32_t n = RECORDS(TAG_QUEUE);
    for (uint32_t i = 1; i <= n; ++i) {
      EXPECT_EQ(GET(TAG_QUEUE, uint16_t(i)), 0);
      v.push_back(TAG_QUEUE_ENTRY.Long_);
    }
    return v;
  }
  // The customer numbers listed on a screen, top to bottom.
  static std::vector<int32_t> listed(const std::vector<std::string>& s) {
    std::vector<int32_t> v;
    for (int r = kFirstLineRow; r < kFirstLineRow + kLines; ++r) {
      std::string n = at(s, r, 10, 10);
      if (n.find_first_not_of(' ') != std::string::npos) v.push_back(std::stoi(n));
    }
    return v;
  }
  // The tagged customers among those listed, by their tag mark.
  static std::vector<int32_t> marked(const std::vector<std::string>& s) {
    std::vector<int32_t> v;
    for (int r = kFirstLineRow; r < kFirstLineRow + kLines; ++r)
      if (at(s, r, 6, 1) == std::string(1, char(251))) v.push_back(std::stoi(at(s, r, 10, 10)));
    return v;
  }
  // Keeps the screen, the tags and the button attributes when the browse next waits.
  struct Seen {
    std::vector<std::string> screen;
    std::vector<int32_t> tags;
    std::string label;
  };
  void see(Seen* into) {
    look([this, into] {
      into->screen = rows();
      into->tags = tags();
      into->label = std::string(SHOW_LABEL.view());
    });
  }
  // The attribute of a button's leading blank (identity colours: 17 enabled, 39 disabled).
  uint8_t button_attr(int window_row, int window_col) const { return attr(window_row + 3, window_col + 2); }

  struct Label {
    int row, col;
    std::string text;  // as shown, without the hot-letter marker
  };
  static void expect_buttons(const std::vector<std::string>& s, int row_offset, int col_offset,
                             std::initializer_list<Label> labels) {
    for (const Label& l : labels)
      EXPECT_EQ(at(s, l.row + row_offset, l.col + col_offset, l.text.size()), l.text) << l.row << "," << l.col;
  }

  // A saved set of `use_file` with its members, written straight to the files.
  void add_set(int32_t id, std::string_view use_file, std::string_view desc, std::initializer_list<int32_t> members) {
    OPEN_FILE(FLAG_HEADER_FILE);
    OPEN_FILE(FLAG_ITEMS_FILE);
    clear(&FLAG_HEADER, decl::FLAG_HEADER, 0);
    FLAG_HEADER.SYS_ID = id;
    FLAG_HEADER.LAST_UPD = 80000;
    FLAG_HEADER.USE_FILE = use_file;
    FLAG_HEADER.DESC = desc;
    ASSERT_EQ(ADD(FLAG_HEADER_FILE), 0) << ERROR();
    for (int32_t n : members) {
      clear(&FLAG_ITEMS, decl::FLAG_ITEMS, 0);
      FLAG_ITEMS.FGH_SYS_ID = id;
      FLAG_ITEMS.Long_ = n;
      ASSERT_EQ(ADD(FLAG_ITEMS_FILE), 0) << ERROR();
    }
  }
  // The members stored for set `id`, in key order.
  static std::vector<int32_t> members(int32_t id) {
    std::vector<int32_t> v;
    OPEN_FILE(FLAG_ITEMS_FILE);
    clear(&FLAG_ITEMS, decl::FLAG_ITEMS, 0);
    FLAG_ITEMS.FGH_SYS_ID = id;
    SET(FGI_K_LONG, FGI_K_LONG);
    while (NEXT(FLAG_ITEMS_FILE) == 0 && FLAG_ITEMS.FGH_SYS_ID == id) v.push_back(FLAG_ITEMS.Long_);
    return v;
  }

  static std::vector<int32_t> range(int from, int to) {
    std::vector<int32_t> v(size_t(to - from + 1));
    std::iota(v.begin(), v.end(), from);
    return v;
  }
};

constexpr uint8_t kEnabled = 17, kDisabled = 39;

TEST_F(TaggingBrowse, WindowShowsTheHeaderTheLinesAndTheButtons) {
  add_customer(42, "Acme Tools", "Smith", "John");
  add_customer(7, "Baker & Sons", "Jones", "Mary");
  clear(&CUS, decl::CUS, 0);
  CUS.NAME = "Typed";  // the name entry shows the buffer as it was when the window was drawn
  std::vector<std::string> s;
  snapshot(&s);
  alt('X');
  Q5B_CUSTOMER();
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(at(s, 4, 3, 74), std::string(74, char(219)));
  EXPECT_EQ(at(s, 22, 3, 74), char(219) + std::string(72, char(220)) + char(219));
  EXPECT_EQ(at(s, 12, 3, 1), std::string(1, char(219)));
  EXPECT_EQ(at(s, 12, 76, 1), std::string(1, char(219)));
  EXPECT_EQ(at(s, 5, 5, 40), "Company/Full Name: Typed                ");
  // The list skips the first two characters of every line and shows 68; the heading reads whole,
  // "Tag" over the tag marks' column.
  EXPECT_EQ(at(s, 6, 6, 68),
            std::string("Tag Customer #     Telephone     Company/Full Name                 Last   ").substr(0, 68));
  EXPECT_EQ(at(s, 7, 6, 68), std::string(68, ' '));
  std::string line = std::string(" ") + "   " + "        42" + "   " + "(305)" + "555-1234" + "   " +
                     "Acme Tools                     " + "   " + "Smith               ";
  EXPECT_EQ(at(s, 8, 6, 68), line.substr(0, 68));
  EXPECT_EQ(listed(s), (std::vector<int32_t>{42, 7}));
  expect_buttons(s, 3, 2, {{14, 3, " Insert "}, {14, 13, " Change "}, {14, 23, " Delete "}, {14, 33, " Select "},
                           {14, 43, " eXit "}, {14, 61, " Flags "}, {17, 3, " Tag "}, {17, 10, " Untag all "},
                           {17, 23, " tag All "}, {17, 34, " Rev Tags "}, {17, 46, "  sHow tagged  "}});
  EXPECT_EQ(open_window_count(), 0);
  EXPECT_EQ(CURRENT_PROCEDURE.trimmed(), "CALLER");
}

TEST_F(TaggingBrowse, InventoryLinesAndWindow) {
  OPEN_FILE(IVY_FILE);
  clear(&IVY, decl::IVY, 0);
  IVY.ITEM_NO = 17;
  IVY.DESCRIPTION = "Widget";
  IVY.SELL_PRICE = 1234.5;
  IVY.ONHAND = 25;
  IVY.COST = 7.25;
  IVY.MARK_UP = 72;
  ASSERT_EQ(ADD(IVY_FILE), 0);
  IVY.ITEM_NO = 18;  // same description: both listed
  IVY.ONHAND = 99999;  // all five digits the field holds show in the column
  ASSERT_EQ(ADD(IVY_FILE), 0);
  IVY.ITEM_NO = 19;
  IVY.DESCRIPTION = "";  // stored, never listed
  ASSERT_EQ(ADD(IVY_FILE), 0);
  std::vector<std::string> s;
  std::string procedure;
  look([&] {
    s = rows();
    procedure = CURRENT_PROCEDURE.trimmed();
  });
  alt('X');
  Q5B_INVENTORY();
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(procedure, "Q5B_INVENTORY");
  // 18 × 66, centred: window row r, column c is screen row r + 3, column c + 6.
  EXPECT_EQ(at(s, 4, 7, 66), std::string(66, char(219)));
  EXPECT_EQ(at(s, 21, 7, 66), char(213) + std::string(64, char(199)) + char(208));
  EXPECT_EQ(at(s, 10, 7, 1), std::string(1, char(15)));
  EXPECT_EQ(at(s, 10, 72, 1), std::string(1, char(210)));
  EXPECT_EQ(at(s, 5, 18, 34), "Description:" + std::string(22, ' '));  // the buffer as drawn
  EXPECT_EQ(at(s, 6, 10, 60),
            std::string("Tag  Stock #         Description        Sell Price On Hand  Item Cost  Mark Up").substr(0, 60));
  std::string line = std::string(" ") + "   " + "        17" + "   " + "Widget              " + "   " +
                     " $1,234.50" + "   " + "  25" + "   " + "     $7.25";
  EXPECT_EQ(at(s, 8, 10, 60), line.substr(0, 60));
  EXPECT_EQ(at(s, 9, 10, 14), "            18");
  EXPECT_EQ(at(s, 9, 60, 7), "  99999");
  EXPECT_EQ(at(s, 10, 10, 14), std::string(14, ' '));
  expect_buttons(s, 3, 6, {{14, 4, " Insert "}, {14, 14, " Change "}, {14, 24, " Delete "}, {14, 34, " Select "},
                           {14, 44, " eXit "}, {14, 52, " Flags "}, {16, 4, " Tag "}, {16, 11, " Untag all "},
                           {16, 24, " tag All "}, {16, 35, " Rev Tags "}, {16, 47, "  sHow tagged  "}});
}

// Change and add open F21_INVENTORY's edit row over the list: each of its four fields lies exactly
// over the text that the list line shows for it, at the list's own place of LIST_COL.
TEST_F(TaggingBrowse, InventoryEditRowLiesExactlyOverTheListLine) {
  OPEN_FILE(IVY_FILE);
  for (int n : {17, 4}) {
    clear(&IVY, decl::IVY, 0);
    IVY.ITEM_NO = n;
    IVY.DESCRIPTION = n == 17 ? "Widget" : "Bolt";
    IVY.SELL_PRICE = n == 17 ? 1234.5 : 0.25;
    IVY.ONHAND = n == 17 ? 25 : 7;
    ASSERT_EQ(ADD(IVY_FILE), 0);
  }
  // Screen columns of the line's stock number, description, sell price and on hand: the list starts
  // at column 10 with the line's third character.
  struct Span {
    int col, width;
  };
  constexpr Span kSpans[] = {{14, 10}, {27, 20}, {50, 10}, {63, 4}};
  std::vector<std::string> list, edit;
  std::vector<uint8_t> edit_attrs;
  snapshot(&list);
  key(b::kDown);   // the second line, Widget
  key(b::kEnter);  // change it in place
  key(b::kEnter);  // on to the description: the stock number shows as the list does
  look([&] {
    edit = rows();
    for (const Span& sp : kSpans) edit_attrs.push_back(attr(9, sp.col + sp.width - 1));
  });
  key(b::kEsc);  // back to the stock number
  key(b::kEsc);  // and out without storing
  alt('X');
  Q5B_INVENTORY();
  ASSERT_FALSE(edit.empty());
  EXPECT_EQ(LIST_COL, 10);
  EXPECT_EQ(at(list, 9, 14, 10), "        17");
  for (const Span& sp : kSpans) {
    EXPECT_EQ(at(edit, 9, sp.col, size_t(sp.width)), at(list, 9, sp.col, size_t(sp.width))) << "column " << sp.col;
  }
  // The fields' last cells are entry cells (entry colours 8 and 9), not the list's 21 and 22 showing through.
  for (uint8_t a : edit_attrs) EXPECT_TRUE(a == 8 || a == 9) << int(a);
}

TEST_F(TaggingBrowse, SelectModeReturnsTheHighlightedCustomer) {
  struct Case {
    const char* what;
    uint8_t select_mode;   // SELECT_MODE at the call
    uint16_t last_key;     // the last key code at the call
    std::vector<std::pair<uint16_t, uint8_t>> keys;
    uint8_t result;        // SELECT_MODE afterwards
    int32_t customer;      // CUS:CUSTOMER_NO afterwards (0: the buffer was cleared)
  } cases[] = {
      {"Enter on the list picks", 1, 0, {{b::kDown, 0}, {b::kEnter, 0}}, 1, 3},
      {"the Select button picks", 1, 0, {{b::kDown, 0}, {b::kDown, 0}, {alt_word('S'), kShiftAlt}}, 1, 1},
      {"Exit leaves without one", 1, 0, {{b::kDown, 0}, {alt_word('X'), kShiftAlt}}, 0, 0},
      {"Shift+Enter at the call turns select mode on", 0, key::kShiftEnter, {{b::kEnter, 0}}, 1, 2},
  };
  add_customer(2, "Alpha");
  add_customer(3, "Beta");
  add_customer(1, "Gamma");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SELECT_MODE = c.select_mode;
    SETKEYCODE(c.last_key);
    std::vector<std::string> s;
    uint8_t tag_attr = 0, select_attr = 0;
    look([&] {
      tag_attr = button_attr(17, 3);
      select_attr = button_attr(14, 33);
    });
    for (auto [word, shift] : c.keys) key(word, shift);
    Q5B_CUSTOMER();
    EXPECT_EQ(console_->pending(), 0u);
    EXPECT_EQ(tag_attr, kDisabled);
    EXPECT_EQ(select_attr, kEnabled);
    EXPECT_EQ(SELECT_MODE, c.result);
    EXPECT_EQ(CUS.CUSTOMER_NO, c.customer);
    if (c.customer == 0) {
      EXPECT_EQ(CUS.NAME.trimmed(), "");
    }
    EXPECT_EQ(open_window_count(), 0);
    EXPECT_EQ(CURRENT_PROCEDURE.trimmed(), "CALLER");
  }
  // Opened to browse, Select is disabled and the tagging buttons are not.
  SELECT_MODE = 0;
  uint8_t tag_attr = 0, select_attr = 0;
  look([&] {
    tag_attr = button_attr(17, 3);
    select_attr = button_attr(14, 33);
  });
  alt('X');
  Q5B_CUSTOMER();
  EXPECT_EQ(tag_attr, kEnabled);
  EXPECT_EQ(select_attr, kDisabled);
  EXPECT_EQ(SELECT_MODE, 0);
}

TEST_F(TaggingBrowse, InventoryPickedForTheLineItemKeepsTheCallersSelectMode) {
  OPEN_FILE(IVY_FILE);
  for (int i : {5, 6}) {
    clear(&IVY, decl::IVY, 0);
    IVY.ITEM_NO = i;
    IVY.DESCRIPTION = "Item " + std::to_string(10 - i);
    ASSERT_EQ(ADD(IVY_FILE), 0);
  }
  SELECT_MODE = 2;
  key(b::kDown);
  key(b::kEnter);
  Q5B_INVENTORY();
  EXPECT_EQ(SELECT_MODE, 2);
  EXPECT_EQ(IVY.ITEM_NO, 5);
  EXPECT_EQ(IVY.DESCRIPTION.trimmed(), "Item 5");
}

TEST_F(TaggingBrowse, SpaceAndTagToggleOneCustomerAndLeavingForgetsEveryTag) {
  add_customers(4);
  Seen one, two, three, after_reopen;
  key(b::kSpace);
  see(&one);
  key(b::kDown);
  alt('T');
  see(&two);
  key(b::kSpace);  // the highlight stays on the second line
  see(&three);
  key(b::kSpace);
  alt('X');
  Q5B_CUSTOMER();
  EXPECT_EQ(one.tags, (std::vector<int32_t>{1}));
  EXPECT_EQ(marked(one.screen), (std::vector<int32_t>{1}));
  EXPECT_EQ(two.tags, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(marked(two.screen), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(three.tags, (std::vector<int32_t>{1}));
  EXPECT_EQ(marked(three.screen), (std::vector<int32_t>{1}));
  // Leaving empties the tags and hands nothing on.
  EXPECT_EQ(RECORDS(TAG_QUEUE), 0u);
  EXPECT_EQ(CURRENT_SET, 0);
  EXPECT_EQ(FLAG_ACTION, 0);
  EXPECT_EQ(CURRENT_USE_FILE.trimmed(), "CUS");
  EXPECT_EQ(TAG_MARK.view(), std::string(1, char(251)));  // the last line built was tagged
  see(&after_reopen);
  alt('X');
  Q5B_CUSTOMER();
  EXPECT_TRUE(after_reopen.tags.empty());
  EXPECT_TRUE(marked(after_reopen.screen).empty());
  EXPECT_EQ(listed(after_reopen.screen), range(1, 4));
}

TEST_F(TaggingBrowse, TagAllTagsEveryCustomerInNumberOrderAndRevTagsUntagsThem) {
  // Names sort in another order than the numbers.
  OPEN_FILE(CUS_FILE);
  STREAM(CUS_FILE);
  for (int i = 1; i <= 500; ++i) add_customer(i, "N" + std::to_string(1000 + (i * 7919) % 500));
  Seen all, reversed, untagged, shown;
  alt('A');
  see(&all);
  alt('R');
  see(&reversed);
  alt('A');
  alt('U');
  see(&untagged);
  alt('X');
  Q5B_CUSTOMER();
  EXPECT_EQ(all.tags, range(1, 500));
  std::vector<int32_t> page = listed(all.screen);
  EXPECT_EQ(page.size(), 8u);
  EXPECT_EQ(marked(all.screen), page);
  EXPECT_EQ(page[0], 500);  // "N1000": the list stays in name order
  EXPECT_TRUE(reversed.tags.empty());
  EXPECT_TRUE(marked(reversed.screen).empty());
  EXPECT_TRUE(untagged.tags.empty());
  // Three passes of 500 records and one of none (Untag all on no tags runs no pass): the indicator
  // turned once per record read, and 1500 mod 4 leaves it on "/".
  EXPECT_EQ(PROCESS_SPINNER.view(), "/");
}

TEST_F(TaggingBrowse, UntagAllAndTagAllAreEnabledByWhatTheyCanStillDo) {
  add_customers(6);
  struct Probe {
    uint8_t untag = 0, tag_all = 0;
  } tagged_one, untagged_one, all, none;
  auto probe = [this](Probe* p) {
    look([this, p] {
      p->untag = button_attr(17, 10);
      p->tag_all = button_attr(17, 23);
    });
  };
  key(b::kSpace);
  probe(&tagged_one);
  key(b::kSpace);
  probe(&untagged_one);
  alt('A');
  probe(&all);
  alt('U');
  probe(&none);
  alt('X');
  Q5B_CUSTOMER();
  EXPECT_EQ(tagged_one.untag, kEnabled);
  EXPECT_EQ(untagged_one.untag, kDisabled);
  EXPECT_EQ(all.tag_all, kDisabled);
  EXPECT_EQ(all.untag, kEnabled);
  EXPECT_EQ(none.untag, kDisabled);
  EXPECT_EQ(none.tag_all, kEnabled);
}

TEST_F(TaggingBrowse, ShowFilterNarrowsTheListAndFallsBackWhenEveryCustomerIsTagged) {
  add_customers(6);
  Seen tagged, untagged, all, fallback;
  uint8_t rev_tagged = 0, tagall_tagged = 0, untag_untagged = 0, tagall_fallback = 0;
  key(b::kDown);
  key(b::kSpace);  // 2
  key(b::kDown);
  key(b::kDown);
  key(b::kSpace);  // 4
  alt('H');
  see(&tagged);
  look([&] {
    rev_tagged = button_attr(17, 34);
    tagall_tagged = button_attr(17, 23);
  });
  alt('H');
  see(&untagged);
  look([&] { untag_untagged = button_attr(17, 10); });
  alt('H');
  see(&all);
  alt('H');
  alt('H');  // untagged again: 1, 3, 5, 6; tag them one by one from the top
  for (int i = 0; i < 4; ++i) key(b::kSpace);
  see(&fallback);
  look([&] { tagall_fallback = button_attr(17, 23); });
  alt('X');
  Q5B_CUSTOMER();
  EXPECT_EQ(listed(tagged.screen), (std::vector<int32_t>{2, 4}));
  EXPECT_EQ(tagged.label, " s&How untagged ");
  EXPECT_EQ(at(tagged.screen, 20, 48, 15), " sHow untagged ");
  EXPECT_EQ(rev_tagged, kDisabled);
  EXPECT_EQ(tagall_tagged, kDisabled);
  EXPECT_EQ(listed(untagged.screen), (std::vector<int32_t>{1, 3, 5, 6}));
  EXPECT_EQ(untagged.label, "   s&How all    ");
  EXPECT_EQ(untag_untagged, kDisabled);
  EXPECT_EQ(listed(all.screen), range(1, 6));
  EXPECT_EQ(all.label, "  s&How tagged  ");
  // Every customer tagged under the untagged filter: the list shows them all again.
  EXPECT_EQ(fallback.tags, range(1, 6));
  EXPECT_EQ(listed(fallback.screen), range(1, 6));
  EXPECT_EQ(marked(fallback.screen), range(1, 6));
  EXPECT_EQ(fallback.label, "  s&How tagged  ");
  EXPECT_EQ(tagall_fallback, kDisabled);
}

TEST_F(TaggingBrowse, ShowFilterWithNothingTaggedStaysAtAllAfterAFullPass) {
  add_customers(3);
  Seen s;
  alt('H');
  see(&s);
  alt('X');
  Q5B_CUSTOMER();
  EXPECT_EQ(s.label, "  s&How tagged  ");
  EXPECT_EQ(listed(s.screen), range(1, 3));
  EXPECT_EQ(PROCESS_SPINNER.view(), "-");  // three records read: "|", "\", "-"
}

TEST_F(TaggingBrowse, CustomerWithABlankNameIsStoredButNeverListedNorTagged) {
  add_customer(1, "Alpha");
  add_customer(2, "", "", "");
  add_customer(3, "Beta");
  Seen s;
  alt('A');
  see(&s);
  alt('X');
  Q5B_CUSTOMER();
  EXPECT_EQ(RECORDS(CUS_FILE), 3);
  EXPECT_EQ(listed(s.screen), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(s.tags, (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(PROCESS_SPINNER.view(), "\\");  // the pass read two records
}

TEST_F(TaggingBrowse, RecordDeletedUnderTheListIsNeitherTaggedNorPicked) {
  struct Case {
    const char* what;
    uint8_t select_mode;
    std::pair<uint16_t, uint8_t> act;  // the key pressed on the deleted customer's line
  } cases[] = {
      {"Space", 0, {b::kSpace, 0}},
      {"the Tag button", 0, {alt_word('T'), kShiftAlt}},
      {"Enter in select mode", 1, {b::kEnter, 0}},
      {"the Select button", 1, {alt_word('S'), kShiftAlt}},
      {"the Change button", 0, {alt_word('C'), kShiftAlt}},
  };
  add_customers(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SELECT_MODE = c.select_mode;
    Seen s;
    key(b::kDown);
    look([this] { delete_customer(2); });  // another station takes customer 2 away
    key(c.act.first, c.act.second);
    see(&s);
    alt('X');
    Q5B_CUSTOMER();
    EXPECT_EQ(console_->pending(), 0u);
    EXPECT_TRUE(s.tags.empty());
    EXPECT_EQ(listed(s.screen), (std::vector<int32_t>{1, 3, 4, 5}));
    EXPECT_EQ(SELECT_MODE, 0);  // left by Exit, nothing picked
    add_customer(2, "C102");
  }
}

TEST_F(TaggingBrowse, EmptyFileAsksAndExitLeavesAtOnce) {
  OPEN_FILE(CUS_FILE);
  SELECT_MODE = 1;
  CUS.CUSTOMER_NO = 99;
  std::vector<std::string> s;
  snapshot(&s);
  alt('X');
  Q5B_CUSTOMER();
  EXPECT_EQ(console_->pending(), 0u);
  EXPECT_NE(std::find_if(s.begin(), s.end(), [](const std::string& r) { return r.find("No Records Exist") != std::string::npos; }),
            s.end());
  EXPECT_NE(std::find_if(s.begin(), s.end(),
                         [](const std::string& r) { return r.find("Insert New Records or Exit") != std::string::npos; }),
            s.end());
  EXPECT_FALSE(console_->tones().empty());
  EXPECT_EQ(SELECT_MODE, 1);  // still the caller's: nothing was picked, nothing declined
  EXPECT_EQ(CUS.CUSTOMER_NO, 0);
  EXPECT_EQ(open_window_count(), 0);
}

TEST_F(TaggingBrowse, TaggedFilterEmptiedByUntaggingAsksAndThenEnds) {
  add_customers(3);
  std::vector<std::string> question;
  key(b::kSpace);
  alt('H');        // tagged only: customer 1
  key(b::kSpace);  // untagged: nothing left to show
  snapshot(&question);
  alt('X');
  Q5B_CUSTOMER();
  EXPECT_EQ(console_->pending(), 0u);
  EXPECT_NE(std::find_if(question.begin(), question.end(),
                         [](const std::string& r) { return r.find("No Records Exist") != std::string::npos; }),
            question.end());
  EXPECT_EQ(open_window_count(), 0);
}

TEST_F(TaggingBrowse, TagListThatIsFullSaysSo) {
  // More customers than TAG_QUEUE can hold (65535).
  OPEN_FILE(CUS_FILE);
  STREAM(CUS_FILE);
  clear(&CUS, decl::CUS, 0);
  for (int i = 1; i <= 65540; ++i) {
    CUS.CUSTOMER_NO = i;
    CUS.NAME = "N" + std::to_string(i);
    ASSERT_EQ(APPEND(CUS_FILE), 0);
  }
  ASSERT_EQ(BUILD(CUS_FILE), 0);
  std::vector<std::string> message;
  uint32_t count = 0;
  alt('A');
  snapshot(&message);
  key(b::kEnter);  // the message's Ok
  look([&] { count = RECORDS(TAG_QUEUE); });
  alt('X');
  Q5B_CUSTOMER();
  EXPECT_EQ(count, 65535u);
  EXPECT_NE(std::find_if(message.begin(), message.end(),
                         [](const std::string& r) { return r.find("Not every record could be tagged:") != std::string::npos; }),
            message.end());
}

TEST_F(TaggingBrowse, RevTagsReversesEachTag) {
  add_customers(6);
  Seen s;
  key(b::kDown);
  key(b::kSpace);  // 2
  key(b::kDown);
  key(b::kDown);
  key(b::kDown);
  key(b::kSpace);  // 5
  alt('R');
  see(&s);
  alt('X');
  Q5B_CUSTOMER();
  EXPECT_EQ(s.tags, (std::vector<int32_t>{1, 3, 4, 6}));
  EXPECT_EQ(marked(s.screen), (std::vector<int32_t>{1, 3, 4, 6}));
}

TEST_F(TaggingBrowse, CustomerAddedThroughInsertStartsARebuiltPageUntagged) {
  for (int i = 1; i <= 12; ++i) add_customer(i, "C" + std::to_string(100 + i));
  Seen s;
  key(b::kSpace);  // customer 1 tagged: the new one is not
  alt('I');
  key(b::kTab);
  key(b::kTab);
  type("C1055");
  alt('O');
  see(&s);
  alt('X');
  Q5B_CUSTOMER();
  EXPECT_EQ(console_->pending(), 0u);
  EXPECT_EQ(listed(s.screen), (std::vector<int32_t>{13, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_TRUE(marked(s.screen).empty());
  EXPECT_EQ(s.tags, (std::vector<int32_t>{1}));
}

// A customer added while the browse is open to pick one gets the highlight wherever its line lands
// (here at the bottom of a page topped up above it), so that Enter picks that customer.
TEST_F(TaggingBrowse, TheHighlightGoesToTheCustomerJustAdded) {
  for (int i = 1; i <= 3; ++i) add_customer(i, "C" + std::to_string(100 + i));
  SELECT_MODE = 1;
  alt('I');
  key(b::kTab);
  key(b::kTab);
  type("C999");
  alt('O');
  key(b::kEnter);  // picks the highlighted customer
  Q5B_CUSTOMER();
  EXPECT_EQ(console_->pending(), 0u);
  EXPECT_EQ(SELECT_MODE, 1);
  EXPECT_EQ(CUS.CUSTOMER_NO, 4);
  EXPECT_EQ(CUS.NAME.trimmed(), "C999");
}

TEST_F(TaggingBrowse, DeletingTheHighlightedCustomerPullsTheNextOneUp) {
  for (int i = 1; i <= 12; ++i) add_customer(i, "C" + std::to_string(100 + i));
  Seen s;
  key(b::kDown);
  key(b::kDown);
  alt('D');
  key(b::kEnter);  // the form's OK
  see(&s);
  alt('X');
  Q5B_CUSTOMER();
  EXPECT_EQ(console_->pending(), 0u);
  EXPECT_EQ(listed(s.screen), (std::vector<int32_t>{1, 2, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(RECORDS(CUS_FILE), 11);
}

TEST_F(TaggingBrowse, EmptyFileInsertGoesOnWithTheNewCustomerListed) {
  OPEN_FILE(CUS_FILE);
  Seen s;
  key(b::kEnter);  // Insert, preselected
  key(b::kTab);
  key(b::kTab);
  type("First Customer");
  alt('O');
  see(&s);
  alt('X');
  Q5B_CUSTOMER();
  EXPECT_EQ(console_->pending(), 0u);
  EXPECT_EQ(listed(s.screen), (std::vector<int32_t>{1}));
  EXPECT_EQ(at(s.screen, 8, 39, 14), "First Customer");
}

// Save the tags as a new set, recall it over other tags, merge, update, and delete it: the browse
// moves the members between TAG_QUEUE and FLAG_ITEMS by what FLAG_BRW hands back.
TEST_F(TaggingBrowse, TagsGoIntoSavedSetsAndComeBack) {
  add_customers(6);
  Seen saved, recalled, merged, updated;
  std::vector<int32_t> after_save, after_merge, after_update;
  key(b::kDown);
  key(b::kSpace);  // 2
  key(b::kDown);
  key(b::kDown);
  key(b::kSpace);  // 4
  alt('F');
  key(b::kEnter);  // no sets yet: Insert
  type("Best customers");
  key(b::kCtrlEnter, kShiftCtrl);
  alt('X');
  see(&saved);
  look([&] { after_save = members(1); });
  alt('U');        // untag all, then tag 1 alone
  key(b::kSpace);
  alt('F');
  alt('R');        // Recall: the tags become the set's members
  see(&recalled);
  key(b::kDown);
  key(b::kDown);
  key(b::kDown);
  key(b::kDown);
  key(b::kDown);
  key(b::kSpace);  // 6
  alt('F');
  alt('M');        // Merge: tags and set both the union
  see(&merged);
  look([&] { after_merge = members(1); });
  key(b::kUp);
  key(b::kUp);
  key(b::kSpace);  // 4 untagged
  alt('F');
  alt('U');        // Update: the set becomes the tags
  see(&updated);
  look([&] { after_update = members(1); });
  alt('F');
  alt('D');        // delete the set
  key(b::kCtrlEnter, kShiftCtrl);
  alt('X');        // the list is empty now: Exit in its question
  alt('X');
  Q5B_CUSTOMER();
  EXPECT_EQ(console_->pending(), 0u);
  EXPECT_EQ(saved.tags, (std::vector<int32_t>{2, 4}));
  EXPECT_EQ(after_save, (std::vector<int32_t>{2, 4}));
  EXPECT_EQ(recalled.tags, (std::vector<int32_t>{2, 4}));
  EXPECT_EQ(marked(recalled.screen), (std::vector<int32_t>{2, 4}));
  EXPECT_EQ(merged.tags, (std::vector<int32_t>{2, 4, 6}));
  EXPECT_EQ(after_merge, (std::vector<int32_t>{2, 4, 6}));
  EXPECT_EQ(updated.tags, (std::vector<int32_t>{2, 6}));
  EXPECT_EQ(after_update, (std::vector<int32_t>{2, 6}));
  EXPECT_TRUE(members(1).empty());
  EXPECT_EQ(RECORDS(FLAG_HEADER_FILE), 0);
}

TEST_F(TaggingBrowse, RecallOfASetWithADeletedMemberTagsItButListsItNowhere) {
  add_customers(4);
  add_set(1, "CUS", "Three", {1, 2, 3});
  delete_customer(2);
  Seen s;
  alt('F');
  alt('R');
  see(&s);
  alt('X');
  Q5B_CUSTOMER();
  EXPECT_EQ(s.tags, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(listed(s.screen), (std::vector<int32_t>{1, 3, 4}));
  EXPECT_EQ(marked(s.screen), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(members(1), (std::vector<int32_t>{1, 2, 3}));  // Recall changes nothing stored
}

}  // namespace
}  // namespace tolveca::test
