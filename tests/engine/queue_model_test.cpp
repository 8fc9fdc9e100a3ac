// Random sequences of queue operations against a plain model: a vector of stored entries searched
// linearly, and std::stable_sort as the oracle of keyed insertion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/errors.h"
#include "engine/queue.h"
#include "queue_fixture.h"

namespace tolveca {
namespace {

using queue_test::kRecordSize;
using queue_test::record_declaration;
using queue_test::TestQueue;

// Entry: _Long at 0, _Date at 4, _Name STRING(12) at 8 (last, so its trailing blanks are not stored).
std::string stored_form(const std::vector<uint8_t>& buffer) {
  // Trimming stops at 8, so a _Long or _Date whose bytes happen to equal a blank is never
  // shortened. An all-blank name leaves exactly 8 bytes.
  size_t n = buffer.size();
  while (n > 8 && buffer[n - 1] == ' ') --n;
  return std::string(buffer.begin(), buffer.begin() + n);
}

int32_t long_of(const std::string& e) {
  int32_t v;
  // Copied rather than cast, because the bytes of a string need not be aligned for an int32_t.
  std::memcpy(&v, e.data(), 4);
  return v;
}
int32_t date_of(const std::string& e) {
  int32_t v;
  std::memcpy(&v, e.data() + 4, 4);
  return v;
}
// The view points into `e`, which must outlive it. substr(8) throws on anything shorter than 8
// bytes, and stored_form never cuts below that.
std::string_view name_of(const std::string& e) { return std::string_view(e).substr(8); }  // held bytes

struct Key {
  char field;  // 'L', 'D', 'N'
  bool descending;
};

// Takes the keys in order and lets the first one that differs decide; a descending key only flips
// the sign. With _Long ascending and _Date descending, (5,1) against (5,3) ties on _Long, then -1
// becomes 1, so (5,3) goes first.
int compare_model(const std::vector<Key>& keys, const std::string& a, const std::string& b) {
  for (const Key& k : keys) {
    int c = 0;
    if (k.field == 'L') c = long_of(a) < long_of(b) ? -1 : long_of(a) > long_of(b);
    if (k.field == 'D') c = date_of(a) < date_of(b) ? -1 : date_of(a) > date_of(b);
    if (k.field == 'N') {
      // Unsigned bytes; the side holding more is greater when the shorter run is equal.
      std::string_view x = name_of(a), y = name_of(b);
      // lexicographical_compare answers only "less", so equality is tested separately to tell 0
      // from 1. The unsigned comparison puts the name "\xE9" after the ASCII names even where char
      // is signed.
      c = std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(),
                                       [](char p, char q) { return uint8_t(p) < uint8_t(q); })
              ? -1
              : (x == y ? 0 : 1);
    }
    if (c != 0) return k.descending ? -c : c;
  }
  return 0;
}

// `current` counts from 0 and means something only while has_current is true; the queue's own
// position is current + 1, with 0 for no current entry.
struct Model {
  std::vector<std::string> entries;
  bool has_current = false;
  size_t current = 0;
};

// Holds one queue and its model, and each helper applies an operation to both and compares the
// outcome. A failed ASSERT returns from the helper alone, so callers must look at
// HasFatalFailure() before they go on.
struct Harness {
  TestQueue t{record_declaration(), kRecordSize};
  Model m;
  std::mt19937 rng;

  explicit Harness(unsigned seed) : rng(seed) {}

  int rand(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

  // The ranges decide how often keys repeat: fill(40, 5) draws from 81 values of _Long and 6 of
  // _Date. The names cover stored lengths from 8 (empty) to 20 (twelve Zs), an inner blank and a
  // byte above 0x7F.
  void fill(int long_range, int date_range) {
    t.set<int32_t>(0, rand(-long_range, long_range));
    t.set<int32_t>(4, rand(0, date_range));
    static const char* names[] = {"", "A", "AB", "ABC", "B", "ZZZZZZZZZZZZ", "A B", "\xE9"};
    t.set_text(8, 12, names[rand(0, 7)]);
  }

  std::string expected_buffer(const std::string& e) {
    std::string b = e;
    b.resize(kRecordSize, ' ');
    return b;
  }

  void expect_state(const char* op) {
    SCOPED_TRACE(op);
    ASSERT_EQ(RECORDS(t.q), m.entries.size());
    ASSERT_EQ(t.q.count, m.entries.size());
    ASSERT_EQ(queue_current_position(t.q), m.has_current ? m.current + 1 : 0);
  }

  // Reading goes through GET, which moves the current entry, so the model is moved to the last
  // entry afterwards. An empty list is not read and leaves the model's state alone. Positions are
  // 16 bits wide, so the list must stay within 65535 entries.
  void expect_contents() {
    for (size_t i = 0; i < m.entries.size(); ++i) {
      ASSERT_EQ(GET(t.q, uint16_t(i + 1)), 0);
      ASSERT_EQ(t.image(), expected_buffer(m.entries[i])) << "entry " << i + 1;
      ASSERT_EQ(queue_stored_length(t.q, uint32_t(i + 1)), m.entries[i].size());
    }
    if (!m.entries.empty()) {
      m.has_current = true;
      m.current = m.entries.size() - 1;
    }
    expect_state("contents");
  }

  // A position outside 1..size must give 30, keep the buffer byte for byte and still end the
  // current entry.
  void get_position(uint16_t p) {
    std::string before = t.image();
    int rc = GET(t.q, p);
    if (p == 0 || p > m.entries.size()) {
      ASSERT_EQ(rc, 30);
      ASSERT_EQ(t.image(), before);
      m.has_current = false;
    } else {
      ASSERT_EQ(rc, 0);
      ASSERT_EQ(t.image(), expected_buffer(m.entries[p - 1]));
      m.has_current = true;
      m.current = p - 1;
    }
    ASSERT_EQ(ERRORCODE(), rc);
  }

  void put() {
    int rc = PUT(t.q);
    if (!m.has_current) {
      ASSERT_EQ(rc, 30);
    } else {
      ASSERT_EQ(rc, 0);
      m.entries[m.current] = stored_form(t.buffer);
    }
  }

  void remove() {
    int rc = DELETE(t.q);
    if (!m.has_current) {
      ASSERT_EQ(rc, 30);
    } else {
      ASSERT_EQ(rc, 0);
      m.entries.erase(m.entries.begin() + long(m.current));
      // The entry that moves into the deleted one's place does not become current, so a PUT or
      // DELETE straight afterwards expects 30.
      m.has_current = false;
    }
  }

  void free_all() {
    FREE(t.q);
    ASSERT_EQ(t.q.control_block, nullptr);
    m = Model{};
  }
};

TEST(QueueModel, PositionalOperationsMatchAVector) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    Harness h(seed);
    const int ops = 30000;
    for (int step = 0; step < ops; ++step) {
      // The list grows in the first half and shrinks in the second, so that nodes split and merge.
      bool growing = step < ops / 2;
      int r = h.rand(0, 99);
      size_t n = h.m.entries.size();
      if (r < (growing ? 35 : 10)) {
        h.fill(1000, 1000);
        ASSERT_EQ(ADD(h.t.q), 0);
        h.m.entries.push_back(stored_form(h.t.buffer));
        h.m.has_current = true;
        h.m.current = n;
      } else if (r < (growing ? 55 : 20)) {
        h.fill(1000, 1000);
        // The range reaches past the end on purpose: 0, n + 1 and n + 2 are the positions that
        // append.
        uint16_t p = uint16_t(h.rand(0, int(n) + 2));
        ASSERT_EQ(ADD(h.t.q, p), 0);
        // With n = 5, position 3 gives index 2, while 0 and 7 both give index 5.
        size_t at = p == 0 || p > n ? n : p - 1u;
        h.m.entries.insert(h.m.entries.begin() + long(at), stored_form(h.t.buffer));
        h.m.has_current = true;
        h.m.current = at;
      } else if (r < 75) {
        h.get_position(uint16_t(h.rand(0, int(n) + 1)));
      } else if (r < 82) {
        h.fill(1000, 1000);
        h.put();
      } else if (r < 99) {
        // Three times in four a valid entry is made current first; otherwise the delete meets
        // whatever is current, which may be nothing.
        if (h.rand(0, 3) != 0 && n > 0) h.get_position(uint16_t(h.rand(1, int(n))));
        h.remove();
      } else if (h.rand(0, 20) == 0) {
        // One in 21 of the remaining one percent, about once in 2100 steps, so the list has time
        // to grow between two FREEs.
        h.free_all();
      }
      // Stops here if a helper failed, since queue and model may no longer agree and later
      // mismatches would only repeat the first.
      if (HasFatalFailure()) return;
      h.expect_state("step");
      if (step % 3000 == 0) h.expect_contents();
      if (HasFatalFailure()) return;
    }
    h.expect_contents();
  }
}

struct KeyList {
  const char* text;
  std::vector<Key> keys;
  bool put_may_change_date;  // PUT may change fields that do not order the queue
};

const KeyList kKeyLists[] = {
    {"_Long", {{'L', false}}, true},
    {"-_Long", {{'L', true}}, true},
    {"_Long,-_Date", {{'L', false}, {'D', true}}, false},
    {"_Name", {{'N', false}}, true},
    {"-_name _long", {{'N', true}, {'L', false}}, true},
};

TEST(QueueModel, KeyedOperationsMatchLinearSearch) {
  for (const KeyList& kl : kKeyLists) {
    SCOPED_TRACE(kl.text);
    Harness h(42);
    for (int step = 0; step < 8000; ++step) {
      int r = h.rand(0, 99);
      size_t n = h.m.entries.size();
      if (r < 45) {
        h.fill(40, 5);
        ASSERT_EQ(ADD(h.t.q, kl.text), 0);
        std::string e = stored_form(h.t.buffer);
        // Passes smaller and equal entries and stops at the first greater one: 5 into 1, 5, 5, 9
        // goes to index 3. This linear rule holds only while the list is in key order, which the
        // other steps preserve.
        size_t at = 0;
        while (at < n && compare_model(kl.keys, e, h.m.entries[at]) >= 0) ++at;
        h.m.entries.insert(h.m.entries.begin() + long(at), e);
        h.m.has_current = true;
        h.m.current = at;
      } else if (r < 70) {
        h.fill(40, 5);
        std::string probe = stored_form(h.t.buffer);
        std::string before = h.t.image();
        int rc = GET(h.t.q, kl.text);
        size_t at = 0;
        while (at < n && compare_model(kl.keys, probe, h.m.entries[at]) != 0) ++at;
        if (at == n) {
          ASSERT_EQ(rc, 30);
          ASSERT_EQ(h.t.image(), before);
          h.m.has_current = false;
        } else {
          ASSERT_EQ(rc, 0);
          ASSERT_EQ(h.t.image(), h.expected_buffer(h.m.entries[at]));
          h.m.has_current = true;
          h.m.current = at;
        }
      } else if (r < 80) {
        h.get_position(uint16_t(h.rand(0, int(n) + 1)));
      } else if (r < 86) {
        // Rewrite fields that do not order the queue, changing the stored length as it happens.
        if (h.m.has_current) {
          // Loads the current entry back so that its key fields are written again unchanged. A
          // changed key would put the list out of order, and the linear model would no longer
          // predict the keyed operations.
          ASSERT_EQ(GET(h.t.q, uint16_t(h.m.current + 1)), 0);
          if (kl.put_may_change_date) h.t.set<int32_t>(4, h.rand(0, 5));
          // Looking at the first key is enough, because no list in kKeyLists names _Name in a
          // later place.
          bool name_orders = kl.keys[0].field == 'N';
          if (!name_orders) h.t.set_text(8, 12, std::string(size_t(h.rand(0, 12)), 'Q'));
        }
        h.put();
      } else {
        if (n > 0) h.get_position(uint16_t(h.rand(1, int(n))));
        h.remove();
      }
      if (HasFatalFailure()) return;
      h.expect_state("step");
      if (step % 2000 == 0) h.expect_contents();
      if (HasFatalFailure()) return;
    }
    h.expect_contents();
  }
}

TEST(QueueModel, KeyedAddsGiveTheStableSortOfTheInput) {
  for (const KeyList& kl : kKeyLists) {
    SCOPED_TRACE(kl.text);
    Harness h(7);
    std::vector<std::string> input;
    for (int i = 0; i < 20000; ++i) {
      h.fill(3000, 30);
      // Replaces the random date with a small repeating value, so that ties are common under the
      // list that also orders by _Date.
      h.t.set<int32_t>(4, i % 7);
      ASSERT_EQ(ADD(h.t.q, kl.text), 0);
      input.push_back(stored_form(h.t.buffer));
    }
    // Must be the stable sort: entries with equal keys are expected in the order they were added,
    // which std::sort does not promise.
    std::stable_sort(input.begin(), input.end(), [&](const std::string& a, const std::string& b) {
      return compare_model(kl.keys, a, b) < 0;
    });
    h.m.entries = input;
    h.m.has_current = true;  // the current entry is the last added; expect_contents resets it
    h.expect_contents();
  }
}

}  // namespace
}  // namespace tolveca
