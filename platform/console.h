// Keyboard, text screen, mouse, speaker and clock of the PC, as one console service.
//
// The screen engine, the accept loop and the runtime dialogs reach the operator only through this
// interface. Two implementations exist: the terminal console (terminal_console.h), which drives the
// operator's terminal, and the headless console (headless_console.h), which keeps the screen in memory
// and takes scripted input, for tests.
//
// Screen: an 80-column text screen of 25 rows, written cell by cell; each cell is a CP437 character and
// a PC attribute byte (bits 0-3 foreground, 4-6 background, bit 7 blink or, once bright backgrounds are
// switched on, background intensity). Rows and columns count from 0.
//
// Keyboard: a key is a BIOS key word, scan code × 256 + character code (enhanced keyboard: the grey
// editing keys have character code E0 hex), with the shift state that held when the key was pressed.
#pragma once
#include <cstdint>
#include <string_view>

namespace tolveca::platform {

// Shift state bits, as the BIOS keeps them.
constexpr uint8_t kShiftRight = 0x01;
constexpr uint8_t kShiftLeft = 0x02;
constexpr uint8_t kShiftCtrl = 0x04;
constexpr uint8_t kShiftAlt = 0x08;
constexpr uint8_t kShiftAny = kShiftRight | kShiftLeft;

// BIOS key words of the keys that the system names (enhanced keyboard).
namespace bios {
constexpr uint16_t kEsc = 0x011B;
constexpr uint16_t kAltEsc = 0x0100;
constexpr uint16_t kEnter = 0x1C0D;
constexpr uint16_t kCtrlEnter = 0x1C0A;
constexpr uint16_t kAltEnter = 0x1C00;
constexpr uint16_t kBackspace = 0x0E08;
constexpr uint16_t kCtrlBackspace = 0x0E7F;
constexpr uint16_t kAltBackspace = 0x0E00;
constexpr uint16_t kTab = 0x0F09;
constexpr uint16_t kShiftTab = 0x0F00;
constexpr uint16_t kSpace = 0x3920;
constexpr uint16_t kHome = 0x47E0;
constexpr uint16_t kUp = 0x48E0;
constexpr uint16_t kPgUp = 0x49E0;
constexpr uint16_t kLeft = 0x4BE0;
constexpr uint16_t kRight = 0x4DE0;
constexpr uint16_t kEnd = 0x4FE0;
constexpr uint16_t kDown = 0x50E0;
constexpr uint16_t kPgDn = 0x51E0;
constexpr uint16_t kIns = 0x52E0;
constexpr uint16_t kDel = 0x53E0;
constexpr uint16_t kCtrlHome = 0x77E0;
constexpr uint16_t kCtrlPgUp = 0x84E0;
constexpr uint16_t kCtrlLeft = 0x73E0;
constexpr uint16_t kCtrlRight = 0x74E0;
constexpr uint16_t kCtrlEnd = 0x75E0;
constexpr uint16_t kCtrlPgDn = 0x76E0;
constexpr uint16_t kF1 = 0x3B00;  // F1..F10 are 3B00..4400, F11 8500, F12 8600
constexpr uint16_t kKeypadStar = 0x372A;
constexpr uint16_t kKeypadMinus = 0x4A2D;
constexpr uint16_t kKeypadPlus = 0x4E2B;
constexpr uint16_t kKeypadEnter = 0xE00D;
}  // namespace bios

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

struct KeyEvent {
  uint16_t word = 0;  // scan code × 256 + character code
  uint8_t shift = 0;  // shift state bits captured with the key
  bool operator==(const KeyEvent&) const = default;
};

// A mouse button going down or up, at a screen cell.
struct MouseEvent {
  enum Button : uint8_t { kLeft = 0, kRight = 1, kMiddle = 2 };
  bool press = true;  // false: released
  uint8_t button = kLeft;
  int row = 0, col = 0;
  uint32_t tick = 0;  // clock tick at which it happened
  bool operator==(const MouseEvent&) const = default;
};

// Outcome of a keyboard read.
enum class KeyStatus {
  kKey,     // a key was read
  kNone,    // no key within the time allowed
  kClosed,  // the terminal has gone away (end of input, hang-up): the program should end
};

class Console {
 public:
  virtual ~Console() = default;

  // --- text screen
  virtual int rows() const = 0;
  virtual int cols() const = 0;
  // Writes one cell; positions outside the screen are ignored.
  virtual void put_cell(int row, int col, uint8_t ch, uint8_t attr) = 0;
  // The cell as last written (a blank in attribute 7 outside the screen).
  virtual Cell cell(int row, int col) const = 0;
  virtual void set_cursor(int row, int col) = 0;
  virtual int cursor_row() const = 0;
  virtual int cursor_col() const = 0;
  // Cursor shape as the PC gives it: first and last scan line of an 8-line cell (6,7 underline;
  // 0,7 block).
  virtual void set_cursor_shape(uint8_t start, uint8_t end) = 0;
  virtual void set_cursor_visible(bool visible) = 0;
  virtual bool cursor_visible() const = 0;

  // --- display control
  // true on a colour display, false on a monochrome one (the style file's third column applies).
  virtual bool colour() const = 0;
  // Attribute bit 7: blinking (true, the PC's default) or bright background (false).
  virtual void set_blink(bool blink) = 0;
  virtual bool blink() const = 0;
  // Restores the default 16-colour palette.
  virtual void restore_palette() = 0;
  // Sends what has been written to the operator's screen now.
  virtual void flush() = 0;

  // --- keyboard
  // Reads one key. timeout_ms < 0 waits until a key comes; 0 only tests; otherwise waits up to that long.
  virtual KeyStatus read_key(KeyEvent& key, int timeout_ms) = 0;
  // Tests for a key without taking it.
  virtual KeyStatus peek_key(KeyEvent& key) = 0;
  // The shift state now (that of the last key read when the terminal cannot tell).
  virtual uint8_t shift_state() const = 0;
  // Waits until a key or a mouse event is ready (kKey), the time runs out (kNone) or the console closes.
  virtual KeyStatus wait_input(int timeout_ms) = 0;
  // true once the terminal has gone away; every read then returns kClosed.
  virtual bool closed() const = 0;

  // --- mouse
  virtual bool mouse_present() const = 0;
  // Resets the mouse driver (full: a hardware reset; otherwise a software reset). Hides the cursor.
  virtual void reset_mouse(bool full) = 0;
  virtual void show_mouse(bool visible) = 0;
  virtual void set_mouse_position(int row, int col) = 0;
  // Takes the next button press or release; false when there is none.
  virtual bool read_mouse(MouseEvent& event) = 0;

  // --- speaker and clock
  virtual void tone(int frequency_hz, int duration_ms) = 0;
  // Clock ticks, 18.2 a second.
  virtual uint32_t ticks() const = 0;

  // --- teletype output, as the BIOS does it: the character at the cursor (keeping the cell's
  // attribute), then the cursor advances; CR, LF, BS and BEL act; the screen scrolls at the bottom.
  void teletype(uint8_t ch);
  void teletype(std::string_view text);

  // Fills a rectangle (inclusive corners) with one character and attribute.
  void fill(int top, int left, int bottom, int right, uint8_t ch, uint8_t attr);
};

// The process-wide console that every layer uses. Until one is set it is a headless console of 80 × 25.
Console& console();
// Makes `c` the current console (nullptr returns to the built-in headless one). The caller owns it.
void set_console(Console* c);

}  // namespace tolveca::platform
