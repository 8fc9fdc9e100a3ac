// One ACCEPT in field-by-field mode: the choice of the field, the handlers of entry fields, buttons,
// list boxes and the other kinds, and the ways one field is left.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "engine/descriptors.h"
#include "platform/console.h"
#include "screen/accept.h"
#include "screen/accept_internal.h"
#include "screen/picture.h"
#include "screen/screen_errors.h"
#include "screen/window_internal.h"

namespace tolveca {

using platform::console;
using namespace accept_detail;

namespace {

constexpr int kScreenErrorNoFields = 907;
constexpr std::string_view kNoFieldsText = "No Fields to ACCEPT (No Open Screens/Pulldowns)";

// How the field being worked on was left.
enum class Leave { kNone, kNext, kPrevious, kEnd };

struct Work {
  Window& w;
  int index;  // field number, from 1
  Field& f() { return w.fields[size_t(index - 1)]; }
  bool is_button() { return f().kind == element::kButton; }
};

int next_of(Window& w, int i) { return find_qualifying(w, i % w.field_count() + 1, +1); }
int previous_of(Window& w, int i) { return find_qualifying(w, i == 1 ? w.field_count() : i - 1, -1); }

// Sets FIELD and SELECTED for the ways a field is left.
void finish(Work& k, Leave how, bool field_completed) {
  Window& w = k.w;
  w.field = field_completed ? uint16_t(k.index) : 0;
  if (how == Leave::kNext) w.selected = uint16_t(std::max(next_of(w, k.index), 0));
  if (how == Leave::kPrevious) w.selected = uint16_t(std::max(previous_of(w, k.index), 0));
}

uint8_t upper(uint8_t c) { return c >= 'a' && c <= 'z' ? uint8_t(c - 'a' + 'A') : c; }

uint8_t hot_letter_of(const Field& f) {
  switch (f.kind) {
    case element::kButton:
    case element::kRadio:
    case element::kCheck: return upper(hot_letter(f.text));
    default: return f.prompt.present ? upper(hot_letter(f.prompt.text)) : 0;
  }
}

int field_at_cell(Window& w, int row, int col) {
  for (int i = 0; i < w.field_count(); ++i) {
    const Field& f = w.fields[size_t(i)];
    int height = std::max(f.height, 1), width = std::max(f.width, 1);
    if (f.kind == element::kButton && f.raised) width += 1;
    if (row >= f.row && row < f.row + height && col >= f.col && col < f.col + width) return i + 1;
  }
  return 0;
}

// Presses a button: drawn pressed for a moment, then the required fields are checked.
void press_button(Work& k, int target, bool by_mouse) {
  Window& w = k.w;
  Field& b = w.fields[size_t(target - 1)];
  draw_button(w, b, true, true);
  press_pause(kButtonPressMs);
  draw_button(w, b, target == k.index, false);
  if ((b.flags & kFieldRequired) != 0) {
    int blank = first_blank_required(w);
    if (blank != 0) {
      beep();
      w.field = 0;
      w.selected = uint16_t(blank);
      return;
    }
  }
  w.field = uint16_t(target);
  w.selected = uint16_t(target);
  // A click says how the button was pressed even when the button has a key code of its own.
  if (by_mouse) SETKEYCODE(key::kMouseLeft);
  else if (b.key_code != 0) SETKEYCODE(b.key_code);
}

// What every handler leaves to the loop: mouse clicks on other fields, button key codes, hot
// letters, Enter and Esc. True when ACCEPT ends.
bool common_key(Work& k, uint16_t code, bool plain_letters) {
  Window& w = k.w;
  if (code == key::kMouseLeft || code == key::kMouseRight || code == key::kMouseDouble) {
    int target = field_at_cell(w, mouse_row(), mouse_col());
    if (target == 0 || target == k.index || !qualifies(w.fields[size_t(target - 1)])) return false;
    Field& t = w.fields[size_t(target - 1)];
    if (t.kind == element::kButton && code != key::kMouseRight) {
      press_button(k, target, true);
      return true;
    }
    if (t.kind == element::kList) {
      uint32_t e = list_entry_at_row(t, mouse_row());
      if (e != 0) list_move_to(t, e);
    }
    w.selected = uint16_t(target);
    w.field = k.is_button() ? 0 : uint16_t(k.index);
    return true;
  }
  for (int i = 0; i < w.field_count(); ++i) {
    Field& b = w.fields[size_t(i)];
    if (b.kind == element::kButton && b.enabled && b.key_code != 0 && b.key_code == code) {
      press_button(k, i + 1, false);
      return true;
    }
  }
  uint8_t letter = uint8_t(letter_of_alt(code));
  if (letter == 0 && plain_letters && code > ' ' && code < 127) letter = upper(uint8_t(code));
  if (letter != 0) {
    for (int i = 0; i < w.field_count(); ++i) {
      Field& t = w.fields[size_t(i)];
      if (hot_letter_of(t) != letter || !qualifies(t)) continue;
      if (t.kind == element::kButton) {
        press_button(k, i + 1, false);
        return true;
      }
      if (i + 1 == k.index) return false;
      w.selected = uint16_t(i + 1);
      w.field = k.is_button() ? 0 : uint16_t(k.index);
      return true;
    }
  }
  if (code == key::kEnter || code == key::kEsc) {
    w.field = uint16_t(k.index);
    return true;
  }
  return false;
}

// --- entry fields

bool editable_role(CellRole r) {
  switch (r) {
    case CellRole::Literal:
    case CellRole::Separator:
    case CellRole::Grouping:
    case CellRole::DecimalPoint:
    case CellRole::Currency:
    case CellRole::Sign:
    case CellRole::ExponentSign: return false;
    default: return true;
  }
}

bool digit_role(CellRole r) {
  switch (r) {
    case CellRole::Digit:
    case CellRole::DigitOrBlank:
    case CellRole::ImpliedPoint:
    case CellRole::Month:
    case CellRole::Day:
    case CellRole::Year:
    case CellRole::Hour:
    case CellRole::Minute:
    case CellRole::Second: return true;
    default: return false;
  }
}

// The editor works on a text of the picture's full width. Texts (S) and key-in, pattern, date and time
// pictures are edited in place: the cursor moves over the cells that take a character and passes the
// literal ones, so the text stays lined up with the cells. Numbers (N, E) are typed as a plain number
// text (sign, digits, point), which is laid out through the picture when the field is left.
struct Editor {
  PictureDescriptor pic;
  bool numeric = false;
  std::string text;            // width characters
  std::vector<int> slots;      // cells that take a character, in order
  size_t pos = 0;              // index into slots; slots.size() is after the last
  bool insert = true;
  bool touched = false;        // a key has edited or moved since the field got the cursor
  std::string initial;         // the text the field started with
  uint8_t decimal = '.';

  bool accepts(size_t slot, uint8_t ch) const {
    if (numeric) return (ch >= '0' && ch <= '9') || ch == '.' || ch == decimal;
    if (pic.kind == PictureKind::String || pic.kind == PictureKind::KeyIn) return true;
    CellRole r = pic.cells[size_t(slots[slot])].role;
    if (digit_role(r)) return (ch >= '0' && ch <= '9') || ch == ' ';
    return true;
  }
  void shift_right_from(size_t i) {
    for (size_t j = slots.size() - 1; j > i; --j) text[size_t(slots[j])] = text[size_t(slots[j - 1])];
  }
  void delete_at(size_t i) {
    if (i >= slots.size()) return;
    for (size_t j = i; j + 1 < slots.size(); ++j) text[size_t(slots[j])] = text[size_t(slots[j + 1])];
    text[size_t(slots.back())] = ' ';
  }
  // After the last slot that holds a character other than a blank.
  size_t typed_end() const {
    size_t e = 0;
    for (size_t j = 0; j < slots.size(); ++j)
      if (text[size_t(slots[j])] != ' ') e = j + 1;
    return e;
  }
  // Numbers: the sign is a leading "-" of the number text.
  void set_sign(bool negative) {
    bool has = !text.empty() && text[0] == '-';
    if (negative == has) return;
    if (negative) {
      if (text.back() != ' ') return;  // no room
      shift_right_from(0);
      text[0] = '-';
      ++pos;
    } else {
      delete_at(0);
      if (pos > 0) --pos;
    }
  }
  // The number text laid out through the picture: sign, digits before and after the point.
  std::string laid_out() const {
    bool negative = false, point = false;
    std::string integer, fraction;
    for (char c : text) {
      if (c == '-') negative = true;
      else if (c >= '0' && c <= '9') (point ? fraction : integer).push_back(c);
      else if ((c == '.' || uint8_t(c) == decimal) && !point) point = true;
    }
    return format_digits(pic, negative, integer, fraction);
  }
};

Editor make_editor(Field& f) {
  Editor e;
  e.pic = compile_picture(f.picture);
  e.numeric = e.pic.kind == PictureKind::Numeric || e.pic.kind == PictureKind::Scientific;
  int width = e.pic.width;
  std::string image = window_detail::value_image(f);
  image.resize(size_t(width), ' ');
  for (int i = 0; i < width; ++i)
    if (e.pic.cells[size_t(i)].role == CellRole::DecimalPoint) e.decimal = e.pic.cells[size_t(i)].ch;
  if (e.numeric) {
    std::string number = f.variable == nullptr ? std::string() : deformat(image, e.pic, true);
    if (text_to_number(number) == 0) number.clear();
    number.resize(size_t(width), ' ');
    e.text = number.substr(0, size_t(width));
    for (int i = 0; i < width; ++i) e.slots.push_back(i);
  } else {
    e.text = image;
    for (int i = 0; i < width; ++i)
      if (e.pic.kind == PictureKind::String || editable_role(e.pic.cells[size_t(i)].role)) e.slots.push_back(i);
  }
  if (f.flags & kFieldInsert) e.insert = true;
  else if (f.flags & kFieldOverwrite) e.insert = false;
  else e.insert = insert_mode();
  e.initial = e.text;
  return e;
}

void show_editor(Window& w, Field& f, const Editor& e) {
  window_detail::draw_prompt(w, f, true);
  draw_text(w, f.row, f.col, e.text, f.colours, kSlotSelected);
  platform::Console& con = console();
  int cell = e.slots.empty() ? 0 : e.pos < e.slots.size() ? e.slots[e.pos] : std::min(e.slots.back() + 1, e.pic.width - 1);
  con.set_cursor(f.row - 1, f.col - 1 + cell);
  if (e.insert) con.set_cursor_shape(4, 7);
  else con.set_cursor_shape(6, 7);
  con.set_cursor_visible(true);
}

// The editor's text of the entry field left last, as the operator left it.
std::string g_last_entry_text;

// Stores the text through the picture and shows the field in slot 0 again. A text left as it was
// shown is not stored again: a picture that shows less than the value holds (a year in two digits,
// fewer decimal places) would otherwise change the value the operator never touched.
//
// A number with more digits than the picture shows, or one that its variable cannot hold, is never
// stored as another number: the field beeps and is not left (false), unless `refusable` is false
// (the operator has gone), when it is left without storing.
bool leave_entry(Window& w, Field& f, const Editor& e, bool refusable = true) {
  if (f.variable != nullptr && e.pic.valid() && e.text != e.initial) {
    std::string text = e.numeric ? e.laid_out() : e.text;
    bool fits = !(e.numeric && text.find('#') != std::string::npos) && field_fits(text, f.picture, f.type);
    if (fits) {
      field_store(text, f.picture, f.variable, f.type);
    } else if (refusable) {
      beep();
      return false;
    }
  }
  g_last_entry_text = e.text;
  draw_field(w, f, false);
  f.image = window_detail::value_image(f);
  f.image_valid = true;
  console().set_cursor_visible(false);
  return true;
}

void entry_field(Work& k) {
  Window& w = k.w;
  Field& f = k.f();
  Editor e = make_editor(f);
  show_editor(w, f, e);
  auto done = [&](Leave how) {
    if (!leave_entry(w, f, e)) return false;
    finish(k, how, true);
    return true;
  };
  for (;;) {
    uint16_t code = ASK();
    if (code == key::kNone) {
      leave_entry(w, f, e, false);
      w.field = 0;
      return;
    }
    if (alerted(code)) {
      if (!leave_entry(w, f, e)) {
        show_editor(w, f, e);
        continue;
      }
      w.field = uint16_t(k.index);
      return;
    }
    size_t n = e.slots.size();
    bool edit = true;
    switch (code) {
      case key::kEnter:
      case key::kDown:
      case key::kTab:
        if (done(Leave::kNext)) return;
        break;
      case key::kUp:
      case key::kShiftTab:
      case key::kEsc:
        if (done(Leave::kPrevious)) return;
        break;
      case key::kLeft: if (e.pos > 0) --e.pos; break;
      case key::kRight: if (e.pos < n) ++e.pos; break;
      case key::kHome: e.pos = 0; break;
      case key::kEnd: e.pos = n == 0 ? 0 : n - 1; break;
      case key::kCtrlHome: e.pos = 0; break;
      case key::kCtrlEnd: e.pos = std::min(e.typed_end(), n == 0 ? 0 : n - 1); break;
      case key::kBackspace:
        if (e.pos > 0) e.delete_at(--e.pos);
        break;
      case key::kDel: e.delete_at(e.pos); break;
      case key::kIns:
        e.insert = !e.insert;
        set_insert_mode(e.insert);
        break;
      default: edit = false; break;
    }
    if (edit) {
      e.touched = true;
      show_editor(w, f, e);
      continue;
    }
    bool sign_key = code == key::kKeypadMinus || code == key::kKeypadPlus || code == '-' || code == '+';
    if (e.numeric && sign_key) {
      e.set_sign(code == key::kKeypadMinus || code == '-');  // a sign alone does not start a new number
      show_editor(w, f, e);
      continue;
    }
    uint16_t ch = code == key::kKeypadMinus ? '-' : code == key::kKeypadPlus ? '+' : code;
    if (ch >= 32 && ch < 256 && n > 0) {
      if (e.pos >= n) continue;  // the field is full
      if (!e.accepts(e.pos, uint8_t(ch))) continue;
      if (e.numeric && !e.touched) {  // typing a number replaces the one shown, keeping a sign given
        bool negative = !e.text.empty() && e.text[0] == '-';
        e.text.assign(e.text.size(), ' ');
        e.pos = 0;
        if (negative) e.set_sign(true);
      }
      e.touched = true;
      if (e.numeric && e.insert && e.text.back() != ' ') continue;  // no room to insert
      if (e.insert) e.shift_right_from(e.pos);
      e.text[size_t(e.slots[e.pos])] = char(ch);
      bool last = e.pos + 1 == n;
      ++e.pos;
      show_editor(w, f, e);
      if (last && (f.flags & kFieldAutoLeave) != 0 && done(Leave::kNext)) return;
      continue;
    }
    if ((code == key::kMouseLeft || code == key::kMouseDouble) && field_at_cell(w, mouse_row(), mouse_col()) == k.index) {
      int cell = mouse_col() - f.col;
      size_t p = 0;
      while (p < n && e.slots[p] < cell) ++p;
      e.pos = p;
      e.touched = true;
      show_editor(w, f, e);
      continue;
    }
    uint16_t field_before = w.field, selected_before = w.selected;
    if (common_key(k, code, false)) {
      if (leave_entry(w, f, e)) return;
      // Refused: the field keeps the cursor, whatever the key chose.
      w.field = field_before;
      w.selected = selected_before;
      SETKEYCODE(code);
      show_editor(w, f, e);
    }
  }
}

// --- buttons

int by_direction(Window& w, int index, uint16_t code) {
  const Field& from = w.fields[size_t(index - 1)];
  int best = 0;
  long best_score = 0;
  for (int i = 1; i <= w.field_count(); ++i) {
    const Field& t = w.fields[size_t(i - 1)];
    if (i == index || !qualifies(t)) continue;
    long dr = t.row - from.row, dc = t.col - from.col;
    bool ok = code == key::kUp ? dr < 0 : code == key::kDown ? dr > 0 : code == key::kLeft ? (dr == 0 && dc < 0) : (dr == 0 && dc > 0);
    if (!ok) continue;
    long score = (code == key::kUp || code == key::kDown) ? std::labs(dr) * 1000 + std::labs(dc) : std::labs(dc);
    if (best == 0 || score < best_score) {
      best = i;
      best_score = score;
    }
  }
  if (best != 0) return best;
  return (code == key::kUp || code == key::kLeft) ? previous_of(w, index) : next_of(w, index);
}

void button_field(Work& k) {
  Window& w = k.w;
  Field& f = k.f();
  console().set_cursor_visible(false);
  draw_button(w, f, true, false);
  for (;;) {
    uint16_t code = ASK();
    if (code == key::kNone || alerted(code)) {
      w.field = 0;
      break;
    }
    if (code == key::kEnter || code == ' ') {
      press_button(k, k.index, false);
      break;
    }
    if (code == key::kTab || code == key::kShiftTab) {
      finish(k, code == key::kTab ? Leave::kNext : Leave::kPrevious, false);
      break;
    }
    if (code == key::kUp || code == key::kDown || code == key::kLeft || code == key::kRight) {
      w.selected = uint16_t(by_direction(w, k.index, code));
      w.field = 0;
      break;
    }
    if (code == key::kMouseLeft || code == key::kMouseDouble) {
      if (field_at_cell(w, mouse_row(), mouse_col()) == k.index) {
        press_button(k, k.index, true);
        break;
      }
    }
    // Esc does nothing on a button unless it is alerted or some button's key code.
    if (code == key::kEsc) {
      bool is_key = false;
      for (const Field& b : w.fields) is_key = is_key || (b.kind == element::kButton && b.enabled && b.key_code == key::kEsc);
      if (!is_key) continue;
    }
    if (common_key(k, code, true)) break;
  }
  if (w.field != k.index || w.selected != k.index) draw_button(w, f, false, false);
}

// --- list boxes

void list_field(Work& k) {
  Window& w = k.w;
  Field& f = k.f();
  console().set_cursor_visible(false);
  if (list_count(f) <= f.fixed_entries) {
    finish(k, KEYCODE() == key::kShiftTab ? Leave::kPrevious : Leave::kNext, true);
    return;
  }
  list_draw(w, f);
  int rows = std::max(list_scroll_rows(f), 1);
  for (;;) {
    uint16_t code = ASK();
    if (code == key::kNone) {
      w.field = 0;
      return;
    }
    if (alerted(code)) {
      w.field = uint16_t(k.index);
      return;
    }
    int64_t choice = int64_t(f.top_entry) + f.highlighted_row - 1;
    int64_t count = list_count(f), fixed = f.fixed_entries;
    bool moved = true;
    switch (code) {
      case key::kUp: list_move_to(f, choice - 1); break;
      case key::kDown: list_move_to(f, choice + 1); break;
      case key::kPgUp:
      case key::kPgDn: {
        int64_t step = code == key::kPgDn ? rows : -rows;
        int64_t top = std::clamp<int64_t>(int64_t(f.top_entry) + step, fixed + 1, std::max(count - rows + 1, fixed + 1));
        f.top_entry = uint32_t(top);
        list_move_to(f, choice + step);
        break;
      }
      case key::kHome: list_move_to(f, f.top_entry); break;
      case key::kEnd: list_move_to(f, std::min<int64_t>(int64_t(f.top_entry) + rows - 1, count)); break;
      case key::kCtrlPgUp: list_move_to(f, fixed + 1); break;
      case key::kCtrlPgDn: list_move_to(f, count); break;
      case key::kLeft:
        if (f.side_shift > 0) --f.side_shift;
        break;
      case key::kRight: {
        auto* q = static_cast<QueueDescriptor*>(f.queue);
        size_t size = q == nullptr ? 0 : q->entry_size;
        if (size_t(f.first_column) + f.side_shift + size_t(std::max(f.width, 1)) < size) ++f.side_shift;
        break;
      }
      case key::kF1: break;  // no help text is attached to lists
      default: moved = false; break;
    }
    if (moved) {
      list_draw(w, f);
      continue;
    }
    if (code == key::kTab || code == key::kShiftTab) {
      finish(k, code == key::kTab ? Leave::kNext : Leave::kPrevious, true);
      return;
    }
    if (code == key::kEnter) {
      finish(k, Leave::kNext, true);
      return;
    }
    if ((code == key::kMouseLeft || code == key::kMouseDouble) && field_at_cell(w, mouse_row(), mouse_col()) == k.index) {
      uint32_t e = list_entry_at_row(f, mouse_row());
      if (e == 0) continue;
      list_move_to(f, e);
      list_draw(w, f);
      if (code == key::kMouseDouble) {
        finish(k, Leave::kNext, true);
        return;
      }
      continue;
    }
    bool mouse = code == key::kMouseLeft || code == key::kMouseRight || code == key::kMouseDouble;
    if ((f.flags & kFieldAutoLeave) != 0 && !mouse && letter_of_alt(code) == 0) {
      w.field = uint16_t(k.index);
      return;
    }
    if (common_key(k, code, (f.flags & kFieldAutoLeave) == 0)) return;
    if ((f.flags & kFieldAutoLeave) != 0 && !mouse) {  // an Alt+letter that is no hot letter
      w.field = uint16_t(k.index);
      return;
    }
  }
}

// --- TEXT, OPTION, CHECK, RADIO and the kinds the application does not use

void other_field(Work& k) {
  Window& w = k.w;
  Field& f = k.f();
  console().set_cursor_visible(false);
  draw_field(w, f, true);
  for (;;) {
    uint16_t code = ASK();
    if (code == key::kNone) {
      w.field = 0;
      break;
    }
    if (alerted(code)) {
      w.field = uint16_t(k.index);
      break;
    }
    if (code == key::kTab || code == key::kShiftTab) {
      finish(k, code == key::kTab ? Leave::kNext : Leave::kPrevious, true);
      break;
    }
    if (f.kind == element::kOption && !f.members.empty() &&
        (code == key::kUp || code == key::kDown || code == key::kLeft || code == key::kRight)) {
      int m = f.option_member + ((code == key::kUp || code == key::kLeft) ? -1 : 1);
      f.option_member = uint16_t(std::clamp<int>(m, 1, int(f.members.size())));
      continue;
    }
    if (common_key(k, code, true)) break;
  }
  draw_field(w, f, false);
}

}  // namespace

std::string_view last_entry_text() { return g_last_entry_text; }

void ACCEPT() {
  accept_install();
  Window* wp = current_window();
  if (wp == nullptr || wp->fields.empty()) screen_fatal_stop(kScreenErrorNoFields, kNoFieldsText);
  Window& w = *wp;
  int n = w.field_count();
  int start = 0;
  if (w.completion_requested) {
    w.completion_requested = false;
    start = first_blank_required(w);
    if (start == 0) {
      w.field = 0;
      w.selected = 0;
      return;
    }
    beep();
  } else {
    start = w.selected;
    if (start <= 0 || start > n) start = 1;
    start = find_qualifying(w, start, KEYCODE() == key::kShiftTab ? -1 : +1);
    if (start == 0) return;
  }
  accept_field(w, start);
}

void accept_detail::accept_field(Window& w, int start) {
  accept_install();
  w.selected = uint16_t(start);
  Work k{w, start};
  Field& f = k.f();
  bool own_range = f.kind != element::kButton && f.alert.first != 0;
  if (own_range) alert_range(f.alert.first, f.alert.last, true);
  switch (f.kind) {
    case element::kEntry: entry_field(k); break;
    case element::kButton: button_field(k); break;
    case element::kList: list_field(k); break;
    default: other_field(k); break;
  }
  if (own_range) alert_range(f.alert.first, f.alert.last, false);
}

}  // namespace tolveca
