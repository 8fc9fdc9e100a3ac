// The list driver: the state stack with each list's positions, the step machine (filling downward
// and upward, waiting on the list, after an event) and the refresh requests.
//
// A fill places record lines one at a time, each through two requests: FILTER (the record waits for
// acceptance; GET(file, 0) rejects it) and FILL_LINE (the procedure formats its line into the
// display queue's buffer; the driver stores it at the next step). Every fill that continues from a
// line starts with a RESET of the key just past that line's position (position_past), so that its
// first read returns the neighbouring record; where no such position exists it resets to the line's
// own position, and the record there, when it still exists, is read and passed over.
#include "screen/list_driver.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/queue.h"
#include "engine/statements.h"
#include "screen/accept.h"
#include "screen/accept_internal.h"
#include "screen/keycodes.h"
#include "screen/structure.h"
#include "screen/window.h"
#include "values/byte_copy.h"

namespace tolveca {

namespace {

// --- the positions: the key position of each record line, as the engine gives it (record number,
// then the key bytes), of the key's own length, so positions compare as they are. Each started list
// keeps its own in a ring of slots: a page that scrolls or pages moves no other position and
// allocates nothing, and a nested list never touches the outer one's.

// One key position held in place: positions are at most 256 characters (the longest key entry
// fits), and copying one costs its own bytes only.
class KeyPosition {
 public:
  static constexpr size_t kCapacity = 256;
  static constexpr size_t kShort = 32;
  KeyPosition() {}  // user-provided: a Fill{} does not clear the 256 bytes
  KeyPosition(const KeyPosition& other) { *this = other; }
  // A short position (most are: a record number and a short key) goes in one fixed copy of its
  // first bytes; the bytes past its length that come along are never read.
  KeyPosition& operator=(const KeyPosition& other) {
    if (other.size_ > kShort) return *this = std::string_view(other);
    size_ = other.size_;
    std::memcpy(bytes_, other.bytes_, kShort);
    return *this;
  }
  KeyPosition& operator=(std::string_view p) {
    size_t n = std::min(p.size(), kCapacity);
    size_ = uint16_t(n);
    copy_short(bytes_, p.data(), n);
    return *this;
  }
  operator std::string_view() const { return std::string_view(bytes_, size_); }
  bool empty() const { return size_ == 0; }
  // The record number the position starts with (at least 4 bytes long), least significant first.
  void set_record(uint32_t n) {
    for (size_t i = 0; i < 4; ++i) bytes_[i] = char(uint8_t(n >> (8 * i)));
  }

 private:
  uint16_t size_ = 0;
  char bytes_[kCapacity];
};

class Positions {
 public:
  size_t size() const { return count_; }
  std::string_view operator[](size_t i) const { return slot_[index(i)]; }  // i from 0
  void push_back(const KeyPosition& p) {
    make_room();
    slot_[index(count_++)] = p;
  }
  void push_front(const KeyPosition& p) {
    make_room();
    first_ = first_ == 0 ? slots_ - 1 : first_ - 1;
    ++count_;
    slot_[first_] = p;
  }
  void erase(size_t i) {
    if (i >= count_) return;
    if (i == 0) {
      first_ = index(1);
    } else {
      for (size_t j = i; j + 1 < count_; ++j) std::swap(slot_[index(j)], slot_[index(j + 1)]);
    }
    --count_;
  }
  void set(size_t i, const KeyPosition& p) {
    if (i < count_) slot_[index(i)] = p;
  }
  // Moves the first k positions behind the others (left) or the last k before them.
  void rotate(size_t k, bool left) {
    if (count_ == 0 || k % count_ == 0) return;
    std::vector<KeyPosition> order(count_);
    for (size_t i = 0; i < count_; ++i) order[i] = slot_[index(i)];
    std::rotate(order.begin(), order.begin() + std::ptrdiff_t(left ? k % count_ : count_ - k % count_), order.end());
    for (size_t i = 0; i < count_; ++i) slot_[index(i)] = order[i];
  }
  void clear() { count_ = 0; }

 private:
  size_t index(size_t i) const {
    size_t at = first_ + i;
    return at >= slots_ ? at - slots_ : at;
  }
  void make_room() {
    if (count_ < slots_) return;
    std::vector<KeyPosition> grown(std::max<size_t>(8, slots_ * 2));
    for (size_t i = 0; i < count_; ++i) grown[i] = slot_[index(i)];
    slot_ = std::move(grown);
    slots_ = slot_.size();
    first_ = 0;
  }

  std::vector<KeyPosition> slot_;
  size_t slots_ = 0;  // slot_.size(), kept apart: the ring asks for it on every access
  size_t first_ = 0, count_ = 0;
};

// --- the states

enum class Phase : uint8_t { kStart, kFill, kWait, kAfterEvent, kReported, kEmpty };
// Where the current fill started; decides what a fill that ends short does (Algorithms 1 and 4).
enum class Origin : uint8_t { kFirst, kLast, kBuffer, kLine };
enum class Stage : uint8_t { kRead, kFiltered, kFilled };

struct Fill {
  bool down = true;
  Origin origin = Origin::kFirst;
  Stage stage = Stage::kRead;
  int remaining = 0;        // record lines still to place
  int replace_line = 0;     // >0: the record rebuilds this line instead of adding one
  bool reset_pending = false;  // RESET(key, anchor) before the next read
  bool skip_anchor = false;    // the next read may return the anchor's own record: pass over it
  bool placed = false;         // `work` is the position of the last line placed by this fill
  // A fill that replaces the page writes its first lines over the page's own (from the top going
  // down, from the bottom going up), one queue write per line instead of an insert and a delete;
  // what the page must hold when it ends short is put right by settle_overwrite.
  int overwrite = 0;           // lines of the page to write over
  int overwritten = 0;         // of which written
  bool keep_rest = false;      // a scroll: the lines not written over stay (else they go)
  KeyPosition anchor;
};

struct ListState {
  int list_field = 0, locator_field = 0;
  ListOptions options;
  int rows = 0;           // R
  int fixed = 0;          // F, taken at the first step
  bool fixed_known = false;
  Positions positions;    // one per record line
  Phase phase = Phase::kStart;
  uint8_t reverse = 0;
  uint8_t refresh = 0;    // 10 or 11 pending for the next step
  int highlight = 1;      // highlighted record line (from 1)
  int highlight_before = 1, highlight_after = 1;
  bool redraw = false;    // the page changed since the list was last drawn
  Fill fill;
  // The last step returned FILTER for a new line of the fill under way, and no refresh has been
  // asked for since: the next step is the answer to it.
  bool filter_pending = false;
  std::string reported;   // highlight tracking: the position last reported by code 7
  // After an event that left another record in the buffer (one just added): the record the
  // highlight goes to once the new page is made, wherever on the page it lands.
  std::string follow;
  std::string pending_report;
  KeyPosition work;       // the position of the record in flight
};

// A namespace-scope object: asked for at every step, it needs no guard of a local static.
std::vector<ListState> g_states;
std::vector<ListState>& states() { return g_states; }

// One step's view of the current list.
struct Step {
  ListState& s;
  FileDescriptor& file;
  QueueDescriptor& display;
  KeyDescriptor& key;

  int lines() const { return std::max(int(display.count) - s.fixed, 0); }
  int capacity() const { return std::max(s.rows - s.fixed, 0); }
};

// --- positions and reads

// The key position of the file's current record (the key's entry); empty when there is none. The
// view lasts until the next operation on the file.
std::string_view position_of(Step& c) { return position_view(c.key); }

// The stored position of record line `line` (empty when none); the view lasts until the list's
// positions change.
std::string_view stored_position(Step& c, int line) {
  if (line < 1 || size_t(line) > c.s.positions.size()) return {};
  return c.s.positions[size_t(line) - 1];
}

// The record number a key position starts with (4 bytes, least significant first).
uint32_t record_of(std::string_view position) {
  if (position.size() < 4) return 0;
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t n;
    std::memcpy(&n, position.data(), 4);
    return n;
  }
  const auto* b = reinterpret_cast<const uint8_t*>(position.data());
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Whether the file's current record is still the one read at `position`. Between the driver's own
// steps only the procedure can have changed it (rejected it, or read another record), and either
// changes the record number; a record number is far cheaper to ask for than a key position.
bool current_is(FileDescriptor& file, std::string_view position) {
  int32_t at = POINTER(file);
  return at != 0 && uint32_t(at) == record_of(position);
}

// Whether a read in the driver's forward (`forward`) or backward direction is a NEXT; reverse
// order swaps them.
bool engine_forward(const Step& c, bool forward) { return forward != (c.s.reverse != 0); }

int read_record(Step& c, bool forward) { return engine_forward(c, forward) ? NEXT(c.file) : PREVIOUS(c.file); }

// The position just past `position` for a NEXT (`next`) or a PREVIOUS: the same key value with the
// record number one up or down. Entries with equal key bytes are kept in record-number order, so
// the first read after RESET to it returns the neighbour of `position` whether or not its own
// record is still there, with no read of that record. False where no such number exists (record
// number 1 going back, where 0 would mean "any record"; the highest going forward).
bool position_past(std::string_view position, bool next, KeyPosition& out) {
  if (position.size() < 4) return false;
  uint32_t n = record_of(position);
  if (next ? n == UINT32_MAX : n <= 1) return false;
  out = position;
  out.set_record(next ? n + 1 : n - 1);
  return true;
}

// Re-reads the record of a stored position: true when the record at that very position was read.
bool read_at(Step& c, std::string_view position) {
  if (position.empty()) return false;
  RESET(c.key, position);
  return read_record(c, true) == 0 && position_of(c) == position;
}

// --- the page

void append_line(Step& c, const KeyPosition& position) {
  ADD(c.display);
  c.s.positions.push_back(position);
}

void insert_first_line(Step& c, const KeyPosition& position) {
  ADD(c.display, uint16_t(c.s.fixed + 1));
  c.s.positions.push_front(position);
}

// Removes record line `line` and its position. The display queue's buffer is the procedure's:
// deleting by position leaves it as it was.
void drop_line(Step& c, int line) {
  DELETE(c.display, uint16_t(c.s.fixed + line));
  if (line >= 1) c.s.positions.erase(size_t(line) - 1);
}

// The line in the display queue's buffer takes the place of record line `line`.
void replace_line(Step& c, int line) { queue_put_at(c.display, uint32_t(c.s.fixed + line)); }

// Moves the first k record lines behind the others (left) or the last k before them, with their
// positions; the procedure's buffer is kept.
void rotate_page(Step& c, int k, bool left) {
  int n = c.lines();
  if (n == 0 || k % n == 0) return;
  QueueDescriptor& q = c.display;
  std::string keep(static_cast<const char*>(q.entry_buffer), q.entry_size);
  std::vector<std::string> text(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    if (GET(q, uint16_t(c.s.fixed + i + 1)) == 0) text[size_t(i)].assign(static_cast<const char*>(q.entry_buffer), q.entry_size);
  std::rotate(text.begin(), text.begin() + (left ? k % n : n - k % n), text.end());
  for (int i = 0; i < n; ++i) {
    std::memcpy(q.entry_buffer, text[size_t(i)].data(), q.entry_size);
    queue_put_at(q, uint32_t(c.s.fixed + i + 1));
  }
  std::memcpy(q.entry_buffer, keep.data(), q.entry_size);
  c.s.positions.rotate(size_t(k), left);
}

// A replacing fill that ended: lines of the page that were not written over stay beside the new
// ones for a scroll (before them going down, after them going up), or go for a new page.
void settle_overwrite(Step& c) {
  Fill& f = c.s.fill;
  int left = std::min(f.overwrite, c.lines()) - f.overwritten;
  if (left > 0 && f.overwritten > 0 && f.keep_rest) {
    rotate_page(c, f.overwritten, f.down);
  } else if (left > 0 && !f.keep_rest) {
    for (int i = 0; i < left; ++i) drop_line(c, f.down ? c.lines() : 1);
  }
  f.overwrite = f.overwritten = 0;
}

void clear_page(Step& c) {
  for (int n = c.lines(); n > 0; --n) DELETE(c.display, uint16_t(c.s.fixed + n));
  // Positions left over from a page that lost its display lines go too.
  c.s.positions.clear();
}

// --- the list field

Field* list_field(const ListState& s) {
  Window* w = current_window();
  Field* f = w == nullptr ? nullptr : w->field_at(s.list_field);
  return f != nullptr && f->kind == element::kList ? f : nullptr;
}

void show_highlight(Step& c) {
  c.s.highlight = std::clamp(c.s.highlight, 1, std::max(c.lines(), 1));
  if (Field* f = list_field(c.s)) accept_detail::list_move_to(*f, c.s.fixed + c.s.highlight);
}

void redraw(Step& c) {
  show_highlight(c);
  DISPLAY(c.s.list_field, c.s.list_field);
  c.s.redraw = false;
}

// The field the next ACCEPT works on (0 when it works on none), by the accept loop's own rule.
int accept_target() {
  Window* w = current_window();
  if (w == nullptr || w->fields.empty() || w->completion_requested) return 0;
  int start = w->selected;
  if (start <= 0 || start > w->field_count()) start = 1;
  return accept_detail::find_qualifying(*w, start, KEYCODE() == key::kShiftTab ? -1 : +1);
}

constexpr uint16_t kSpaceKey = 32;  // a printable key: its code is the character

// The keys the driver handles on the list itself end ACCEPT while the list is being worked on.
constexpr uint16_t kDriverKeys[] = {key::kUp, key::kDown, key::kPgUp, key::kPgDn,
                                    key::kCtrlPgUp, key::kCtrlPgDn, kSpaceKey};

// --- the step machine

[[gnu::noinline]] uint8_t fill_step(ListState& s, FileDescriptor& file, QueueDescriptor& display, KeyDescriptor& key);
inline uint8_t fill_step(Step& c) { return fill_step(c.s, c.file, c.display, c.key); }
uint8_t wait(Step& c);

void begin_fill(Step& c, bool down, Origin origin, int count, std::string_view anchor, bool skip) {
  Fill& f = c.s.fill;
  f = Fill{};
  f.down = down;
  f.origin = origin;
  f.remaining = count;
  f.anchor = anchor;
  f.reset_pending = !anchor.empty();
  f.skip_anchor = skip;
  c.s.phase = Phase::kFill;
}

// A new page from the first or the last record; its lines are written over the old page's. The
// procedure answers GO_FIRST or GO_LAST by setting the key at that end.
uint8_t restart(Step& c, bool first) {
  begin_fill(c, first, first ? Origin::kFirst : Origin::kLast, c.capacity(), std::string_view(), false);
  c.s.fill.overwrite = std::min(c.lines(), c.capacity());
  for (int n = c.lines(); n > c.s.fill.overwrite; --n) drop_line(c, n);
  return first ? list_request::kGoFirst : list_request::kGoLast;
}

// A page with no record line at all (Algorithms 4).
uint8_t page_without_lines(Step& c) {
  switch (c.s.fill.origin) {
    case Origin::kFirst:
      GET(c.file, 0);
      c.s.phase = Phase::kEmpty;
      return list_request::kEmpty;
    case Origin::kBuffer: return restart(c, false);
    default: return restart(c, true);
  }
}

uint8_t fill_done(Step& c) {
  settle_overwrite(c);
  if (!c.s.follow.empty()) {
    for (int line = 1; line <= c.lines(); ++line)
      if (std::string_view(stored_position(c, line)) == c.s.follow) c.s.highlight = line;
    c.s.follow.clear();
  }
  if (c.lines() == 0) return page_without_lines(c);
  c.s.reported.clear();
  c.s.redraw = true;
  c.s.phase = Phase::kWait;
  return wait(c);
}

// The fill ran out of records (a read error, or the filter left the file on another record).
uint8_t fill_stopped(Step& c) {
  settle_overwrite(c);
  Fill& f = c.s.fill;
  if (f.down && (f.origin == Origin::kFirst || f.origin == Origin::kBuffer)) {
    int n = c.lines();
    if (n > 0 && n < c.capacity()) {
      // A page that starts near the end of the file is filled upward from its first line.
      begin_fill(c, false, f.origin, c.capacity() - n, stored_position(c, 1), true);
      return fill_step(c);
    }
    if (n == 0 && f.origin == Origin::kBuffer) return restart(c, false);
  }
  return fill_done(c);
}

// Refills the page downward after record line `line` has gone (removed, or rejected when rebuilt).
uint8_t line_gone(Step& c, int line) {
  drop_line(c, line);
  int n = c.lines();
  if (n == 0) return restart(c, false);
  begin_fill(c, true, Origin::kLine, c.capacity() - n, stored_position(c, n), true);
  return fill_step(c);
}

// Before a read that does not simply continue from the last one: RESET to the anchor (just past
// it where the anchor's own record is to be passed over), or, when the procedure moved the file to
// another record between steps, back to the last line placed.
[[gnu::noinline]] void reposition(Step& c) {
  ListState& s = c.s;
  Fill& f = s.fill;
  KeyPosition past;
  if (f.reset_pending) {
    f.reset_pending = false;
    if (f.skip_anchor && position_past(f.anchor, engine_forward(c, f.down), past)) {
      RESET(c.key, past);
      f.skip_anchor = false;
    } else {
      RESET(c.key, f.anchor);
    }
    return;
  }
  if (position_past(s.work, engine_forward(c, f.down), past)) {
    RESET(c.key, past);
  } else {
    RESET(c.key, s.work);
    f.anchor = s.work;
    f.skip_anchor = true;
  }
}

// The record read after a RESET to the anchor was the anchor's own: the next one is read instead.
[[gnu::noinline]] int read_past_anchor(Step& c, int e, std::string_view& pos) {
  Fill& f = c.s.fill;
  f.skip_anchor = false;
  if (e == 0 && pos == f.anchor) {
    e = read_record(c, f.down);
    pos = e == 0 ? position_of(c) : std::string_view();
  }
  return e;
}

// The record accepted by FILTER whose line the procedure has formatted: its line is written over
// a line of the page being replaced, or is added at the page's edge (dropping the line at the other
// edge when the page overflows).
void place_line(Step& c) {
  ListState& s = c.s;
  Fill& f = s.fill;
  int over = f.down ? f.overwritten + 1 : f.overwrite - f.overwritten;
  if (f.overwritten < f.overwrite && over <= c.lines()) {
    replace_line(c, over);
    s.positions.set(size_t(over) - 1, s.work);
    ++f.overwritten;
  } else if (f.down) {
    append_line(c, s.work);
    if (int(c.display.count) > s.rows) drop_line(c, 1);
  } else {
    insert_first_line(c, s.work);
    if (int(c.display.count) > s.rows) drop_line(c, c.lines());
  }
}

// The answer to FILTER when the record is no longer current, or when it rebuilds a line; kReadOn
// when the record was rejected and the fill reads on.
constexpr uint8_t kReadOn = 0xFF;
[[gnu::noinline]] uint8_t filtered_otherwise(Step& c, bool same) {
  Fill& f = c.s.fill;
  if (f.replace_line > 0) {
    if (!same) return line_gone(c, f.replace_line);
  } else if (!same && POINTER(c.file) == 0) {  // rejected: read on
    f.stage = Stage::kRead;
    return kReadOn;
  } else if (!same) {  // the filter left the file elsewhere: the page ends here
    return fill_stopped(c);
  }
  f.stage = Stage::kFilled;
  return list_request::kFillLine;
}

// One step of a fill: each record line takes a FILTER and a FILL_LINE request. The common case (the
// next record read, accepted, its line placed) runs without the calls for the rare ones.
// Its arguments come in registers, so that list_step hands a fill over without a frame of its own.
[[gnu::noinline]] uint8_t fill_step(ListState& s, FileDescriptor& file, QueueDescriptor& display, KeyDescriptor& key) {
  Step c{s, file, display, key};
  Fill& f = s.fill;
  for (;;) {
    switch (f.stage) {
      case Stage::kRead: {
        if (f.remaining <= 0) return fill_done(c);
        if (f.reset_pending) {
          reposition(c);
        } else if (f.placed) {
          int32_t at = POINTER(c.file);
          if (at != 0 && uint32_t(at) != record_of(s.work)) reposition(c);
        }
        int e = read_record(c, f.down);
        std::string_view pos = e == 0 ? position_of(c) : std::string_view();
        if (f.skip_anchor) e = read_past_anchor(c, e, pos);
        if (e != 0 || pos.empty()) return fill_stopped(c);
        s.work = pos;
        f.stage = Stage::kFiltered;
        s.filter_pending = f.replace_line == 0;
        return list_request::kFilter;
      }
      case Stage::kFiltered: {
        bool same = current_is(c.file, s.work);
        if (!same || f.replace_line > 0) {
          uint8_t r = filtered_otherwise(c, same);
          if (r == kReadOn) continue;
          return r;
        }
        f.stage = Stage::kFilled;
        return list_request::kFillLine;
      }
      case Stage::kFilled: {
        if (f.replace_line > 0) {
          replace_line(c, f.replace_line);
          return fill_done(c);
        }
        place_line(c);
        f.placed = true;
        --f.remaining;
        f.stage = Stage::kRead;
        continue;
      }
    }
  }
}

// Rebuilds record line `line` from the record now current (FILTER, then FILL_LINE).
uint8_t rebuild_line(Step& c, int line, std::string_view position) {
  c.s.work = position;
  begin_fill(c, true, Origin::kLine, 1, std::string_view(), false);
  c.s.fill.replace_line = line;
  c.s.fill.stage = Stage::kFiltered;
  return list_request::kFilter;
}

// Scrolls (count 1) or pages (count R − F) from the first or the last line.
// A page's worth on a full page writes over its lines instead of adding and dropping each.
uint8_t scroll(Step& c, bool down, int count) {
  int from = down ? c.lines() : 1;
  begin_fill(c, down, Origin::kLine, count, stored_position(c, from), true);
  if (count > 1 && count == c.capacity() && c.lines() == count) {
    c.s.fill.overwrite = count;
    c.s.fill.keep_rest = true;
  }
  return fill_step(c);
}

// The highlighted record for EVENT or TOGGLE; false when it is no longer at its position (the file
// then has no current record).
bool read_highlighted(Step& c) {
  if (read_at(c, stored_position(c, c.s.highlight))) return true;
  GET(c.file, 0);
  return false;
}

uint8_t wait(Step& c) {
  ListState& s = c.s;
  for (;;) {
    show_highlight(c);
    if (s.options.track_highlight && c.lines() > 0) {
      std::string here(stored_position(c, s.highlight));
      if (here != s.reported) {
        // A new page is drawn once, by the wait that follows (ACCEPT draws the list it works on).
        if (read_at(c, here)) {
          s.pending_report = here;
          s.phase = Phase::kReported;
          return list_request::kHighlightMoved;
        }
        // The record was changed or removed meanwhile: the page restarts at the record read.
        std::string next(position_of(c));
        clear_page(c);
        begin_fill(c, true, Origin::kBuffer, c.capacity(), next.empty() ? here : next, next.empty());
        // No field was completed by the operator for this event.
        SETKEYCODE(key::kNone);
        if (Window* w = current_window()) w->field = 0;
        return list_request::kEvent;
      }
    }
    int target = accept_target();
    bool on_list = target == s.list_field;
    if (s.redraw && !on_list) redraw(c);
    s.redraw = false;  // ACCEPT draws the list it works on
    if (on_list) set_list_keys(kDriverKeys);
    s.highlight_before = s.highlight;
    // The field is the one ACCEPT would choose: it is not looked for twice.
    if (target != 0) {
      accept_detail::accept_field(*current_window(), target);
    } else {
      ACCEPT();
    }
    if (on_list) set_list_keys({});
    if (Field* f = list_field(s))
      s.highlight = std::clamp(int(f->top_entry) + f->highlighted_row - 1 - s.fixed, 1, std::max(c.lines(), 1));
    s.highlight_after = s.highlight;
    uint16_t code = KEYCODE();
    int field = FIELD();
    if (field != s.list_field || !on_list) {
      // Leaving a button without pressing it completes nothing: the wait goes on.
      if (target != 0 && field == 0 && code != key::kNone && !alerted(code)) continue;
      read_highlighted(c);
      s.phase = Phase::kAfterEvent;
      return list_request::kEvent;
    }
    int n = c.lines();
    switch (code) {
      case key::kUp:
        if (s.highlight == 1) return scroll(c, false, 1);
        --s.highlight;
        s.redraw = true;
        continue;
      case key::kDown:
        if (s.highlight >= n) return scroll(c, true, 1);
        ++s.highlight;
        s.redraw = true;
        continue;
      case key::kPgUp:
        if (s.highlight == 1) return scroll(c, false, c.capacity());
        s.highlight = 1;
        s.redraw = true;
        continue;
      case key::kPgDn:
        if (s.highlight >= n) return scroll(c, true, c.capacity());
        s.highlight = n;
        s.redraw = true;
        continue;
      case key::kCtrlPgUp: return restart(c, true);
      case key::kCtrlPgDn: return restart(c, false);
      case key::kHome:
      case key::kLeft:
      case key::kRight:
      case key::kEnd:
      case key::kMouseLeft:
      case key::kBackspace: continue;  // the list's own, or a locator's (none is registered)
      default:
        if (code != kSpaceKey && code < 256) continue;  // typed characters: no locator
        break;
    }
    // Space and every other key act on the highlighted record; one that has gone meanwhile is
    // taken off the page instead, so that nothing acts on a record the operator did not choose.
    if (!read_highlighted(c)) return line_gone(c, s.highlight);
    s.phase = Phase::kAfterEvent;
    return code == kSpaceKey ? list_request::kToggle : list_request::kEvent;
  }
}

// The step that follows EVENT or TOGGLE (After an event).
uint8_t after_event(Step& c) {
  ListState& s = c.s;
  if (SELECTED() != s.list_field || c.lines() == 0) {
    s.phase = Phase::kWait;
    return wait(c);
  }
  int line = s.highlight;
  std::string here(stored_position(c, line));
  std::string pos(position_of(c));
  if (pos == here) return rebuild_line(c, line, here);
  if (pos.empty()) {
    if (read_at(c, here)) return rebuild_line(c, line, here);
    return line_gone(c, line);
  }
  // Another record (just added, or re-keyed): the page restarts with it as its first line (a page
  // near the end of the file is topped up above it), and the highlight goes to it.
  s.follow = pos;
  clear_page(c);
  begin_fill(c, true, Origin::kBuffer, c.capacity(), pos, false);
  return fill_step(c);
}

// Applies a pending refresh; 0 when the step goes on by its phase.
uint8_t apply_refresh(Step& c) {
  ListState& s = c.s;
  uint8_t r = s.refresh;
  s.refresh = 0;
  s.follow.clear();  // the page asked for now decides where the highlight is
  std::string pos(r == kListRefreshFromBuffer ? position_of(c) : std::string_view());
  clear_page(c);
  if (pos.empty() || c.capacity() == 0) {
    s.phase = Phase::kStart;
    return 0;
  }
  // The record in the buffer becomes the first line without a FILTER request.
  begin_fill(c, true, Origin::kBuffer, c.capacity(), pos, true);
  s.work = pos;
  s.fill.stage = Stage::kFilled;
  return list_request::kFillLine;
}

uint8_t run(Step& c) {
  ListState& s = c.s;
  switch (s.phase) {
    case Phase::kStart:
    case Phase::kEmpty: return restart(c, true);
    case Phase::kReported:
      s.reported = s.pending_report;
      s.phase = Phase::kWait;
      return wait(c);
    case Phase::kAfterEvent: return after_event(c);
    case Phase::kFill: return fill_step(c);
    case Phase::kWait: return wait(c);
  }
  return 0;
}

}  // namespace

void list_driver_initialise() {
  states().clear();
}

void list_start(int list_field, int locator_field, ListOptions options) {
  ListState s;
  s.list_field = list_field;
  s.locator_field = locator_field;
  s.options = options;
  s.rows = FIELD_HEIGHT(list_field);
  states().push_back(std::move(s));
}

void list_set_direction(uint8_t reverse) {
  if (!states().empty()) states().back().reverse = reverse != 0 ? 1 : 0;
}

namespace {

[[gnu::noinline]] uint8_t step_by_phase(ListState& s, FileDescriptor& file, QueueDescriptor& display,
                                        KeyDescriptor& key) {
  Step c{s, file, display, key};
  if (!s.fixed_known) {
    s.fixed = int(display.count);
    s.fixed_known = true;
  }
  uint8_t r = s.refresh != 0 ? apply_refresh(c) : 0;
  if (r == 0) r = run(c);
  return r;
}

}  // namespace

// Most steps are a fill's: they go there directly.
uint8_t list_step(FileDescriptor& file, QueueDescriptor& display, KeyDescriptor& key) {
  if (states().empty()) return 0;
  ListState& s = states().back();
  if (s.filter_pending) {
    s.filter_pending = false;
    // FILTER answered by doing nothing: the record is still current, FILL_LINE follows. This answer
    // calls nothing (an open file), so the step keeps no frame; every other one is handed on.
    if (file.control_block != nullptr && current_is(file, s.work)) {
      s.fill.stage = Stage::kFilled;
      return list_request::kFillLine;
    }
    return fill_step(s, file, display, key);
  }
  if (s.phase != Phase::kFill || s.refresh != 0 || !s.fixed_known) return step_by_phase(s, file, display, key);
  return fill_step(s, file, display, key);
}

void list_refresh(uint8_t request) {
  if (states().empty()) return;
  if (request == kListRefreshFromBuffer || request == kListRefreshFromFirst) {
    states().back().refresh = request;
    states().back().filter_pending = false;
  }
}

void list_end() {
  if (states().empty()) return;
  states().pop_back();
}

int list_depth() { return int(states().size()); }

uint32_t list_store_size() {
  size_t n = 0;
  for (const ListState& s : states()) n += s.positions.size();
  return uint32_t(n);
}

std::string list_line_position(int line) {
  if (states().empty()) return {};
  const Positions& p = states().back().positions;
  if (line < 1 || size_t(line) > p.size()) return {};
  return std::string(p[size_t(line) - 1]);
}

}  // namespace tolveca
