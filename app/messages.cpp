// SHOW_MESSAGE, the three-line message window with one Ok button, and FILE_ERROR, the report of the
// last file error through STOP.
#include <string>

#include "app/dictionary/dictionary.h"
#include "app/procedures.h"
#include "engine/errors.h"
#include "runtime/halt.h"
#include "runtime/stop.h"
#include "screen/accept.h"
#include "screen/builder.h"
#include "screen/colour_table.h"
#include "screen/window.h"
#include "screen/window_handle.h"
#include "values/numbers.h"

namespace tolveca {
namespace {

// Must match the 45-character pictures of the message entries, or text centred to this width would
// sit off centre in them.
constexpr size_t kLineWidth = 45;
constexpr size_t kReportLimit = 180;

// The message window: 9 × 53, centred, shadowed, in black on light grey with a block frame.
WindowHandle build_message_window() {
  ScreenBuilder b;
  b.screen(9, 53).centre().shadow().field_mode().colour(112);
  b.at(1, 1).string(char(219) + std::string(51, char(223)) + char(219)).colour(116);
  b.at(9, 1).string(char(219) + std::string(51, char(220)) + char(219)).colour(116);
  b.at(2, 1).repeat(7, 1);
  b.at(2, 1).string(std::string(1, char(219))).colour(116);
  b.at(2, 53).string(std::string(1, char(219))).colour(116);
  b.end();
  b.at(3, 5).entry("S45", 0x0280).colour(112).colour(112).colour(112).use(MESSAGE_LINES.MESSAGE_LINE1);
  b.at(4, 5).entry("S45", 0x0280).colour(112).colour(112).colour(112).use(MESSAGE_LINES.MESSAGE_LINE2);
  b.at(5, 5).entry("s45", 0x0280).colour(112).colour(112).colour(112).use(MESSAGE_LINES.MESSAGE_LINE3);
  b.at(7, 24).button("  &Ok  |").raised().colour(23).colour(71).colour(24).colour(31).colour(79);
  return b.build();
}

}  // namespace

// An odd blank goes to the left: three letters in a width of 10 get (10 - 3 + 1) / 2 = 4 blanks
// before and 3 after. Empty or all-blank text gives a full line of blanks.
std::string centred(std::string_view text, size_t width) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::string(width, ' ');
  size_t last = text.find_last_not_of(' ');
  std::string_view core = text.substr(first, last - first + 1);
  // The cut must come before the subtraction below, which is unsigned and would wrap for a text
  // longer than the width.
  if (core.size() > width) core = core.substr(0, width);
  std::string out((width - core.size() + 1) / 2, ' ');
  out += core;
  out.resize(width, ' ');
  return out;
}

// The result is a view into the caller's text, so it is valid only as long as that text is.
std::string_view without_trailing_blanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Reads the pending error, so it must be called before any operation that replaces that error.
std::string error_code_and_text(std::string_view between) {
  return std::to_string(ERRORCODE()) + std::string(between) + std::string(ERROR());
}

void set_message_lines(std::string_view line1, std::string_view line2, std::string_view line3) {
  MESSAGE_LINES.MESSAGE_LINE1 = line1;
  MESSAGE_LINES.MESSAGE_LINE2 = line2;
  MESSAGE_LINES.MESSAGE_LINE3 = line3;
}

void SHOW_MESSAGE() {
  accept_install();
  WindowHandle window = build_message_window();
  // The window's colours are raw attributes, whatever style file is loaded; the handle puts the
  // table back before it closes the window, on every way out.
  window.keep_colour_table();
  reset_colour_table();
  MESSAGE_LINES.MESSAGE_LINE1 = centred(MESSAGE_LINES.MESSAGE_LINE1.view(), kLineWidth);
  MESSAGE_LINES.MESSAGE_LINE2 = centred(MESSAGE_LINES.MESSAGE_LINE2.view(), kLineWidth);
  MESSAGE_LINES.MESSAGE_LINE3 = centred(MESSAGE_LINES.MESSAGE_LINE3.view(), kLineWidth);
  window.open();
  DISPLAY();
  ACCEPT();
  MESSAGE_LINES.MESSAGE_LINE1 = "";
  MESSAGE_LINES.MESSAGE_LINE2 = "";
  MESSAGE_LINES.MESSAGE_LINE3 = "";
}

uint8_t FILE_ERROR(std::string_view cause) {
  if (ERRORCODE() == kNoError) return 0;
  std::string report(text::CAUSE_LABEL);
  report += cause;
  report += text::LINE_END;
  report.resize(without_trailing_blanks(report).size());
  report += text::ERROR_LABEL;
  report += error_code_and_text(text::CODE_DASH);
  report += text::LINE_END;
  if (report.size() > kReportLimit) report.resize(kReportLimit);
  STOP(report, error_exit_code(ERRORCODE()));  // Halt on a failure is not a success
  return 1;
}

}  // namespace tolveca
