// Terminal input parser: byte sequences to BIOS key words with their shift state, and mouse reports.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/term_input.h"

namespace tolveca::platform {
namespace {

std::vector<InputEvent> parse(const std::string& bytes, int64_t settle_at = 1000) {
  InputParser p(10);
  p.feed(bytes, 0);
  p.expire(settle_at);
  std::vector<InputEvent> out;
  InputEvent ev;
  while (p.next(ev)) out.push_back(ev);
  return out;
}

std::vector<KeyEvent> keys_of(InputParser& p) {
  std::vector<KeyEvent> out;
  InputEvent ev;
  while (p.next(ev)) {
    EXPECT_EQ(ev.kind, InputEvent::kKey);
    out.push_back(ev.key);
  }
  return out;
}

struct KeyCase {
  const char* name;
  std::string bytes;
  uint16_t word;
  uint8_t shift;
};

constexpr uint8_t S = kShiftLeft, C = kShiftCtrl, A = kShiftAlt;

// Every key of the key chart, in the forms that xterm and tmux send, plus the other protocols.
const KeyCase kKeys[] = {
    {"Enter", "\r", 0x1C0D, 0},
    {"Ctrl+Enter as LF (Ctrl+J)", "\n", 0x1C0A, C},
    {"Ctrl+Enter modifyOtherKeys", "\x1b[27;5;13~", 0x1C0A, C},
    {"Ctrl+Enter CSI u", "\x1b[13;5u", 0x1C0A, C},
    {"Shift+Enter", "\x1b[27;2;13~", 0x1C0D, S},
    {"Alt+Enter", "\x1b\r", 0x1C00, A},
    {"Esc alone", "\x1b", 0x011B, 0},
    {"Esc CSI u", "\x1b[27u", 0x011B, 0},
    {"Ctrl+Esc as Alt+Esc (Esc Esc)", "\x1b\x1b", 0x011B, C},
    {"Ctrl+Esc modifyOtherKeys", "\x1b[27;5;27~", 0x011B, C},
    {"Ctrl+Esc CSI u", "\x1b[27;5u", 0x011B, C},
    {"Alt+Esc CSI u stands for Ctrl+Esc", "\x1b[27;3u", 0x011B, C},
    {"Shift+Esc", "\x1b[27;2u", 0x011B, S},
    {"Tab", "\t", 0x0F09, 0},
    {"Shift+Tab", "\x1b[Z", 0x0F00, S},
    {"Shift+Tab CSI u", "\x1b[9;2u", 0x0F00, S},
    {"Backspace DEL", "\x7f", 0x0E08, 0},
    {"Backspace BS", "\x08", 0x0E08, 0},
    {"Ctrl+Backspace", "\x1b[27;5;127~", 0x0E7F, C},
    {"Alt+Backspace", "\x1b\x7f", 0x0E00, A},
    {"Ins", "\x1b[2~", 0x52E0, 0},
    {"Del", "\x1b[3~", 0x53E0, 0},
    {"Home CSI H", "\x1b[H", 0x47E0, 0},
    {"Home CSI 1~", "\x1b[1~", 0x47E0, 0},
    {"Home SS3", "\x1bOH", 0x47E0, 0},
    {"End CSI F", "\x1b[F", 0x4FE0, 0},
    {"End CSI 4~", "\x1b[4~", 0x4FE0, 0},
    {"Up", "\x1b[A", 0x48E0, 0},
    {"Up SS3", "\x1bOA", 0x48E0, 0},
    {"Down", "\x1b[B", 0x50E0, 0},
    {"Right", "\x1b[C", 0x4DE0, 0},
    {"Left", "\x1b[D", 0x4BE0, 0},
    {"PgUp", "\x1b[5~", 0x49E0, 0},
    {"PgDn", "\x1b[6~", 0x51E0, 0},
    {"Ctrl+PgUp", "\x1b[5;5~", 0x84E0, C},
    {"Ctrl+PgDn", "\x1b[6;5~", 0x76E0, C},
    {"Ctrl+Home", "\x1b[1;5H", 0x77E0, C},
    {"Ctrl+End", "\x1b[1;5F", 0x75E0, C},
    {"Ctrl+Left", "\x1b[1;5D", 0x73E0, C},
    {"Ctrl+Right", "\x1b[1;5C", 0x74E0, C},
    {"Shift+Up", "\x1b[1;2A", 0x48E0, S},
    {"Alt+Up", "\x1b[1;3A", 0x9800, A},
    {"Alt+Up, Esc-prefixed", "\x1b\x1b[A", 0x9800, A},
    {"F1 SS3", "\x1bOP", 0x3B00, 0},
    {"F1 CSI 11~", "\x1b[11~", 0x3B00, 0},
    {"F1 Linux console", "\x1b[[A", 0x3B00, 0},
    {"F4", "\x1bOS", 0x3E00, 0},
    {"F5", "\x1b[15~", 0x3F00, 0},
    {"F10", "\x1b[21~", 0x4400, 0},
    {"F11", "\x1b[23~", 0x8500, 0},
    {"F12", "\x1b[24~", 0x8600, 0},
    {"Shift+F1", "\x1b[1;2P", 0x5400, S},
    {"Ctrl+F1", "\x1b[1;5P", 0x5E00, C},
    {"Alt+F1", "\x1b[1;3P", 0x6800, A},
    {"Alt+F1, Esc-prefixed", "\x1b\x1bOP", 0x6800, A},
    {"Ctrl+F12", "\x1b[24;5~", 0x8A00, C},
    {"keypad *", "\x1bOj", 0x372A, 0},
    {"keypad -", "\x1bOm", 0x4A2D, 0},
    {"keypad +", "\x1bOk", 0x4E2B, 0},
    {"keypad Enter", "\x1bOM", 0xE00D, 0},
    {"Shift+keypad - CSI u", "\x1b[57412;2u", 0x4A2D, S},
    {"keypad 7", "\x1bOw", 0x4737, 0},
    {"Ctrl+A", "\x01", 0x1E01, C},
    {"Ctrl+L", "\x0c", 0x260C, C},
    {"Ctrl+Z", "\x1a", 0x2C1A, C},
    {"Ctrl+C CSI u", "\x1b[99;5u", 0x2E03, C},
    {"Ctrl+A modifyOtherKeys", "\x1b[27;5;97~", 0x1E01, C},
    {"Ctrl+Space (NUL)", std::string(1, '\0'), 0x3920, C},
    {"Shift+Space", "\x1b[27;2;32~", 0x3920, S},
    {"Ctrl+]", "\x1d", 0x1B1D, C},
    {"Ctrl+\\", "\x1c", 0x2B1C, C},
    {"Ctrl+-", "\x1f", 0x0C1F, C},
    {"Ctrl+6", "\x1e", 0x071E, C},
    {"Ctrl+2", "\x1b[27;5;50~", 0x0300, C},
    {"Alt+L", "\x1bl", 0x2600, A},
    {"Alt+Shift+L", "\x1bL", 0x2600, A | S},
    {"Alt+L CSI u", "\x1b[108;3u", 0x2600, A},
    {"Alt+L modifyOtherKeys", "\x1b[27;3;108~", 0x2600, A},
    {"Alt+A", "\x1b" "a", 0x1E00, A},
    {"Alt+Z", "\x1bz", 0x2C00, A},
    {"Alt+1", "\x1b" "1", 0x7800, A},
    {"Alt+0", "\x1b" "0", 0x8100, A},
    {"Alt+-", "\x1b-", 0x8200, A},
    {"Alt+=", "\x1b=", 0x8300, A},
    {"Alt+[ (Esc [ timed out)", "\x1b[", 0x1A00, A},
    {"Alt+Tab", "\x1b\t", 0xA500, A},
    {"a", "a", 0x1E61, 0},
    {"A", "A", 0x1E41, S},
    {"1", "1", 0x0231, 0},
    {"!", "!", 0x0221, S},
    {"space", " ", 0x3920, 0},
    {"~", "~", 0x297E, S},
    {"/", "/", 0x352F, 0},
    {"Shift+a CSI u", "\x1b[97;2u", 0x1E41, S},
    {"Shift+A modifyOtherKeys", "\x1b[27;2;65~", 0x1E41, S},
    {"e acute UTF-8", "\xc3\xa9", 0x0082, 0},
    {"full block UTF-8", "\xe2\x96\x88", 0x00DB, 0},
    {"sharp s UTF-8", "\xc3\x9f", 0x00E1, 0},
    {"e acute CSI u", "\x1b[233u", 0x0082, 0},
};

// The forms that the other terminals send for keys of the chart, as seen in each of them.
const KeyCase kTerminalForms[] = {
    // xterm with modifyOtherKeys level 2 (and meta-sends-escape).
    {"xterm Ctrl+Esc", "\x1b[27;5;27~", 0x011B, C},
    {"xterm Shift+Esc", "\x1b[27;2;27~", 0x011B, S},
    {"xterm Alt+Esc stands for Ctrl+Esc", "\x1b[27;3;27~", 0x011B, C},
    {"xterm Ctrl+J is Ctrl+Enter", "\x1b[27;5;106~", 0x1C0A, C},
    {"xterm Alt+X", "\x1b[27;3;120~", 0x2D00, A},
    {"xterm Alt+1", "\x1b[27;3;49~", 0x7800, A},
    {"xterm Ctrl+Q", "\x1b[27;5;113~", 0x1011, C},
    {"xterm Alt+X, meta sends Esc", "\x1bx", 0x2D00, A},
    // kitty, CSI u with disambiguation.
    {"kitty Ctrl+J is Ctrl+Enter", "\x1b[106;5u", 0x1C0A, C},
    {"kitty Ctrl+Shift+J is Ctrl+Enter", "\x1b[106;6u", 0x1C0A, C | S},
    {"kitty Esc", "\x1b[27u", 0x011B, 0},
    {"kitty keypad Enter", "\x1b[57414u", 0xE00D, 0},
    {"kitty keypad -", "\x1b[57412u", 0x4A2D, 0},
    {"kitty keypad +", "\x1b[57413u", 0x4E2B, 0},
    {"kitty Shift+Enter", "\x1b[13;2u", 0x1C0D, S},
    {"kitty Ctrl+Space", "\x1b[32;5u", 0x3920, C},
    {"kitty Alt+Shift+L", "\x1b[108;4u", 0x2600, A | S},
    // rxvt-unicode: modifier suffixes ^ (Ctrl), $ (Shift), @ (Ctrl+Shift), its own arrows and F keys.
    {"rxvt Ctrl+PgUp", "\x1b[5^", 0x84E0, C},
    {"rxvt Ctrl+PgDn", "\x1b[6^", 0x76E0, C},
    {"rxvt Ctrl+Home", "\x1b[7^", 0x77E0, C},
    {"rxvt Ctrl+End", "\x1b[8^", 0x75E0, C},
    {"rxvt Home", "\x1b[7~", 0x47E0, 0},
    {"rxvt Shift+Home", "\x1b[7$", 0x47E0, S},
    {"rxvt Ctrl+Shift+PgUp", "\x1b[5@", 0x84E0, C | S},
    {"rxvt Ctrl+Ins", "\x1b[2^", 0x92E0, C},
    {"rxvt Ctrl+Del", "\x1b[3^", 0x93E0, C},
    {"rxvt Ctrl+F1", "\x1b[11^", 0x5E00, C},
    {"rxvt Ctrl+F12", "\x1b[24^", 0x8A00, C},
    {"rxvt Shift+F12", "\x1b[24$", 0x8800, S},
    {"rxvt Shift+F3", "\x1b[25~", 0x5600, S},
    {"rxvt Shift+F10", "\x1b[34~", 0x5D00, S},
    {"rxvt Ctrl+Shift+F5", "\x1b[28^", 0x6200, C | S},
    {"rxvt Alt+F1", "\x1b\x1b[11~", 0x6800, A},
    {"rxvt Shift+Up", "\x1b[a", 0x48E0, S},
    {"rxvt Shift+Left", "\x1b[d", 0x4BE0, S},
    {"rxvt Ctrl+Left", "\x1bOd", 0x73E0, C},
    {"rxvt Ctrl+Right", "\x1bOc", 0x74E0, C},
    {"rxvt Ctrl+Up", "\x1bOa", 0x8DE0, C},
    // VTE (lxterminal) sends what xterm sends without the extended modes; nothing of its own.
};

TEST(TermInput, EveryChartKeyGivesItsBiosWord) {
  std::vector<KeyCase> all(std::begin(kKeys), std::end(kKeys));
  all.insert(all.end(), std::begin(kTerminalForms), std::end(kTerminalForms));
  for (const KeyCase& k : all) {
    SCOPED_TRACE(k.name);
    std::vector<InputEvent> ev = parse(k.bytes);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].kind, InputEvent::kKey);
    EXPECT_EQ(ev[0].key.word, k.word) << std::hex << ev[0].key.word;
    EXPECT_EQ(ev[0].key.shift, k.shift);
  }
}

// The scan codes of the PC keyboard rows, as an independent statement of the layout.
TEST(TermInput, PrintableKeysCarryPcScanCodes) {
  struct Row {
    const char* keys;
    uint8_t first_scan;
  };
  for (Row r : {Row{"1234567890-=", 0x02}, Row{"qwertyuiop[]", 0x10}, Row{"asdfghjkl;'`", 0x1E},
                Row{"zxcvbnm,./", 0x2C}}) {
    for (int i = 0; r.keys[i]; ++i) {
      uint8_t ch = static_cast<uint8_t>(r.keys[i]);
      KeyEvent k = key_for_char(ch);
      EXPECT_EQ(k.word, (r.first_scan + i) << 8 | ch) << r.keys[i];
      std::vector<InputEvent> ev = parse(std::string(1, r.keys[i]));
      ASSERT_EQ(ev.size(), 1u);
      EXPECT_EQ(ev[0].key, k) << r.keys[i];
    }
  }
  EXPECT_EQ(key_for_char('\\').word, 0x2B5C);
  EXPECT_EQ(key_for_char(0x82).word, 0x0082);  // the upper half comes with scan code 0
}

TEST(TermInput, EscWaitsForTheDelayBeforeStandingAlone) {
  InputParser p(10);
  p.feed("\x1b", 0);
  EXPECT_FALSE(p.has_event());
  EXPECT_EQ(p.deadline(), 10);
  p.expire(9);
  EXPECT_FALSE(p.has_event());
  p.expire(10);
  EXPECT_EQ(keys_of(p), (std::vector<KeyEvent>{{0x011B, 0}}));
  EXPECT_EQ(p.deadline(), -1);

  // The rest of a sequence within the delay makes one key; after it, Esc and two typed keys.
  p.feed("\x1b", 100);
  p.feed("[A", 105);
  EXPECT_EQ(keys_of(p), (std::vector<KeyEvent>{{0x48E0, 0}}));
  p.feed("\x1b", 200);
  p.feed("[A", 215);
  EXPECT_EQ(keys_of(p), (std::vector<KeyEvent>{{0x011B, 0}, {0x1A5B, 0}, {0x1E41, S}}));

  // Two Esc presses far apart are two Esc keys, not the Ctrl+Esc alias.
  p.feed("\x1b", 300);
  p.feed("\x1b", 330);
  p.expire(400);
  EXPECT_EQ(keys_of(p), (std::vector<KeyEvent>{{0x011B, 0}, {0x011B, 0}}));
}

TEST(TermInput, SequencesSplitAcrossReads) {
  struct Split {
    std::vector<std::string> parts;
    std::vector<KeyEvent> want;
  };
  const Split cases[] = {
      {{"\x1b[1;", "5A"}, {{0x8DE0, C}}},
      {{"\x1b[", "6", ";5", "~"}, {{0x76E0, C}}},
      {{"\x1bO", "P"}, {{0x3B00, 0}}},
      {{"\xc3", "\xa9"}, {{0x0082, 0}}},
      {{"\xe2\x96", "\x88"}, {{0x00DB, 0}}},
      {{"ab\x1b[", "Ac"}, {{0x1E61, 0}, {0x3062, 0}, {0x48E0, 0}, {0x2E63, 0}}},
      {{"\x1b[27;5;1", "3~\r"}, {{0x1C0A, C}, {0x1C0D, 0}}},
  };
  for (const Split& s : cases) {
    InputParser p(10);
    int64_t t = 0;
    for (const std::string& part : s.parts) p.feed(part, t += 2);
    EXPECT_EQ(keys_of(p), s.want) << s.parts[0];
  }
}

TEST(TermInput, UnknownAndCutOffInputIsDroppedAndParsingGoesOn) {
  const char* junk[] = {
      "\x1b[99~",          // no such key
      "\x1b[?1;2c",        // a device attributes reply
      "\x1b[?1u",          // a keyboard flags reply
      "\x1b[I",            // focus in
      "\x1b[<64;1;1M",     // wheel
      "\x1b[<35;3;3M",     // motion without a button
      "\x1b[57441u",       // a lone modifier key
      "\x1b[1;2$x",        // intermediate byte
      "\xe2\x82\xac",      // euro sign: not in the PC character set
      "\xe2\x98\xba",      // a picture glyph is not typed text
      "\x80\xff\xfe",      // bytes that are no UTF-8
      "\x1b[200;5H",       // a cursor position, not a key
      "\x1b[3A",           // cursor movement, not a key
  };
  for (const char* j : junk) {
    std::vector<InputEvent> ev;
    for (const InputEvent& e : parse(std::string(j) + "x"))
      if (e.kind == InputEvent::kKey || e.kind == InputEvent::kMouse) ev.push_back(e);
    ASSERT_EQ(ev.size(), 1u) << j;
    EXPECT_EQ(ev[0].key.word, 0x2D78) << j;
  }
  // A typed character that the PC character set lacks is reported as dropped (the console beeps);
  // a sequence the parser does not know is not.
  for (const char* typed : {"\xe2\x82\xac", "\xc5\x81", "\xe2\x80\x93"}) {  // euro, L with stroke, en dash
    std::vector<InputEvent> ev = parse(typed);
    ASSERT_EQ(ev.size(), 1u) << typed;
    EXPECT_EQ(ev[0].kind, InputEvent::kDropped) << typed;
  }
  for (const InputEvent& e : parse("\x1b[99~")) EXPECT_NE(e.kind, InputEvent::kDropped);
  // A sequence cut off by the delay is forgotten.
  InputParser p(10);
  p.feed("\x1b[1;5", 0);
  p.expire(50);
  EXPECT_FALSE(p.has_event());
  p.feed("q", 60);
  EXPECT_EQ(keys_of(p), (std::vector<KeyEvent>{{0x1071, 0}}));
}

TEST(TermInput, RandomBytesNeverBreakTheParser) {
  std::mt19937 rng(12345);
  const std::string alphabet = "\x1b[O;<0123456789~uMmABCPZ\r\n\t\x7f\xc3\xa9\xe2\x96\x88" "az";
  InputParser p(10);
  int64_t t = 0;
  for (int round = 0; round < 2000; ++round) {
    std::string chunk;
    int n = int(rng() % 12);
    for (int i = 0; i < n; ++i) chunk.push_back(alphabet[rng() % alphabet.size()]);
    if (rng() % 4 == 0) chunk.push_back(char(rng() % 256));
    t += rng() % 15;
    p.feed(chunk, t);
    InputEvent ev;
    while (p.next(ev)) {
      if (ev.kind == InputEvent::kMouse) {
        EXPECT_GE(ev.mouse.row, -1);
        EXPECT_GE(ev.mouse.col, -1);
      }
    }
  }
  // Whatever came before, the parser settles and reads plain keys again (ending any paste first).
  p.feed("\x1b[201~", t + 100);
  p.expire(t + 200);
  InputEvent ev;
  while (p.next(ev)) {
  }
  p.feed("q", t + 300);
  EXPECT_EQ(keys_of(p), (std::vector<KeyEvent>{{0x1071, 0}}));
}

TEST(TermInput, MouseReports) {
  struct MouseCase {
    std::string bytes;
    MouseReport want;
  };
  const MouseCase cases[] = {
      {"\x1b[<0;5;3M", {true, MouseEvent::kLeft, 2, 4, 0}},
      {"\x1b[<0;5;3m", {false, MouseEvent::kLeft, 2, 4, 0}},
      {"\x1b[<2;80;25M", {true, MouseEvent::kRight, 24, 79, 0}},
      {"\x1b[<2;80;25m", {false, MouseEvent::kRight, 24, 79, 0}},
      {"\x1b[<1;1;1M", {true, MouseEvent::kMiddle, 0, 0, 0}},
      {"\x1b[<16;2;2M", {true, MouseEvent::kLeft, 1, 1, kModCtrl}},
      {"\x1b[<4;2;2M", {true, MouseEvent::kLeft, 1, 1, kModShift}},
      {"\x1b[<0;120;40M", {true, MouseEvent::kLeft, 39, 119, 0}},
      {std::string("\x1b[M") + char(32) + char(33 + 9) + char(33 + 4), {true, MouseEvent::kLeft, 4, 9, 0}},
  };
  for (const MouseCase& m : cases) {
    std::vector<InputEvent> ev = parse(m.bytes);
    ASSERT_EQ(ev.size(), 1u) << m.bytes;
    EXPECT_EQ(ev[0].kind, InputEvent::kMouse);
    EXPECT_EQ(ev[0].mouse, m.want) << m.bytes;
  }
  // The older reports do not say which button is released: it is the one last pressed.
  std::vector<InputEvent> ev =
      parse(std::string("\x1b[M") + char(32 + 2) + "!!" + "\x1b[M" + char(32 + 3) + "!!");
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[1].mouse, (MouseReport{false, MouseEvent::kRight, 0, 0, 0}));
  // A report split across reads, between keys.
  InputParser p(10);
  p.feed("a\x1b[<0;1", 0);
  p.feed("0;4Mb", 3);
  std::vector<InputEvent> got;
  InputEvent e;
  while (p.next(e)) got.push_back(e);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].kind, InputEvent::kMouse);
  EXPECT_EQ(got[1].mouse, (MouseReport{true, MouseEvent::kLeft, 3, 9, 0}));
  EXPECT_EQ(got[2].key.word, 0x3062);
}

TEST(TermInput, BracketedPasteIsTypedText) {
  InputParser p(10);
  p.feed("\x1b[200~ab\r\nc\n\t\xc3\xa9\x1b\x01\x1b[201~d", 0);
  EXPECT_EQ(keys_of(p), (std::vector<KeyEvent>{{0x1E61, 0},
                                               {0x3062, 0},
                                               {0x1C0D, 0},  // CR LF is one Enter
                                               {0x2E63, 0},
                                               {0x1C0D, 0},  // LF is Enter, never Ctrl+Enter
                                               {0x0F09, 0},
                                               {0x0082, 0},
                                               {0x2064, 0}}));
  EXPECT_FALSE(p.in_paste());

  // The end marker split across reads still ends the paste.
  p.feed("\x1b[200~xy\x1b[20", 10);
  p.feed("1~\x1b[A", 12);
  EXPECT_EQ(keys_of(p), (std::vector<KeyEvent>{{0x2D78, 0}, {0x1579, 0}, {0x48E0, 0}}));
}

TEST(TermInput, NamedKeysWithoutAPcWordGiveNothing) {
  EXPECT_FALSE(bios_key(TermKey::kCenter, kModAlt).has_value());
  EXPECT_FALSE(bios_char_key(';', kModCtrl).has_value());
  EXPECT_TRUE(parse("\x1b[27;5;59~").empty());  // Ctrl+; has no PC key word
  EXPECT_TRUE(parse("\x1b[1;3E").empty());      // nor Alt with the keypad centre
}

}  // namespace
}  // namespace tolveca::platform

namespace tolveca::platform {
namespace {

std::vector<TermReport> reports_of(const std::string& bytes) {
  std::vector<TermReport> out;
  for (const InputEvent& e : parse(bytes)) {
    if (e.kind == InputEvent::kReport) out.push_back(e.report);
  }
  return out;
}

// The answers to the console's questions, as xterm, kitty and VTE gave them; none of them is a key.
TEST(TermInput, AnswersToQueriesAreReportsNotKeys) {
  using R = TermReport;
  EXPECT_EQ(reports_of("\x1b[?1036;2$y\x1b[?1039;0$y\x1b[?66;4$y"),
            (std::vector<R>{{R::kMode, 1036, 2}, {R::kMode, 1039, 0}, {R::kMode, 66, 4}}));
  EXPECT_EQ(reports_of("\x1b[?0u"), (std::vector<R>{{R::kKeyboardFlags, 0, 0}}));
  EXPECT_EQ(reports_of("\x1b[?5u"), (std::vector<R>{{R::kKeyboardFlags, 0, 5}}));
  EXPECT_EQ(reports_of("\x1b[>4;0m"), (std::vector<R>{{R::kModifyOtherKeys, 4, 0}}));
  EXPECT_EQ(reports_of("\x1b[>4;2m"), (std::vector<R>{{R::kModifyOtherKeys, 4, 2}}));
  EXPECT_EQ(reports_of("\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c"), (std::vector<R>{{R::kAttributes, 0, 64}}));
  EXPECT_TRUE(reports_of("\x1b[>41;379;0c").empty());  // secondary attributes: not asked for

  // Keys typed while the answers come stay keys, in their order.
  std::vector<InputEvent> ev = parse("a\x1b[?1036;1$yb\x1b[?62;c");
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0].key.word, 0x1E61);
  EXPECT_EQ(ev[1].kind, InputEvent::kReport);
  EXPECT_EQ(ev[2].key.word, 0x3062);
  EXPECT_EQ(ev[3].report.kind, TermReport::kAttributes);
}

// rxvt's Shift suffix is the byte that elsewhere starts the $y of a mode report: it ends the key
// only after digits alone, so that neither is mistaken for the other, however the bytes are split.
TEST(TermInput, RxvtShiftSuffixAndModeReportsSplitAcrossReads) {
  InputParser p(10);
  p.feed("\x1b[7", 0);
  p.feed("$", 2);
  p.feed("\x1b[?1036", 4);
  p.feed(";2$", 6);
  p.feed("y\x1b[5$x", 8);
  std::vector<InputEvent> ev;
  InputEvent e;
  while (p.next(e)) ev.push_back(e);
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0].key, (KeyEvent{0x47E0, S}));
  EXPECT_EQ(ev[1].report, (TermReport{TermReport::kMode, 1036, 2}));
  EXPECT_EQ(ev[2].key, (KeyEvent{0x49E0, S}));
  EXPECT_EQ(ev[3].key.word, 0x2D78);
}

}  // namespace
}  // namespace tolveca::platform
