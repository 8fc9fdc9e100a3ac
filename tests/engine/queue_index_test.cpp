// The position index and the three forms of slot, against a plain model: runs of reads that build
// the index (and pack the chunks) between inserts and deletes that drop it, on entries held whole,
// held inline with a short last STRING, and held apart with a long one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/errors.h"
#include "engine/queue.h"
#include "queue_fixture.h"

namespace tolveca {
namespace {

using queue_test::Bytes;
using queue_test::group;
using queue_test::kRecordSize;
using queue_test::record_declaration;
using queue_test::text_type;
using queue_test::TestQueue;
using queue_test::type_of;

struct Shape {
  const char* name;
  Bytes declaration;
  uint16_t size;
  int tail;  // offset of a last STRING, -1 without one
};

std::vector<Shape> shapes() {
  return {
      {"whole", group({{"_Long", 0, type_of(TypeCode::Long)}, {"_Date", 4, type_of(TypeCode::Long)}}), 8, -1},
      {"inline", record_declaration(), 20, 8},
      {"apart", group({{"_Long", 0, type_of(TypeCode::Long)}, {"_Text", 4, text_type(TypeCode::String, 120)}}), 124,
       4},
  };
}

// The model: each entry as the buffer that GET gives back, and its stored length.
struct Model {
  std::vector<std::string> images;
  std::vector<uint32_t> lengths;
};

struct ModelRun {
  const Shape& shape;
  TestQueue t;
  Model m;
  std::mt19937 rng;

  ModelRun(const Shape& s, unsigned seed) : shape(s), t(s.declaration, s.size), rng(seed) {}

  int rand(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

  // A buffer with a random _Long and, where there is a last STRING, text of a random length.
  void fill() {
    t.set<int32_t>(0, rand(-1000000, 1000000));
    if (shape.tail < 0) {
      t.set<int32_t>(4, rand(0, 1000));
      return;
    }
    const uint16_t room = uint16_t(shape.size - shape.tail);
    std::string text(size_t(rand(0, room)), 'a');
    for (char& c : text) c = char('A' + rand(0, 25));
    if (!text.empty() && rand(0, 3) == 0) text[size_t(rand(0, int(text.size()) - 1))] = ' ';  // an inner blank
    t.set_text(uint16_t(shape.tail), room, text);
  }
  uint32_t stored_length() const {
    uint32_t n = shape.size;
    if (shape.tail >= 0)
      while (n > uint32_t(shape.tail) && t.buffer[n - 1] == ' ') --n;
    return n;
  }

  void add_at(uint16_t position) {
    fill();
    ASSERT_EQ(ADD(t.q, position), 0);
    size_t n = m.images.size();
    size_t at = position == 0 || position > n ? n : position - 1u;
    m.images.insert(m.images.begin() + long(at), t.image());
    m.lengths.insert(m.lengths.begin() + long(at), stored_length());
    ASSERT_EQ(queue_current_position(t.q), at + 1);
  }
  void add_by_key() {
    fill();
    ASSERT_EQ(ADD(t.q, "_Long"), 0);
    size_t at = queue_current_position(t.q) - 1;
    ASSERT_LE(at, m.images.size());
    m.images.insert(m.images.begin() + long(at), t.image());
    m.lengths.insert(m.lengths.begin() + long(at), stored_length());
  }
  void get_at(size_t at) {
    std::memset(t.buffer.data(), 'x', t.buffer.size());
    ASSERT_EQ(GET(t.q, uint16_t(at + 1)), 0);
    ASSERT_EQ(t.image(), m.images[at]) << "entry " << at + 1;
    ASSERT_EQ(queue_current_position(t.q), at + 1);
  }
  // A rewrite by PUT after GET, or straight by position (as a list stores its lines), which keeps
  // the index and the reads that follow on their usual path.
  void put_at(size_t at) {
    if (rand(0, 1) == 0) {
      get_at(at);
      fill();
      ASSERT_EQ(PUT(t.q), 0);
    } else {
      fill();
      ASSERT_EQ(queue_put_at(t.q, uint32_t(at + 1)), 0);
      ASSERT_EQ(queue_current_position(t.q), at + 1);
    }
    m.images[at] = t.image();
    m.lengths[at] = stored_length();
  }
  void delete_at(size_t at) {
    ASSERT_EQ(DELETE(t.q, uint16_t(at + 1)), 0);
    m.images.erase(m.images.begin() + long(at));
    m.lengths.erase(m.lengths.begin() + long(at));
    ASSERT_EQ(queue_current_position(t.q), 0u);
  }
  void expect_all() {
    ASSERT_EQ(RECORDS(t.q), m.images.size());
    for (size_t i = 0; i < m.images.size(); ++i) {
      ASSERT_EQ(queue_stored_length(t.q, uint32_t(i + 1)), m.lengths[i]) << "entry " << i + 1;
      get_at(i);
    }
    // Read from the end back as well: the index serves any order.
    for (size_t i = m.images.size(); i-- > 0;) get_at(i);
  }
};

TEST(QueueIndex, ReadsBetweenChangesMatchTheModelInEveryForm) {
  for (const Shape& shape : shapes()) {
    SCOPED_TRACE(shape.name);
    ModelRun r(shape, 7);
    // Grow to many chunks, reading in runs (which build the index and pack the chunks) after every
    // few changes, then shrink to nothing the same way.
    for (int step = 0; step < 6000; ++step) {
      size_t n = r.m.images.size();
      int c = r.rand(0, 9);
      bool growing = step < 4000;
      if (n == 0 || (growing ? c < 4 : c < 1)) r.add_at(uint16_t(r.rand(0, int(n) + 1)));
      else if (growing ? c < 6 : c < 2) r.add_by_key();
      else if (c < 7) r.put_at(size_t(r.rand(0, int(n) - 1)));
      else r.delete_at(size_t(r.rand(0, int(n) - 1)));
      if (HasFatalFailure()) return;
      if (r.m.images.empty()) continue;
      for (int k = r.rand(0, 5); k > 0; --k) {
        r.get_at(size_t(r.rand(0, int(r.m.images.size()) - 1)));
        if (HasFatalFailure()) return;
      }
      if (step % 997 == 0) r.expect_all();
      if (HasFatalFailure()) return;
    }
    r.expect_all();
  }
}

TEST(QueueIndex, GetByKeyAfterRunsOfReadsFindsTheFirstEqualEntry) {
  TestQueue t(record_declaration(), 20);
  // 3000 entries, each _Long three times, added by key: a run of three equal entries per value.
  for (int rep = 0; rep < 3; ++rep)
    for (int v = 0; v < 1000; ++v) {
      t.set<int32_t>(0, v * 7);
      t.set<int32_t>(4, rep);
      t.set_text(8, 12, "");
      ASSERT_EQ(ADD(t.q, "_Long"), 0);
    }
  for (int v = 999; v >= 0; --v) {
    t.set<int32_t>(0, v * 7);
    ASSERT_EQ(GET(t.q, "_Long"), 0) << v;
    EXPECT_EQ(t.get<int32_t>(4), 0);
    EXPECT_EQ(queue_current_position(t.q), uint32_t(v * 3 + 1));
    t.set<int32_t>(0, v * 7 + 1);
    t.set<int32_t>(4, 55);
    EXPECT_EQ(GET(t.q, "_Long"), 30);
    EXPECT_EQ(t.get<int32_t>(4), 55);  // the buffer as it was
  }
}

TEST(QueueIndex, TheFastReadStillClearsErrorsAndChecksItsBounds) {
  TestQueue t(record_declaration(), 20);
  for (int v = 1; v <= 5000; ++v) {
    t.set<int32_t>(0, v);
    ASSERT_EQ(ADD(t.q), 0);
  }
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(GET(t.q, uint16_t(i)), 0);  // the index is in place now
  post_error(35);
  ASSERT_EQ(GET(t.q, uint16_t(4000)), 0);
  EXPECT_EQ(ERRORCODE(), 0);
  EXPECT_EQ(ERROR(), "");
  EXPECT_EQ(t.get<int32_t>(0), 4000);
  // Outside the list: 30, the buffer unchanged, no current entry.
  for (uint16_t p : {uint16_t(0), uint16_t(5001), uint16_t(65535)}) {
    EXPECT_EQ(GET(t.q, p), 30) << p;
    EXPECT_EQ(ERROR(), "Entry Not Found");
    EXPECT_EQ(t.get<int32_t>(0), 4000);
    EXPECT_EQ(queue_current_position(t.q), 0u);
    EXPECT_EQ(DELETE(t.q), 30);
  }
  ASSERT_EQ(GET(t.q, uint16_t(5000)), 0);
  EXPECT_EQ(t.get<int32_t>(0), 5000);
  EXPECT_EQ(ERRORCODE(), 0);
}

TEST(QueueIndex, ACountThatDisagreesStopsWith75AfterTheIndexIsBuilt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TestQueue t(record_declaration(), 20);
        for (int v = 1; v <= 3000; ++v) {
          t.set<int32_t>(0, v);
          ADD(t.q);
        }
        for (int i = 1; i <= 4; ++i) GET(t.q, uint16_t(i));
        t.q.count = 2999;  // the list holds an entry its count does not promise
        GET(t.q, uint16_t(5));
      },
      testing::ExitedWithCode(255), "75 Invalid Field Type Descriptor");
}

// The usual read path of GET by position (inline in the caller) as it stands after a run of reads.
const QueueReadPath& read_path(const TestQueue& t) {
  return *reinterpret_cast<const QueueReadPath*>(t.q.control_block);
}

// Every entry size on both sides of the usual path's copies (4 to 7, 8 to 16, 17 to 32 bytes) and
// beyond it, held whole (a CSTRING) and inline (a short last STRING, whose trailing blanks come back
// as blanks): each read gives exactly the entry, and the buffer, exactly the entry size, is not
// overrun (the sanitizer build checks).
TEST(QueueIndex, ReadsOfEverySizeGiveTheEntryAndNothingAround) {
  constexpr int kEntries = 700;  // several chunks for every size
  for (TypeCode code : {TypeCode::CString, TypeCode::String}) {
    for (uint16_t size = 1; size <= 40; ++size) {
      SCOPED_TRACE(std::string(code == TypeCode::String ? "STRING " : "CSTRING ") + std::to_string(size));
      TestQueue t(text_type(code, size), size);
      std::vector<std::string> model;
      for (int i = 0; i < kEntries; ++i) {
        std::string e(size, ' ');
        const size_t used = code == TypeCode::String ? size_t(i) % (size + 1u) : size;  // blanks after
        for (size_t b = 0; b < used; ++b) e[b] = char('!' + (i * 7 + int(b) * 13) % 90);
        std::memcpy(t.buffer.data(), e.data(), size);
        ASSERT_EQ(ADD(t.q), 0);
        model.push_back(e);
      }
      for (uint16_t p = 1; p <= 3; ++p) ASSERT_EQ(GET(t.q, p), 0);
      if (size >= 4 && size <= 32) {
        ASSERT_EQ(read_path(t).direct_count, uint32_t(kEntries));
      }
      std::mt19937 rng(size);
      for (int k = 0; k < 2 * kEntries; ++k) {
        const int at = int(rng() % kEntries);
        std::memset(t.buffer.data(), 'x', size);
        ASSERT_EQ(GET(t.q, uint16_t(at + 1)), 0);
        ASSERT_EQ(t.image(), model[size_t(at)]) << "entry " << at + 1;
        ASSERT_EQ(queue_current_position(t.q), uint32_t(at + 1));
      }
    }
  }
}

// After reads over packed chunks, a change leaves chunks that are not packed: the index is built
// over them as they are (reads right, the usual path off) until the list has changed by a
// sixteenth of its entries, when building the index packs them and the usual path is back.
TEST(QueueIndex, ChangesAfterReadsKeepReadsRightAndPackAgainInTime) {
  TestQueue t(record_declaration(), kRecordSize);
  std::vector<int32_t> model;
  for (int v = 0; v < 1600; ++v) {
    t.set<int32_t>(0, v);
    t.set_text(8, 12, "");
    ASSERT_EQ(ADD(t.q), 0);
    model.push_back(v);
  }
  auto read_all = [&] {
    for (size_t i = 0; i < model.size(); ++i) {
      ASSERT_EQ(GET(t.q, uint16_t(i + 1)), 0);
      ASSERT_EQ(t.get<int32_t>(0), model[i]) << "entry " << i + 1;
    }
  };
  read_all();
  ASSERT_EQ(read_path(t).direct_count, RECORDS(t.q));

  std::mt19937 rng(3);
  int changes = 0;
  bool packed_again = false;
  for (int round = 0; round < 150 && !packed_again; ++round) {
    // An insert or a delete somewhere in the middle, then a run of reads that builds the index.
    const size_t at = 1 + rng() % (model.size() - 2);
    if (round % 3 == 2) {
      ASSERT_EQ(DELETE(t.q, uint16_t(at + 1)), 0);
      model.erase(model.begin() + long(at));
    } else {
      t.set<int32_t>(0, 100000 + round);
      ASSERT_EQ(ADD(t.q, uint16_t(at + 1)), 0);
      model.insert(model.begin() + long(at), 100000 + round);
    }
    ++changes;
    read_all();
    if (HasFatalFailure()) return;
    packed_again = read_path(t).direct_count == RECORDS(t.q);
    if (!packed_again) {
      EXPECT_LT(changes, int(model.size() / 16)) << "still not packed";
    }
  }
  EXPECT_TRUE(packed_again);
  EXPECT_GE(changes, int(model.size() / 16) - 1);
  // A rewrite by position on the packed index, then reads.
  t.set<int32_t>(0, -5);
  ASSERT_EQ(queue_put_at(t.q, 700), 0);
  model[699] = -5;
  read_all();
}

// A rewrite by position on the usual path leaves the entry's stored length to be counted when it
// is asked for: searches by key fields over rewritten entries compare their real lengths, and the
// stored lengths are those of the texts.
TEST(QueueIndex, KeyedSearchesAfterRewritesByPositionCompareTheRewrittenEntries) {
  TestQueue t(record_declaration(), kRecordSize);
  constexpr int kEntries = 300;
  auto name = [](int i) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "k%03d", i);
    return std::string(digits) + std::string(size_t(i % 6), 'z');  // in order, 4 to 9 characters
  };
  for (int i = 0; i < kEntries; ++i) {
    t.set<int32_t>(0, i);
    t.set_text(8, 12, "old");
    ASSERT_EQ(ADD(t.q), 0);
  }
  for (uint16_t p = 1; p <= 3; ++p) ASSERT_EQ(GET(t.q, p), 0);
  ASSERT_EQ(read_path(t).direct_put_count, uint32_t(kEntries));
  for (int i = 0; i < kEntries; ++i) {
    t.set<int32_t>(0, i);
    t.set_text(8, 12, name(i));
    ASSERT_EQ(queue_put_at(t.q, uint32_t(i + 1)), 0);
  }
  for (int i = 0; i < kEntries; i += 7) {
    t.set<int32_t>(0, -1);
    t.set_text(8, 12, name(i));
    ASSERT_EQ(GET(t.q, "_Name"), 0) << name(i);
    EXPECT_EQ(t.get<int32_t>(0), i);
    EXPECT_EQ(queue_current_position(t.q), uint32_t(i + 1));
    EXPECT_EQ(queue_stored_length(t.q, uint32_t(i + 1)), 8u + name(i).size());
  }
  // A longer text of the same number goes after every entry not above it.
  t.set<int32_t>(0, 1000);
  t.set_text(8, 12, "k150zzzzzzz");
  ASSERT_EQ(ADD(t.q, "_Name"), 0);
  EXPECT_EQ(queue_current_position(t.q), 152u);
  t.set_text(8, 12, "k150");
  EXPECT_EQ(GET(t.q, "_Name"), 0);
  EXPECT_EQ(t.get<int32_t>(0), 150);
}

// A long last STRING is stored apart: only its held bytes take memory, so a PUT that changes the
// stored length needs memory for the new bytes; without it the entry stays as it was.
TEST(QueueApart, PutOfANewLengthWithoutMemoryPosts8AndKeepsTheEntry) {
  TestQueue t(group({{"_Long", 0, type_of(TypeCode::Long)}, {"_Text", 4, text_type(TypeCode::String, 200)}}), 204);
  t.set<int32_t>(0, 1);
  t.set_text(4, 200, "ONE");
  ASSERT_EQ(ADD(t.q), 0);
  t.set<int32_t>(0, 2);
  t.set_text(4, 200, "TWO");
  ASSERT_EQ(ADD(t.q), 0);
  ASSERT_EQ(GET(t.q, uint16_t(1)), 0);
  EXPECT_EQ(queue_stored_length(t.q, 1), 7u);
  EXPECT_EQ(t.text(4, 200), "ONE" + std::string(197, ' '));

  // The same stored length is rewritten in place, without memory.
  t.set<int32_t>(0, 11);
  t.set_text(4, 200, "UNO");
  queue_fail_allocation_after(0);
  EXPECT_EQ(PUT(t.q), 0);
  queue_fail_allocation_after(-1);

  t.set<int32_t>(0, 99);
  t.set_text(4, 200, "A MUCH LONGER TEXT");
  queue_fail_allocation_after(0);
  EXPECT_EQ(PUT(t.q), 8);
  queue_fail_allocation_after(-1);
  EXPECT_EQ(ERROR(), "Insufficient Memory");
  EXPECT_EQ(queue_current_position(t.q), 1u);
  EXPECT_EQ(queue_stored_length(t.q, 1), 7u);
  EXPECT_EQ(PUT(t.q), 0);  // with memory the same PUT succeeds
  EXPECT_EQ(queue_stored_length(t.q, 1), 22u);

  std::memset(t.buffer.data(), 'x', t.buffer.size());
  ASSERT_EQ(GET(t.q, uint16_t(1)), 0);
  EXPECT_EQ(t.get<int32_t>(0), 99);
  EXPECT_EQ(t.text(4, 200), "A MUCH LONGER TEXT" + std::string(182, ' '));
  ASSERT_EQ(GET(t.q, uint16_t(2)), 0);
  EXPECT_EQ(t.text(4, 200), "TWO" + std::string(197, ' '));

  // An ADD whose bytes cannot be allocated changes nothing.
  queue_fail_allocation_after(0);
  EXPECT_EQ(ADD(t.q, uint16_t(1)), 8);
  queue_fail_allocation_after(-1);
  EXPECT_EQ(RECORDS(t.q), 2u);
  ASSERT_EQ(GET(t.q, uint16_t(1)), 0);
  EXPECT_EQ(t.get<int32_t>(0), 99);
}

}  // namespace
}  // namespace tolveca
