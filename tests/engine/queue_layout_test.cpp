// Queue rules where the layout of the entries could break them: keyed operations on lists that are
// not in key order (the search must meet the same entries as the probe-by-probe search over
// positions), long runs of equal entries, and entries so large that few fit in one allocation.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/errors.h"
#include "engine/queue.h"
#include "queue_fixture.h"

namespace tolveca {
namespace {

using queue_test::group;
using queue_test::kRecordSize;
using queue_test::record_declaration;
using queue_test::text_type;
using queue_test::TestQueue;
using queue_test::type_of;

// Stored form of the record entry (_Long, _Date, last field _Name STRING(12) at 8).
std::string stored(const std::vector<uint8_t>& b, size_t tail) {
  size_t n = b.size();
  while (n > tail && b[n - 1] == ' ') --n;
  return std::string(b.begin(), b.begin() + long(n));
}

int32_t long_of(const std::string& e) {
  int32_t v;
  std::memcpy(&v, e.data(), 4);
  return v;
}

// The buffer against an entry on "_Long" or on "_Name" (held bytes, unsigned; more held is greater).
int compare(bool by_name, const std::string& a, const std::string& b) {
  if (!by_name) return long_of(a) < long_of(b) ? -1 : long_of(a) > long_of(b);
  std::string_view x = std::string_view(a).substr(8), y = std::string_view(b).substr(8);
  for (size_t i = 0; i < x.size() && i < y.size(); ++i)
    if (x[i] != y[i]) return uint8_t(x[i]) < uint8_t(y[i]) ? -1 : 1;
  return x.size() < y.size() ? -1 : x.size() > y.size();
}

// The search as the queue rules give it, over positions 1..n of a plain vector.
struct Probe {
  size_t low;  // from 1
  int cmp;
};
Probe probe_search(bool by_name, const std::vector<std::string>& e, const std::string& buf) {
  size_t low = 1, high = e.size();
  while (low < high) {
    size_t middle = (low + high) / 2;
    if (compare(by_name, buf, e[middle - 1]) <= 0) high = middle; else low = middle + 1;
  }
  return {low, compare(by_name, buf, e[low - 1])};
}

// Index (from 0) where ADD by key puts `buf`.
size_t keyed_add_index(bool by_name, const std::vector<std::string>& e, const std::string& buf) {
  if (e.empty()) return 0;
  Probe p = probe_search(by_name, e, buf);
  if (p.cmp < 0) return p.low - 1;
  if (p.cmp > 0) return e.size();
  size_t last = p.low;  // from 1
  while (last < e.size() && compare(by_name, buf, e[last]) == 0) ++last;
  return last;
}

// Index (from 0) that GET by key finds, or -1.
long keyed_get_index(bool by_name, const std::vector<std::string>& e, const std::string& buf) {
  if (e.empty()) return -1;
  Probe p = probe_search(by_name, e, buf);
  if (p.cmp != 0) return -1;
  size_t at = p.low;
  while (at > 1 && compare(by_name, buf, e[at - 2]) == 0) --at;
  return long(at - 1);
}

void expect_contents(TestQueue& t, const std::vector<std::string>& model, size_t tail) {
  ASSERT_EQ(RECORDS(t.q), model.size());
  for (size_t i = 0; i < model.size(); ++i) {
    ASSERT_EQ(GET(t.q, uint16_t(i + 1)), 0);
    std::string want = model[i];
    want.resize(t.buffer.size(), ' ');
    ASSERT_EQ(t.image(), want) << "entry " << i + 1;
    ASSERT_EQ(queue_stored_length(t.q, uint32_t(i + 1)), model[i].size()) << "entry " << i + 1;
  }
}

TEST(QueueLayout, KeyedOperationsOnAListOutOfOrderMeetTheEntriesOfTheProbes) {
  for (bool by_name : {false, true}) {
    SCOPED_TRACE(by_name ? "_Name" : "_Long");
    const char* keys = by_name ? "_Name" : "_Long";
    std::mt19937 rng(by_name ? 11 : 5);
    auto rand = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    TestQueue t(record_declaration(), kRecordSize);
    std::vector<std::string> m;
    static const char* names[] = {"", "A", "AB", "B", "B ", "BA", "C"};
    auto fill = [&](int serial) {
      t.set<int32_t>(0, rand(0, 6));  // few values: long runs of equal entries
      t.set<int32_t>(4, serial);
      t.set_text(8, 12, names[rand(0, 6)]);
    };
    for (int step = 0; step < 12000; ++step) {
      int r = rand(0, 99);
      size_t n = m.size();
      if (r < 30) {
        fill(step);
        std::string e = stored(t.buffer, 8);
        size_t at = keyed_add_index(by_name, m, e);
        ASSERT_EQ(ADD(t.q, keys), 0);
        m.insert(m.begin() + long(at), e);
        ASSERT_EQ(queue_current_position(t.q), at + 1);
      } else if (r < 45) {
        // Out of key order on purpose: positional ADD and PUT of any value.
        fill(step);
        uint16_t p = uint16_t(rand(0, int(n) + 1));
        ASSERT_EQ(ADD(t.q, p), 0);
        size_t at = p == 0 || p > n ? n : p - 1u;
        m.insert(m.begin() + long(at), stored(t.buffer, 8));
      } else if (r < 50 && n > 0) {
        uint16_t p = uint16_t(rand(1, int(n)));
        ASSERT_EQ(GET(t.q, p), 0);
        fill(step);
        ASSERT_EQ(PUT(t.q), 0);
        m[p - 1u] = stored(t.buffer, 8);
      } else if (r < 80) {
        fill(-1);
        std::string probe = stored(t.buffer, 8);
        std::string before = t.image();
        long at = keyed_get_index(by_name, m, probe);
        int rc = GET(t.q, keys);
        if (at < 0) {
          ASSERT_EQ(rc, 30);
          ASSERT_EQ(t.image(), before);
        } else {
          ASSERT_EQ(rc, 0);
          ASSERT_EQ(queue_current_position(t.q), uint32_t(at + 1));
          ASSERT_EQ(stored(t.buffer, 8), m[size_t(at)]);
        }
      } else if (r < 98 && n > 0) {
        uint16_t p = uint16_t(rand(1, int(n)));
        ASSERT_EQ(GET(t.q, p), 0);
        ASSERT_EQ(DELETE(t.q), 0);
        m.erase(m.begin() + (p - 1));
      } else if (rand(0, 9) == 0) {
        FREE(t.q);
        m.clear();
      }
      if (step % 4000 == 3999) {
        expect_contents(t, m, 8);
        if (HasFatalFailure()) return;
      }
    }
    expect_contents(t, m, 8);
  }
}

TEST(QueueLayout, LongRunsOfEqualEntriesKeepTheirOrder) {
  // A list built only by keyed ADD, with a few values: each new entry goes after runs of hundreds of
  // equal entries; then positional inserts put it out of order and keyed ADDs go on.
  TestQueue t(record_declaration(), kRecordSize);
  std::vector<std::string> m;
  std::mt19937 rng(3);
  for (int i = 0; i < 6000; ++i) {
    t.set<int32_t>(0, int32_t(rng() % 4));
    t.set<int32_t>(4, i);
    t.set_text(8, 12, "");
    std::string e = stored(t.buffer, 8);
    size_t at = keyed_add_index(false, m, e);
    if (i % 1000 == 999) {
      // Between two runs, an entry that belongs to neither.
      at = m.size() / 2;
      ASSERT_EQ(ADD(t.q, uint16_t(at + 1)), 0);
    } else {
      ASSERT_EQ(ADD(t.q, "_Long"), 0);
    }
    m.insert(m.begin() + long(at), e);
    ASSERT_EQ(queue_current_position(t.q), at + 1) << i;
  }
  expect_contents(t, m, 8);
  // GET by key finds the first of a run.
  t.set<int32_t>(0, 2);
  ASSERT_EQ(GET(t.q, "_Long"), 0);
  EXPECT_EQ(size_t(queue_current_position(t.q)),
            size_t(keyed_get_index(false, m, stored(t.buffer, 8)) + 1));
}

TEST(QueueLayout, LargeEntriesSplitAndMergeWithoutLosingBytes) {
  // 6004-byte entries: only a few share an allocation, so splits and merges happen every few steps.
  const uint16_t size = 6004;
  TestQueue t(group({{"_Long", 0, type_of(TypeCode::Long)}, {"_Text", 4, text_type(TypeCode::String, 6000)}}),
              size);
  std::vector<std::string> m;
  std::mt19937 rng(9);
  auto rand = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int step = 0; step < 3000; ++step) {
    bool growing = step < 1500;
    size_t n = m.size();
    if (rand(0, 99) < (growing ? 65 : 30)) {
      t.set<int32_t>(0, step);
      std::string text(size_t(rand(0, 6000)), char('a' + step % 26));
      if (!text.empty()) text[text.size() / 2] = ' ';  // an inner blank is stored
      t.set_text(4, 6000, text);
      uint16_t p = uint16_t(rand(0, int(n) + 1));
      ASSERT_EQ(ADD(t.q, p), 0);
      size_t at = p == 0 || p > n ? n : p - 1u;
      m.insert(m.begin() + long(at), stored(t.buffer, 4));
    } else if (n > 0) {
      uint16_t p = uint16_t(rand(1, int(n)));
      ASSERT_EQ(GET(t.q, p), 0);
      ASSERT_EQ(DELETE(t.q), 0);
      m.erase(m.begin() + (p - 1));
    }
    ASSERT_EQ(t.q.count, m.size());
    if (m.size() == 1) {
      EXPECT_EQ(t.q.first, t.q.last);
    }
    if (m.size() > 1) {
      EXPECT_NE(t.q.first, t.q.last);
    }
    if (m.empty()) {
      EXPECT_EQ(t.q.first, &t.q);
    }
    if (step % 500 == 499) {
      expect_contents(t, m, 4);
      if (HasFatalFailure()) return;
    }
  }
  expect_contents(t, m, 4);
}

}  // namespace
}  // namespace tolveca
