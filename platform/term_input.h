// Terminal input: bytes from the terminal in, BIOS key words and mouse button events out.
//
// The parser knows the forms that terminals send: control characters, Esc-prefixed keys (Alt), CSI and
// SS3 sequences with xterm modifiers (CSI 1;m X, CSI n;m ~), modifyOtherKeys (CSI 27;m;k ~), the
// disambiguated keys of the CSI k;m u protocol, SGR mouse reports (CSI < b;x;y M/m), the older
// three-byte mouse reports, bracketed paste, and rxvt's forms (modifier suffixes ^ $ @ on the CSI n ~
// keys, CSI a..d and SS3 a..d for Shift and Ctrl with the arrows, CSI 25~..34~ for Shift+F3..F10).
// Printable keys get the scan codes of a PC keyboard
// (US layout), so that every key word is the one the BIOS gives; UTF-8 text is turned into CP437 and a
// character that CP437 lacks is dropped, reported as a kDropped event (the console beeps for it), as
// is any sequence the parser does not know (without a report).
//
// A lone Esc cannot be told from the start of a sequence by its bytes: the parser holds it until more
// bytes come or the Esc delay has passed (the caller supplies the clock, so tests choose the times).
//
// Where a terminal cannot send a combination, an alias stands in for it:
//   LF (Ctrl+J)            → Ctrl+Enter   1C0A with Ctrl
//   Alt+Esc (Esc Esc)      → Ctrl+Esc     011B with Ctrl
//   NUL (Ctrl+Space/Ctrl+@) → Ctrl+Space  3920 with Ctrl
// Ctrl+J is Ctrl+Enter in every form, LF or an extended report (CSI 106;5u, CSI 27;5;106~), so that it
// means the same in every terminal.
//
// The terminal's answers to the console's questions at start (modes, keyboard flags, device
// attributes) come out as reports, never as keys.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "platform/console.h"

namespace tolveca::platform {

// The key that types a CP437 character on a PC keyboard: printable ASCII with its scan code (and left
// Shift where the US layout needs it), CR as Enter, TAB, BS, ESC, other control characters as the
// Ctrl+key that gives them, and the upper half with scan code 0 (as typed with Alt and the keypad).
KeyEvent key_for_char(uint8_t ch);

// Keys without a character of their own, as the parser names them.
enum class TermKey : uint8_t {
  kEsc, kEnter, kBackspace, kTab, kHome, kUp, kPgUp, kLeft, kCenter, kRight, kEnd, kDown, kPgDn,
  kIns, kDel, kF1, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10, kF11, kF12,
  kKeypadStar, kKeypadMinus, kKeypadPlus, kKeypadSlash, kKeypadEnter,
};

// Modifier bits of a terminal key.
constexpr uint8_t kModShift = 1;
constexpr uint8_t kModAlt = 2;
constexpr uint8_t kModCtrl = 4;

// The BIOS key word of a named key with modifiers (Alt before Ctrl before Shift, as the BIOS ranks
// them), or nothing when the PC keyboard gives no word for that combination.
std::optional<KeyEvent> bios_key(TermKey key, uint8_t mods);
// The same for a printable character (32..126) typed with modifiers; Shift applies the US layout.
std::optional<KeyEvent> bios_char_key(char32_t ch, uint8_t mods);

// A mouse button report, in terminal cells counted from 0.
struct MouseReport {
  bool press = true;
  uint8_t button = MouseEvent::kLeft;
  int row = 0, col = 0;
  uint8_t mods = 0;
  bool operator==(const MouseReport&) const = default;
};

// A terminal's answer to a query.
struct TermReport {
  enum Kind : uint8_t {
    kMode,             // DECRPM, CSI ? mode ; state $ y: state 0 unknown, 1 set, 2 reset, 3/4 fixed so
    kKeyboardFlags,    // CSI ? flags u: the terminal speaks the CSI u keyboard protocol
    kModifyOtherKeys,  // CSI > 4 ; level m: xterm's modifyOtherKeys level
    kAttributes,       // CSI ? ... c: primary device attributes, the answer to the last question
  };
  Kind kind = kMode;
  int code = 0;   // the mode number (kMode)
  int value = 0;  // state, flags or level
  bool operator==(const TermReport&) const = default;
};

struct InputEvent {
  // kDropped: a character that the PC character set lacks was typed (and dropped).
  enum Kind : uint8_t { kKey, kMouse, kReport, kDropped };
  Kind kind = kKey;
  KeyEvent key;
  MouseReport mouse;
  TermReport report;
};

class InputParser {
 public:
  explicit InputParser(int esc_delay_ms = 10) : esc_delay_ms_(esc_delay_ms) {}

  // Bytes read from the terminal at time now_ms (any monotonic millisecond clock).
  void feed(const char* data, size_t n, int64_t now_ms);
  void feed(const std::string& s, int64_t now_ms) { feed(s.data(), s.size(), now_ms); }
  // Resolves held bytes (a lone Esc, a cut-off sequence) once the Esc delay has passed since they came.
  void expire(int64_t now_ms);
  // The time at which held bytes must be resolved; -1 when nothing is held.
  int64_t deadline() const;
  // Takes the next decoded event; false when there is none.
  bool next(InputEvent& ev);
  bool has_event() const { return !events_.empty(); }
  // Forgets held bytes and decoded events (input drained).
  void clear();
  bool in_paste() const { return paste_; }

 private:
  // Decodes the front of buf_: bytes consumed, 0 when the bytes so far are an unfinished sequence.
  // `force` resolves an unfinished sequence as it stands.
  size_t decode(bool force);
  size_t decode_esc(size_t at, bool force, uint8_t extra_mods);
  size_t decode_csi(size_t at, bool force, uint8_t extra_mods);
  size_t decode_ss3(size_t at, bool force, uint8_t extra_mods);
  size_t decode_utf8(size_t at, bool force, uint8_t extra_mods);
  size_t decode_paste(bool force);
  void control_byte(uint8_t b, uint8_t mods);
  void add_key(std::optional<KeyEvent> k);
  void add_named(TermKey key, uint8_t mods) { add_key(bios_key(key, mods)); }
  void add_codepoint(char32_t cp, uint8_t mods);
  void run(bool force);

  int esc_delay_ms_;
  std::string buf_;
  int64_t held_since_ = -1;
  bool paste_ = false;
  bool paste_cr_ = false;  // last pasted character was CR (a following LF is the same line end)
  uint8_t legacy_button_ = MouseEvent::kLeft;  // last button pressed, for the older releases
  std::deque<InputEvent> events_;
};

}  // namespace tolveca::platform
