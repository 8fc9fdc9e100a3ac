// The list driver over real files: paging a file of 100 000 records by every key, filters, records
// deleted, added, changed and re-keyed under the list, nested lists, reverse order, highlight
// tracking, refresh 10 and 11. Every page is checked against a plain sort of the keys.
#include <chrono>

#include "tests/screen/list_driver_fixture.h"

namespace tolveca::test {
namespace {

namespace b = platform::bios;
using platform::kShiftCtrl;

constexpr int kBig = 100000;

class ListDriverPaging : public ListDriverTest {
 protected:
  void SetUp() override {
    ListDriverTest::SetUp();
    numbers_ = scrambled_numbers(kBig);
    sorted_ = numbers_;
    std::sort(sorted_.begin(), sorted_.end());
  }
  // Opens the window over a file of `numbers_` and runs the list to its first wait.
  ListData& open_list(ListOptions options = {}, uint8_t reverse = 0) {
    ListData& d = make_file("LST", numbers_);
    open_window(d);
    start(d, options, reverse);
    return d;
  }
  // The keys are typed, then the script runs out: the driver reports an EVENT with no key.
  void press(ListData& d, std::initializer_list<std::pair<uint16_t, uint8_t>> keys, uint8_t reverse = 0) {
    for (auto [word, shift] : keys) key(word, shift);
    EXPECT_EQ(run(d, reverse), list_request::kEvent);
    EXPECT_EQ(KEYCODE(), key::kNone);
  }
  size_t index_of(int32_t no) const {
    return size_t(std::lower_bound(sorted_.begin(), sorted_.end(), no) - sorted_.begin());
  }

  std::vector<int32_t> numbers_, sorted_;
};

TEST_F(ListDriverPaging, FirstPageIsFilledFromTheFirstRecordAndDrawn) {
  ListData& d = open_list();
  EXPECT_EQ(run(d), list_request::kEvent);
  expect_page(d, sorted_, 0);
  EXPECT_EQ(requests_[list_request::kGoFirst], 1);
  EXPECT_EQ(requests_[list_request::kFilter], 8);
  EXPECT_EQ(requests_[list_request::kFillLine], 8);
  EXPECT_EQ(d.display.count, 10u);  // the two fixed lines stay in front
  EXPECT_EQ(list_store_size(), 8u);
  // Screen rows 2..11 (window row 2 at column 2).
  EXPECT_EQ(text(2, 2, 12), "Number  Name");
  EXPECT_EQ(text(4, 2, 12), "      10 n10");
  EXPECT_EQ(text(11, 2, 12), "      80 n80");
  EXPECT_EQ(attr(4, 2), 22);  // the highlight on the first record line
  EXPECT_EQ(attr(5, 2), 21);
  EXPECT_EQ(highlighted(), 1);
}

TEST_F(ListDriverPaging, PagingKeysMoveByPagesAndLinesAndStopAtTheEdges) {
  ListData& d = open_list();
  ASSERT_EQ(run(d), list_request::kEvent);
  const size_t last = size_t(kBig) - 8;
  struct Case {
    const char* what;
    std::vector<std::pair<uint16_t, uint8_t>> keys;
    size_t first;   // index in sorted_ of the first record line afterwards
    int highlight;  // highlighted record line afterwards
  };
  const Case cases[] = {
      {"PgDn off the last row moves the highlight", {{b::kPgDn, 0}}, 0, 8},
      {"PgDn on the last row shows the next page", {{b::kPgDn, 0}}, 8, 8},
      {"Down on the last row scrolls by one", {{b::kDown, 0}}, 9, 8},
      {"Up off the first row moves the highlight", {{b::kUp, 0}, {b::kUp, 0}}, 9, 6},
      {"PgUp off the first row moves the highlight", {{b::kPgUp, 0}}, 9, 1},
      {"Up on the first row scrolls by one", {{b::kUp, 0}}, 8, 1},
      {"PgUp on the first row shows the page before", {{b::kPgUp, 0}}, 0, 1},
      {"PgUp on the first page changes nothing", {{b::kPgUp, 0}}, 0, 1},
      {"Up on the first record changes nothing", {{b::kUp, 0}}, 0, 1},
      {"Ctrl+PgDn ends with the last record on the last row", {{b::kCtrlPgDn, kShiftCtrl}}, last, 1},
      {"PgDn at the end of the file", {{b::kPgDn, 0}, {b::kPgDn, 0}}, last, 8},
      {"Down at the end of the file", {{b::kDown, 0}}, last, 8},
      {"PgUp from the end", {{b::kPgUp, 0}, {b::kPgUp, 0}}, last - 8, 1},
      {"Up four times on the first row", {{b::kUp, 0}, {b::kUp, 0}, {b::kUp, 0}, {b::kUp, 0}}, last - 12, 1},
      {"PgDn far from the end moves by a whole page", {{b::kEnd, 0}, {b::kPgDn, 0}}, last - 4, 8},
      // Near the end, PgDn on the last row appends up to a page and ends with the last record.
      {"PgDn near the end", {{b::kEnd, 0}, {b::kPgDn, 0}}, last, 8},
      {"Ctrl+PgUp starts over at the first record", {{b::kCtrlPgUp, kShiftCtrl}}, 0, 8},
      {"Down on the last row three times", {{b::kDown, 0}, {b::kDown, 0}, {b::kDown, 0}}, 3, 8},
      // Near the start, PgUp on the first row prepends what is left and keeps the rest.
      {"PgUp near the start", {{b::kPgUp, 0}, {b::kPgUp, 0}}, 0, 1},
      {"Home is the list's own", {{b::kHome, 0}}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (auto [word, shift] : c.keys) key(word, shift);
    EXPECT_EQ(run(d), list_request::kEvent);
    expect_page(d, sorted_, c.first);
    EXPECT_EQ(highlighted(), c.highlight);
  }
  EXPECT_EQ(list_store_size(), 8u);
}

TEST_F(ListDriverPaging, PagingThroughTheWholeFileVisitsEveryRecordOnce) {
  ListData& d = open_list();
  ASSERT_EQ(run(d), list_request::kEvent);
  key(b::kPgDn);
  ASSERT_EQ(run(d), list_request::kEvent);
  std::vector<int32_t> seen = page(d);
  for (int i = 1; i < 200; ++i) {
    key(b::kPgDn);
    ASSERT_EQ(run(d), list_request::kEvent);
    std::vector<int32_t> p = page(d);
    seen.insert(seen.end(), p.begin(), p.end());
  }
  EXPECT_EQ(seen, std::vector<int32_t>(sorted_.begin(), sorted_.begin() + 1600));
  // And back up again page by page, in the same steps.
  key(b::kPgUp);
  ASSERT_EQ(run(d), list_request::kEvent);
  for (int i = 0; i < 199; ++i) {
    key(b::kPgUp);
    ASSERT_EQ(run(d), list_request::kEvent);
    expect_page(d, sorted_, size_t(198 - i) * 8);
  }
}

// The paging keys end ACCEPT on the list without taking room on the alerted list: they work when a
// program has filled it, and the list leaves it exactly as it found it.
TEST_F(ListDriverPaging, PagingKeysWorkWithAFullAlertedListAndLeaveItUntouched) {
  ListData& d = open_list();
  ALERT(3000, 3000 + 498);  // 499 codes: the limit
  ASSERT_EQ(alerted_count(), 499u);
  ASSERT_EQ(run(d), list_request::kEvent);
  key(b::kPgDn);
  key(b::kPgDn);
  ASSERT_EQ(run(d), list_request::kEvent);
  expect_page(d, sorted_, 8);
  EXPECT_EQ(alerted_count(), 499u);
  EXPECT_FALSE(alerted(key::kPgDn));
  EXPECT_TRUE(alerted(3000));
  UNALERT();
}

TEST_F(ListDriverPaging, ReverseDirectionRunsFromTheHighestKey) {
  ListData& d = open_list({}, 1);
  ASSERT_EQ(run(d, 1), list_request::kEvent);
  std::vector<int32_t> down(sorted_.rbegin(), sorted_.rend());
  expect_page(d, down, 0);
  press(d, {{b::kPgDn, 0}, {b::kPgDn, 0}}, 1);
  expect_page(d, down, 8);
  press(d, {{b::kCtrlPgDn, kShiftCtrl}}, 1);
  expect_page(d, down, size_t(kBig) - 8);
  EXPECT_EQ(page(d).back(), 10);  // the lowest number ends on the last row
  press(d, {{b::kHome, 0}, {b::kUp, 0}}, 1);
  expect_page(d, down, size_t(kBig) - 9);
}

// Equal key values are kept in record-number order, and a fill that goes on from a line starts
// just past that line's entry: paging must neither skip nor repeat records that share a key value,
// in either direction, nor lose the record after a line whose own record was deleted behind the
// list.
TEST_F(ListDriverPaging, DuplicateKeyValuesArePagedInRecordOrderBothWays) {
  data_.push_back(std::make_unique<ListData>("DUP"));
  ListData& d = *data_.back();
  d.key.flags = kKeyDuplicates;
  ASSERT_EQ(CREATE(d.file), 0) << ERROR();
  ASSERT_EQ(OPEN(d.file), 0) << ERROR();
  std::vector<std::pair<int32_t, uint32_t>> entries;  // (key value, record number) in key order
  for (int i = 0; i < 60; ++i) {
    d.set(int32_t((i * 7 % 3 + 1) * 10));  // three values, scattered over the records
    ASSERT_EQ(ADD(d.file), 0) << ERROR();
    entries.emplace_back(d.record.NO, uint32_t(POINTER(d.file)));
  }
  std::sort(entries.begin(), entries.end());
  auto slice = [&](const std::vector<std::pair<int32_t, uint32_t>>& v, size_t from) {
    return std::vector<std::pair<int32_t, uint32_t>>(v.begin() + long(from), v.begin() + long(from + 8));
  };

  for (uint8_t reverse : {0, 1}) {
    SCOPED_TRACE(reverse ? "reverse order" : "key order");
    std::vector<std::pair<int32_t, uint32_t>> order = entries;
    if (reverse) std::reverse(order.begin(), order.end());
    list_driver_initialise();
    FREE(d.display);
    ScreenObject* w = open_window(d);
    start(d, {}, reverse);
    ASSERT_EQ(run(d, reverse), list_request::kEvent);
    EXPECT_EQ(stored(8), slice(order, 0));
    key(b::kPgDn);  // the highlight to the last row
    ASSERT_EQ(run(d, reverse), list_request::kEvent);
    const size_t last = order.size() - 8;
    for (size_t from = 8;; from = std::min(from + 8, last)) {  // the last page ends with the last entry
      key(b::kPgDn);
      ASSERT_EQ(run(d, reverse), list_request::kEvent);
      EXPECT_EQ(stored(8), slice(order, from)) << "PgDn to " << from;
      if (from == last) break;
    }
    key(b::kPgUp);  // the highlight to the first row
    ASSERT_EQ(run(d, reverse), list_request::kEvent);
    for (size_t from = last - 8;; from = from < 8 ? 0 : from - 8) {  // the first page starts with the first entry
      key(b::kPgUp);
      ASSERT_EQ(run(d, reverse), list_request::kEvent);
      EXPECT_EQ(stored(8), slice(order, from)) << "PgUp to " << from;
      if (from == 0) break;
    }
    // The last line's record is deleted behind the list: the next page starts with the entry after it.
    ASSERT_EQ(GET(d.file, int32_t(order[7].second)), 0);
    ASSERT_EQ(DELETE(d.file), 0);
    entries.erase(std::find(entries.begin(), entries.end(), order[7]));
    key(b::kEnd);
    key(b::kPgDn);
    ASSERT_EQ(run(d, reverse), list_request::kEvent);
    EXPECT_EQ(stored(8), slice(order, 8));
    list_end();
    CLOSE(w);
  }
}

TEST_F(ListDriverPaging, FilterDecidesWhatIsShownAndRejectingEverythingGivesEmpty) {
  filter_ = [](int32_t no) { return no % 30 == 0; };
  ListData& d = open_list();
  ASSERT_EQ(run(d), list_request::kEvent);
  std::vector<int32_t> kept;
  for (int32_t no : sorted_)
    if (no % 30 == 0) kept.push_back(no);
  expect_page(d, kept, 0);
  press(d, {{b::kCtrlPgDn, kShiftCtrl}});
  expect_page(d, kept, kept.size() - 8);

  filter_ = [](int32_t) { return false; };
  list_refresh(kListRefreshFromFirst);
  EXPECT_EQ(run(d), list_request::kEmpty);
  EXPECT_EQ(POSITION(d.key), "");  // the file has no current record
  EXPECT_EQ(d.display.count, 2u);
  EXPECT_EQ(list_store_size(), 0u);
  // Once records qualify again, the next step starts over from the first record.
  filter_ = nullptr;
  EXPECT_EQ(run(d), list_request::kEvent);
  expect_page(d, sorted_, 0);
}

TEST_F(ListDriverPaging, RecordsChangedThroughEventsAreShownWhereTheyBelong) {
  ListData& d = open_list();
  ASSERT_EQ(run(d), list_request::kEvent);
  press(d, {{b::kPgDn, 0}, {b::kPgDn, 0}, {b::kUp, 0}, {b::kUp, 0}});  // page 80..150, line 6
  expect_page(d, sorted_, 8);
  ASSERT_EQ(highlighted(), 6);

  // Enter: the buffer holds the highlighted record.
  key(b::kEnter);
  ASSERT_EQ(run(d), list_request::kEvent);
  EXPECT_EQ(FIELD(), 1);
  EXPECT_EQ(KEYCODE(), key::kEnter);
  EXPECT_EQ(d.record.NO, 140);
  // Changed, key kept: the line is rebuilt in place.
  std::memcpy(d.record.NAME, "changed   ", 10);
  ASSERT_EQ(PUT(d.file), 0) << ERROR();
  SELECT(1);
  EXPECT_EQ(run(d), list_request::kEvent);
  expect_page(d, sorted_, 8);
  EXPECT_EQ(text(9, 2, 20), "     140 changed    ");

  // Deleted: the line goes, the lines below move up, the next record fills the bottom row.
  key(b::kDel);
  ASSERT_EQ(run(d), list_request::kEvent);
  ASSERT_EQ(d.record.NO, 140);
  ASSERT_EQ(DELETE(d.file), 0);
  sorted_.erase(sorted_.begin() + long(index_of(140)));
  SELECT(1);
  EXPECT_EQ(run(d), list_request::kEvent);
  expect_page(d, sorted_, 8);
  EXPECT_EQ(highlighted(), 6);  // now on 150

  // Re-keyed: the page restarts with the record at its new place.
  key(b::kEnter);
  ASSERT_EQ(run(d), list_request::kEvent);
  ASSERT_EQ(d.record.NO, 150);
  d.record.NO = 500005;
  ASSERT_EQ(PUT(d.file), 0) << ERROR();
  record_of_[500005] = record_of_[150];
  sorted_.erase(sorted_.begin() + long(index_of(150)));
  sorted_.insert(sorted_.begin() + long(index_of(500005)), 500005);
  SELECT(1);
  EXPECT_EQ(run(d), list_request::kEvent);
  expect_page(d, sorted_, index_of(500005));

  // Added: the page restarts with the new record as its first line.
  key(b::kIns);
  ASSERT_EQ(run(d), list_request::kEvent);
  d.set(35);
  ASSERT_EQ(ADD(d.file), 0) << ERROR();
  record_of_[35] = uint32_t(POINTER(d.file));
  sorted_.insert(sorted_.begin() + long(index_of(35)), 35);
  SELECT(1);
  EXPECT_EQ(run(d), list_request::kEvent);
  expect_page(d, sorted_, index_of(35));
  EXPECT_EQ(page(d).front(), 35);

  // A cancelled form (no current record): the highlighted line is rebuilt, the page stays.
  key(b::kEnter);
  ASSERT_EQ(run(d), list_request::kEvent);
  GET(d.file, 0);
  SELECT(1);
  EXPECT_EQ(run(d), list_request::kEvent);
  expect_page(d, sorted_, index_of(35));
}

TEST_F(ListDriverPaging, AddedRecordNearTheEndStillFillsThePage) {
  ListData& d = open_list();
  ASSERT_EQ(run(d), list_request::kEvent);
  key(b::kIns);
  ASSERT_EQ(run(d), list_request::kEvent);
  d.set(int32_t(kBig) * 10 - 15);  // between the last two records
  ASSERT_EQ(ADD(d.file), 0) << ERROR();
  record_of_[d.record.NO] = uint32_t(POINTER(d.file));
  sorted_.insert(sorted_.end() - 2, d.record.NO);
  SELECT(1);
  EXPECT_EQ(run(d), list_request::kEvent);
  expect_page(d, sorted_, sorted_.size() - 8);
}

TEST_F(ListDriverPaging, RecordRemovedBehindTheListIsTakenOffWhenActedOn) {
  ListData& d = open_list();
  ASSERT_EQ(run(d), list_request::kEvent);
  // Another part of the program deletes the record of line 3 while the page shows it.
  d.record.NO = 30;
  ASSERT_EQ(GET(d.key), 0);
  ASSERT_EQ(DELETE(d.file), 0);
  sorted_.erase(sorted_.begin() + 2);
  key(b::kDown);
  key(b::kDown);
  key(b::kEnter);
  // Enter on the vanished line reports nothing: the line goes and the page is filled again.
  EXPECT_EQ(run(d), list_request::kEvent);
  EXPECT_EQ(KEYCODE(), key::kNone);
  expect_page(d, sorted_, 0);
  EXPECT_EQ(highlighted(), 3);
  EXPECT_EQ(page(d)[2], 40);
}

TEST_F(ListDriverPaging, SpaceTogglesTheHighlightedRecordAndTheLineIsRefiltered) {
  std::vector<int32_t> tagged;
  bool only_untagged = false;
  filter_ = [&](int32_t no) { return !only_untagged || std::find(tagged.begin(), tagged.end(), no) == tagged.end(); };
  ListData& d = open_list();
  ASSERT_EQ(run(d), list_request::kEvent);
  only_untagged = true;
  key(b::kDown);
  key(b::kSpace);
  ASSERT_EQ(run(d), list_request::kToggle);
  EXPECT_EQ(d.record.NO, 20);
  tagged.push_back(d.record.NO);
  SELECT(1);
  EXPECT_EQ(run(d), list_request::kEvent);
  sorted_.erase(sorted_.begin() + 1);
  expect_page(d, sorted_, 0);
}

TEST_F(ListDriverPaging, ButtonsReportEventsWithTheHighlightedRecord) {
  ListData& d = open_list();
  ASSERT_EQ(run(d), list_request::kEvent);
  key(b::kDown);
  key(b::kTab);  // leaves the list: an event of the list itself
  ASSERT_EQ(run(d), list_request::kEvent);
  EXPECT_EQ(FIELD(), 1);
  EXPECT_EQ(KEYCODE(), key::kTab);
  ASSERT_EQ(SELECTED(), 2);
  key(b::kTab);   // leaves the Insert button unpressed: no event
  key(b::kEnter);  // presses Exit
  ASSERT_EQ(run(d), list_request::kEvent);
  EXPECT_EQ(FIELD(), 3);
  EXPECT_EQ(d.record.NO, 20);
  EXPECT_EQ(POSITION(d.key), list_line_position(2));
}

TEST_F(ListDriverPaging, RefreshRebuildsFromTheBufferOrFromTheFirstRecord) {
  ListData& d = open_list();
  ASSERT_EQ(run(d), list_request::kEvent);
  d.record.NO = 50000;
  ASSERT_EQ(GET(d.key), 0);
  list_refresh(kListRefreshFromBuffer);
  requests_.clear();
  // The record in the buffer is the first line at once, without a FILTER request.
  EXPECT_EQ(list_step(d.file, d.display, d.key), list_request::kFillLine);
  ++requests_[list_request::kFillLine];
  format(d);
  EXPECT_EQ(run(d), list_request::kEvent);
  expect_page(d, sorted_, index_of(50000));
  EXPECT_EQ(requests_[list_request::kFilter], 7);
  EXPECT_EQ(requests_[list_request::kFillLine], 8);

  list_refresh(kListRefreshFromFirst);
  requests_.clear();
  EXPECT_EQ(run(d), list_request::kEvent);
  expect_page(d, sorted_, 0);
  EXPECT_EQ(requests_[list_request::kGoFirst], 1);
}

TEST_F(ListDriverPaging, NestedListLeavesTheOuterPageAndPositionsUntouched) {
  ListData& outer = open_list();
  ASSERT_EQ(run(outer), list_request::kEvent);
  press(outer, {{b::kCtrlPgDn, kShiftCtrl}, {b::kPgUp, 0}, {b::kDown, 0}});
  std::vector<int32_t> outer_page = page(outer);
  std::vector<std::string> outer_positions;
  for (int i = 1; i <= 8; ++i) outer_positions.push_back(list_line_position(i));
  key(b::kEnter);
  ASSERT_EQ(run(outer), list_request::kEvent);
  LstRecord chosen = outer.record;

  // The event opens another list procedure over another file.
  ListData& inner = make_file("INNER", scrambled_numbers(30));
  ScreenObject* w2 = open_window(inner, 6);
  start(inner);
  EXPECT_EQ(list_depth(), 2);
  EXPECT_EQ(run(inner), list_request::kEvent);
  std::vector<int32_t> small = scrambled_numbers(30);
  std::sort(small.begin(), small.end());
  expect_page(inner, small, 0);
  EXPECT_EQ(list_store_size(), 16u);
  key(b::kPgDn);
  key(b::kPgDn);
  EXPECT_EQ(run(inner), list_request::kEvent);
  expect_page(inner, small, 8);
  list_end();
  FREE(inner.display);
  CLOSE(w2);
  EXPECT_EQ(list_depth(), 1);
  EXPECT_EQ(list_store_size(), 8u);

  outer.record = chosen;
  SELECT(1);
  EXPECT_EQ(run(outer), list_request::kEvent);
  EXPECT_EQ(page(outer), outer_page);
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(list_line_position(i), outer_positions[size_t(i - 1)]) << i;
  press(outer, {{b::kPgDn, 0}, {b::kPgDn, 0}});
  expect_page(outer, sorted_, sorted_.size() - 8);
  list_end();
  EXPECT_EQ(list_depth(), 0);
  EXPECT_EQ(list_store_size(), 0u);
}

TEST_F(ListDriverPaging, HighlightTrackingReportsEachNewHighlightedRecordOnce) {
  ListData& d = open_list({true});
  EXPECT_EQ(run(d), list_request::kHighlightMoved);
  EXPECT_EQ(d.record.NO, 10);
  key(b::kDown);
  EXPECT_EQ(run(d), list_request::kHighlightMoved);
  EXPECT_EQ(d.record.NO, 20);
  key(b::kLeft);  // the list's own key, no move: nothing reported
  key(b::kEnter);
  EXPECT_EQ(run(d), list_request::kEvent);
  EXPECT_EQ(KEYCODE(), key::kEnter);
  EXPECT_EQ(d.record.NO, 20);
  SELECT(1);
  // The rebuilt line ends a fill: the highlighted record is reported again.
  EXPECT_EQ(run(d), list_request::kHighlightMoved);
  EXPECT_EQ(d.record.NO, 20);

  // The record of line 3 disappears; moving onto it restarts the page at the record after it.
  d.record.NO = 30;
  ASSERT_EQ(GET(d.key), 0);
  ASSERT_EQ(DELETE(d.file), 0);
  sorted_.erase(sorted_.begin() + 2);
  key(b::kDown);
  EXPECT_EQ(run(d), list_request::kEvent);
  EXPECT_EQ(FIELD(), 0);
  EXPECT_EQ(KEYCODE(), key::kNone);
  EXPECT_EQ(d.record.NO, 40);
  EXPECT_EQ(run(d), list_request::kHighlightMoved);
  expect_page(d, sorted_, 2);
  EXPECT_EQ(highlighted(), 3);
  EXPECT_EQ(d.record.NO, 60);
}

class ListDriverSmall : public ListDriverTest {};

TEST_F(ListDriverSmall, FewerRecordsThanRowsAreAllShownWithBlankRowsBelow) {
  ListData& d = make_file("LST", {30, 10, 20});
  open_window(d);
  start(d);
  EXPECT_EQ(run(d), list_request::kEvent);
  EXPECT_EQ(page(d), (std::vector<int32_t>{10, 20, 30}));
  EXPECT_EQ(text(8, 2, 12), "            ");
  key(b::kCtrlPgDn, kShiftCtrl);
  EXPECT_EQ(run(d), list_request::kEvent);
  EXPECT_EQ(page(d), (std::vector<int32_t>{10, 20, 30}));
  key(b::kDown);
  key(b::kDown);
  key(b::kDown);
  key(b::kPgDn);
  EXPECT_EQ(run(d), list_request::kEvent);
  EXPECT_EQ(page(d), (std::vector<int32_t>{10, 20, 30}));
  EXPECT_EQ(highlighted(), 3);
}

// A new page is written over the old one: lines it does not reach must go, with their positions.
TEST_F(ListDriverSmall, NewPageOnAFileThatShrankUnderTheListShowsOnlyWhatIsLeft) {
  ListData& d = make_file("LST", {10, 20, 30, 40, 50, 60, 70, 80, 90, 100});
  open_window(d);
  start(d);
  ASSERT_EQ(run(d), list_request::kEvent);
  ASSERT_EQ(page(d), (std::vector<int32_t>{10, 20, 30, 40, 50, 60, 70, 80}));
  for (int32_t no : {20, 40, 60, 80, 100}) {
    d.set(no);
    ASSERT_EQ(GET(d.key), 0);
    ASSERT_EQ(DELETE(d.file), 0);
  }
  const std::vector<int32_t> left{10, 30, 50, 70, 90};
  for (auto [word, shift] : {std::pair<uint16_t, uint8_t>{b::kCtrlPgDn, kShiftCtrl}, {b::kCtrlPgUp, kShiftCtrl}}) {
    key(word, shift);
    ASSERT_EQ(run(d), list_request::kEvent);
    expect_page(d, left, 0, left.size());
    EXPECT_EQ(list_store_size(), 5u);
    EXPECT_EQ(d.display.count, 7u);
  }
}

TEST_F(ListDriverSmall, EmptyFileGivesEmptyAndDeletingTheLastRecordRestarts) {
  ListData& d = make_file("LST", {});
  open_window(d);
  start(d);
  EXPECT_EQ(run(d), list_request::kEmpty);
  EXPECT_EQ(requests_[list_request::kGoFirst], 1);
  EXPECT_EQ(requests_[list_request::kGoLast], 0);
  d.set(70);
  ASSERT_EQ(ADD(d.file), 0);
  EXPECT_EQ(run(d), list_request::kEvent);
  EXPECT_EQ(page(d), std::vector<int32_t>{70});
  key(b::kDel);
  ASSERT_EQ(run(d), list_request::kEvent);
  ASSERT_EQ(DELETE(d.file), 0);
  SELECT(1);
  requests_.clear();
  // No line remains: GO_LAST, then GO_FIRST, then EMPTY.
  EXPECT_EQ(run(d), list_request::kEmpty);
  EXPECT_EQ(requests_[list_request::kGoLast], 1);
  EXPECT_EQ(requests_[list_request::kGoFirst], 1);
}

}  // namespace
}  // namespace tolveca::test
