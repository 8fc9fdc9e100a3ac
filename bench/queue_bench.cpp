// Queue benchmark: keyed ADD, GET by position and GET by key over a million entries, against
// std::multiset and a sorted std::vector doing the same work in the same run.
//
// A queue holds at most 65 535 entries, so the million entries live in 16 queues of 62 500 each;
// every operation picks one of the 16 at random, so that the working set is the whole million, as
// it would be for one large list. The references are split the same way (16 multisets, 16 sorted
// vectors). Each entry is { _Long LONG, _Date LONG }, ordered by "_Long".
//
// Rows: add_by_key (queue ADD(q, "_Long") against multiset insert), get_by_position (queue GET(q, n)
// against vector[n - 1]), get_by_key (queue GET(q, "_Long") against lower_bound on the vector).
// Both sides copy the whole entry into the buffer on every GET. Each figure is the median of three
// runs; "ratio NAME X" is our time over the reference's.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "engine/errors.h"
#include "engine/queue.h"

using namespace tolveca;

namespace {

constexpr int kQueues = 16;
constexpr int kPerQueue = 62500;
constexpr int kTotal = kQueues * kPerQueue;  // 1 000 000

struct Entry {
  int32_t long_;
  int32_t date;
  bool operator<(const Entry& o) const { return long_ < o.long_; }
};

const uint8_t kDeclaration[] = {22, 0x18, 0, 0, '_', 'L', 'o', 'n', 'g', 0, 6,
                                0x18, 4, 0, '_', 'D', 'a', 't', 'e', 0, 6, 0};

struct Work {
  std::vector<uint8_t> queue_of;   // per operation: which of the 16
  std::vector<Entry> values;       // ADD: the entries added
  std::vector<uint16_t> positions; // GET by position: from 1
  std::vector<int32_t> probes;     // GET by key: values present in that queue
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Times {
  double add = 0, get_position = 0, get_key = 0;
};

long g_sink = 0;  // keeps the reads from being optimised away

Times run_queues(const Work& w) {
  Entry buffer{};
  std::vector<QueueDescriptor> queues(kQueues);
  for (QueueDescriptor& q : queues) {
    q = QueueDescriptor{};
    q.entry_buffer = &buffer;
    q.entry_declaration = std::span<const uint8_t>(kDeclaration, sizeof kDeclaration);
    q.entry_size = sizeof(Entry);
  }
  Times t;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kTotal; ++i) {
    buffer = w.values[i];
    if (ADD(queues[w.queue_of[i]], "_Long") != 0) std::abort();
  }
  t.add = seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kTotal; ++i) {
    if (GET(queues[w.queue_of[i]], w.positions[i]) != 0) std::abort();
    g_sink += buffer.date;
  }
  t.get_position = seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kTotal; ++i) {
    buffer.long_ = w.probes[i];
    if (GET(queues[w.queue_of[i]], "_Long") != 0) std::abort();
    g_sink += buffer.date;
  }
  t.get_key = seconds_since(t0);
  for (QueueDescriptor& q : queues) FREE(q);
  return t;
}

Times run_reference(const Work& w) {
  Entry buffer{};
  std::vector<std::multiset<Entry>> sets(kQueues);
  Times t;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kTotal; ++i) {
    buffer = w.values[i];
    sets[w.queue_of[i]].insert(buffer);
  }
  t.add = seconds_since(t0);
  std::vector<std::vector<Entry>> sorted(kQueues);
  for (int q = 0; q < kQueues; ++q) sorted[q].assign(sets[q].begin(), sets[q].end());
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kTotal; ++i) {
    buffer = sorted[w.queue_of[i]][w.positions[i] - 1u];
    g_sink += buffer.date;
  }
  t.get_position = seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kTotal; ++i) {
    // Same work as GET by key: the key is set in the buffer and read from there.
    buffer.long_ = w.probes[i];
    const std::vector<Entry>& v = sorted[w.queue_of[i]];
    auto it = std::lower_bound(v.begin(), v.end(), buffer);
    if (it == v.end() || it->long_ != buffer.long_) std::abort();
    buffer = *it;
    g_sink += buffer.date;
  }
  t.get_key = seconds_since(t0);
  return t;
}

Work make_work(unsigned seed) {
  std::mt19937 rng(seed);
  Work w;
  w.queue_of.resize(kTotal);
  w.values.resize(kTotal);
  std::vector<int> filled(kQueues, 0);
  std::vector<std::vector<int32_t>> added(kQueues);
  // Queue choice: random, each queue ending with exactly 62 500 entries.
  std::vector<uint8_t> order(kTotal);
  for (int i = 0; i < kTotal; ++i) order[i] = uint8_t(i % kQueues);
  std::shuffle(order.begin(), order.end(), rng);
  std::uniform_int_distribution<int32_t> value(INT32_MIN, INT32_MAX);
  for (int i = 0; i < kTotal; ++i) {
    w.queue_of[i] = order[i];
    w.values[i] = Entry{value(rng), i};
    added[order[i]].push_back(w.values[i].long_);
  }
  w.positions.resize(kTotal);
  w.probes.resize(kTotal);
  std::uniform_int_distribution<int> pos(1, kPerQueue);
  for (int i = 0; i < kTotal; ++i) {
    w.positions[i] = uint16_t(pos(rng));
    w.probes[i] = added[w.queue_of[i]][size_t(pos(rng) - 1)];
  }
  return w;
}

double median3(double a, double b, double c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

}  // namespace

int main() {
  Work w = make_work(12345);
  Times q[3], r[3];
  for (int i = 0; i < 3; ++i) {
    q[i] = run_queues(w);
    r[i] = run_reference(w);
  }
  struct Row {
    const char* name;
    double ours, ref;
  } rows[] = {
      {"add_by_key", median3(q[0].add, q[1].add, q[2].add), median3(r[0].add, r[1].add, r[2].add)},
      {"get_by_position", median3(q[0].get_position, q[1].get_position, q[2].get_position),
       median3(r[0].get_position, r[1].get_position, r[2].get_position)},
      {"get_by_key", median3(q[0].get_key, q[1].get_key, q[2].get_key),
       median3(r[0].get_key, r[1].get_key, r[2].get_key)},
  };
  std::printf("queue benchmark: %d entries in %d queues of %d, median of 3 runs\n", kTotal, kQueues,
              kPerQueue);
  std::printf("%-16s %12s %12s %8s\n", "operation", "queue (ms)", "ref (ms)", "ratio");
  for (const Row& row : rows)
    std::printf("%-16s %12.1f %12.1f %8.2f\n", row.name, row.ours * 1e3, row.ref * 1e3, row.ours / row.ref);
  for (const Row& row : rows) std::printf("ratio %s %.2f\n", row.name, row.ours / row.ref);
  std::fprintf(stderr, "(checksum %ld)\n", g_sink);
  return 0;
}
