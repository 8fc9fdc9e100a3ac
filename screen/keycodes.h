// Key codes: every keyboard or mouse event as the application sees it, one 16-bit code.
//
// Printable characters are their character code (32 to 126, and the upper half of the PC character
// set as typed); every other key has a code of 256 and above. A BIOS key word (scan code × 256 +
// character code) with the shift state becomes a key code in three steps:
//   1. with Ctrl held, Esc and Space give 279 and 290; with Shift held, Esc, Backspace, Enter, Space,
//      keypad −, keypad + and keypad Enter give their Shift code (273 ... 278, 289); any other key,
//      or a modifier without a code for it, goes on to step 2;
//   2. the word is looked up in the translation table (both the 00 and the grey E0 variant of each
//      editing key are there, with the same code);
//   3. a word not in the table gives its character code, or 576 + that code when it is below 32
//      and the scan code is not zero (a control character typed with Ctrl).
#pragma once
#include <cstdint>
#include <span>

#include "platform/console.h"

namespace tolveca {

namespace key {
inline constexpr uint16_t kEsc = 256;
inline constexpr uint16_t kEnter = 257;
inline constexpr uint16_t kBackspace = 258;
inline constexpr uint16_t kTab = 259;
inline constexpr uint16_t kKeypadStar = 260;
inline constexpr uint16_t kHome = 261;
inline constexpr uint16_t kUp = 262;
inline constexpr uint16_t kPgUp = 263;
inline constexpr uint16_t kKeypadMinus = 264;
inline constexpr uint16_t kLeft = 265;
inline constexpr uint16_t kRight = 266;
inline constexpr uint16_t kKeypadPlus = 267;
inline constexpr uint16_t kEnd = 268;
inline constexpr uint16_t kDown = 269;
inline constexpr uint16_t kPgDn = 270;
inline constexpr uint16_t kIns = 271;
inline constexpr uint16_t kDel = 272;
inline constexpr uint16_t kShiftEsc = 273;
inline constexpr uint16_t kShiftEnter = 274;
inline constexpr uint16_t kShiftBackspace = 275;
inline constexpr uint16_t kShiftTab = 276;
inline constexpr uint16_t kShiftKeypadMinus = 277;
inline constexpr uint16_t kShiftKeypadPlus = 278;
inline constexpr uint16_t kCtrlEsc = 279;
inline constexpr uint16_t kCtrlEnter = 280;
inline constexpr uint16_t kCtrlBackspace = 281;
inline constexpr uint16_t kCtrlPrtSc = 282;
inline constexpr uint16_t kCtrlHome = 283;
inline constexpr uint16_t kCtrlPgUp = 284;
inline constexpr uint16_t kCtrlLeft = 285;
inline constexpr uint16_t kCtrlRight = 286;
inline constexpr uint16_t kCtrlEnd = 287;
inline constexpr uint16_t kCtrlPgDn = 288;
inline constexpr uint16_t kShiftSpace = 289;
inline constexpr uint16_t kCtrlSpace = 290;

inline constexpr uint16_t kCtrlLetterBase = 576;  // Ctrl+A = 577 ... Ctrl+Z = 602
inline constexpr uint16_t kCtrlLeftBracket = 603;
inline constexpr uint16_t kCtrlBackslash = 604;
inline constexpr uint16_t kCtrlRightBracket = 605;
inline constexpr uint16_t kCtrlMinus = 557;
inline constexpr uint16_t kCtrl2 = 562;
inline constexpr uint16_t kCtrl6 = 566;

inline constexpr uint16_t kAltLetterBase = 1088;  // Alt+A = 1089 ... Alt+Z = 1114
inline constexpr uint16_t kAltDigitBase = 1072;   // Alt+0 = 1072 ... Alt+9 = 1081
inline constexpr uint16_t kAltMinus = 1069;
inline constexpr uint16_t kAltEquals = 1085;
inline constexpr uint16_t kAltL = 1100;

inline constexpr uint16_t kFunctionBase = 2048;       // F1 = 2049 ... F12 = 2060
inline constexpr uint16_t kCtrlFunctionBase = 2560;   // Ctrl+Fn = 2560 + n
inline constexpr uint16_t kAltFunctionBase = 3072;    // Alt+Fn = 3072 + n
inline constexpr uint16_t kShiftFunctionBase = 3584;  // Shift+Fn = 3584 + n
inline constexpr uint16_t kF1 = 2049;

// Other Alt combinations lie in 3100 ... 3137.
inline constexpr uint16_t kAltOtherFirst = 3100;
inline constexpr uint16_t kAltOtherLast = 3137;
inline constexpr uint16_t kAltEsc = 3109;
inline constexpr uint16_t kAltBackspace = 3110;
inline constexpr uint16_t kAltEnter = 3111;

inline constexpr uint16_t kMouseLeft = 4000;
inline constexpr uint16_t kMouseRight = 4001;
inline constexpr uint16_t kMouseDouble = 4002;

// ASK's result when the console has gone away (no operator is left to answer).
inline constexpr uint16_t kNone = 0;
}  // namespace key

struct KeyPair {
  uint16_t word;  // BIOS key word
  uint16_t code;  // key code
};

// The translation table of step 2, in ascending order of words.
std::span<const KeyPair> key_table();

// A BIOS key word and the shift state held with it (bits 0-2: right Shift, left Shift, Ctrl) as a
// key code.
uint16_t translate_key(uint16_t word, uint8_t shift);

// Families: codes of a letter (either case) or number; 0 for anything else.
uint16_t ctrl_letter(char letter);
uint16_t alt_letter(char letter);
uint16_t function_key(int n);
// The upper-case letter of an Alt+letter code; 0 when the code is none.
char letter_of_alt(uint16_t code);

// Mouse button presses as key codes: a right press is 4001; a left press 4000, or 4002 when it is the
// second left press on the same cell within the double-click time (45 hundredths of a second, by the
// clock ticks of the events), after which a third starts a new pair. Releases and the middle button
// are no key (0). The accept loop reads clicks through one of these, and so does the console check.
class ClickCodes {
 public:
  uint16_t code(const platform::MouseEvent& m);
  void forget() { has_click_ = false; }

 private:
  bool has_click_ = false;  // the last left click, while it may still become a double click
  int row_ = 0, col_ = 0;
  uint32_t tick_ = 0;
};

}  // namespace tolveca
