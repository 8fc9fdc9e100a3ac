/*
 * Ends the program in order, on request or after a fatal error. HALT and fatal_stop both lead to
 * end_program, which settles the exit code, runs the exit procedures and then throws ProgramUnwind
 * or calls std::exit. fatal_stop first records the error, draws the halt screen and waits for
 * Escape. How far the ending has come is kept in one shared EndState, whose flags stop a nested or
 * repeated call from starting the procedures again.
 */
#include "runtime/halt.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "engine/errors.h"
#include "platform/console.h"
#include "platform/terminal_console.h"

namespace tolveca {
namespace {

// `running` is set while the exit procedures are at work and `done` once they have finished;
// run_exit_procedures does nothing under either. `unwind_target` permits the throw in end_program.
struct EndState {
  std::vector<std::function<void()>> procedures;
  bool running = false;
  bool done = false;
  int code = 0;
  bool unwind_target = false;
  void (*end_console)() = nullptr;
  bool in_fatal_stop = false;
};
EndState& st() {
  // Built on first use, so a procedure can be added even while other static objects are still
  // being set up.
  static EndState s;
  return s;
}

void write_text(int row, int col, std::string_view text, uint8_t attr, int limit) {
  platform::Console& c = platform::console();
  // Cuts the text at `limit` cells, so that a long message cannot run over the frame. Each byte
  // fills one cell.
  for (size_t i = 0; i < text.size() && int(i) < limit; ++i) c.put_cell(row, col + int(i), uint8_t(text[i]), attr);
}

std::string trimmed(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0')) --n;
  return std::string(s.substr(0, n));
}

void halt_screen_stop(int code, std::string_view text) { fatal_stop(code, text); }

}  // namespace

void add_exit_procedure(std::function<void()> procedure) { st().procedures.push_back(std::move(procedure)); }

void set_end_console_hook(void (*hook)()) { st().end_console = hook; }

void run_exit_procedures() {
  EndState& s = st();
  if (s.running || s.done) return;
  s.running = true;
  if (s.end_console != nullptr) {
    void (*hook)() = s.end_console;
    // Cleared before the call, so the hook cannot run a second time if it ends the program itself.
    s.end_console = nullptr;
    hook();
  }
  // Taken one by one from the end, so that a procedure added by another still runs.
  while (!s.procedures.empty()) {
    // The procedure is moved out and removed before it runs: it may add others, which can move the
    // vector's storage and would leave a reference into it dangling. The last one added runs
    // first.
    std::function<void()> p = std::move(s.procedures.back());
    s.procedures.pop_back();
    p();
  }
  std::fflush(stdout);
  s.running = false;
  s.done = true;
}

int stored_exit_code() { return st().code; }

// Keeps an error from ending with 0, which would look like success: 0, -5 and 300 give 254, while
// 37 stays 37.
int error_exit_code(int code) { return code < 1 || code > 254 ? 254 : code; }

// A normal end caused by a signal follows the shell's convention: signal 15 with code 0 gives 143.
// A code other than 0 is kept.
int exit_code_of_end(int code) {
  int sig = platform::terminal_ending_signal();
  return code == 0 && sig != 0 ? 128 + sig : code;
}

// May be true only while a caller further up catches ProgramUnwind; an exception that nobody
// catches would terminate the process.
void set_unwind_target(bool active) { st().unwind_target = active; }

// Back to the state before any ending. Procedures still waiting are dropped without being run.
void reset_program_end() {
  EndState& s = st();
  s.procedures.clear();
  s.running = s.done = false;
  s.code = 0;
  s.unwind_target = false;
  s.end_console = nullptr;
  s.in_fatal_stop = false;
}

void end_program(int code, bool unwind) {
  EndState& s = st();
  code = exit_code_of_end(code);
  s.code = code;
  // True when an exit procedure itself ends the program. run_exit_procedures then returns at once,
  // and std::exit below is reached without the remaining procedures being run.
  bool inside_procedures = s.running;
  run_exit_procedures();
  // Unwinding is possible only from the program's own frames: not from inside the exit procedures
  // (their runner is not re-entered) and not while another unwinding is under way.
  if (unwind && s.unwind_target && !inside_procedures && std::uncaught_exceptions() == 0) {
    throw ProgramUnwind{code};
  }
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(code);
}

void HALT(int code, std::string_view text) {
  if (!text.empty()) {
    std::string message(text);
    // The lambda holds its own copy, since the caller's view may be gone when it runs. As an exit
    // procedure it prints after the end-console hook, and before the procedures added earlier.
    add_exit_procedure([message] {
      for (char ch : message) std::fputc(static_cast<unsigned char>(ch), stdout);
      std::fflush(stdout);
    });
  }
  end_program(code, true);
}

FatalStopReport gather_fatal_stop_report() {
  const ErrorState& e = error_state();
  FatalStopReport r;
  r.code = e.code;
  r.error_text = std::string(ERROR());
  r.dos_error = e.dos_error;
  r.dos_error_text = trimmed(dos_error_text(e.dos_error));
  return r;
}

// The box: 13 rows by 56 columns, (rows - 14) div 2 rows from the top, 10 columns from the left.
void draw_halt_screen(const FatalStopReport& r) {
  platform::Console& c = platform::console();
  constexpr int kWidth = 56, kHeight = 13, kInner = kWidth - 2;
  constexpr uint8_t kBlock = 219, kLowerHalf = 220, kDoubleRule = 205;
  constexpr uint8_t kTopAttr = 4, kTitleAttr = 79, kFrameAttr = 116, kTextAttr = 112;
  // With 25 rows the box starts at row 5. On a screen of fewer than 14 rows the difference is
  // negative, and max keeps the box from starting above the top.
  int top = std::max(0, (c.rows() - 14) / 2), left = 10;
  for (int i = 0; i < kWidth; ++i) c.put_cell(top, left + i, kBlock, kTopAttr);
  write_text(top, left + 18, " Vantrel Runtime Halt", kTitleAttr, kWidth - 18);
  // Rows 1 to 11 get a frame cell at each side and blanks between, which also wipes what the
  // screen showed there. The top and bottom rows are drawn separately.
  for (int row = 1; row < kHeight - 1; ++row) {
    c.put_cell(top + row, left, kBlock, kFrameAttr);
    for (int i = 1; i <= kInner; ++i) c.put_cell(top + row, left + i, ' ', kFrameAttr);
    c.put_cell(top + row, left + kWidth - 1, kBlock, kFrameAttr);
  }
  int bottom = top + kHeight - 1;
  c.put_cell(bottom, left, kBlock, kFrameAttr);
  for (int i = 1; i <= kInner; ++i) c.put_cell(bottom, left + i, kLowerHalf, kFrameAttr);
  c.put_cell(bottom, left + kWidth - 1, kBlock, kFrameAttr);

  int col = left + 1;
  // Texts start just inside the left frame and are cut at the 54 inner columns.
  auto line = [&](int row, std::string_view text) { write_text(top + row, col, text, kTextAttr, kInner); };
  line(1, r.file_name);
  line(2, " Message: " + r.error_text);
  line(3, " Code   : " + std::to_string(r.code));
  for (int i = 0; i < kInner; ++i) c.put_cell(top + 4, col + i, kDoubleRule, kTextAttr);
  line(5, "DOS");
  line(6, " Message: " + r.dos_error_text);
  line(7, " Code   : " + std::to_string(r.dos_error));
  line(8, "              Press ESC To Terminate.");
  c.set_cursor_visible(false);
  c.flush();
}

void fatal_stop(int code, std::string_view text) {
  EndState& s = st();
  // A fatal stop while the halt screen of another is up ends at once.
  if (s.in_fatal_stop) end_program(kFatalExitCode, false);
  // Set before anything is posted or drawn, so that an error raised by those steps meets the check
  // above and does not come back here without end.
  s.in_fatal_stop = true;
  // An error already posted under this code is left as it stands, with its DOS error for the
  // report.
  if (error_state().code != code) post_error(code);
  if (!text.empty()) {
    ErrorState& e = error_state();
    size_t n = std::min<size_t>(text.size(), kErrorTextLimit);
    // The text replaces the posted one: the field is filled with blanks first, so nothing of a
    // longer old text remains. kErrorTextLimit must not exceed the size of the field.
    std::memset(e.text, ' ', sizeof e.text);
    std::memcpy(e.text, text.data(), n);
    e.text_length = uint8_t(n);
  }
  draw_halt_screen(gather_fatal_stop_report());
  platform::Console& c = platform::console();
  for (;;) {
    platform::KeyEvent k;
    platform::KeyStatus status = c.read_key(k, -1);
    // With the input closed no Escape can come, so the wait ends here too. Other keys are ignored.
    if (status == platform::KeyStatus::kClosed) break;
    if (status == platform::KeyStatus::kKey && (k.word & 0xFF) == 0x1B) break;
  }
  // Without unwinding, so no frame of the program runs on after a fatal error.
  end_program(kFatalExitCode, false);
}

void install_halt_screen() { set_fatal_stop_handler(halt_screen_stop); }

}  // namespace tolveca
