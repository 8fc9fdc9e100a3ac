// Translation of BIOS key words into key codes: the table, the Shift and Ctrl rule, the families, and
// the words that the console gives for the keys of the key chart.
#include <gtest/gtest.h>

#include <set>

#include "platform/console.h"
#include "platform/term_input.h"
#include "screen/keycodes.h"

namespace tolveca {
namespace {

using platform::kShiftCtrl;
using platform::kShiftLeft;
using platform::kShiftRight;

TEST(KeyCodes, WordsAndShiftStates) {
  struct Case {
    uint16_t word;
    uint8_t shift;
    uint16_t code;
  };
  const Case cases[] = {
      {0x1E01, kShiftCtrl, 577},   // Ctrl+A
      {0x2C1A, kShiftCtrl, 602},   // Ctrl+Z
      {0x2600, 0x08, 1100},        // Alt+L
      {0x1E00, 0x08, 1089},        // Alt+A
      {0x7800, 0x08, 1073},        // Alt+1
      {0x8100, 0x08, 1072},        // Alt+0
      {0x8200, 0, 1069},           // Alt+-
      {0x8300, 0, 1085},           // Alt+=
      {0x3B00, 0, 2049},           // F1
      {0x8600, 0, 2060},           // F12
      {0x5400, kShiftLeft, 3585},  // Shift+F1
      {0x5E00, kShiftCtrl, 2561},  // Ctrl+F1
      {0x6800, 0x08, 3073},        // Alt+F1
      {0x8C00, 0x08, 3084},        // Alt+F12
      {0x0F00, kShiftLeft, 276},   // Shift+Tab
      {0x1C0A, kShiftCtrl, 280},   // Ctrl+Enter
      {0xE00A, kShiftCtrl, 280},   // Ctrl+keypad Enter
      {0x011B, 0, 256},            {0x011B, kShiftRight, 273},  {0x011B, kShiftCtrl, 279},
      {0x1C0D, 0, 257},            {0xE00D, 0, 257},            {0x1C0D, kShiftLeft, 274},
      {0xE00D, kShiftLeft, 274},   {0x0E08, 0, 258},            {0x0E08, kShiftLeft, 275},
      {0x0E7F, kShiftCtrl, 281},   {0x3920, 0, 32},             {0x3920, kShiftLeft, 289},
      {0x3920, kShiftCtrl, 290},   {0x4A2D, 0, 264},            {0x4A2D, kShiftLeft, 277},
      {0x4E2B, kShiftLeft, 278},   {0x4A2D, kShiftCtrl, 264},  // Ctrl has no keypad code: table
      {0x0E08, kShiftCtrl, 258},   // nor a Backspace code through the rule
      {0x372A, 0, 260},            {0x7200, kShiftCtrl, 282},
      // Editing keys: grey (E0) and keypad (00) words give the same code.
      {0x48E0, 0, 262},            {0x4800, 0, 262},            {0x50E0, 0, 269},
      {0x5000, 0, 269},            {0x47E0, 0, 261},            {0x4FE0, 0, 268},
      {0x49E0, 0, 263},            {0x51E0, 0, 270},            {0x4BE0, 0, 265},
      {0x4DE0, 0, 266},            {0x52E0, 0, 271},            {0x5200, 0, 271},
      {0x53E0, 0, 272},            {0x77E0, kShiftCtrl, 283},  {0x7700, kShiftCtrl, 283},
      {0x84E0, kShiftCtrl, 284},  {0x73E0, kShiftCtrl, 285},  {0x74E0, kShiftCtrl, 286},
      {0x75E0, kShiftCtrl, 287},  {0x76E0, kShiftCtrl, 288},  {0x7600, kShiftCtrl, 288},
      {0x1A1B, kShiftCtrl, 603},  {0x2B1C, kShiftCtrl, 604},  {0x1B1D, kShiftCtrl, 605},
      {0x0C1F, kShiftCtrl, 557},  {0x0300, kShiftCtrl, 562},  {0x071E, kShiftCtrl, 566},
      {0x0100, 0x08, 3109},        {0x0E00, 0x08, 3110},        {0x1C00, 0x08, 3111},
      // Printable keys as themselves; the upper half as typed.
      {0x1E61, 0, 'a'},            {0x1E41, kShiftLeft, 'A'},  {0x0231, 0, '1'},
      {0x4F31, 0, '1'},            {0x0082, 0, 130},            {0x00E1, 0, 225},
      // Not in the table: the character code, or 576 + a control character typed with a key.
      {0x3A05, 0, 581},            {0x9400, kShiftCtrl, 576},
  };
  for (const Case& c : cases)
    EXPECT_EQ(translate_key(c.word, c.shift), c.code) << std::hex << c.word << " shift " << int(c.shift);
}

TEST(KeyCodes, TableIsOrderedUniqueAndCoversEveryNamedCode) {
  std::span<const KeyPair> t = key_table();
  std::set<uint16_t> codes;
  for (size_t i = 0; i < t.size(); ++i) {
    if (i > 0) {
      EXPECT_LT(t[i - 1].word, t[i].word) << "words must be unique and sorted";
    }
    codes.insert(t[i].code);
  }
  for (uint16_t c = 32; c <= 126; ++c) EXPECT_TRUE(codes.count(c)) << "printable " << c;
  // Every code above 255 except those of the Shift and Ctrl rule.
  const std::set<uint16_t> by_rule = {273, 274, 275, 277, 278, 279, 289, 290};
  for (uint16_t c = 256; c <= 290; ++c)
    if (!by_rule.count(c)) {
      EXPECT_TRUE(codes.count(c)) << c;
    }
  for (uint16_t c = 577; c <= 605; ++c) EXPECT_TRUE(codes.count(c)) << c;
  for (uint16_t c = 1072; c <= 1081; ++c) EXPECT_TRUE(codes.count(c)) << c;
  for (uint16_t c = 1089; c <= 1114; ++c) EXPECT_TRUE(codes.count(c)) << c;
  for (int n = 1; n <= 12; ++n)
    for (uint16_t base : {2048, 2560, 3072, 3584}) EXPECT_TRUE(codes.count(uint16_t(base + n))) << base + n;
  for (const KeyPair& p : t) {
    bool named = p.code < 256 || (p.code >= 256 && p.code <= 290) || (p.code >= 557 && p.code <= 605) ||
                 (p.code >= 1069 && p.code <= 1114) || (p.code >= 2049 && p.code <= 3596) ||
                 (p.code >= 3100 && p.code <= 3137);
    EXPECT_TRUE(named) << std::hex << p.word << " gives " << std::dec << p.code;
    // Every word of the table is found by the translation (which looks among its scan code's).
    EXPECT_EQ(translate_key(p.word, 0), p.code) << std::hex << p.word;
  }
}

TEST(KeyCodes, FamiliesAndTheirInverse) {
  EXPECT_EQ(ctrl_letter('a'), 577);
  EXPECT_EQ(ctrl_letter('Z'), 602);
  EXPECT_EQ(ctrl_letter('1'), 0);
  EXPECT_EQ(alt_letter('l'), 1100);
  EXPECT_EQ(function_key(12), 2060);
  EXPECT_EQ(function_key(13), 0);
  for (char c = 'A'; c <= 'Z'; ++c) EXPECT_EQ(letter_of_alt(alt_letter(c)), c);
  EXPECT_EQ(letter_of_alt(1088), 0);
  EXPECT_EQ(letter_of_alt(1115), 0);
}

// The console's words for the keys of the key chart reach the codes the chart names.
TEST(KeyCodes, ConsoleWordsOfTheKeyChart) {
  using platform::TermKey;
  namespace p = platform;
  struct Case {
    TermKey key;
    uint8_t mods;
    uint16_t code;
  };
  const Case cases[] = {
      {TermKey::kEsc, 0, 256},                 {TermKey::kEnter, 0, 257},
      {TermKey::kKeypadEnter, 0, 257},         {TermKey::kEnter, p::kModCtrl, 280},
      {TermKey::kEsc, p::kModCtrl, 279},       {TermKey::kEsc, p::kModAlt, 279},
      {TermKey::kEsc, p::kModShift, 273},      {TermKey::kEnter, p::kModShift, 274},
      {TermKey::kTab, 0, 259},                 {TermKey::kTab, p::kModShift, 276},
      {TermKey::kBackspace, 0, 258},           {TermKey::kIns, 0, 271},
      {TermKey::kDel, 0, 272},                 {TermKey::kHome, 0, 261},
      {TermKey::kEnd, 0, 268},                 {TermKey::kUp, 0, 262},
      {TermKey::kDown, 0, 269},                {TermKey::kLeft, 0, 265},
      {TermKey::kRight, 0, 266},               {TermKey::kPgUp, 0, 263},
      {TermKey::kPgDn, 0, 270},                {TermKey::kPgUp, p::kModCtrl, 284},
      {TermKey::kPgDn, p::kModCtrl, 288},      {TermKey::kHome, p::kModCtrl, 283},
      {TermKey::kEnd, p::kModCtrl, 287},       {TermKey::kKeypadMinus, 0, 264},
      {TermKey::kKeypadPlus, 0, 267},          {TermKey::kF1, 0, 2049},
      {TermKey::kF12, 0, 2060},                {TermKey::kF1, p::kModShift, 3585},
      {TermKey::kF1, p::kModCtrl, 2561},       {TermKey::kF1, p::kModAlt, 3073},
  };
  for (const Case& c : cases) {
    auto k = p::bios_key(c.key, c.mods);
    ASSERT_TRUE(k.has_value()) << int(c.key);
    EXPECT_EQ(translate_key(k->word, k->shift), c.code) << int(c.key) << " mods " << int(c.mods);
  }
  auto alt_l = p::bios_char_key('l', p::kModAlt);
  ASSERT_TRUE(alt_l);
  EXPECT_EQ(translate_key(alt_l->word, alt_l->shift), 1100);
  auto ctrl_a = p::bios_char_key('a', p::kModCtrl);
  ASSERT_TRUE(ctrl_a);
  EXPECT_EQ(translate_key(ctrl_a->word, ctrl_a->shift), 577);
  auto ctrl_space = p::bios_char_key(' ', p::kModCtrl);
  if (ctrl_space) {
    EXPECT_EQ(translate_key(ctrl_space->word, ctrl_space->shift), 290);
  }
  for (int ch = 32; ch <= 126; ++ch) {
    p::KeyEvent k = p::key_for_char(uint8_t(ch));
    EXPECT_EQ(translate_key(k.word, k.shift), ch) << char(ch);
  }
  p::KeyEvent lf = p::key_for_char('\n');  // Ctrl+J stands for Ctrl+Enter
  EXPECT_EQ(translate_key(lf.word, lf.shift), 280);
}

}  // namespace
}  // namespace tolveca
