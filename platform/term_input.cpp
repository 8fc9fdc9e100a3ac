#include "platform/term_input.h"

#include <vector>

#include "platform/cp437.h"

namespace tolveca::platform {
namespace {

// Scan codes of the US PC keyboard for printable ASCII (32..126), and whether Shift types the character.
struct PcChar {
  uint8_t scan;
  bool shifted;
};

constexpr uint8_t kLetterScan[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,  // a..m
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,  // n..z
};

// Each key of the main block that is not a letter: its scan code, unshifted and shifted characters.
struct PunctKey {
  uint8_t scan;
  char plain, shifted;
};
constexpr PunctKey kPunct[] = {
    {0x02, '1', '!'}, {0x03, '2', '@'}, {0x04, '3', '#'}, {0x05, '4', '$'}, {0x06, '5', '%'},
    {0x07, '6', '^'}, {0x08, '7', '&'}, {0x09, '8', '*'}, {0x0A, '9', '('}, {0x0B, '0', ')'},
    {0x0C, '-', '_'}, {0x0D, '=', '+'}, {0x1A, '[', '{'}, {0x1B, ']', '}'}, {0x27, ';', ':'},
    {0x28, '\'', '"'}, {0x29, '`', '~'}, {0x2B, '\\', '|'}, {0x33, ',', '<'}, {0x34, '.', '>'},
    {0x35, '/', '?'},
};

std::optional<PcChar> pc_char(char32_t c) {
  if (c == ' ') return PcChar{0x39, false};
  if (c >= 'a' && c <= 'z') return PcChar{kLetterScan[c - 'a'], false};
  if (c >= 'A' && c <= 'Z') return PcChar{kLetterScan[c - 'A'], true};
  for (const PunctKey& p : kPunct) {
    if (c == static_cast<char32_t>(p.plain)) return PcChar{p.scan, false};
    if (c == static_cast<char32_t>(p.shifted)) return PcChar{p.scan, true};
  }
  return std::nullopt;
}

// The character that Shift makes of an unshifted one (US layout).
char32_t shifted_of(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
  for (const PunctKey& p : kPunct)
    if (c == static_cast<char32_t>(p.plain)) return static_cast<char32_t>(p.shifted);
  return c;
}

uint8_t shift_bits(uint8_t mods) {
  uint8_t s = 0;
  if (mods & kModShift) s |= kShiftLeft;
  if (mods & kModCtrl) s |= kShiftCtrl;
  if (mods & kModAlt) s |= kShiftAlt;
  return s;
}

// Words of the named keys: plain, with Shift, with Ctrl, with Alt (0: the PC gives none).
struct NamedWords {
  uint16_t plain, shift, ctrl, alt;
};
constexpr NamedWords kNamed[] = {
    {0x011B, 0x011B, 0x011B, 0x0100},  // Esc
    {0x1C0D, 0x1C0D, 0x1C0A, 0x1C00},  // Enter
    {0x0E08, 0x0E08, 0x0E7F, 0x0E00},  // Backspace
    {0x0F09, 0x0F00, 0x9400, 0xA500},  // Tab
    {0x47E0, 0x47E0, 0x77E0, 0x9700},  // Home
    {0x48E0, 0x48E0, 0x8DE0, 0x9800},  // Up
    {0x49E0, 0x49E0, 0x84E0, 0x9900},  // PgUp
    {0x4BE0, 0x4BE0, 0x73E0, 0x9B00},  // Left
    {0x4C00, 0x4C00, 0x8F00, 0x0000},  // keypad 5 without Num Lock
    {0x4DE0, 0x4DE0, 0x74E0, 0x9D00},  // Right
    {0x4FE0, 0x4FE0, 0x75E0, 0x9F00},  // End
    {0x50E0, 0x50E0, 0x91E0, 0xA000},  // Down
    {0x51E0, 0x51E0, 0x76E0, 0xA100},  // PgDn
    {0x52E0, 0x52E0, 0x92E0, 0xA200},  // Ins
    {0x53E0, 0x53E0, 0x93E0, 0xA300},  // Del
    {0x3B00, 0x5400, 0x5E00, 0x6800},  // F1
    {0x3C00, 0x5500, 0x5F00, 0x6900},
    {0x3D00, 0x5600, 0x6000, 0x6A00},
    {0x3E00, 0x5700, 0x6100, 0x6B00},
    {0x3F00, 0x5800, 0x6200, 0x6C00},
    {0x4000, 0x5900, 0x6300, 0x6D00},
    {0x4100, 0x5A00, 0x6400, 0x6E00},
    {0x4200, 0x5B00, 0x6500, 0x6F00},
    {0x4300, 0x5C00, 0x6600, 0x7000},
    {0x4400, 0x5D00, 0x6700, 0x7100},  // F10
    {0x8500, 0x8700, 0x8900, 0x8B00},  // F11
    {0x8600, 0x8800, 0x8A00, 0x8C00},  // F12
    {0x372A, 0x372A, 0x9600, 0x3700},  // keypad *
    {0x4A2D, 0x4A2D, 0x8E00, 0x4A00},  // keypad -
    {0x4E2B, 0x4E2B, 0x9000, 0x4E00},  // keypad +
    {0xE02F, 0xE02F, 0x9500, 0xA400},  // keypad /
    {0xE00D, 0xE00D, 0xE00A, 0xA600},  // keypad Enter
};

// Keypad digits and point with Num Lock on: the character with the keypad key's scan code.
constexpr uint8_t kKeypadDigitScan[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};

KeyEvent keypad_char(char c) {
  uint8_t scan = 0;
  if (c >= '0' && c <= '9') scan = kKeypadDigitScan[c - '0'];
  else if (c == '.') scan = 0x53;
  else if (c == ',') scan = 0x33;
  else if (c == '=') scan = 0x0D;
  return KeyEvent{static_cast<uint16_t>(scan << 8 | static_cast<uint8_t>(c)), 0};
}

// Modifier parameter of xterm-style sequences (1 + bits) as our modifier bits. Meta counts as Alt;
// Super, Hyper, Caps Lock and Num Lock are not PC shift keys and are ignored.
uint8_t mods_from_param(int m) {
  if (m < 2) return 0;
  int bits = m - 1;
  uint8_t mods = 0;
  if (bits & 1) mods |= kModShift;
  if (bits & (2 | 8 | 32)) mods |= kModAlt;
  if (bits & 4) mods |= kModCtrl;
  return mods;
}

struct Params {
  char prefix = 0;
  bool intermediate = false;
  char inter = 0;  // the last intermediate byte
  std::vector<std::vector<int>> f;  // fields, each with its ':' sub-parameters; -1 when empty
  int get(size_t i, int dflt) const {
    if (i >= f.size() || f[i].empty() || f[i][0] < 0) return dflt;
    return f[i][0];
  }
  int sub(size_t i, size_t j, int dflt) const {
    if (i >= f.size() || j >= f[i].size() || f[i][j] < 0) return dflt;
    return f[i][j];
  }
};

Params parse_params(const std::string& s) {
  Params p;
  size_t i = 0;
  if (!s.empty() && (s[0] == '<' || s[0] == '=' || s[0] == '>' || s[0] == '?')) p.prefix = s[i++];
  p.f.emplace_back();
  p.f.back().push_back(-1);
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      int& v = p.f.back().back();
      if (v < 0) v = 0;
      if (v < 1000000) v = v * 10 + (c - '0');
    } else if (c == ';') {
      p.f.emplace_back();
      p.f.back().push_back(-1);
    } else if (c == ':') {
      p.f.back().push_back(-1);
    } else {
      p.intermediate = true;  // other parameter or intermediate bytes: a form we do not know
      p.inter = c;
    }
  }
  return p;
}

bool all_digits(const std::string& s, size_t from, size_t to) {
  for (size_t k = from; k < to; ++k)
    if (s[k] < '0' || s[k] > '9') return false;
  return true;
}

// The terminal's answers to the console's questions (none of them is a key).
std::optional<TermReport> report_of(const Params& prm, char final) {
  if (prm.prefix == '?' && final == 'y' && prm.inter == '$')
    return TermReport{TermReport::kMode, prm.get(0, 0), prm.get(1, 0)};
  if (prm.intermediate) return std::nullopt;
  if (prm.prefix == '?' && final == 'u') return TermReport{TermReport::kKeyboardFlags, 0, prm.get(0, 0)};
  if (prm.prefix == '>' && final == 'm' && prm.get(0, -1) == 4)
    return TermReport{TermReport::kModifyOtherKeys, 4, prm.get(1, 0)};
  if (prm.prefix == '?' && final == 'c') return TermReport{TermReport::kAttributes, 0, prm.get(0, 0)};
  return std::nullopt;
}

}  // namespace

KeyEvent key_for_char(uint8_t ch) {
  switch (ch) {
    case 0x0D: return KeyEvent{bios::kEnter, 0};
    case 0x0A: return KeyEvent{bios::kCtrlEnter, kShiftCtrl};
    case 0x09: return KeyEvent{bios::kTab, 0};
    case 0x08: return KeyEvent{bios::kBackspace, 0};
    case 0x1B: return KeyEvent{bios::kEsc, 0};
    default: break;
  }
  if (ch >= 0x20 && ch < 0x7F) return *bios_char_key(ch, 0);
  if (ch >= 0x01 && ch <= 0x1A) return *bios_char_key('a' + ch - 1, kModCtrl);
  if (ch == 0x1C) return *bios_char_key('\\', kModCtrl);
  if (ch == 0x1D) return *bios_char_key(']', kModCtrl);
  if (ch == 0x1E) return *bios_char_key('6', kModCtrl);
  if (ch == 0x1F) return *bios_char_key('-', kModCtrl);
  return KeyEvent{ch, 0};  // NUL, DEL and the upper half: scan code 0, as typed on the keypad with Alt
}

std::optional<KeyEvent> bios_key(TermKey key, uint8_t mods) {
  const NamedWords& w = kNamed[static_cast<size_t>(key)];
  uint8_t bits = shift_bits(mods);
  if (key == TermKey::kEsc && (mods & kModAlt)) {
    // Alt+Esc stands for Ctrl+Esc, which desktops and terminals keep for themselves.
    return KeyEvent{bios::kEsc, static_cast<uint8_t>((bits & ~kShiftAlt) | kShiftCtrl)};
  }
  uint16_t word = (mods & kModAlt) ? w.alt : (mods & kModCtrl) ? w.ctrl : (mods & kModShift) ? w.shift : w.plain;
  if (word == 0) return std::nullopt;
  return KeyEvent{word, bits};
}

std::optional<KeyEvent> bios_char_key(char32_t ch, uint8_t mods) {
  if (ch < 0x20 || ch > 0x7E) return std::nullopt;
  if ((mods & kModShift) && ch != ' ') ch = shifted_of(ch);
  std::optional<PcChar> pc = pc_char(ch);
  if (!pc) return std::nullopt;
  uint8_t bits = shift_bits(mods);
  if (pc->shifted) bits |= kShiftLeft;
  uint8_t scan = pc->scan;
  if (mods & kModAlt) {
    if (scan == 0x39) return KeyEvent{bios::kSpace, bits};
    // The digit row has Alt words of its own (Alt+1 = 7800 .. Alt+= = 8300).
    if (scan >= 0x02 && scan <= 0x0D) return KeyEvent{static_cast<uint16_t>((scan + 0x76) << 8), bits};
    return KeyEvent{static_cast<uint16_t>(scan << 8), bits};
  }
  if (mods & kModCtrl) {
    uint8_t c = 0;
    if (ch >= 'A' && ch <= 'Z') c = static_cast<uint8_t>(ch - 0x40);
    else if (ch >= 'a' && ch <= 'z') c = static_cast<uint8_t>(ch - 0x60);
    else if (scan == 0x1A) c = 0x1B;
    else if (scan == 0x1B) c = 0x1D;
    else if (scan == 0x2B) c = 0x1C;
    else if (scan == 0x0C) c = 0x1F;
    else if (scan == 0x07) c = 0x1E;
    else if (scan == 0x03) return KeyEvent{0x0300, bits};  // Ctrl+2 gives NUL with its scan code
    else if (scan == 0x39) return KeyEvent{bios::kSpace, bits};
    else return std::nullopt;
    return KeyEvent{static_cast<uint16_t>(scan << 8 | c), bits};
  }
  return KeyEvent{static_cast<uint16_t>(scan << 8 | static_cast<uint8_t>(ch)), bits};
}

void InputParser::add_key(std::optional<KeyEvent> k) {
  if (!k) return;
  InputEvent ev;
  ev.kind = InputEvent::kKey;
  ev.key = *k;
  events_.push_back(ev);
}

void InputParser::add_codepoint(char32_t cp, uint8_t mods) {
  if (cp < 0x80) {
    add_key(bios_char_key(cp, mods));
    return;
  }
  int ch = unicode_to_cp437(cp);
  // The PC has no Alt or Ctrl form of the upper half: the character comes as typed.
  if (ch >= 0x80) {
    add_key(KeyEvent{static_cast<uint16_t>(ch), 0});
  } else {
    InputEvent ev;
    ev.kind = InputEvent::kDropped;
    events_.push_back(ev);
  }
}

void InputParser::control_byte(uint8_t b, uint8_t mods) {
  switch (b) {
    case 0x00: add_key(KeyEvent{bios::kSpace, static_cast<uint8_t>(shift_bits(mods) | kShiftCtrl)}); return;
    case 0x08:
    case 0x7F: add_named(TermKey::kBackspace, mods); return;
    case 0x09: add_named(TermKey::kTab, mods); return;
    case 0x0A: add_named(TermKey::kEnter, mods | kModCtrl); return;  // LF stands for Ctrl+Enter
    case 0x0D: add_named(TermKey::kEnter, mods); return;
    case 0x1C: add_key(bios_char_key('\\', mods | kModCtrl)); return;
    case 0x1D: add_key(bios_char_key(']', mods | kModCtrl)); return;
    case 0x1E: add_key(bios_char_key('6', mods | kModCtrl)); return;
    case 0x1F: add_key(bios_char_key('-', mods | kModCtrl)); return;
    default: break;
  }
  if (b >= 0x01 && b <= 0x1A) add_key(bios_char_key('a' + b - 1, mods | kModCtrl));
}

// A key given by its code point, as modifyOtherKeys and the CSI u protocol report it.
static std::optional<KeyEvent> key_of_codepoint(int k, uint8_t mods) {
  // Ctrl+J is Ctrl+Enter however it comes (a legacy terminal sends it as LF).
  if ((k == 'j' || k == 'J') && (mods & kModCtrl)) return bios_key(TermKey::kEnter, mods);
  switch (k) {
    case 27: return bios_key(TermKey::kEsc, mods);
    case 13: return bios_key(TermKey::kEnter, mods);
    case 9: return bios_key(TermKey::kTab, mods);
    case 8:
    case 127: return bios_key(TermKey::kBackspace, mods);
    default: break;
  }
  if (k >= 0x20 && k < 0x7F) return bios_char_key(static_cast<char32_t>(k), mods);
  if (k >= 57399 && k <= 57408) return keypad_char(static_cast<char>('0' + k - 57399));
  switch (k) {
    case 57409: return keypad_char('.');
    case 57410: return bios_key(TermKey::kKeypadSlash, mods);
    case 57411: return bios_key(TermKey::kKeypadStar, mods);
    case 57412: return bios_key(TermKey::kKeypadMinus, mods);
    case 57413: return bios_key(TermKey::kKeypadPlus, mods);
    case 57414: return bios_key(TermKey::kKeypadEnter, mods);
    case 57415: return keypad_char('=');
    case 57417: return bios_key(TermKey::kLeft, mods);
    case 57418: return bios_key(TermKey::kRight, mods);
    case 57419: return bios_key(TermKey::kUp, mods);
    case 57420: return bios_key(TermKey::kDown, mods);
    case 57421: return bios_key(TermKey::kPgUp, mods);
    case 57422: return bios_key(TermKey::kPgDn, mods);
    case 57423: return bios_key(TermKey::kHome, mods);
    case 57424: return bios_key(TermKey::kEnd, mods);
    case 57425: return bios_key(TermKey::kIns, mods);
    case 57426: return bios_key(TermKey::kDel, mods);
    case 57427: return bios_key(TermKey::kCenter, mods);
    default: break;
  }
  if (k >= 0xA0 && k < 0xE000) {
    int ch = unicode_to_cp437(static_cast<char32_t>(k));
    if (ch >= 0x80) return KeyEvent{static_cast<uint16_t>(ch), 0};
  }
  return std::nullopt;  // function keys beyond F12, media and lone modifier keys
}

size_t InputParser::decode_esc(size_t at, bool force, uint8_t extra) {
  if (at + 1 >= buf_.size()) {
    if (!force) return 0;
    add_named(TermKey::kEsc, extra);
    return at + 1;
  }
  uint8_t c = static_cast<uint8_t>(buf_[at + 1]);
  if (c == '[') return decode_csi(at + 2, force, extra);
  if (c == 'O') return decode_ss3(at + 2, force, extra);
  if (c == 0x1B) {
    // Esc Esc: an Alt-prefixed sequence (Esc Esc [ A) or Alt+Esc.
    if (at + 2 >= buf_.size()) {
      if (!force) return 0;
      add_named(TermKey::kEsc, extra | kModAlt);
      return at + 2;
    }
    uint8_t d = static_cast<uint8_t>(buf_[at + 2]);
    if ((d == '[' || d == 'O') && !(extra & kModAlt)) return decode_esc(at + 1, force, extra | kModAlt);
    add_named(TermKey::kEsc, extra | kModAlt);
    return at + 2;
  }
  if (c < 0x20 || c == 0x7F) {
    control_byte(c, extra | kModAlt);
    return at + 2;
  }
  if (c < 0x80) {
    add_codepoint(c, extra | kModAlt);
    return at + 2;
  }
  return decode_utf8(at + 1, force, extra | kModAlt);
}

size_t InputParser::decode_csi(size_t p, bool force, uint8_t extra) {
  if (p >= buf_.size()) {
    if (!force) return 0;
    add_codepoint('[', extra | kModAlt);  // Esc [ alone is Alt+[
    return p;
  }
  size_t i = p;
  for (;; ++i) {
    if (i >= buf_.size()) return force ? i : 0;  // a cut-off sequence is dropped once it times out
    uint8_t b = static_cast<uint8_t>(buf_[i]);
    if (b >= 0x40 && b <= 0x7E) break;
    if (b == '$' && i > p && all_digits(buf_, p, i)) break;  // rxvt's Shift suffix, CSI n $
    if (b < 0x20 || b > 0x7E || i - p > 64) return i;  // malformed: drop what came so far
  }
  char final = buf_[i];
  if (final == 'M' && i == p) {
    // Three-byte mouse report: button, column and row, each plus 32.
    if (i + 3 >= buf_.size()) return force ? buf_.size() : 0;
    int cb = static_cast<uint8_t>(buf_[i + 1]) - 32;
    int cx = static_cast<uint8_t>(buf_[i + 2]) - 33;
    int cy = static_cast<uint8_t>(buf_[i + 3]) - 33;
    if (!(cb & (32 | 64))) {
      InputEvent ev;
      ev.kind = InputEvent::kMouse;
      int b = cb & 3;
      if (b == 3) {
        ev.mouse.press = false;
        ev.mouse.button = legacy_button_;  // releases do not say which button
      } else {
        ev.mouse.button = b == 0 ? MouseEvent::kLeft : b == 1 ? MouseEvent::kMiddle : MouseEvent::kRight;
        legacy_button_ = ev.mouse.button;
      }
      ev.mouse.row = cy;
      ev.mouse.col = cx;
      events_.push_back(ev);
    }
    return i + 4;
  }
  if (final == '[' && i == p) {
    // Esc [ [ A .. E: F1 to F5 of the Linux console.
    if (i + 1 >= buf_.size()) return force ? buf_.size() : 0;
    char c = buf_[i + 1];
    if (c >= 'A' && c <= 'E') add_named(static_cast<TermKey>(static_cast<int>(TermKey::kF1) + (c - 'A')), extra);
    return i + 2;
  }
  Params prm = parse_params(buf_.substr(p, i - p));
  size_t used = i + 1;
  if (std::optional<TermReport> r = report_of(prm, final)) {
    InputEvent ev;
    ev.kind = InputEvent::kReport;
    ev.report = *r;
    events_.push_back(ev);
    return used;
  }
  if (prm.intermediate) return used;
  if (prm.prefix == '<') {
    if (final != 'M' && final != 'm') return used;
    int b = prm.get(0, 0), x = prm.get(1, 1), y = prm.get(2, 1);
    if (b & (32 | 64)) return used;  // motion and wheel are not button events
    int btn = b & 3;
    if (btn == 3) return used;
    InputEvent ev;
    ev.kind = InputEvent::kMouse;
    ev.mouse.press = final == 'M';
    ev.mouse.button = btn == 0 ? MouseEvent::kLeft : btn == 1 ? MouseEvent::kMiddle : MouseEvent::kRight;
    ev.mouse.col = x - 1;
    ev.mouse.row = y - 1;
    ev.mouse.mods = static_cast<uint8_t>(((b & 4) ? kModShift : 0) | ((b & 8) ? kModAlt : 0) |
                                         ((b & 16) ? kModCtrl : 0));
    events_.push_back(ev);
    return used;
  }
  if (prm.prefix) return used;  // replies to queries we did not make
  uint8_t mods = mods_from_param(prm.get(1, 1)) | extra;
  switch (final) {
    case '^':  // rxvt: the same keys with Ctrl, Shift, or both
    case '$':
    case '@':
      mods |= final == '^' ? kModCtrl : final == '$' ? kModShift : kModCtrl | kModShift;
      [[fallthrough]];
    case '~': {
      int n = prm.get(0, -1);
      switch (n) {
        case 1: case 7: add_named(TermKey::kHome, mods); break;
        case 2: add_named(TermKey::kIns, mods); break;
        case 3: add_named(TermKey::kDel, mods); break;
        case 4: case 8: add_named(TermKey::kEnd, mods); break;
        case 5: add_named(TermKey::kPgUp, mods); break;
        case 6: add_named(TermKey::kPgDn, mods); break;
        case 11: case 12: case 13: case 14: case 15:
          add_named(static_cast<TermKey>(static_cast<int>(TermKey::kF1) + (n - 11)), mods);
          break;
        case 17: case 18: case 19: case 20: case 21:
          add_named(static_cast<TermKey>(static_cast<int>(TermKey::kF6) + (n - 17)), mods);
          break;
        case 23: add_named(TermKey::kF11, mods); break;
        case 24: add_named(TermKey::kF12, mods); break;
        // F13..F20 of the VT220 numbering; rxvt sends them for Shift+F3..F10 (its Shift+F1 and
        // Shift+F2 are 23 and 24, the same as F11 and F12).
        case 25: case 26: add_named(static_cast<TermKey>(static_cast<int>(TermKey::kF3) + (n - 25)), mods | kModShift); break;
        case 28: case 29: add_named(static_cast<TermKey>(static_cast<int>(TermKey::kF5) + (n - 28)), mods | kModShift); break;
        case 31: case 32: case 33: case 34:
          add_named(static_cast<TermKey>(static_cast<int>(TermKey::kF7) + (n - 31)), mods | kModShift);
          break;
        case 27: add_key(key_of_codepoint(prm.get(2, -1), mods)); break;  // modifyOtherKeys
        case 200: paste_ = true; paste_cr_ = false; break;
        default: break;
      }
      return used;
    }
    case 'u': {
      if (prm.sub(1, 1, 1) == 3) return used;  // a key release
      add_key(key_of_codepoint(prm.get(0, -1), mods));
      return used;
    }
    default: break;
  }
  // The letter forms carry 1 (or nothing) before the modifier; anything else is not a key.
  if (prm.get(0, 1) != 1) return used;
  switch (final) {
    case 'A': add_named(TermKey::kUp, mods); return used;
    case 'B': add_named(TermKey::kDown, mods); return used;
    case 'C': add_named(TermKey::kRight, mods); return used;
    case 'D': add_named(TermKey::kLeft, mods); return used;
    case 'E': add_named(TermKey::kCenter, mods); return used;
    case 'F': add_named(TermKey::kEnd, mods); return used;
    case 'H': add_named(TermKey::kHome, mods); return used;
    case 'P': add_named(TermKey::kF1, mods); return used;
    case 'Q': add_named(TermKey::kF2, mods); return used;
    case 'R': add_named(TermKey::kF3, mods); return used;
    case 'S': add_named(TermKey::kF4, mods); return used;
    case 'Z': add_named(TermKey::kTab, mods | kModShift); return used;
    // rxvt: Shift with the arrows.
    case 'a': add_named(TermKey::kUp, mods | kModShift); return used;
    case 'b': add_named(TermKey::kDown, mods | kModShift); return used;
    case 'c': add_named(TermKey::kRight, mods | kModShift); return used;
    case 'd': add_named(TermKey::kLeft, mods | kModShift); return used;
    default: return used;
  }
}

size_t InputParser::decode_ss3(size_t p, bool force, uint8_t extra) {
  if (p >= buf_.size()) {
    if (!force) return 0;
    add_codepoint('O', extra | kModAlt);  // Esc O alone is Alt+Shift+O
    return p;
  }
  size_t i = p;
  int number = -1;
  for (;; ++i) {
    if (i >= buf_.size()) return force ? i : 0;
    char b = buf_[i];
    if (b >= '0' && b <= '9') {
      number = (number < 0 ? 0 : number % 1000) * 10 + (b - '0');
    } else if (b == ';') {
      number = -1;
    } else {
      break;
    }
  }
  uint8_t c = static_cast<uint8_t>(buf_[i]);
  if (c < 0x40 || c > 0x7E) {
    if (i == p) {
      add_codepoint('O', extra | kModAlt);
      return p;
    }
    return i;
  }
  uint8_t mods = mods_from_param(number) | extra;
  switch (c) {
    case 'A': add_named(TermKey::kUp, mods); break;
    case 'B': add_named(TermKey::kDown, mods); break;
    case 'C': add_named(TermKey::kRight, mods); break;
    case 'D': add_named(TermKey::kLeft, mods); break;
    case 'E': add_named(TermKey::kCenter, mods); break;
    case 'F': add_named(TermKey::kEnd, mods); break;
    case 'H': add_named(TermKey::kHome, mods); break;
    case 'P': add_named(TermKey::kF1, mods); break;
    case 'Q': add_named(TermKey::kF2, mods); break;
    case 'R': add_named(TermKey::kF3, mods); break;
    case 'S': add_named(TermKey::kF4, mods); break;
    case 'M': add_named(TermKey::kKeypadEnter, mods); break;
    // rxvt: Ctrl with the arrows.
    case 'a': add_named(TermKey::kUp, mods | kModCtrl); break;
    case 'b': add_named(TermKey::kDown, mods | kModCtrl); break;
    case 'c': add_named(TermKey::kRight, mods | kModCtrl); break;
    case 'd': add_named(TermKey::kLeft, mods | kModCtrl); break;
    case 'j': add_named(TermKey::kKeypadStar, mods); break;
    case 'k': add_named(TermKey::kKeypadPlus, mods); break;
    case 'm': add_named(TermKey::kKeypadMinus, mods); break;
    case 'o': add_named(TermKey::kKeypadSlash, mods); break;
    case 'n': add_key(keypad_char('.')); break;
    case 'l': add_key(keypad_char(',')); break;
    case 'X': add_key(keypad_char('=')); break;
    default:
      if (c >= 'p' && c <= 'y') add_key(keypad_char(static_cast<char>('0' + (c - 'p'))));
      break;
  }
  return i + 1;
}

size_t InputParser::decode_utf8(size_t at, bool force, uint8_t extra) {
  uint8_t b = static_cast<uint8_t>(buf_[at]);
  size_t len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
  if (len == 0) return at + 1;  // not a lead byte
  char32_t cp = b & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < len; ++k) {
    if (at + k >= buf_.size()) return force ? buf_.size() : 0;
    uint8_t c = static_cast<uint8_t>(buf_[at + k]);
    if ((c & 0xC0) != 0x80) return at + 1;  // broken sequence: drop the lead byte only
    cp = (cp << 6) | (c & 0x3F);
  }
  add_codepoint(cp, extra & ~kModAlt);
  return at + len;
}

size_t InputParser::decode_paste(bool force) {
  static const std::string kEnd = "\x1b[201~";
  size_t end = buf_.find(kEnd);
  size_t limit = end == std::string::npos ? buf_.size() : end;
  if (end == std::string::npos && !force) {
    // Keep back a tail that may be the start of the end marker.
    for (size_t k = std::min(kEnd.size() - 1, buf_.size()); k > 0; --k) {
      if (buf_.compare(buf_.size() - k, k, kEnd, 0, k) == 0) {
        limit = buf_.size() - k;
        break;
      }
    }
  }
  size_t i = 0;
  while (i < limit) {
    uint8_t b = static_cast<uint8_t>(buf_[i]);
    if (b == '\r' || b == '\n') {
      // Pasted line ends are Enter, never Ctrl+Enter; CR LF is one line end.
      if (!(b == '\n' && paste_cr_)) add_named(TermKey::kEnter, 0);
      paste_cr_ = b == '\r';
      ++i;
      continue;
    }
    paste_cr_ = false;
    if (b == '\t') {
      add_named(TermKey::kTab, 0);
      ++i;
    } else if (b < 0x20 || b == 0x7F) {
      ++i;  // other control characters in pasted text are dropped
    } else if (b < 0x80) {
      add_codepoint(b, 0);
      ++i;
    } else {
      size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
      if (i + n > limit && end == std::string::npos && !force) break;  // wait for the rest
      size_t next = decode_utf8(i, true, 0);
      i = next > limit ? limit : next;
    }
  }
  if (end != std::string::npos && i >= end) {
    paste_ = false;
    return end + kEnd.size();
  }
  return i;
}

size_t InputParser::decode(bool force) {
  if (paste_) return decode_paste(force);
  uint8_t b = static_cast<uint8_t>(buf_[0]);
  if (b == 0x1B) return decode_esc(0, force, 0);
  if (b < 0x20 || b == 0x7F) {
    control_byte(b, 0);
    return 1;
  }
  if (b < 0x80) {
    add_codepoint(b, 0);
    return 1;
  }
  return decode_utf8(0, force, 0);
}

void InputParser::run(bool force) {
  while (!buf_.empty()) {
    size_t n = decode(force);
    if (n == 0) break;
    buf_.erase(0, n);
  }
}

void InputParser::feed(const char* data, size_t n, int64_t now_ms) {
  expire(now_ms);
  size_t held = buf_.size();
  buf_.append(data, n);
  run(false);
  size_t consumed = held + n - buf_.size();
  if (buf_.empty()) {
    held_since_ = -1;
  } else if (held_since_ < 0 || consumed >= held) {
    held_since_ = now_ms;  // what is held now came with these bytes
  }
}

void InputParser::expire(int64_t now_ms) {
  if (held_since_ < 0 || now_ms - held_since_ < esc_delay_ms_) return;
  run(true);
  held_since_ = -1;
}

int64_t InputParser::deadline() const { return held_since_ < 0 ? -1 : held_since_ + esc_delay_ms_; }

bool InputParser::next(InputEvent& ev) {
  if (events_.empty()) return false;
  ev = events_.front();
  events_.pop_front();
  return true;
}

void InputParser::clear() {
  buf_.clear();
  events_.clear();
  held_since_ = -1;
  paste_ = false;
}

}  // namespace tolveca::platform
