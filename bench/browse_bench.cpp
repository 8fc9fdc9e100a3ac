// Tag pass benchmark: the customer browse's tag passes over files of 100 000 and 1 000 000
// customers, against a plain read of the same file in the same key order in the same run.
//
// The customers are numbered 1 to N and named so that name order differs from number order; the
// file is written by APPEND and its keys built afterwards. The browse runs on the headless console
// with the processing window built as at start-up, so every record read turns the indicator and
// redraws it.
//
// Rows (each pass over every record of the file in "CUS:CUSNAMEKEY" order):
//   tag_all      tag All: TAG_QUEUE emptied, every number added in _Long order (the queue holds at
//                most 65535; the adds after that are refused and the pass says so at its end).
//   show_filter  the show-filter button after tag All (tagged only): each number looked up.
//   rev_tags     Rev Tags with the tags of tag All: each number looked up, then untagged or tagged.
// Ours is timed from the button press (the key read) to the browse's next wait for a key, so it also
// holds the processing window's opening and closing, the message after a refused add, and the
// reload of the first page. The reference is a SET of the key before the first record and NEXT to
// the end of the file. Ours and the reference alternate, each going first in every other round, so
// each pass has a scan of its own round beside it; the times are the medians over the rounds, and
// the ratio the median of the rounds' ratios (pass over its round's scan). "ratio NAME_N X" gives
// it for N records.
//
// Usage: bench_browse_bench [--dir DIR] [--records N]... [--rounds N]
//   --records  one size to run (may be given again); default 100000 and 1000000
//   --rounds   rounds per size (default 7)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/dictionary/dictionary.h"
#include "app/procedures.h"
#include "engine/errors.h"
#include "engine/queue.h"
#include "engine/statements.h"
#include "platform/headless_console.h"
#include "screen/accept.h"
#include "screen/window.h"
#include "values/descriptor.h"

using namespace tolveca;

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "browse_bench: %s (error %d %s)\n", what, ERRORCODE(), std::string(ERROR()).c_str());
    std::exit(1);
  }
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

long g_sink = 0;

double plain_scan() {
  double t0 = now();
  clear(&CUS, decl::CUS, -1);
  SET(CUS_CUSNAMEKEY, CUS_CUSNAMEKEY);
  while (NEXT(CUS_FILE) == 0) g_sink += CUS.CUSTOMER_NO;
  return now() - t0;
}

void no_pause(int) {}

// One size: the file of `records` customers, written, measured and removed again.
void run_size(const std::string& base, int records, int rounds) {
  std::string dir = base + "/tolveca-browse-bench-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  std::filesystem::path old_dir = std::filesystem::current_path();
  std::filesystem::current_path(dir);

  check(clear_dictionary(), "cannot clear the dictionary");
  OPEN_FILE(CUS_FILE);
  STREAM(CUS_FILE);
  clear(&CUS, decl::CUS, 0);
  for (int i = 1; i <= records; ++i) {
    CUS.CUSTOMER_NO = i;
    CUS.NAME = "Customer " + std::to_string(1000000 + int((int64_t(i) * 7919) % records));
    check(APPEND(CUS_FILE) == 0, "APPEND failed");
  }
  check(BUILD(CUS_FILE) == 0, "BUILD failed");

  platform::HeadlessConsole console(25, 80);
  platform::set_console(&console);
  accept_install();
  set_press_pause(no_pause);
  PROCESS_WINDOW = build_process_window().release();

  // Scan codes of the buttons' hot letters, pressed with Alt.
  constexpr uint16_t kAltA = 0x1E00, kAltR = 0x1300, kAltH = 0x2300, kAltX = 0x2D00;
  struct Row {
    const char* name;
    std::vector<double> ours, ref, ratios;
  } rows[3] = {{"tag_all", {}, {}, {}}, {"rev_tags", {}, {}, {}}, {"show_filter", {}, {}, {}}};  // by stage row
  for (int r = 0; r < rounds; ++r) {
    bool ours_first = r % 2 == 0;
    std::vector<double> ref_times;
    if (!ours_first)
      for (int k = 0; k < 3; ++k) ref_times.push_back(plain_scan());
    // One browse: tag All, the show filter three times (tagged only, untagged only, all again) and
    // Rev Tags. tag All leaves the first records in list order tagged, so the tagged page that
    // follows the first show-filter pass is found at once; the other two show-filter passes (whose
    // pages must skip the tagged records) are not timed. A pass that could not tag every record
    // ends with a message, whose Ok is pressed untimed.
    double t[6] = {};
    struct Stage {
      uint16_t button;
      int row;  // the row it is timed for; -1: untimed
    };
    const Stage stages[] = {{kAltA, 0}, {kAltH, 2}, {kAltH, -1}, {kAltH, -1}, {kAltR, 1}};
    constexpr int kStages = 5;
    std::function<void(int)> stage = [&](int k) {
      if (k == kStages) {
        console.push_key(kAltX, platform::kShiftAlt);
        return;
      }
      int row = stages[k].row;
      console.push_mark([&t, row] {
        if (row >= 0) t[2 * row] = now();
      });
      console.push_key(stages[k].button, platform::kShiftAlt);
      console.push_mark([&, k, row] {
        if (row >= 0) t[2 * row + 1] = now();
        if (open_window_count() > 1) {
          console.push_key(platform::bios::kEnter);
          console.push_mark([&stage, k] { stage(k + 1); });
        } else {
          stage(k + 1);
        }
      });
    };
    stage(0);
    Q5B_CUSTOMER();
    for (int k = 0; k < 3; ++k) rows[k].ours.push_back(t[2 * k + 1] - t[2 * k]);
    if (ours_first)
      for (int k = 0; k < 3; ++k) ref_times.push_back(plain_scan());
    for (int k = 0; k < 3; ++k) {
      rows[k].ref.push_back(ref_times[size_t(k)]);
      rows[k].ratios.push_back(rows[k].ours.back() / ref_times[size_t(k)]);
    }
  }

  std::printf("Tag passes over %d customers (median of %d rounds)\n", records, rounds);
  std::printf("%-12s %12s %12s %8s\n", "pass", "ours ms", "scan ms", "ratio");
  for (const Row& row : rows)
    std::printf("%-12s %12.1f %12.1f %8.3f\n", row.name, median(row.ours) * 1e3, median(row.ref) * 1e3,
                median(row.ratios));
  for (const Row& row : rows) std::printf("ratio %s_%d %.3f\n", row.name, records, median(row.ratios));
  std::fflush(stdout);

  discard_process_window();
  platform::set_console(nullptr);
  CLOSE(CUS_FILE);
  std::filesystem::current_path(old_dir);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace

int main(int argc, char** argv) {
  std::string base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  std::vector<int> sizes;
  int rounds = 7;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--dir" && i + 1 < argc) base = argv[++i];
    else if (a == "--records" && i + 1 < argc) sizes.push_back(std::max(1, std::atoi(argv[++i])));
    else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else {
      std::fprintf(stderr, "usage: %s [--dir DIR] [--records N]... [--rounds N]\n", argv[0]);
      return 1;
    }
  }
  if (sizes.empty()) sizes = {100000, 1000000};
  for (int records : sizes) run_size(base, records, rounds);
  return g_sink == 42 ? 2 : 0;
}
