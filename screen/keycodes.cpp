// The translation table of BIOS key words into key codes, built once from the families.
#include "screen/keycodes.h"

#include <algorithm>
#include <array>
#include <vector>

#include "screen/accept.h"

namespace tolveca {

namespace {

// US layout: characters with their scan codes, unshifted and shifted.
struct ScanRow {
  uint8_t first_scan;
  const char* plain;
  const char* shifted;
};
constexpr ScanRow kRows[] = {
    {0x02, "1234567890-=", "!@#$%^&*()_+"},
    {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
    {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
};

// Scan code of a letter key.
uint8_t letter_scan(char upper) {
  for (const ScanRow& r : kRows)
    for (int i = 0; r.shifted[i] != 0; ++i)
      if (r.shifted[i] == upper) return static_cast<uint8_t>(r.first_scan + i);
  return 0;
}

uint16_t w(uint8_t scan, uint8_t ch) { return static_cast<uint16_t>(scan << 8 | ch); }

std::vector<KeyPair> build_table() {
  std::vector<KeyPair> t;
  auto add = [&](uint16_t word, uint16_t code) { t.push_back({word, code}); };
  // Printable characters, and the keypad's digits and point with Num Lock, and keypad /.
  for (const ScanRow& r : kRows)
    for (int i = 0; r.plain[i] != 0; ++i) {
      add(w(uint8_t(r.first_scan + i), uint8_t(r.plain[i])), uint8_t(r.plain[i]));
      add(w(uint8_t(r.first_scan + i), uint8_t(r.shifted[i])), uint8_t(r.shifted[i]));
    }
  add(0x3920, ' ');
  const uint8_t keypad_digit_scan[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
  for (int d = 0; d < 10; ++d) add(w(keypad_digit_scan[d], uint8_t('0' + d)), uint16_t('0' + d));
  add(0x532E, '.');
  add(0xE02F, '/');

  // Named keys; the editing keys in both variants.
  add(0x011B, key::kEsc);
  add(0x1C0D, key::kEnter);
  add(0xE00D, key::kEnter);
  add(0x0E08, key::kBackspace);
  add(0x0F09, key::kTab);
  add(0x372A, key::kKeypadStar);
  add(0x4A2D, key::kKeypadMinus);
  add(0x4E2B, key::kKeypadPlus);
  struct Editing {
    uint8_t scan;
    uint16_t code;
  };
  const Editing editing[] = {
      {0x47, key::kHome},     {0x48, key::kUp},        {0x49, key::kPgUp},      {0x4B, key::kLeft},
      {0x4D, key::kRight},    {0x4F, key::kEnd},       {0x50, key::kDown},      {0x51, key::kPgDn},
      {0x52, key::kIns},      {0x53, key::kDel},       {0x77, key::kCtrlHome},  {0x84, key::kCtrlPgUp},
      {0x73, key::kCtrlLeft}, {0x74, key::kCtrlRight}, {0x75, key::kCtrlEnd},   {0x76, key::kCtrlPgDn},
  };
  for (const Editing& e : editing) {
    add(w(e.scan, 0x00), e.code);
    add(w(e.scan, 0xE0), e.code);
  }
  add(0x0F00, key::kShiftTab);
  add(0x1C0A, key::kCtrlEnter);
  add(0xE00A, key::kCtrlEnter);
  add(0x0E7F, key::kCtrlBackspace);
  add(0x7200, key::kCtrlPrtSc);

  // Ctrl with letters and the few other keys that give a control character.
  for (char c = 'A'; c <= 'Z'; ++c) add(w(letter_scan(c), uint8_t(c - 'A' + 1)), ctrl_letter(c));
  add(0x1A1B, key::kCtrlLeftBracket);
  add(0x2B1C, key::kCtrlBackslash);
  add(0x1B1D, key::kCtrlRightBracket);
  add(0x0C1F, key::kCtrlMinus);
  add(0x0300, key::kCtrl2);
  add(0x071E, key::kCtrl6);

  // Alt with letters, digits, - and =.
  for (char c = 'A'; c <= 'Z'; ++c) add(w(letter_scan(c), 0), alt_letter(c));
  for (int d = 1; d <= 9; ++d) add(w(uint8_t(0x78 + d - 1), 0), uint16_t(key::kAltDigitBase + d));
  add(0x8100, key::kAltDigitBase);
  add(0x8200, key::kAltMinus);
  add(0x8300, key::kAltEquals);

  // Function keys: plain, Shift, Ctrl, Alt.
  for (int n = 1; n <= 12; ++n) {
    uint8_t plain = n <= 10 ? uint8_t(0x3B + n - 1) : uint8_t(0x85 + n - 11);
    uint8_t shift = n <= 10 ? uint8_t(0x54 + n - 1) : uint8_t(0x87 + n - 11);
    uint8_t ctrl = n <= 10 ? uint8_t(0x5E + n - 1) : uint8_t(0x89 + n - 11);
    uint8_t alt = n <= 10 ? uint8_t(0x68 + n - 1) : uint8_t(0x8B + n - 11);
    add(w(plain, 0), function_key(n));
    add(w(shift, 0), uint16_t(key::kShiftFunctionBase + n));
    add(w(ctrl, 0), uint16_t(key::kCtrlFunctionBase + n));
    add(w(alt, 0), uint16_t(key::kAltFunctionBase + n));
  }

  // Alt with the other keys: 3100 ... 3137, Esc, Backspace and Enter at their fixed codes.
  const uint16_t alt_other[] = {
      0x1A00, 0x1B00, 0x2700, 0x2800, 0x2900, 0x2B00, 0x3300, 0x3400, 0x3500,  // [ ] ; ' ` \ , . /
      0x0100, 0x0E00, 0x1C00,                                                  // Esc, Backspace, Enter
      0xA500, 0x3700, 0x4A00, 0x4E00, 0xA400, 0xA600,  // Tab, keypad * - + / Enter
      0x9700, 0x9800, 0x9900, 0x9B00, 0x9D00, 0x9F00, 0xA000, 0xA100, 0xA200, 0xA300,  // editing keys
  };
  uint16_t code = key::kAltOtherFirst;
  for (uint16_t word : alt_other) add(word, code++);

  std::sort(t.begin(), t.end(), [](const KeyPair& a, const KeyPair& b) { return a.word < b.word; });
  return t;
}

// The table in word order, with where each scan code's words start in it: a word is looked for
// among the few of its scan code (a letter key has four: plain, shifted, Ctrl and Alt).
struct KeyTable {
  std::vector<KeyPair> pairs = build_table();
  std::array<uint16_t, 257> first{};
  KeyTable() {
    size_t i = 0;
    for (unsigned scan = 0; scan <= 256; ++scan) {
      while (i < pairs.size() && (pairs[i].word >> 8) < scan) ++i;
      first[scan] = uint16_t(i);
    }
  }
};

const KeyTable& key_table_with_index() {
  static const KeyTable t;
  return t;
}

const std::vector<KeyPair>& table() { return key_table_with_index().pairs; }

}  // namespace

std::span<const KeyPair> key_table() { return table(); }

uint16_t ctrl_letter(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = char(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return 0;
  return uint16_t(key::kCtrlLetterBase + (letter - 'A' + 1));
}

uint16_t alt_letter(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = char(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return 0;
  return uint16_t(key::kAltLetterBase + (letter - 'A' + 1));
}

uint16_t function_key(int n) { return n >= 1 && n <= 12 ? uint16_t(key::kFunctionBase + n) : 0; }

char letter_of_alt(uint16_t code) {
  if (code <= key::kAltLetterBase || code > key::kAltLetterBase + 26) return 0;
  return char('A' + (code - key::kAltLetterBase - 1));
}

uint16_t ClickCodes::code(const platform::MouseEvent& m) {
  if (!m.press || m.button == platform::MouseEvent::kMiddle) return 0;
  if (m.button == platform::MouseEvent::kRight) {
    has_click_ = false;
    return key::kMouseRight;
  }
  // Ticks at 18.2 a second: a second click within 45 hundredths is at most 8 ticks later.
  uint32_t d = m.tick - tick_;
  if (has_click_ && row_ == m.row && col_ == m.col && uint64_t(d) * 1000 <= uint64_t(kDoubleClickHundredths) * 182) {
    has_click_ = false;  // a third click starts a new pair
    return key::kMouseDouble;
  }
  has_click_ = true;
  row_ = m.row;
  col_ = m.col;
  tick_ = m.tick;
  return key::kMouseLeft;
}

uint16_t translate_key(uint16_t word, uint8_t shift) {
  constexpr uint8_t kShift = 0x03, kCtrl = 0x04;
  if (shift & kCtrl) {
    if (word == 0x011B) return key::kCtrlEsc;
    if (word == 0x3920) return key::kCtrlSpace;
  }
  if (shift & kShift) {
    switch (word) {
      case 0x011B: return key::kShiftEsc;
      case 0x0E08: return key::kShiftBackspace;
      case 0x1C0D:
      case 0xE00D: return key::kShiftEnter;
      case 0x3920: return key::kShiftSpace;
      case 0x4A2D: return key::kShiftKeypadMinus;
      case 0x4E2B: return key::kShiftKeypadPlus;
      default: break;
    }
  }
  const KeyTable& t = key_table_with_index();
  uint8_t ch = uint8_t(word & 0xFF), scan = uint8_t(word >> 8);
  for (size_t i = t.first[scan], end = t.first[scan + 1u]; i < end; ++i)
    if (t.pairs[i].word == word) return t.pairs[i].code;
  if (ch < 32 && scan != 0) return uint16_t(key::kCtrlLetterBase + ch);
  return ch;
}

}  // namespace tolveca
