// The keyboard state of the run, ASK, the alerted keys, field selection and the field queries; the
// window hooks that move alerted ranges with the current window and draw LIST fields.
#include "screen/accept.h"

#include <algorithm>
#include <bitset>
#include <chrono>
#include <deque>
#include <string>
#include <thread>

#include "engine/descriptors.h"
#include "engine/errors.h"
#include "engine/queue.h"
#include "platform/console.h"
#include "screen/accept_internal.h"

namespace tolveca {

using platform::console;

namespace {

// A set of key codes with constant-time tests and changes: lists alert and release their paging
// keys around every ACCEPT.
class KeySet {
 public:
  bool contains(uint16_t code) const { return bits_.test(code); }
  void insert(uint16_t code) {
    // The test before the set keeps the count true for duplicates: inserting the same code twice
    // adds one, and erasing a code that is absent takes nothing off. A separate count spares
    // walking all 65536 bits for each size query.
    if (!bits_.test(code)) ++count_;
    bits_.set(code);
  }
  void erase(uint16_t code) {
    if (bits_.test(code)) --count_;
    bits_.reset(code);
  }
  void clear() {
    bits_.reset();
    count_ = 0;
  }
  size_t size() const { return count_; }

 private:
  std::bitset<65536> bits_;
  size_t count_ = 0;
};

struct KeyboardState {
  uint16_t keycode = 0;
  // Keys queued by PRESSKEY and PRESS; ASK hands them out in order before it looks at the mouse or
  // the keyboard.
  std::deque<uint16_t> pushed;
  KeySet alerted;  // at most kMaxAlertedKeys codes
  // A view only: the array given to set_list_keys must stay alive and unchanged in place for as
  // long as it is set here.
  std::span<const uint16_t> list_keys;
  bool insert = true;
  bool installed = false;
  ClickCodes clicks;  // the last left click, for double clicks
  int mouse_row = 0, mouse_col = 0;
  PressPause pause = nullptr;
};

KeyboardState g;

void on_deactivate(Window& w) {
  for (const KeyRange& r : w.alerts) accept_detail::alert_range(r.first, r.last, false);
}
void on_activate(Window& w) {
  for (const KeyRange& r : w.alerts) accept_detail::alert_range(r.first, r.last, true);
}
void on_draw_list(Window& w, Field& f) { accept_detail::list_draw(w, f); }

}  // namespace

namespace accept_detail {

void beep() { console().tone(800, 100); }

void alert_range(uint16_t first, uint16_t last, bool add) {
  // A last code of 0, or one below the first, means a single key: (65, 0) changes code 65 alone.
  if (last == 0 || last < first) last = first;
  // The counter is wider than the codes on purpose: with last at 65535 a 16-bit counter would wrap
  // to 0 and the loop would never end.
  for (uint32_t c = first; c <= last; ++c) {
    if (add) {
      // A full set ends the range silently; the codes added so far stay alerted.
      if (g.alerted.size() >= kMaxAlertedKeys) break;
      g.alerted.insert(uint16_t(c));
    } else {
      g.alerted.erase(uint16_t(c));
    }
  }
}

// Screen positions count from 1, so a field placed at row or column 0, or beyond the console's
// present size, cannot be entered.
bool qualifies(const Field& f) {
  if ((f.flags & kFieldSkip) != 0 || !f.enabled) return false;
  platform::Console& con = console();
  return f.row >= 1 && f.col >= 1 && f.row <= con.rows() && f.col <= con.cols();
}

// Returns a field number from 1, or 0 when none qualifies. The starting field itself is tested
// first. A start outside the window wraps: with 5 fields, start 6 begins at field 1 and start 0 at
// field 5.
int find_qualifying(Window& w, int start, int step) {
  int n = w.field_count();
  if (n == 0) return 0;
  // Field k (from 0) and the step within 0..n-1 and -(n-1)..n-1; each move wraps by one add, without
  // a division per field (ACCEPT asks this on every entry, and every caller steps by one, which
  // needs no division at all).
  int k = start - 1;
  if (k < 0 || k >= n) k = (k % n + n) % n;
  if (step >= n || step <= -n) step %= n;
  for (int i = 0; i < n; ++i) {
    if (qualifies(w.fields[size_t(k)])) return k + 1;
    k += step;
    if (k >= n) k -= n;
    else if (k < 0) k += n;
  }
  return 0;
}

namespace {
// Decides blankness by type: a String of nothing but spaces, an empty CString or PString, and a
// number equal to 0 are blank. Memo and Group values never count as blank, so a required field of
// those types does not hold up completion.
bool value_blank(const Field& f) {
  switch (f.type.code) {
    case TypeCode::String: {
      std::string_view t = text_content(f.variable, f.type);
      return t.find_first_not_of(' ') == std::string_view::npos;
    }
    case TypeCode::CString:
    case TypeCode::PString: return text_content(f.variable, f.type).empty();
    case TypeCode::Memo:
    case TypeCode::Group: return false;
    default: return read_number(f.variable, f.type) == 0;
  }
}
}  // namespace

// Gives the number, from 1, of the first enabled required entry or text field that is still blank,
// or 0. Fields without a variable are passed over because there is no value to test.
int first_blank_required(Window& w) {
  for (int i = 0; i < w.field_count(); ++i) {
    const Field& f = w.fields[size_t(i)];
    if ((f.flags & kFieldRequired) == 0 || !f.enabled || f.variable == nullptr) continue;
    if (f.kind != element::kEntry && f.kind != element::kText) continue;
    if (value_blank(f)) return i + 1;
  }
  return 0;
}

// --- LIST fields

namespace {
QueueDescriptor* queue_of(const Field& f) { return static_cast<QueueDescriptor*>(f.queue); }
}  // namespace

uint32_t list_count(const Field& f) {
  QueueDescriptor* q = queue_of(f);
  return q == nullptr ? 0 : q->count;
}

int list_scroll_rows(const Field& f) { return std::max(f.height - int(f.fixed_entries), 0); }

// Makes an entry the highlighted one with the least scrolling. With 8 scrolling rows, no fixed
// entries, 20 entries and top 3, choice 15 lies below the last visible entry 10, so top becomes 15
// - 8 + 1 = 8 and the highlight row 8.
void list_move_to(Field& f, int64_t choice) {
  int64_t fixed = f.fixed_entries, count = list_count(f), rows = list_scroll_rows(f);
  if (rows <= 0) {
    f.top_entry = uint32_t(fixed + 1);
    f.highlighted_row = 1;
    return;
  }
  // An empty or short queue still gives an upper bound of fixed + 1; std::clamp needs its bounds
  // in order.
  int64_t last = std::max(count, fixed + 1);
  choice = std::clamp<int64_t>(choice, fixed + 1, last);
  int64_t top = std::max<int64_t>(f.top_entry, fixed + 1);
  if (choice < top) top = choice;
  if (choice > top + rows - 1) top = choice - rows + 1;
  f.top_entry = uint32_t(top);
  f.highlighted_row = int(choice - top + 1);
}

void list_normalise(Field& f) {
  int64_t fixed = f.fixed_entries, count = list_count(f), rows = list_scroll_rows(f);
  // A top entry beyond the queue (entries were deleted) comes back so that the last page is full.
  int64_t top = std::max<int64_t>(f.top_entry, fixed + 1);
  // With 20 entries, 8 rows and no fixed entries, a top of 18 comes back to 13.
  if (rows > 0 && top > std::max(count - rows + 1, fixed + 1)) top = std::max(count - rows + 1, fixed + 1);
  // Taken from the stored top before that is overwritten, so the highlight stays on the same entry
  // while the page moves: entry 18 on row 1 becomes row 6 under top 13.
  int64_t choice = int64_t(f.top_entry) + f.highlighted_row - 1;
  f.top_entry = uint32_t(top);
  list_move_to(f, choice);
}

// Maps a screen row to a queue entry; 0 for rows outside the list, on the fixed entries or past
// the end of the queue. For a list at row 5 with 2 fixed entries and top 3, screen row 8 is entry
// 4.
uint32_t list_entry_at_row(const Field& f, int screen_row) {
  int r = screen_row - f.row;
  if (r < int(f.fixed_entries) || r >= f.height) return 0;
  uint32_t e = f.top_entry + uint32_t(r - f.fixed_entries);
  return e <= list_count(f) ? e : 0;
}

void list_draw(Window& w, Field& f) {
  int cols = f.width - ((f.list_options & 1) ? 1 : 0);
  if (cols <= 0 || f.height <= 0) return;
  QueueDescriptor* q = queue_of(f);
  // Drawing reads entries through the queue's buffer: the procedure's buffer and error state stay
  // as they were.
  std::string saved_buffer;
  ErrorState saved_error = error_state();
  if (q != nullptr && q->entry_buffer != nullptr)
    saved_buffer.assign(static_cast<const char*>(q->entry_buffer), q->entry_size);
  list_normalise(f);
  uint32_t count = list_count(f);
  uint32_t choice = f.top_entry + uint32_t(f.highlighted_row) - 1;
  size_t skip = size_t(f.first_column) + f.side_shift;
  size_t shown = std::min<size_t>(size_t(cols), f.entry_width == 0 ? 3000 : f.entry_width);
  std::string line;
  for (int r = 0; r < f.height; ++r) {
    uint32_t e = r < f.fixed_entries ? uint32_t(r + 1) : f.top_entry + uint32_t(r - f.fixed_entries);
    // The line starts as blanks, so rows past the end of the queue, entries that GET cannot
    // deliver and short entries erase what was on the screen before.
    line.assign(size_t(cols), ' ');
    if (q != nullptr && e <= count && q->entry_buffer != nullptr && GET(*q, uint16_t(e)) == 0) {
      std::string_view entry(static_cast<const char*>(q->entry_buffer), q->entry_size);
      if (skip < entry.size()) {
        std::string_view part = entry.substr(skip, shown);
        line.replace(0, part.size(), part);
      }
    }
    // Disabled wins over selected. Fixed entries are never shown as selected, and the test against
    // the count keeps an empty list from showing a highlight.
    int slot = !f.enabled ? kSlotDisabled
               : (r >= f.fixed_entries && e == choice && e <= count) ? kSlotSelected
                                                                    : kSlotNormal;
    draw_text(w, f.row + r, f.col, line, f.colours, slot);
  }
  if (q != nullptr && q->entry_buffer != nullptr)
    std::copy(saved_buffer.begin(), saved_buffer.end(), static_cast<char*>(q->entry_buffer));
  error_state() = saved_error;
}

}  // namespace accept_detail

void BEEP() { accept_detail::beep(); }

// Repeated calls do nothing, so ASK and ALERT can both call it on entry. The current window became
// active before the hooks existed, so its ranges are alerted here by hand.
void accept_install() {
  if (g.installed) return;
  g.installed = true;
  set_window_hooks({on_deactivate, on_activate, on_draw_list});
  if (Window* w = current_window()) on_activate(*w);
}

// Clears the installed flag with the rest, so the next ASK or ALERT puts the hooks back. The
// attention key is kept outside this state and survives.
void accept_reset() {
  g = KeyboardState{};
  set_window_hooks({});
}

uint16_t KEYCODE() { return g.keycode; }
void SETKEYCODE(uint16_t code) { g.keycode = code; }

void PRESSKEY(uint16_t code) { g.pushed.push_back(code); }
void PRESS(std::string_view text) {
  // The cast stops sign extension where char is signed: character 0xE9 must be queued as 0x00E9,
  // not 0xFFE9.
  for (char c : text) g.pushed.push_back(static_cast<uint8_t>(c));
}

namespace {
struct Attention {
  uint16_t code = 0;
  void (*handler)() = nullptr;
  bool running = false;  // the handler reads keys itself; its own presses of the key are keys
} g_attention;
}  // namespace

void set_attention_key(uint16_t code, void (*handler)()) {
  g_attention.code = code;
  g_attention.handler = handler;
}

// Returns the next key and leaves it for KEYCODE. Pushed keys go first and are returned as they
// are, without translation or a test for the attention key; then come mouse presses, then the
// keyboard.
uint16_t ASK() {
  accept_install();
  if (!g.pushed.empty()) {
    g.keycode = g.pushed.front();
    g.pushed.pop_front();
    return g.keycode;
  }
  platform::Console& con = console();
  for (;;) {
    platform::MouseEvent m;
    while (con.read_mouse(m)) {
      if (!m.press || m.button == platform::MouseEvent::kMiddle) continue;
      // The console counts rows and columns from 0, the fields from 1.
      g.mouse_row = m.row + 1;
      g.mouse_col = m.col + 1;
      return g.keycode = g.clicks.code(m);
    }
    platform::KeyEvent k;
    platform::KeyStatus s = con.read_key(k, 0);
    if (s == platform::KeyStatus::kKey) {
      uint16_t code = translate_key(k.word, k.shift);
      // Code 0 means no attention key, so it must not match a key that translates to 0. While the
      // handler runs, its own ASK gets the attention key as an ordinary key instead of starting
      // the handler again.
      if (code != 0 && code == g_attention.code && g_attention.handler && !g_attention.running) {
        // Put back on every way out: a HALT chosen in the run time's window unwinds through here.
        struct PutBack {
          uint16_t keycode;
          ~PutBack() {
            g.keycode = keycode;
            g_attention.running = false;
          }
        } put_back{g.keycode};
        g_attention.running = true;
        g_attention.handler();
        // The attention key is used up here: the caller never sees it and goes on waiting, with
        // KEYCODE as it was before the handler.
        continue;
      }
      return g.keycode = code;
    }
    if (s == platform::KeyStatus::kClosed || con.closed()) return g.keycode = key::kNone;
    if (con.wait_input(-1) == platform::KeyStatus::kClosed && con.closed()) {
      if (con.read_mouse(m)) continue;  // events that came before the end are still read
      return g.keycode = key::kNone;
    }
  }
}

void ALERT(uint16_t first, uint16_t last) {
  accept_install();
  // ALERT(0, 0) drops the program's keys but puts the current window's own ranges back; UNALERT(0,
  // 0) leaves the set empty.
  if (first == 0 && last == 0) {
    g.alerted.clear();
    if (Window* w = current_window())
      for (const KeyRange& r : w->alerts) accept_detail::alert_range(r.first, r.last, true);
    return;
  }
  accept_detail::alert_range(first, last, true);
}

void UNALERT(uint16_t first, uint16_t last) {
  if (first == 0 && last == 0) {
    g.alerted.clear();
    return;
  }
  accept_detail::alert_range(first, last, false);
}

bool alerted(uint16_t code) {
  // List keys are kept apart from the set: they neither count toward its limit nor go away with
  // UNALERT.
  if (g.alerted.contains(code)) return true;
  for (uint16_t c : g.list_keys)
    if (c == code) return true;
  return false;
}

void set_list_keys(std::span<const uint16_t> codes) { g.list_keys = codes; }
size_t alerted_count() { return g.alerted.size(); }
bool insert_mode() { return g.insert; }
void set_insert_mode(bool insert) { g.insert = insert; }
int mouse_row() { return g.mouse_row; }
int mouse_col() { return g.mouse_col; }

void set_press_pause(PressPause pause) { g.pause = pause; }

namespace accept_detail {
void press_pause(int ms) {
  if (g.pause != nullptr) {
    g.pause(ms);
    return;
  }
  // Output is flushed before the sleep, or the pressed look might not reach the screen until the
  // pause is over.
  console().flush();
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
}  // namespace accept_detail

int SELECTED() {
  Window* w = current_window();
  return w == nullptr ? 0 : w->selected;
}

int FIELD() {
  Window* w = current_window();
  return w == nullptr ? 0 : w->field;
}

// Field 0 asks for completion of the window instead of choosing a field. Other numbers outside the
// window are ignored. A field marked to be skipped passes the choice to the next one that is not;
// when there is none, the selection becomes 0.
void SELECT(int field, int position) {
  Window* w = current_window();
  if (w == nullptr) return;
  if (field == 0) {
    w->completion_requested = true;
    g.keycode = 0;
    return;
  }
  if (field < 0 || field > w->field_count()) return;
  int chosen = 0;
  for (int i = field; i <= w->field_count(); ++i)
    if ((w->fields[size_t(i - 1)].flags & kFieldSkip) == 0) {
      chosen = i;
      break;
    }
  w->selected = uint16_t(chosen);
  if (chosen == 0 || position == 0) return;
  Field& f = w->fields[size_t(chosen - 1)];
  if (f.kind == element::kList) {
    int rows = accept_detail::list_scroll_rows(f);
    // Only the row is limited here: with 8 scrolling rows, position 12 gives row 8. A row beyond
    // the end of the queue is corrected when list_normalise next runs.
    f.highlighted_row = std::clamp(position, 1, std::max(rows, 1));
  } else if (f.kind == element::kOption) {
    f.option_member = uint16_t(std::clamp<int>(position, 1, std::max<int>(int(f.members.size()), 1)));
  }
}

namespace {
// Null without a current window, which the field queries turn into 0.
Field* query_field(int n) {
  Window* w = current_window();
  return w == nullptr ? nullptr : w->field_at(n);
}
}  // namespace

int FIELD_ROW(int n) {
  Field* f = query_field(n);
  return f == nullptr ? 0 : f->row;
}

int FIELD_COL(int n) {
  Field* f = query_field(n);
  return f == nullptr ? 0 : f->col;
}

int FIELD_HEIGHT(int n) {
  Field* f = query_field(n);
  if (f == nullptr) return 0;
  switch (f->kind) {
    case element::kList: return (f->list_options & 2) ? std::max(f->height - 1, 0) : f->height;
    case element::kEntry: return 1;
    case element::kButton: return f->raised ? 2 : 1;
    case element::kOption: return std::max<int>(int(f->members.size()), 1);
    default: return f->height;
  }
}

// For a list this is the inverse of list_move_to: top 8 with highlight row 8 is entry 15. For an
// option it is the member number, and for other kinds 0.
int CHOICE(int n) {
  Field* f = query_field(n);
  if (f == nullptr) return 0;
  if (f->kind == element::kList) return int(f->top_entry) + f->highlighted_row - 1;
  if (f->kind == element::kOption) return f->option_member;
  return 0;
}

}  // namespace tolveca
