// Queue benchmark: keyed ADD, GET by position and GET by key over a million entries, against
// std::multiset and a sorted std::vector doing the same work in the same run.
//
// A queue holds at most 65 535 entries, so the million entries live in 16 queues of 62 500 each;
// every operation picks one of the 16 at random, so that the working set is the whole million, as
// it would be for one large list. The references are split the same way (16 multisets, 16 sorted
// vectors). Each entry is { _Long LONG, _Date LONG }, ordered by "_Long".
//
// Rows: add_by_key (queue ADD(q, "_Long") against multiset insert), get_by_position (queue GET(q, n)
// at random positions against vector[n - 1]), get_by_position_seq (GET(q, n) for n = 1, 2, 3 ... over
// each queue in turn, as a list pages through its queue, against the vector read in order),
// get_by_key (queue GET(q, "_Long") against lower_bound on the vector). Both sides copy the whole
// entry into the buffer on every GET. Ours and the reference run side by side in batches of 500
// operations, each going first in every other batch; "ratio NAME X" is the median over three rounds
// of the per-batch ratios of our time to the reference's, the table's times are per round.
//
// Memory: the heap bytes (mallinfo2) that the filled queues hold, per entry, printed as "memory NAME
// BYTES" lines: these 8-byte entries as added and once read, beside the multiset's figure; a
// display queue of 30-character lines (a last STRING: trailing blanks are not counted as stored);
// and entries of a 76-character line and a 256-character position holding a short text (a long
// last STRING, whose trailing blanks take no memory).
#include <malloc.h>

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

using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

size_t heap_in_use() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// Keeps the reads from being optimised away. Each batch sums what it read in a local and adds that
// here once, on both sides alike: a global added to on every read would make a chain through
// memory on the side that calls a function (which may change any global), not on the other.
long g_sink = 0;

// Both sides of the comparison, alive together so that they share the machine's caches alike.
struct Sides {
  Entry buffer{};
  std::vector<QueueDescriptor> queues;
  std::vector<std::multiset<Entry>> sets;
  std::vector<std::vector<Entry>> sorted;

  Sides() : queues(kQueues), sets(kQueues), sorted(kQueues) {
    for (QueueDescriptor& q : queues) {
      q = QueueDescriptor{};
      q.entry_buffer = &buffer;
      q.entry_declaration = std::span<const uint8_t>(kDeclaration, sizeof kDeclaration);
      q.entry_size = sizeof(Entry);
    }
  }
  ~Sides() {
    for (QueueDescriptor& q : queues) FREE(q);
  }
};

// One row: operations [0, count) in batches of kBatch, ours and the reference's in turn, each going
// first in every other batch. The ratio is the median of the per-batch ratios, so that a load that
// drifts over the run does not swing it; the totals are kept for the table.
constexpr int kBatch = 500;

struct RowTimes {
  double ours = 0, ref = 0;
  std::vector<double> ratios;
};

template <typename Ours, typename Ref>
void run_row(int count, RowTimes* row, const Ours& ours, const Ref& ref) {
  for (int from = 0, b = 0; from < count; from += kBatch, ++b) {
    const int to = std::min(count, from + kBatch);
    auto timed = [&](const auto& run) {
      auto t0 = Clock::now();
      run(from, to);
      return seconds_between(t0, Clock::now());
    };
    // Each side goes first in every other batch.
    double t_ours, t_ref;
    if (b % 2 == 0) {
      t_ours = timed(ours);
      t_ref = timed(ref);
    } else {
      t_ref = timed(ref);
      t_ours = timed(ours);
    }
    row->ours += t_ours;
    row->ref += t_ref;
    if (t_ref > 0) row->ratios.push_back(t_ours / t_ref);
  }
}

struct Rows {
  RowTimes add, get_position, get_position_seq, get_key;
};

// A batch of reads for run_row: read(i) for each operation, what it left in the buffer summed in a
// local and added to the sink once.
template <typename Read>
auto reads(const Entry& buffer, Read read) {
  return [&buffer, read](int from, int to) {
    long sum = 0;
    for (int i = from; i < to; ++i) {
      read(i);
      sum += buffer.date;
    }
    g_sink += sum;
  };
}

// Heap bytes per entry of the filled queues (as filled, and once read: a run of reads builds the
// position index, which packs the chunks) and of the filled multisets, each side filled alone.
void measure_memory(const Work& w, double* queue_bytes, double* queue_bytes_read, double* set_bytes) {
  {
    Sides s;
    size_t h0 = heap_in_use();
    for (int i = 0; i < kTotal; ++i) {
      s.buffer = w.values[i];
      if (ADD(s.queues[w.queue_of[i]], "_Long") != 0) std::abort();
    }
    *queue_bytes = double(heap_in_use() - h0) / kTotal;
    for (QueueDescriptor& q : s.queues)
      for (uint16_t n = 1; n <= 3; ++n)
        if (GET(q, n) != 0) std::abort();
    *queue_bytes_read = double(heap_in_use() - h0) / kTotal;
  }
  {
    Sides s;
    size_t h0 = heap_in_use();
    for (int i = 0; i < kTotal; ++i) s.sets[w.queue_of[i]].insert(w.values[i]);
    *set_bytes = double(heap_in_use() - h0) / kTotal;
  }
}

void run_round(const Work& w, Rows* rows) {
  Sides s;
  std::vector<QueueDescriptor>& queues = s.queues;
  Entry& buffer = s.buffer;

  run_row(kTotal, &rows->add,
          [&](int from, int to) {
            for (int i = from; i < to; ++i) {
              buffer = w.values[i];
              if (ADD(queues[w.queue_of[i]], "_Long") != 0) std::abort();
            }
          },
          [&](int from, int to) {
            for (int i = from; i < to; ++i) {
              buffer = w.values[i];
              s.sets[w.queue_of[i]].insert(buffer);
            }
          });
  for (int q = 0; q < kQueues; ++q) s.sorted[q].assign(s.sets[q].begin(), s.sets[q].end());

  run_row(kTotal, &rows->get_position, reads(buffer, [&](int i) {
            if (GET(queues[w.queue_of[i]], w.positions[i]) != 0) std::abort();
          }),
          reads(buffer, [&](int i) { buffer = s.sorted[w.queue_of[i]][w.positions[i] - 1u]; }));

  // In order: operation i reads entry i % kPerQueue + 1 of queue i / kPerQueue.
  run_row(kTotal, &rows->get_position_seq, reads(buffer, [&](int i) {
            if (GET(queues[i / kPerQueue], uint16_t(i % kPerQueue + 1)) != 0) std::abort();
          }),
          reads(buffer, [&](int i) { buffer = s.sorted[i / kPerQueue][i % kPerQueue]; }));

  run_row(kTotal, &rows->get_key, reads(buffer, [&](int i) {
            buffer.long_ = w.probes[i];
            if (GET(queues[w.queue_of[i]], "_Long") != 0) std::abort();
          }),
          reads(buffer, [&](int i) {
            // Same work as GET by key: the key is set in the buffer and read from there.
            buffer.long_ = w.probes[i];
            const std::vector<Entry>& v = s.sorted[w.queue_of[i]];
            auto it = std::lower_bound(v.begin(), v.end(), buffer);
            if (it == v.end() || it->long_ != buffer.long_) std::abort();
            buffer = *it;
          }));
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

// Heap bytes per entry of a display queue filled as a list fills it, over 60 000 lines: each line
// a number and a name of varying length, blank-padded; `declaration` is the entry's, `line` the
// entry buffer, `position` (when not null) a second, long STRING holding a short text, as the item
// list keeps a record position beside its line.
double display_queue_bytes_per_entry(std::span<const uint8_t> declaration, std::span<char> entry, size_t line_size,
                                     char* position, size_t position_size) {
  QueueDescriptor q{};
  q.entry_buffer = entry.data();
  q.entry_declaration = declaration;
  q.entry_size = uint16_t(entry.size());
  constexpr int kLines = 60000;
  const size_t heap0 = heap_in_use();
  for (int i = 0; i < kLines; ++i) {
    std::memset(entry.data(), ' ', entry.size());
    int n = std::snprintf(entry.data(), line_size, "%7d  %.*s", i, 4 + i % 17, "CUSTOMER NAME AND COMPANY");
    entry[size_t(n)] = ' ';
    if (position != nullptr) {
      n = std::snprintf(position, position_size, "%d.%d", 100000 + i, i % 7);
      position[n] = ' ';
    }
    if (ADD(q) != 0) std::abort();
  }
  double per = double(heap_in_use() - heap0) / kLines;
  FREE(q);
  return per;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main() {
  Work w = make_work(12345);
  constexpr int kRounds = 3;
  Rows rows;
  for (int i = 0; i < kRounds; ++i) run_round(w, &rows);
  struct Row {
    const char* name;
    const RowTimes* t;
  } table[] = {{"add_by_key", &rows.add},
               {"get_by_position", &rows.get_position},
               {"get_by_position_seq", &rows.get_position_seq},
               {"get_by_key", &rows.get_key}};
  std::printf("queue benchmark: %d entries in %d queues of %d, %d rounds, batches of %d interleaved\n", kTotal,
              kQueues, kPerQueue, kRounds, kBatch);
  std::printf("%-20s %12s %12s %8s\n", "operation", "queue (ms)", "ref (ms)", "ratio");
  for (const Row& row : table)
    std::printf("%-20s %12.1f %12.1f %8.2f\n", row.name, row.t->ours * 1e3 / kRounds, row.t->ref * 1e3 / kRounds,
                median(row.t->ratios));
  for (const Row& row : table) std::printf("ratio %s %.2f\n", row.name, median(row.t->ratios));
  double queue_bytes = 0, queue_bytes_read = 0, set_bytes = 0;
  measure_memory(w, &queue_bytes, &queue_bytes_read, &set_bytes);
  std::printf("memory queue_8_byte_entry %.1f\n", queue_bytes);
  std::printf("memory queue_8_byte_entry_read %.1f\n", queue_bytes_read);
  std::printf("memory multiset_8_byte_entry %.1f\n", set_bytes);
  {
    const uint8_t line30[] = {0x12, 30, 0, 0};  // STRING 30
    char entry[30];
    std::printf("memory display_line_30 %.1f\n", display_queue_bytes_per_entry(line30, entry, 30, nullptr, 0));
  }
  {
    // GROUP { line STRING 76, position STRING 256 }
    const uint8_t line_position[] = {22, 0x18, 0, 0, 'L', 0, 0x12, 76, 0, 0, 0x18, 76, 0, 'P', 0, 0x12, 0, 1, 0, 0};
    char entry[332];
    std::printf("memory line_76_position_256 %.1f\n",
                display_queue_bytes_per_entry(line_position, entry, 76, entry + 76, 256));
  }
  std::fprintf(stderr, "(checksum %ld)\n", g_sink);
  return 0;
}
