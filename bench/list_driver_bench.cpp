// List driver benchmark: paging a list of 8 record lines over a file of 1 000 000 records, against
// plain reads of the same key in the same run.
//
// The file holds { NO LONG, NAME STRING(10) } with a unique key on NO; the records are written in a
// scrambled order and the key built afterwards. The list is a browse window's: 10 rows, 2 fixed
// lines, on the headless console, with a procedure loop that formats each line and accepts every
// record.
//
// Rows:
//   pgdn_page      ours: with the highlight on the last row in the middle of the file, from the moment
//                  the list waits for a key (its page already drawn) to the moment it waits again: the
//                  PgDn read and translated, the step that takes it and every step after it (RESET to
//                  the last line's position, 8 FILTER and 8 FILL_LINE requests answered by the
//                  procedure loop, the lines and their positions stored and the first ones dropped).
//                  Reference: 8 NEXT reads on the same key over the same records, the sequence set
//                  beforehand (not timed).
//   ctrl_pgdn_end  ours: the same span around Ctrl+PgDn (the page cleared, GO_LAST answered by SET of
//                  the key, after which PREVIOUS starts at the last record; 8 lines filled upward).
//                  Reference: SET of the key and 8 PREVIOUS reads.
// The span is cut by two marks around the key (a mark runs when the program next reads input), so
// the re-read of the highlighted record that follows when the script runs out is not timed. The
// console is the headless one with its script of keys, clicks and marks replaced by one key and
// its two marks in plain fields: the general script (a queue of entries with a function object per
// mark, looked at on every key and mouse read) is the test harness's, not the program's, and the
// reference reads no console at all; the program still makes every read it makes of a console. The
// span ends after the list has drawn its new page on the headless console; the reference draws
// nothing, so the page is drawn once more alone right after (DISPLAY of the list field) and that
// time is taken off the span, page by page ("ours"). The span itself is shown as "drawn", with its
// ratio to the reference as "drawn ratio".
// Ours and the reference alternate page by page, each going first on every other page (the one that
// goes second finds the same records in the caches); each figure is the median over every page of
// every round. Every interval timed between two reads of the clock carries the cost of one read
// (about 30 ns here); it is measured at the start and taken off each interval (in "ours" the
// span's and the drawing's cancel). "ratio NAME X" is ours (without the drawing) over the
// reference.
//
// Built with -DTOLVECA_CALLGRIND, the timed spans of the list (not the reference) are the only
// code that callgrind counts (run it with --collect-atstart=no).
#include <unistd.h>
#ifdef TOLVECA_CALLGRIND
#include <valgrind/callgrind.h>
#define SPAN_TOGGLE() CALLGRIND_TOGGLE_COLLECT
#else
#define SPAN_TOGGLE() ((void)0)
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/dictionary/declaration.h"
#include "engine/errors.h"
#include "engine/queue.h"
#include "engine/statements.h"
#include "platform/headless_console.h"
#include "screen/accept.h"
#include "screen/builder.h"
#include "screen/list_driver.h"
#include "screen/structure.h"
#include "screen/window.h"

using namespace tolveca;

namespace {

#pragma pack(push, 1)
struct LstRecord {
  int32_t NO;
  char NAME[10];
};
#pragma pack(pop)

constexpr std::array<FieldDecl, 2> kFields{{{"LST:NO", TypeCode::Long}, {"LST:NAME", TypeCode::String, 10}}};
constexpr auto kDeclaration = group_declaration<kFields>();
constexpr int16_t kNoComponent[] = {1};
constexpr uint8_t kLineDeclaration[] = {uint8_t(TypeCode::String), 30, 0, 0};

LstRecord g_record{};
KeyDescriptor g_key{"LST:NOKEY", 9, nullptr, 0, 1, kNoComponent};
KeyDescriptor* g_keys[] = {&g_key};
FileDescriptor g_file{};
char g_line[30];
QueueDescriptor g_display{};

void declare() {
  g_file.name = "LST";
  g_file.name_length = 3;
  g_file.attributes = kFileMayBeCreated | kFileReclaim;
  g_file.key_count = 1;
  g_file.record_length = sizeof(LstRecord);
  g_file.record_declaration = std::span<const uint8_t>(kDeclaration.data(), kDeclaration.size());
  g_file.key_table = g_keys;
  g_file.record_buffer = &g_record;
  std::memset(g_line, ' ', sizeof g_line);
  g_display.entry_buffer = g_line;
  g_display.entry_declaration = std::span<const uint8_t>(kLineDeclaration, sizeof kLineDeclaration);
  g_display.entry_size = sizeof g_line;
}

void set_record(int32_t no) {
  g_record.NO = no;
  char name[16];
  std::snprintf(name, sizeof name, "n%d", no);
  std::memset(g_record.NAME, ' ', sizeof g_record.NAME);
  std::memcpy(g_record.NAME, name, std::min(std::strlen(name), sizeof g_record.NAME));
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "list_driver_bench: %s (error %d %s)\n", what, ERRORCODE(), std::string(ERROR()).c_str());
    std::exit(1);
  }
}

// A number below 100 000 000 as "%8u": its eight digits worked out side by side in one word
// (halves of four, then pairs, then digits), the leading zeros made blanks.
void eight_digits(char* out, uint32_t v) {
  static_assert(std::endian::native == std::endian::little, "the word's lowest byte goes first");
  uint64_t x = (v / 10000) | (uint64_t(v % 10000) << 32);
  uint64_t q = ((x * 5243) >> 19) & 0x0000007F0000007Full;
  x = q | ((x - q * 100) << 16);
  q = ((x * 103) >> 10) & 0x000F000F000F000Full;
  x = q | ((x - q * 10) << 8);
  // The first digit is the lowest byte; the last one always shows.
  int zeros = x == 0 ? 7 : __builtin_ctzll(x) >> 3;
  uint64_t lead = zeros == 0 ? 0 : ~0ull >> (64 - 8 * zeros);
  x = (x | 0x3030303030303030ull) - (0x1010101010101010ull & lead);
  std::memcpy(out, &x, 8);
}

// The procedure's answers; returns the first request it does not answer itself.
[[gnu::always_inline]] inline uint8_t answer(uint8_t r) {
  switch (r) {
    case list_request::kFillLine: {
      // "%8d %.10s", without the cost of a format interpreter or of calls for runs of unknown
      // length (the procedure's work is not the driver's). The numbers are positive.
      uint32_t v = uint32_t(g_record.NO);
      if (v >= 100000000) {
        char digits[12];
        size_t n = size_t(std::to_chars(digits, digits + sizeof digits, v).ptr - digits);
        std::memset(g_line, ' ', sizeof g_line);
        std::memcpy(g_line, digits, n);
        std::memcpy(g_line + n + 1, g_record.NAME, sizeof g_record.NAME);
        return 0;
      }
      eight_digits(g_line, v);
      g_line[8] = ' ';
      std::memcpy(g_line + 9, g_record.NAME, sizeof g_record.NAME);
      std::memset(g_line + 9 + sizeof g_record.NAME, ' ', sizeof g_line - 9 - sizeof g_record.NAME);
      return 0;
    }
    case list_request::kFilter: return 0;
    // SET of the key alone starts NEXT before the first record and PREVIOUS after the last, as the
    // reference positions its reads.
    case list_request::kGoFirst:
    case list_request::kGoLast:
      SET(g_key);
      return 0;
    default: return r;
  }
}

// Steps until the driver hands back a request the procedure does not answer.
uint8_t run() {
  for (;;) {
    uint8_t r = answer(list_step(g_file, g_display, g_key));
    if (r != 0) return r;
  }
}

// Runs the step after an EVENT up to the answered FILL_LINE of the rebuilt highlighted line, so that
// the next step is the one that stores it and waits for the next key.
void settle() {
  for (int i = 0; i < 2; ++i) answer(list_step(g_file, g_display, g_key));
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// What reading the clock adds to every interval timed between two reads of it (about 30 ns here,
// a few per cent of a page's reads): the median of intervals with nothing in them.
double clock_cost() {
  std::vector<double> v(20000);
  for (double& d : v) {
    double a = now();
    d = now() - a;
  }
  return median(v);
}

long g_sink = 0;
double g_clock = 0;  // clock_cost(), taken off every timed interval

// The headless console's screen, with a script of at most one key at a time, cut by a start mark
// before it and a stop mark after it (each run by the first read of input that finds it at the
// head, as the headless console runs its marks). With nothing of its own waiting, every read is
// the headless console's on an empty script.
class BenchConsole : public platform::HeadlessConsole {
 public:
  using Mark = void (*)();
  using HeadlessConsole::HeadlessConsole;

  void push_key(uint16_t word, uint8_t shift = 0, Mark start = nullptr, Mark stop = nullptr) {
    key_.word = word;
    key_.shift = shift;
    has_key_ = true;
    start_ = start;
    stop_ = stop;
  }

  platform::KeyStatus read_key(platform::KeyEvent& key, int timeout_ms) override {
    run_marks();
    if (!has_key_) return HeadlessConsole::read_key(key, timeout_ms);
    key = key_;
    shift_ = key_.shift;
    has_key_ = false;
    return platform::KeyStatus::kKey;
  }
  platform::KeyStatus peek_key(platform::KeyEvent& key) override {
    if (!has_key_) return HeadlessConsole::peek_key(key);
    key = key_;
    return platform::KeyStatus::kKey;
  }
  // A mark counts as input here, as in the headless console.
  platform::KeyStatus wait_input(int timeout_ms) override {
    if (has_key_ || start_ != nullptr || stop_ != nullptr) return platform::KeyStatus::kKey;
    return HeadlessConsole::wait_input(timeout_ms);
  }
  bool read_mouse(platform::MouseEvent& event) override {
    run_marks();
    return !has_key_ && HeadlessConsole::read_mouse(event);
  }
  bool closed() const override { return !has_key_ && HeadlessConsole::closed(); }
  uint8_t shift_state() const override { return shift_; }

 private:
  void run_marks() {
    if (start_ != nullptr) std::exchange(start_, nullptr)();
    if (!has_key_ && stop_ != nullptr) std::exchange(stop_, nullptr)();
  }

  platform::KeyEvent key_{};
  bool has_key_ = false;
  uint8_t shift_ = 0;
  Mark start_ = nullptr;
  Mark stop_ = nullptr;
};

double g_span_start = 0, g_span_stop = 0;  // set by the marks around a timed key
void start_span() {
  g_span_start = now();
  SPAN_TOGGLE();
}
void stop_span() {
  SPAN_TOGGLE();
  g_span_stop = now();
}

}  // namespace

int main(int argc, char** argv) {
  std::string base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  int records = 1000000, pages = 2000, rounds = 7;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--dir" && i + 1 < argc) base = argv[++i];
    else if (a == "--records" && i + 1 < argc) records = std::atoi(argv[++i]);
    else if (a == "--pages" && i + 1 < argc) pages = std::atoi(argv[++i]);
    else if (a == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
    else {
      std::fprintf(stderr, "usage: %s [--dir DIR] [--records N] [--pages N] [--rounds N]\n", argv[0]);
      return 1;
    }
  }
  std::string dir = base + "/tolveca-list-bench-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  std::filesystem::path old_dir = std::filesystem::current_path();
  std::filesystem::current_path(dir);

  declare();
  check(CREATE(g_file) == 0 && OPEN(g_file) == 0, "cannot create the file");
  STREAM(g_file);
  for (int i = 0; i < records; ++i) {
    set_record(int32_t((int64_t(i) * 7919 % records + 1) * 10));
    check(APPEND(g_file) == 0, "APPEND failed");
  }
  check(BUILD(g_file) == 0, "BUILD failed");

  BenchConsole console(25, 80);
  platform::set_console(&console);
  accept_install();
  ScreenBuilder b;
  b.screen(14, 40).position(1, 1).field_mode().colour(7);
  b.at(2, 2).list(10, 30, kFieldAutoLeave).colour(21).colour(22).fixed_entries(2).list_queue(g_display, 0, 30);
  b.at(13, 2).button("&Insert");
  b.at(13, 12).button("&Exit");
  WindowHandle window = b.build();
  window.open();
  DISPLAY();
  std::memcpy(g_line, "Number  Name", 12);
  ADD(g_display);
  std::memset(g_line, ' ', sizeof g_line);
  ADD(g_display);
  list_driver_initialise();
  list_start(1, 0);
  list_set_direction(0);
  SELECT(1);
  check(run() == list_request::kEvent, "the first page did not come");
  g_clock = clock_cost();

  // Per page: ours with the drawing (the span between the two waits), the drawing alone, ours
  // without it (the difference), and the reference.
  struct Samples {
    std::vector<double> drawn, drawing, steps, reads;
  } pgdn, end;
  const double& t_start = g_span_start;
  const double& t_stop = g_span_stop;
  // One operator key, timed from the list's wait for it to its next wait; then the page that the
  // span ended on is drawn once more alone (DISPLAY of the list field), to take the drawing out.
  auto timed_key = [&](Samples& out, uint16_t word, uint8_t shift) {
    g_span_start = g_span_stop = 0;
    console.push_key(word, shift, start_span, stop_span);
    check(run() == list_request::kEvent, "the key did not end in a wait");
    check(t_stop > t_start, "the driver did not wait for the next key");
    double d0 = now();
    DISPLAY(1, 1);
    double drawing = now() - d0;
    out.drawn.push_back(t_stop - t_start - g_clock);
    out.drawing.push_back(drawing - g_clock);
    out.steps.push_back(t_stop - t_start - drawing);
    settle();
  };
  auto timed_reads = [&](Samples& out, bool set_first, bool forward) {
    double t0 = now();
    if (set_first) SET(g_key);
    for (int i = 0; i < 8; ++i) {
      check((forward ? NEXT(g_file) : PREVIOUS(g_file)) == 0, "the reference read failed");
      g_sink += g_record.NO;
    }
    out.reads.push_back(now() - t0 - g_clock);
  };
  const int32_t middle = int32_t(records / 2) * 10;
  for (int r = 0; r < rounds; ++r) {
    // --- PgDn in the middle: the page starts at the middle record, the highlight on the last row.
    int32_t start = middle + r * pages * 80;
    set_record(start);
    check(GET(g_key) == 0, "no record in the middle");
    list_refresh(kListRefreshFromBuffer);
    console.push_key(platform::bios::kEnd);
    check(run() == list_request::kEvent, "the middle page did not come");
    settle();
    for (int p = 0; p < pages; ++p) {
      // The reference reads the records that this PgDn brings; its sequence is set untimed.
      auto reference = [&] {
        g_record.NO = start + 80 + p * 80;
        SET(g_key, g_key);
        timed_reads(pgdn, false, true);
      };
      if (p % 2 == 1) reference();
      timed_key(pgdn, platform::bios::kPgDn, 0);
      if (p % 2 == 0) reference();
    }

    // --- Ctrl+PgDn: the last page, filled upward from the end.
    set_record(start);
    check(GET(g_key) == 0, "no record in the middle");
    list_refresh(kListRefreshFromBuffer);
    check(run() == list_request::kEvent, "the middle page did not come");
    settle();
    for (int p = 0; p < pages; ++p) {
      if (p % 2 == 1) timed_reads(end, true, false);
      timed_key(end, platform::bios::kCtrlPgDn, platform::kShiftCtrl);
      if (p % 2 == 0) timed_reads(end, true, false);
    }
  }

  struct Row {
    const char* name;
    const Samples& s;
  };
  const Row rows[] = {{"pgdn_page", pgdn}, {"ctrl_pgdn_end", end}};
  std::printf("%-14s %12s %12s %12s %12s %8s %12s\n", "workload", "ours us", "drawing us", "drawn us",
              "reads us", "ratio", "drawn ratio");
  for (const Row& row : rows) {
    double ours = median(row.s.steps), reads = median(row.s.reads), drawn = median(row.s.drawn);
    std::printf("%-14s %12.2f %12.2f %12.2f %12.2f %8.2f %12.2f\n", row.name, ours * 1e6,
                median(row.s.drawing) * 1e6, drawn * 1e6, reads * 1e6, ours / reads, drawn / reads);
  }
  std::printf("clock read   %12.3f us (taken off every interval)\n", g_clock * 1e6);
  for (const Row& row : rows) std::printf("ratio %s %.2f\n", row.name, median(row.s.steps) / median(row.s.reads));

  list_end();
  window.reset();
  platform::set_console(nullptr);
  CLOSE(g_file);
  FREE(g_display);
  std::filesystem::current_path(old_dir);
  std::filesystem::remove_all(dir);
  return g_sink == 42 ? 2 : 0;
}
