// PROCESS_WINDOW, the "Processing Records" window of a tag pass, and PROCESS_STEP, which turns its
// indicator once per record read.
#include <time.h>

#include <string>

#include "app/dictionary/dictionary.h"
#include "app/procedures.h"
#include "screen/builder.h"
#include "screen/window.h"
#include "screen/window_handle.h"

namespace tolveca {
namespace {

// Kept for the whole run and never reset, so a later pass goes on where the last one stopped.
int32_t g_step_counter = 4;

// The coarse monotonic clock: a read of memory, not of the time counter (a step is far cheaper than
// the full clock), and fine enough to space draws some milliseconds apart.
int64_t steady_now_us() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

int64_t (*g_clock)() = steady_now_us;
bool g_draw_next = true;   // the next step draws whatever the time
int64_t g_last_draw = 0;   // when the indicator was last drawn

}  // namespace

WindowHandle build_process_window() {
  ScreenBuilder b;
  b.screen(5, 26).centre().shadow().colour(15);
  b.at(1, 1).string(char(201) + std::string(24, char(205)) + char(187));
  b.at(3, 4).string("Processing Records");
  b.at(5, 1).string(char(200) + std::string(24, char(205)) + char(188));
  b.at(2, 1).repeat(3, 1);
  b.at(2, 1).string(std::string(1, char(186)));
  b.at(2, 26).string(std::string(1, char(186)));
  b.end();
  b.at(3, 23).entry("s1", kFieldSkip).keep().colour(13).colour(13).colour(13).use(PROCESS_SPINNER);
  return b.build();
}

void discard_process_window() {
  WindowHandle window(PROCESS_WINDOW);  // closed when it is open, and disposed of, here
  PROCESS_WINDOW = nullptr;
}

void PROCESS_STEP() {
  ++g_step_counter;
  int k = int(g_step_counter % 4);
  // k 1, 2, 3, 0 show "|", "\", "-", "/".
  PROCESS_SPINNER = text::SPINNER.substr(size_t((k + 3) % 4), 1);
  const int64_t now = g_clock();
  if (!g_draw_next && now - g_last_draw < kProcessDrawInterval) return;
  g_draw_next = false;
  g_last_draw = now;
  DISPLAY(1, 1);
}

void process_pass_begins() { g_draw_next = true; }

void set_process_clock(int64_t (*now_us)()) { g_clock = now_us != nullptr ? now_us : steady_now_us; }

void reset_process_step() {
  g_step_counter = 4;
  g_draw_next = true;
}

}  // namespace tolveca
