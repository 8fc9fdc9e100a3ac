// The queue operations one rule at a time, on small fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/errors.h"
#include "engine/queue.h"
#include "queue_fixture.h"
#include "values/values.h"

namespace tolveca {
namespace {

using queue_test::record_declaration;
using queue_test::TestQueue;
using queue_test::kRecordSize;

// A queue of (_Long, _Date, _Name) records. put() only fills the buffer, unlike the queue
// operation PUT, and the add functions fill it and then call ADD. Their result is the error code,
// 0 on success.
struct Rec : TestQueue {
  Rec() : TestQueue(record_declaration(), kRecordSize) {}
  int add(int32_t l, int32_t d = 0, std::string_view name = "") {
    put(l, d, name);
    return ADD(q);
  }
  int add_key(std::string_view keys, int32_t l, int32_t d = 0, std::string_view name = "") {
    put(l, d, name);
    return ADD(q, keys);
  }
  void put(int32_t l, int32_t d, std::string_view name) {
    set<int32_t>(0, l);
    set<int32_t>(4, d);
    set_text(8, 12, name);
  }
  // (_Long, _Date) of every entry in list order.
  std::vector<std::pair<int32_t, int32_t>> contents() {
    // Reads by position, so it overwrites the buffer and leaves the last entry current. Tests that
    // care about either must check them before calling this.
    std::vector<std::pair<int32_t, int32_t>> v;
    uint32_t n = RECORDS(q);
    for (uint32_t i = 1; i <= n; ++i) {
      // EXPECT rather than ASSERT, because a fatal assertion can be used only in a function
      // returning void.
      EXPECT_EQ(GET(q, uint16_t(i)), 0);
      v.emplace_back(get<int32_t>(0), get<int32_t>(4));
    }
    return v;
  }
};

using Pairs = std::vector<std::pair<int32_t, int32_t>>;

TEST(QueueLifecycle, NeverUsedAndFreedQueuesAreEmptyAndFreeIsSilent) {
  Rec r;
  EXPECT_EQ(RECORDS(r.q), 0u);
  EXPECT_EQ(r.q.control_block, nullptr);  // RECORDS does not make a control block
  // An error is left pending so that the 0 read after FREE proves that FREE cleared it.
  post_error(35);
  FREE(r.q);  // never used
  EXPECT_EQ(ERRORCODE(), 0);
  EXPECT_EQ(r.q.control_block, nullptr);

  ASSERT_EQ(r.add(1), 0);
  ASSERT_EQ(r.add(2), 0);
  EXPECT_NE(r.q.control_block, nullptr);
  EXPECT_EQ(r.q.count, 2u);
  FREE(r.q);
  EXPECT_EQ(r.q.control_block, nullptr);
  EXPECT_EQ(r.q.first, nullptr);
  EXPECT_EQ(r.q.last, nullptr);
  EXPECT_EQ(r.q.count, 0u);
  EXPECT_EQ(RECORDS(r.q), 0u);
  EXPECT_EQ(PUT(r.q), 30);  // FREE ends the current entry
}

// A used but empty queue differs from a freed one: its first and last point to the descriptor
// itself, where FREE leaves null. With a single entry both point to the same place, which is no
// longer the descriptor.
TEST(QueueLifecycle, UsedEmptyListRefersToItself) {
  Rec r;
  ASSERT_EQ(r.add(7), 0);
  ASSERT_EQ(DELETE(r.q), 0);
  EXPECT_EQ(r.q.first, &r.q);
  EXPECT_EQ(r.q.last, &r.q);
  EXPECT_EQ(r.q.count, 0u);
  ASSERT_EQ(r.add(8), 0);
  EXPECT_NE(r.q.first, &r.q);
  EXPECT_EQ(r.q.first, r.q.last);
}

TEST(QueueLifecycle, EveryOperationClearsAPendingError) {
  Rec r;
  r.add(1);
  post_error(35);
  EXPECT_EQ(RECORDS(r.q), 1u);
  EXPECT_EQ(ERRORCODE(), 0);  // unlike RECORDS(file)
  EXPECT_EQ(ERROR(), "");
  post_error(35);
  EXPECT_EQ(GET(r.q, uint16_t(1)), 0);
  EXPECT_EQ(ERRORCODE(), 0);
}

TEST(QueueLifecycle, ActiveQueuesListsThoseWithAControlBlockInOrderOfUse) {
  Rec a, b, c;
  // Asks for the list again on each call, so it sees the effect of an ADD or FREE made in between.
  auto has = [](const QueueDescriptor* q) {
    auto v = active_queues();
    return std::find(v.begin(), v.end(), q) != v.end();
  };
  b.add(1);
  a.add(1);
  a.add(2);
  EXPECT_TRUE(has(&a.q));
  EXPECT_TRUE(has(&b.q));
  EXPECT_FALSE(has(&c.q));
  auto v = active_queues();
  // b was used before a, though a is declared first, so the order follows first use and not
  // declaration.
  EXPECT_LT(std::find(v.begin(), v.end(), &b.q), std::find(v.begin(), v.end(), &a.q));
  FREE(b.q);
  EXPECT_FALSE(has(&b.q));
  EXPECT_TRUE(has(&a.q));
  EXPECT_EQ(a.q.count, 2u);
}

// Positions 1 to 3 insert before the entry now there; 0 and anything past the end append.
TEST(QueuePositions, AddAtAPositionAndAppendBeyondIt) {
  struct Case {
    uint16_t position;
    Pairs expected;
  };
  const Case cases[] = {
      {1, {{9, 0}, {1, 0}, {2, 0}, {3, 0}}},
      {2, {{1, 0}, {9, 0}, {2, 0}, {3, 0}}},
      {3, {{1, 0}, {2, 0}, {9, 0}, {3, 0}}},
      {0, {{1, 0}, {2, 0}, {3, 0}, {9, 0}}},
      {4, {{1, 0}, {2, 0}, {3, 0}, {9, 0}}},
      {9, {{1, 0}, {2, 0}, {3, 0}, {9, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    Rec r;
    r.add(1);
    r.add(2);
    r.add(3);
    r.put(9, 0, "");
    ASSERT_EQ(ADD(r.q, c.position), 0);
    // Any appending position makes the new entry number 4, whatever number was asked for: position
    // 9 also gives 4.
    uint32_t expected_current = c.position == 0 || c.position > 3 ? 4 : c.position;
    // Checked before contents(), whose reads would move the current entry.
    EXPECT_EQ(queue_current_position(r.q), expected_current);
    EXPECT_EQ(r.contents(), c.expected);
  }
}

TEST(QueuePositions, GetOutsideTheListPostsEntryNotFoundAndEndsTheCurrentEntry) {
  Rec r;
  r.add(1);
  r.add(2);
  // The position below the first, the one just past the last, and the largest that 16 bits can
  // hold.
  for (uint16_t p : {uint16_t(0), uint16_t(3), uint16_t(65535)}) {
    SCOPED_TRACE(p);
    // Gives each pass a current entry again, so that the PUT and DELETE below fail because of the
    // GET outside the list and not because of the pass before.
    ASSERT_EQ(GET(r.q, uint16_t(1)), 0);
    r.put(77, 77, "UNCHANGED");
    std::string before = r.image();
    EXPECT_EQ(GET(r.q, p), 30);
    EXPECT_EQ(ERRORCODE(), 30);
    EXPECT_EQ(ERROR(), "Entry Not Found");
    EXPECT_EQ(r.image(), before);
    EXPECT_EQ(queue_current_position(r.q), 0u);
    EXPECT_EQ(PUT(r.q), 30);
    EXPECT_EQ(DELETE(r.q), 30);
  }
  EXPECT_EQ(r.contents(), (Pairs{{1, 0}, {2, 0}}));
}

TEST(QueuePositions, PutRewritesInPlaceAndDeleteTwiceFails) {
  Rec r;
  r.add(1, 0, "ONE");
  r.add(2, 0, "TWO");
  r.add(3, 0, "THREE");
  ASSERT_EQ(GET(r.q, uint16_t(2)), 0);
  // The name is cut to its 12 characters, so the stored length grows from 11 to 20. The second PUT
  // then brings it down to 13.
  r.put(20, 5, "A LONGER NAME");  // changes the stored length
  ASSERT_EQ(PUT(r.q), 0);
  EXPECT_EQ(queue_current_position(r.q), 2u);
  r.put(21, 6, "SHORT");  // PUT again on the same current entry
  ASSERT_EQ(PUT(r.q), 0);
  EXPECT_EQ(r.contents(), (Pairs{{1, 0}, {21, 6}, {3, 0}}));
  ASSERT_EQ(GET(r.q, uint16_t(2)), 0);
  EXPECT_EQ(r.text(8, 12), "SHORT       ");
  EXPECT_EQ(queue_stored_length(r.q, 2), 8u + 5u);

  ASSERT_EQ(DELETE(r.q), 0);
  // The first DELETE ended the current entry, so this one has nothing to work on; it does not
  // slide on to the entry that followed.
  EXPECT_EQ(DELETE(r.q), 30);
  EXPECT_EQ(ERROR(), "Entry Not Found");
  EXPECT_EQ(r.contents(), (Pairs{{1, 0}, {3, 0}}));
}

// queue_put_at: GET then PUT without the copy into the buffer.
TEST(QueuePositions, PutAtRewritesThatEntryAndMakesItCurrentLeavingTheBuffer) {
  // All five entries start with a different name from the one written later, so a write to the
  // wrong entry or a missing one would show.
  Rec r;
  for (int i = 1; i <= 5; ++i) r.add(i, 0, "ENTRY");
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(GET(r.q, uint16_t(i)), 0);  // reads in a row: the index is in place
  r.put(40, 4, "FORTY AND MORE");
  const std::string image = r.image();
  ASSERT_EQ(queue_put_at(r.q, 4), 0);
  EXPECT_EQ(r.image(), image);
  EXPECT_EQ(queue_current_position(r.q), 4u);
  EXPECT_EQ(r.contents(), (Pairs{{1, 0}, {2, 0}, {3, 0}, {40, 4}, {5, 0}}));
  ASSERT_EQ(GET(r.q, uint16_t(4)), 0);
  // The text has 14 characters and the field 12, so the last two are dropped.
  EXPECT_EQ(r.text(8, 12), "FORTY AND MO");

  r.put(50, 5, "");
  ASSERT_EQ(queue_put_at(r.q, 5), 0);
  ASSERT_EQ(DELETE(r.q), 0);  // the entry written is the current one
  EXPECT_EQ(r.contents(), (Pairs{{1, 0}, {2, 0}, {3, 0}, {40, 4}}));

  // Four entries are left, so 5 is just past the end. 70000 does not fit in 16 bits, which this
  // call can be given because its position is wider than that of GET.
  for (uint32_t outside : {0u, 5u, 70000u}) {
    SCOPED_TRACE(outside);
    ASSERT_EQ(GET(r.q, uint16_t(1)), 0);
    EXPECT_EQ(queue_put_at(r.q, outside), 30);
    EXPECT_EQ(ERROR(), "Entry Not Found");
    EXPECT_EQ(queue_current_position(r.q), 0u);
  }
  EXPECT_EQ(r.contents(), (Pairs{{1, 0}, {2, 0}, {3, 0}, {40, 4}}));
}

// After four adds the list is (1,4) (5,1) (5,3) (9,2). The fifth entry passes both 5s and stops
// before 9, which makes it number 4.
TEST(QueueKeys, EqualEntriesKeepTheOrderTheyWereAddedIn) {
  Rec r;
  ASSERT_EQ(r.add_key("_Long", 5, 1), 0);
  ASSERT_EQ(r.add_key("_Long", 9, 2), 0);
  ASSERT_EQ(r.add_key("_Long", 5, 3), 0);
  ASSERT_EQ(r.add_key("_Long", 1, 4), 0);
  ASSERT_EQ(r.add_key("_Long", 5, 5), 0);  // a third equal entry goes after both
  EXPECT_EQ(queue_current_position(r.q), 4u);
  EXPECT_EQ(r.contents(), (Pairs{{1, 4}, {5, 1}, {5, 3}, {5, 5}, {9, 2}}));
  // The probe's _Date is 0 and matches no entry; only the fields named in the key list are
  // compared, and GET then replaces the whole buffer.
  r.put(5, 0, "");
  ASSERT_EQ(GET(r.q, "_Long"), 0);
  EXPECT_EQ(r.get<int32_t>(4), 1);  // the first of the equal entries
  EXPECT_EQ(queue_current_position(r.q), 2u);
}

// Commas, blanks and tabs separate names, and empty items between them are skipped. A sign belongs
// to the one name it precedes. Ties stay in the order of adding even when descending: -_Long gives
// (3,1), then (2,1) before (2,3), then (1,2).
TEST(QueueKeys, KeyFieldListsAreParsedCaseBlindWithDirections) {
  struct Case {
    const char* keys;
    Pairs expected;  // after adding (2,1) (1,2) (2,3) (3,1)
  };
  const Case cases[] = {
      {"_Long", {{1, 2}, {2, 1}, {2, 3}, {3, 1}}},
      {"_long", {{1, 2}, {2, 1}, {2, 3}, {3, 1}}},
      {"+_LONG", {{1, 2}, {2, 1}, {2, 3}, {3, 1}}},
      {"-_Long", {{3, 1}, {2, 1}, {2, 3}, {1, 2}}},
      {"_Long,-_Date", {{1, 2}, {2, 3}, {2, 1}, {3, 1}}},
      {" _Long \t -_date ", {{1, 2}, {2, 3}, {2, 1}, {3, 1}}},
      {"-_Date,,_Long", {{2, 3}, {1, 2}, {2, 1}, {3, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    Rec r;
    // Two entries share _Long 2 and two share _Date 1, so a second key, where there is one, has
    // ties to settle.
    for (auto [l, d] : Pairs{{2, 1}, {1, 2}, {2, 3}, {3, 1}}) ASSERT_EQ(r.add_key(c.keys, l, d), 0);
    EXPECT_EQ(r.contents(), c.expected);
  }
}

TEST(QueueKeys, UnusableKeyFieldListsPost75AndDoNothing) {
  // Empty lists, an unknown name alone or after a good one, a mere prefix of a name, and a sign
  // with no name after it. One bad name spoils the list; the good ones are not used on their own.
  for (const char* keys : {"", " , ", "nosuch", "_Long nosuch", "_Lon", "-", "_Long,+"}) {
    SCOPED_TRACE(keys);
    Rec r;
    r.add(4, 1);
    r.add(6, 2);
    ASSERT_EQ(GET(r.q, uint16_t(1)), 0);
    r.put(5, 0, "");
    std::string before = r.image();
    EXPECT_EQ(ADD(r.q, std::string_view(keys)), 75);
    EXPECT_EQ(ERROR(), "Invalid Field Type Descriptor");
    EXPECT_EQ(RECORDS(r.q), 2u);
    EXPECT_EQ(GET(r.q, std::string_view(keys)), 75);
    EXPECT_EQ(r.image(), before);
  }
}

// The dates are all 0, so the fifteen _Date keys always tie and only the sixteenth name can order
// the list. If it were dropped, 2 and 1 would stay as added. The seventeenth, an unknown name,
// would give 75 if it were looked up.
TEST(QueueKeys, OnlyTheFirstSixteenNamesTakePart) {
  Rec r;
  std::string keys;
  for (int i = 0; i < 15; ++i) keys += "_Date,";
  std::string with_long = keys + "_Long";            // 16th name: takes part
  std::string with_junk = keys + "_Long,nosuch";     // 17th name: ignored, not checked
  ASSERT_EQ(r.add_key(with_long, 2, 0), 0);
  ASSERT_EQ(r.add_key(with_long, 1, 0), 0);
  ASSERT_EQ(r.add_key(with_junk, 3, 0), 0);
  EXPECT_EQ(r.contents(), (Pairs{{1, 0}, {2, 0}, {3, 0}}));
}

TEST(QueueKeys, GetByKeyWithoutAnEqualEntryLeavesTheBufferAlone) {
  Rec r;
  for (int v : {1, 3, 5}) r.add_key("_Long", v, v * 10, "X");
  // Probes before the first entry, in both gaps and after the last, since each ends the search at
  // a different place.
  for (int probe : {0, 2, 4, 6, 100}) {
    SCOPED_TRACE(probe);
    ASSERT_EQ(GET(r.q, uint16_t(1)), 0);
    r.put(probe, 99, "PROBE");
    std::string before = r.image();
    EXPECT_EQ(GET(r.q, "_Long"), 30);
    EXPECT_EQ(r.image(), before);
    EXPECT_EQ(queue_current_position(r.q), 0u);
  }
  r.put(5, 0, "");
  ASSERT_EQ(GET(r.q, "_Long"), 0);
  // The probe carried 0 here, so 50 can only have come from the stored entry.
  EXPECT_EQ(r.get<int32_t>(4), 50);
  EXPECT_EQ(r.text(8, 12), "X           ");
}

// PUT changes the key from 1 to 9 and the entry stays first, so the list is no longer in key
// order. Keyed operations rely on that order, and keeping it is left to the caller.
TEST(QueueKeys, PutDoesNotRestoreTheOrder) {
  Rec r;
  for (int v : {1, 2, 3}) r.add_key("_Long", v);
  ASSERT_EQ(GET(r.q, uint16_t(1)), 0);
  r.put(9, 0, "");
  ASSERT_EQ(PUT(r.q), 0);
  EXPECT_EQ(r.contents(), (Pairs{{9, 0}, {2, 0}, {3, 0}}));
}

TEST(QueueStoredLength, TrailingBlanksOfALastStringAreNotStored) {
  using queue_test::group;
  using queue_test::text_type;
  TestQueue t(group({{"_Tag", 0, queue_test::type_of(TypeCode::Long)},
                     {"_Line", 4, text_type(TypeCode::String, 256)}}),
              260);
  t.set<int32_t>(0, 1);
  t.set_text(4, 256, "ABC");
  ASSERT_EQ(ADD(t.q), 0);
  EXPECT_EQ(queue_stored_length(t.q, 1), 4u + 3u);
  t.set<int32_t>(0, 2);
  t.set_text(4, 256, std::string(256, 'Z'));
  ASSERT_EQ(ADD(t.q), 0);
  EXPECT_EQ(queue_stored_length(t.q, 2), 260u);
  // An empty last STRING stores none of its bytes, which leaves just the 4 of _Tag.
  t.set_text(4, 256, "");
  ASSERT_EQ(ADD(t.q), 0);
  EXPECT_EQ(queue_stored_length(t.q, 3), 4u);

  // GET fills the rest of the buffer with blanks, over whatever the buffer held.
  ASSERT_EQ(GET(t.q, uint16_t(2)), 0);
  ASSERT_EQ(GET(t.q, uint16_t(1)), 0);
  EXPECT_EQ(t.get<int32_t>(0), 1);
  EXPECT_EQ(t.text(4, 256), "ABC" + std::string(253, ' '));
}

TEST(QueueStoredLength, OnlyALastStringIsCut) {
  using queue_test::group;
  using queue_test::text_type;
  // The STRING is not the last field: the entry is stored whole, blanks and all.
  TestQueue t(group({{"_Line", 0, text_type(TypeCode::String, 10)},
                     {"_Tag", 10, queue_test::type_of(TypeCode::Long)}}),
              14);
  // The cut applies to the last field only. Here the blanks of _Line lie before _Tag, and dropping
  // them would move the bytes that follow.
  t.set_text(0, 10, "AB");
  t.set<int32_t>(10, 0x20202020);  // blanks in a LONG are data
  ASSERT_EQ(ADD(t.q), 0);
  EXPECT_EQ(queue_stored_length(t.q, 1), 14u);

  // A last CSTRING is not cut either.
  TestQueue c(group({{"_Text", 0, text_type(TypeCode::CString, 8)}}), 8);
  // Holds one character in a field of 8 bytes and is still stored at its full size.
  c.set_text(0, 8, "A");
  ASSERT_EQ(ADD(c.q), 0);
  EXPECT_EQ(queue_stored_length(c.q, 1), 8u);
}

TEST(QueueStoredLength, KeyComparisonUsesTheHeldBytesOfALastString) {
  using queue_test::group;
  using queue_test::text_type;
  // The name is the only field, so the stored entries are 1 to 3 bytes long. "AB" is a prefix of
  // "ABC" and sorts before it because it holds fewer bytes.
  TestQueue t(group({{"_Name", 0, text_type(TypeCode::String, 8)}}), 8);
  for (const char* s : {"ABC", "AB", "ABD", "A", "AB"}) {
    t.set_text(0, 8, s);
    ASSERT_EQ(ADD(t.q, "_Name"), 0);
  }
  std::vector<std::string> order;
  for (uint16_t i = 1; i <= 5; ++i) {
    ASSERT_EQ(GET(t.q, i), 0);
    order.push_back(t.text(0, 8));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"A       ", "AB      ", "AB      ", "ABC     ", "ABD     "}));
  t.set_text(0, 8, "AB");
  ASSERT_EQ(GET(t.q, "_NAME"), 0);
  // The list is A, AB, AB, ABC, ABD, and the search must return the first of the two equal
  // entries.
  EXPECT_EQ(queue_current_position(t.q), 2u);
}

// Two values of one field type, `low` below `high` (or equal), in a one-field entry with a tag.
struct TypeCase {
  const char* name;
  queue_test::Bytes type;
  uint16_t size;
  std::vector<uint8_t> low, high;
  // Set where the two values differ in bytes but must compare as equal; the order of adding then
  // decides which comes first.
  bool equal = false;
};

template <typename T>
std::vector<uint8_t> raw(T v) {
  // Keeps the machine's own byte order, the form in which the value would lie in the buffer.
  std::vector<uint8_t> b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

std::vector<uint8_t> dec(double v, size_t size, int places) {
  std::vector<uint8_t> b(size);
  store_decimal(v, b.data(), size, places);
  return b;
}
std::vector<uint8_t> bf4(double v) {
  std::vector<uint8_t> b(4);
  store_bfloat4(v, b.data());
  return b;
}
std::vector<uint8_t> bf8(double v) {
  std::vector<uint8_t> b(8);
  store_bfloat8(v, b.data());
  return b;
}
// Pads with zeros, not blanks, so the STRING cases spell out their blanks themselves. Longer text
// is cut at `size`.
std::vector<uint8_t> txt(std::string_view s, size_t size) {
  std::vector<uint8_t> b(size, 0);
  std::memcpy(b.data(), s.data(), std::min(s.size(), size));
  return b;
}

TEST(QueueKeys, FieldsCompareByTheirType) {
  using queue_test::decimal_of;
  using queue_test::text_type;
  using queue_test::type_of;
  // Several pairs are picked so that a plain byte comparison would get them wrong. On a
  // little-endian machine 255 is FF 00 00 00 and 256 is 00 01 00 00, so bytes alone would put 256
  // first. The PSTRING pair "AB" and "ABC" counts as equal because only the first two characters,
  // the shorter count, are compared.
  const TypeCase cases[] = {
      {"BYTE unsigned", type_of(TypeCode::Byte), 1, {0x7F}, {0x80}},
      {"SHORT signed", type_of(TypeCode::Short), 2, raw<int16_t>(-1), raw<int16_t>(1)},
      {"USHORT unsigned", type_of(TypeCode::UShort), 2, raw<uint16_t>(1), raw<uint16_t>(0xFFFF)},
      {"LONG signed", type_of(TypeCode::Long), 4, raw<int32_t>(-70000), raw<int32_t>(3)},
      {"LONG by value, not bytes", type_of(TypeCode::Long), 4, raw<int32_t>(255), raw<int32_t>(256)},
      {"ULONG unsigned", type_of(TypeCode::ULong), 4, raw<uint32_t>(1), raw<uint32_t>(0xFFFFFFFF)},
      {"DATE unsigned", type_of(TypeCode::Date), 4, raw<uint32_t>(4), raw<uint32_t>(109211)},
      {"TIME unsigned", type_of(TypeCode::Time), 4, raw<uint32_t>(1), raw<uint32_t>(0x80000000)},
      {"FLOAT", type_of(TypeCode::Float), 4, raw<float>(-1.5f), raw<float>(0.25f)},
      {"REAL", type_of(TypeCode::Real), 8, raw<double>(-1e300), raw<double>(-2.5)},
      {"BFLOAT4", type_of(TypeCode::BFloat4), 4, bf4(-2.0), bf4(1.0)},
      {"BFLOAT8", type_of(TypeCode::BFloat8), 8, bf8(0.5), bf8(1000.0)},
      {"DECIMAL signs", decimal_of(TypeCode::Decimal, 3, 2), 3, dec(-1.0, 3, 2), dec(0.5, 3, 2)},
      {"DECIMAL negatives", decimal_of(TypeCode::Decimal, 3, 2), 3, dec(-2.0, 3, 2), dec(-1.0, 3, 2)},
      {"DECIMAL positives", decimal_of(TypeCode::Decimal, 3, 2), 3, dec(9.99, 3, 2), dec(10.0, 3, 2)},
      {"PIDECIMAL bytes", decimal_of(TypeCode::PIDecimal, 2, 0), 2, {0x01, 0x2F}, {0x09, 0x9F}},
      {"STRING bytes", text_type(TypeCode::String, 4), 4, txt("ABC ", 4), txt("ABD ", 4)},
      {"STRING unsigned", text_type(TypeCode::String, 4), 4, txt("A   ", 4), {0xE9, ' ', ' ', ' '}},
      {"CSTRING to the shorter zero", text_type(TypeCode::CString, 5), 5, txt("AB", 5), txt("ABC", 5)},
      {"CSTRING past the zero ignored", text_type(TypeCode::CString, 5), 5, {'A', 0, 'Z', 'Z', 0},
       {'A', 0, 'B', 0, 0}, true},
      {"PSTRING over the shorter count", text_type(TypeCode::PString, 5), 5, {2, 'A', 'B', 0, 0},
       {3, 'A', 'B', 'C', 0}, true},
      {"PSTRING content", text_type(TypeCode::PString, 5), 5, {3, 'A', 'B', 'C', 0}, {2, 'A', 'C', 0, 0}},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.name);
    using queue_test::group;
    uint16_t size = c.size;
    // The tag follows the tested field, so a STRING under test is not the last field and is stored
    // whole. It also tells the two entries apart when their values are equal.
    TestQueue t(group({{"F", 0, c.type}, {"_Tag", size, type_of(TypeCode::Long)}}), uint16_t(size + 4));
    auto add = [&](const std::vector<uint8_t>& v, int32_t tag) {
      // Copies exactly `size` bytes, so each case must supply vectors of at least that length.
      std::memcpy(t.buffer.data(), v.data(), size);
      t.set<int32_t>(size, tag);
      return ADD(t.q, "f");
    };
    // The high value goes in first, so the low one can reach position 1 only through the
    // comparison.
    ASSERT_EQ(add(c.high, 1), 0);
    ASSERT_EQ(add(c.low, 2), 0);
    ASSERT_EQ(GET(t.q, uint16_t(1)), 0);
    // Equal values keep their order (tag 1 first); otherwise the low value comes first.
    EXPECT_EQ(t.get<int32_t>(size), c.equal ? 1 : 2);
    // GET by key finds the low value's own entry.
    std::memcpy(t.buffer.data(), c.low.data(), size);
    // No entry has tag 0, so the tag read after GET shows which entry was found. For equal values
    // that is the first one added, tag 1, although the probe holds the low value.
    t.set<int32_t>(size, 0);
    ASSERT_EQ(GET(t.q, "F"), 0);
    EXPECT_EQ(t.get<int32_t>(size), c.equal ? 1 : 2);
  }
}

TEST(QueueKeys, GroupMembersAndNestedFieldsCanBeKeys) {
  using queue_test::group;
  using queue_test::text_type;
  using queue_test::type_of;
  // { _Id LONG, _Part GROUP { _Code STRING(2), _Seq SHORT }, _Qty LONG[2] }
  auto part = group({{"_Code", 0, text_type(TypeCode::String, 2)}, {"_Seq", 2, type_of(TypeCode::Short)}});
  // An array type is written as the Dimension code, the count 2 in two bytes with the low one
  // first, and then the element type. Two LONGs give the size of 8 checked below.
  queue_test::Bytes qty{uint8_t(TypeCode::Dimension), 2, 0, uint8_t(TypeCode::Long)};
  TestQueue t(group({{"_Id", 0, type_of(TypeCode::Long)}, {"_Part", 4, part}, {"_Qty", 8, qty}}), 16);
  auto fields = queue_fields(t.q);
  EXPECT_TRUE(fields.empty());  // no control block before the first use
  auto add = [&](int32_t id, std::string_view code, int16_t seq) {
    t.set<int32_t>(0, id);
    t.set_text(4, 2, code);
    t.set<int16_t>(6, seq);
    t.set<int32_t>(8, 0);
    t.set<int32_t>(12, 0);
    // A member of a group is named directly, without its group.
    return ADD(t.q, "_Seq");
  };
  ASSERT_EQ(add(1, "BB", 5), 0);
  ASSERT_EQ(add(2, "AA", -3), 0);
  ASSERT_EQ(add(3, "CC", 0), 0);
  fields = queue_fields(t.q);
  // The group is listed as a field of its own ahead of its members: _Id, _Part, _Code, _Seq, _Qty.
  // Offsets count from the start of the entry, so _Seq, at 2 within a group that starts at 4, is
  // at 6.
  ASSERT_EQ(fields.size(), 5u);
  EXPECT_EQ(fields[1].name, "_Part");
  EXPECT_EQ(fields[1].type, TypeCode::Group);
  EXPECT_EQ(fields[1].size, 4);
  EXPECT_EQ(fields[3].name, "_Seq");
  EXPECT_EQ(fields[3].offset, 6);
  EXPECT_EQ(fields[4].name, "_Qty");
  EXPECT_EQ(fields[4].size, 8);
  EXPECT_TRUE(fields[4].dimensioned);
  std::vector<int32_t> ids;
  for (uint16_t i = 1; i <= 3; ++i) {
    ASSERT_EQ(GET(t.q, i), 0);
    ids.push_back(t.get<int32_t>(0));
  }
  // The _Seq values 5, -3 and 0 belong to ids 1, 2 and 3, so ascending order gives 2, 3, 1.
  EXPECT_EQ(ids, (std::vector<int32_t>{2, 3, 1}));
  // The group compares as bytes: "AA.." < "BB.." < "CC..".
  FREE(t.q);
  ASSERT_EQ(add(1, "BB", 5), 0);
  // Only _Id and _Code change; _Seq is still 5 in both entries, so the code alone decides.
  t.set<int32_t>(0, 2);
  t.set_text(4, 2, "AA");
  ASSERT_EQ(ADD(t.q, "_PART"), 0);
  ASSERT_EQ(GET(t.q, uint16_t(1)), 0);
  EXPECT_EQ(t.get<int32_t>(0), 2);
}

TEST(QueueLimits, TheEntryAfter65535PostsInsufficientMemory) {
  Rec r;
  for (uint32_t i = 0; i < kQueueMaxEntries; ++i) ASSERT_EQ(r.add(int32_t(i)), 0) << i;
  EXPECT_EQ(RECORDS(r.q), 65535u);
  ASSERT_EQ(GET(r.q, uint16_t(65535)), 0);
  // Values start at 0 and positions at 1, so entry 65535 holds 65534.
  EXPECT_EQ(r.get<int32_t>(0), 65534);
  r.put(-1, 0, "");
  EXPECT_EQ(ADD(r.q), 8);
  EXPECT_EQ(ERROR(), "Insufficient Memory");
  // The limit applies to each form of ADD, whether it appends, inserts at a position or goes by
  // key.
  EXPECT_EQ(ADD(r.q, uint16_t(1)), 8);
  EXPECT_EQ(ADD(r.q, "_Long"), 8);
  EXPECT_EQ(RECORDS(r.q), 65535u);
  EXPECT_EQ(queue_current_position(r.q), 65535u);  // the failed ADDs left the current entry
  // Removes the entry that is still current, number 65535, and the room it frees lets the next ADD
  // succeed.
  ASSERT_EQ(DELETE(r.q), 0);
  EXPECT_EQ(ADD(r.q, uint16_t(1)), 0);
  ASSERT_EQ(GET(r.q, uint16_t(1)), 0);
  EXPECT_EQ(r.get<int32_t>(0), -1);
}

// Entries share their allocations, so not every ADD needs memory: each form of ADD is repeated with
// the next allocation set to fail until one of them does need it, and that one must post 8 and leave
// the queue, the current entry and the buffer as they were.
TEST(QueueLimits, AnAddThatRunsOutOfMemoryPosts8AndLeavesEverythingAsItWas) {
  enum Form { kAppend, kFront, kMiddle, kKeyed };
  for (Form form : {kAppend, kFront, kMiddle, kKeyed}) {
    SCOPED_TRACE(int(form));
    Rec r;
    Pairs model;
    bool failed = false;
    for (int i = 0; i < 20000 && !failed; ++i) {
      int32_t v = (i * 7919) % 1000;
      r.put(v, i, "ENTRY");
      queue_fail_allocation_after(0);
      uint32_t n = uint32_t(model.size());
      uint16_t middle = uint16_t(n / 2 + 1);
      int rc = form == kAppend ? ADD(r.q)
               : form == kFront ? ADD(r.q, uint16_t(1))
               : form == kMiddle ? ADD(r.q, middle)
                                 : ADD(r.q, "_Long");
      // Switched off straight after the ADD, so that the setting cannot reach a later call.
      queue_fail_allocation_after(-1);
      if (rc == 8) {
        failed = true;
        EXPECT_EQ(ERROR(), "Insufficient Memory");
        EXPECT_EQ(RECORDS(r.q), n);
        EXPECT_EQ(r.get<int32_t>(0), v);  // the buffer is the application's: untouched
        EXPECT_EQ(r.get<int32_t>(4), i);
        if (n > 0) {
          EXPECT_NE(queue_current_position(r.q), 0u);  // the previous ADD's entry stays current
        }
        break;
      }
      ASSERT_EQ(rc, 0);
      auto at = form == kAppend   ? model.end()
                : form == kFront  ? model.begin()
                : form == kMiddle ? (n == 0 ? model.end() : model.begin() + (middle - 1))
                                  : std::upper_bound(model.begin(), model.end(), std::pair{v, INT32_MAX});
      model.insert(at, {v, i});
    }
    EXPECT_TRUE(failed) << "no ADD needed memory";
    EXPECT_EQ(r.contents(), model);
    r.put(-1, -1, "");
    EXPECT_EQ(ADD(r.q, uint16_t(1)), 0);  // the failure was one allocation only
    EXPECT_EQ(RECORDS(r.q), model.size() + 1);
  }
}

TEST(QueueLimits, PutNeedsNoMemoryAndTheControlBlockDoes) {
  Rec r;
  r.add(1, 0, "ONE");
  r.add(2, 0, "TWO");
  ASSERT_EQ(GET(r.q, uint16_t(1)), 0);
  // PUT rewrites the entry in place, whatever its new stored length.
  r.put(9, 9, "A MUCH LONGER");
  queue_fail_allocation_after(0);
  // Succeeds while the next allocation is set to fail, so PUT asked for none, although the stored
  // length grows from 11 to 20.
  EXPECT_EQ(PUT(r.q), 0);
  queue_fail_allocation_after(-1);
  EXPECT_EQ(queue_current_position(r.q), 1u);
  EXPECT_EQ(queue_stored_length(r.q, 1), 20u);  // the name fills its 12 characters
  EXPECT_EQ(r.contents(), (Pairs{{9, 9}, {2, 0}}));
  // The control block of a queue's first use.
  Rec fresh;
  fresh.put(1, 0, "");
  queue_fail_allocation_after(0);
  EXPECT_EQ(ADD(fresh.q), 8);
  // A failed first use leaves the descriptor as if never used, and the next ADD can start afresh.
  EXPECT_EQ(fresh.q.control_block, nullptr);
  // The setting is not reset between the two ADDs, so this success shows that it fails one
  // allocation and then lets the next through.
  EXPECT_EQ(ADD(fresh.q), 0);  // the failure was one allocation only
  queue_fail_allocation_after(-1);
}

TEST(QueueFatal, AnEntryDeclarationWithoutMembersStopsWith75) {
  // The threadsafe style runs the test binary again for the child process instead of going on from
  // a plain fork, so the statement does not depend on threads already running here.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in a child process, which must exit with 255 and print the message on its
  // standard error; the test process itself goes on.
  EXPECT_EXIT(
      {
        TestQueue t(queue_test::group({}), 4);
        ADD(t.q);
      },
      testing::ExitedWithCode(255), "75 Invalid Field Type Descriptor");
}

TEST(QueueFatal, ACountThatDisagreesWithTheListStopsWith75) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // With the true count of 1, position 2 would merely give 30. The raised count makes it look
  // valid, and the list then ends before that entry is reached.
  EXPECT_EXIT(
      {
        Rec r;
        r.add(1);
        r.q.count = 2;  // the list claims an entry it does not hold
        GET(r.q, uint16_t(2));
      },
      testing::ExitedWithCode(255), "75 Invalid Field Type Descriptor");
}

}  // namespace
}  // namespace tolveca

namespace tolveca {
namespace {

TEST(QueuePositions, DeleteByPositionLeavesTheBufferAndNoCurrentEntry) {
  struct Case {
    uint16_t position;
    int code;
    Pairs expected;
  };
  // The last two cases fail with 30 and leave the list whole, yet they end the current entry just
  // as a successful delete does.
  const Case cases[] = {
      {1, 0, {{2, 0}, {3, 0}}},
      {2, 0, {{1, 0}, {3, 0}}},
      {3, 0, {{1, 0}, {2, 0}}},
      {0, 30, {{1, 0}, {2, 0}, {3, 0}}},
      {4, 30, {{1, 0}, {2, 0}, {3, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    Rec r;
    r.add(1);
    r.add(2);
    r.add(3);
    // Fills the buffer with values no entry holds, so a copy of the deleted entry into it would
    // show. Entry 3, the last added, is still current at this point.
    r.put(9, 8, "buffer");
    std::string before = r.image();
    EXPECT_EQ(DELETE(r.q, c.position), c.code);
    EXPECT_EQ(ERRORCODE(), c.code);
    EXPECT_EQ(r.image(), before);  // the entry is not copied into the buffer
    EXPECT_EQ(queue_current_position(r.q), 0u);
    EXPECT_EQ(DELETE(r.q), 30);    // and there is no current entry to delete
    EXPECT_EQ(r.contents(), c.expected);
  }
}

}  // namespace
}  // namespace tolveca
