/*
 * Asks the operator what to do about a failed device operation and turns the answer into an
 * action. handle_critical_error, once installed, builds the two texts and gets a letter from the
 * window or the console prompt, as g_windows decides. Retry, Ignore and Fail go back to the
 * caller; Abort ends the program. g_nesting counts the errors in hand, so that a failure during
 * the dialog of another is not asked about again.
 */
#include "runtime/critical_error.h"

#include "platform/console.h"
#include "runtime/halt.h"
#include "runtime/runtime_window.h"
#include "screen/accept.h"
#include "screen/keycodes.h"
#include "screen/window.h"

namespace tolveca {
namespace {

// Indexed by the error code. Each text is filled with blanks to 24 characters, the width of the
// fields in the window, and critical_error_text relies on there being exactly 15.
constexpr const char* kErrorTexts[15] = {
    "Disk Is Write-Protected.", "Non Existent Drive.     ", "Drive Not Ready.        ",
    "Bad Function Request.   ", "Bad Data Checksum.      ", "Bad Call Parameters.    ",
    "Disk Track Not Found.   ", "Invalid Disk Format.    ", "Disk Sector Not Found.  ",
    "Printer Out Of Paper.   ", "Write Command Failed.   ", "Read Command Failed.    ",
    "Device Not Responding.  ", "Invalid Error,(VeryBad).", "Premature Disk Change.  ",
};

// Raised on entry to the handler and lowered on each path that returns; the path for a second
// error leaves it at 2, so that a further one during the ending arrives as the third.
int g_nesting = 0;
bool g_windows = false;

void help_window() {
  namespace rw = runtime_window;
  ScreenBuilder b;
  rw::begin(b, 22, 65, "Hardware Problem Help Window", 0, true);
  const char* lines[] = {
      "The system has met a problem with a disk drive or a device",
      "(a drive that is not ready, a write-protected diskette, a",
      "printer out of paper). Correct the problem if you can, then",
      "choose one of these:",
      "",
      "Abort   Ends the program at once. Files that are open may be",
      "        left incomplete.",
      "",
      "Ignore  Goes on as if the operation had been done. It is",
      "        reported to the program as failed.",
      "",
      "Retry   Tries the operation again. Choose it after you have",
      "        corrected the problem (closed the drive door, inserted",
      "        a diskette, put paper into the printer).",
      "",
      "Fail    Reports the operation to the program as failed; the",
      "        program shows its own error message.",
  };
  uint8_t row = 3;
  for (const char* l : lines) {
    // An empty string draws nothing but still uses up a row. The 17 lines fill rows 3 to 19, which
    // leaves row 21 free for the button.
    if (*l) rw::text(b, row, 4, l);
    ++row;
  }
  rw::button(b, 21, 26, "     &Ok     |");
  rw::Dialog d(b);
  rw::run_until_button();
}

}  // namespace

std::string critical_error_text(int code) {
  // Guards the array index: -1 and 15 both become 13, "Invalid Error,(VeryBad).".
  if (code < 0 || code > 14) code = 13;
  return kErrorTexts[code];
}

std::string critical_access_text(const platform::CriticalError& error) {
  std::string s = error.writing ? "Writing " : "Reading ";
  // A device name wins over the drive letter, which is used only when the name is empty.
  if (!error.device.empty()) return s + error.device;
  char drive = error.drive;
  // In ASCII a small letter lies 32 above its capital, so 'c' (99) becomes 'C' (67).
  if (drive >= 'a' && drive <= 'z') drive = char(drive - 32);
  s += "Drive ";
  s += drive;
  s += ':';
  return s;
}

char critical_error_window(const std::string& error_text, const std::string& access_text) {
  namespace rw = runtime_window;
  Str<24> error_value, access_value;
  error_value = error_text;
  access_value = access_text;
  ScreenBuilder b;
  rw::begin(b, 8, 64, "Hardware Problem Managment Window", 0, true);
  rw::text(b, 3, 4, "Type Of Error   :");
  rw::show(b, 3, 22, "s24", error_value);
  rw::text(b, 4, 4, "Type Of Access  :");
  rw::show(b, 4, 22, "s24", access_value);
  rw::button(b, 6, 5, " &Abort |");
  rw::button(b, 6, 17, " &Ignore |");
  rw::button(b, 6, 30, " &Retry |");
  rw::button(b, 6, 42, " &Fail |");
  rw::button(b, 6, 53, " &Help |");
  rw::Dialog d(b);
  for (;;) {
    int chosen = rw::run_until_button();
    // 3 to 7 are the buttons in the order they were added above, so adding a field or button
    // before them shifts these numbers and the one in SELECT.
    switch (chosen) {
      case 0: return 'A';  // the operator has gone: nobody can correct the problem
      case 3: return 'A';
      case 4: return 'I';
      case 5: return 'R';
      case 6: return 'F';
      case 7:
        help_window();
        // Goes back to the Help button; the loop then waits for a real answer.
        SELECT(7);
        break;
      default: break;
    }
  }
}

char critical_error_prompt(const std::string& error_text, const std::string& access_text) {
  platform::Console& c = platform::console();
  c.teletype("\r\n");
  c.teletype(error_text);
  c.teletype("\r\n");
  c.teletype(access_text);
  for (const char* piece : {"(Abort", " Ignore", " Retry", " Fail)? "}) c.teletype(piece);
  for (;;) {
    c.flush();
    platform::KeyEvent k;
    // The wait has no time limit. Any status other than a key, such as a closed console, counts as
    // Abort, since otherwise the loop could never end.
    if (c.read_key(k, -1) != platform::KeyStatus::kKey) return 'A';
    // The low byte of the key word holds the character. Keys without a printable one are passed
    // over below without an echo.
    char ch = char(k.word & 0xFF);
    if (ch >= 'a' && ch <= 'z') ch = char(ch - 32);
    if (ch < ' ' || ch > '~') continue;
    c.teletype(uint8_t(ch));
    if (ch == 'A' || ch == 'I' || ch == 'R' || ch == 'F') return ch;
    // Steps back onto a wrong letter, so that the next one typed replaces it on the screen.
    c.teletype('\b');
  }
}

platform::CriticalAction handle_critical_error(const platform::CriticalError& error) {
  ++g_nesting;
  // The third level: the program is already ending because of the second, so this one is turned
  // away without a dialog or another end_program.
  if (g_nesting >= 3) {
    --g_nesting;
    return platform::CriticalAction::kAbort;
  }
  // Does not return: without unwinding, end_program leaves through std::exit.
  if (g_nesting == 2) end_program(kCriticalAbortExitCode, false);
  std::string text = critical_error_text(error.code), access = critical_access_text(error);
  char answer;
  if (g_windows) {
    // The program's own window and accept state come back when the dialog closes: the window
    // stack restores the screen, and the keyboard state is kept aside.
    uint16_t keycode = KEYCODE();
    answer = critical_error_window(text, access);
    SETKEYCODE(keycode);
  } else {
    answer = critical_error_prompt(text, access);
  }
  // The dialog is closed by now, so the count drops before the answer is acted on.
  --g_nesting;
  switch (answer) {
    case 'R': return platform::CriticalAction::kRetry;
    case 'I': return platform::CriticalAction::kIgnore;
    case 'F': return platform::CriticalAction::kFail;
    default: end_program(kCriticalAbortExitCode, false);
  }
}

void install_critical_error_handling(bool windows) {
  g_windows = windows;
  platform::set_critical_error_handler(handle_critical_error);
}

// Only chooses between window and prompt for later errors; the installed handler stays as it is.
void set_critical_error_windows(bool available) { g_windows = available; }

int critical_error_nesting() { return g_nesting; }

}  // namespace tolveca
