#include "screen/builder.h"

#include "screen/screen_errors.h"
#include "screen/structure.h"

namespace tolveca {
namespace {

namespace el = tolveca::element;
namespace opt = tolveca::option;
namespace rep = tolveca::repeat_option;
namespace at = tolveca::attribute;

// Carries the address of the descriptor, not a copy, so the queue must still exist when build()
// binds it.
BoundVariable queue_variable(QueueDescriptor& q) { return {BoundVariable::kQueue, &q, {}, sizeof q}; }

// Does not return, so the code after a check can rely on the checked condition without an else
// branch.
[[noreturn]] void refuse(std::string_view why) {
  std::string text(kInvalidStructureText);
  text += ": ";
  text += why;
  screen_fatal_stop(kScreenErrorStructure, text);
}

}  // namespace

// Packs one text for the pool: a byte with the unpacked length, then the bytes with runs
// shortened. 0x01 is the escape: 01 n b stands for n times b. Five times "a" becomes 05 01 05 61,
// while "OK" stays plain as 02 4F 4B. An empty text gives the single byte 00.
std::vector<uint8_t> pack_pool_entry(std::string_view text) {
  if (text.size() > 255) refuse("string longer than 255 bytes");
  std::vector<uint8_t> out;
  out.push_back(static_cast<uint8_t>(text.size()));
  size_t i = 0;
  while (i < text.size()) {
    uint8_t b = static_cast<uint8_t>(text[i]);
    size_t run = 1;
    while (i + run < text.size() && static_cast<uint8_t>(text[i + run]) == b && run < 255) ++run;
    if (b == 0x01 && run == 1) {
      // A lone 0x01 has to be escaped as well. 01 01 cannot be mistaken for a run, because runs
      // are written with a count of 2 or more.
      out.insert(out.end(), {0x01, 0x01});
    } else if (run >= 4 || (b == 0x01 && run >= 2)) {
      out.insert(out.end(), {0x01, static_cast<uint8_t>(run), b});
    } else {
      // A run of two or three would gain nothing from a three-byte escape. Resetting run to 1
      // emits one byte and lets the loop look at the rest again.
      run = 1;
      out.push_back(b);
    }
    i += run;
  }
  return out;
}

// Low byte first: 0x1234 is stored as 34 12.
void ScreenBuilder::u16(uint16_t v) {
  stream_.push_back(uint8_t(v));
  stream_.push_back(uint8_t(v >> 8));
}

// Notes the placeholder's offset so that finish() can verify it. Equal texts are not merged: each
// reference gets its own pool entry, and the nth entry belongs to the nth placeholder.
void ScreenBuilder::string_ref(std::string_view text) {
  if (text.size() > 255) refuse("string longer than 255 bytes");
  string_refs_.push_back(stream_.size());
  strings_.emplace_back(text);
  stream_.insert(stream_.end(), {0xFF, 0xFF, 0xFF, 0xFF});
}

// Adds to bound_ in stream order, the order in which build() hands the variables to the binder. A
// variable used twice is listed twice.
void ScreenBuilder::variable_ref(const BoundVariable& v) {
  variable_refs_.push_back(stream_.size());
  bound_.push_back(v);
  ++variables_;
  stream_.insert(stream_.end(), {0xFE, 0xFE, 0xFE, 0xFE});
}

// An empty reference: zeros match neither placeholder pattern, so nothing is added to the side
// lists.
void ScreenBuilder::null_ref() { stream_.insert(stream_.end(), {0, 0, 0, 0}); }

// Remembers the element in kind_, against which attr() checks what follows, and counts the group
// if the element opens one.
ScreenBuilder& ScreenBuilder::begin_element(uint8_t code) {
  if (!header_ && code != el::kScreen) refuse("the first element must be SCREEN");
  if (header_ && code == el::kScreen) refuse("a second SCREEN header");
  header_ = true;
  kind_ = code;
  stream_.push_back(code);
  if (opens_group(code)) ++depth_;
  return *this;
}

// A length of 0 from attribute_length() means that the current element does not take this code.
// kind_ stays as it is, so several attributes can follow one element.
ScreenBuilder& ScreenBuilder::attr(uint8_t code) {
  if (!header_ || attribute_length(kind_, code) == 0) refuse("attribute not taken by the element before it");
  stream_.push_back(code);
  return *this;
}

// --- header

ScreenBuilder& ScreenBuilder::screen(uint8_t height, uint8_t width) {
  begin_element(el::kScreen);
  u8(height);
  u8(width);
  return *this;
}
ScreenBuilder& ScreenBuilder::size(uint8_t height, uint8_t width) {
  attr(opt::kSize);
  u8(height);
  u8(width);
  return *this;
}
ScreenBuilder& ScreenBuilder::position(uint8_t top, uint8_t left) {
  attr(opt::kAt);
  u8(top);
  u8(left);
  return *this;
}
ScreenBuilder& ScreenBuilder::name(std::string_view text) {
  attr(opt::kName);
  string_ref(text);
  u16(static_cast<uint16_t>(text.size()));
  return *this;
}
ScreenBuilder& ScreenBuilder::alert(uint16_t first, uint16_t last) {
  attr(opt::kAlert);
  u16(first);
  u16(last);
  return *this;
}
ScreenBuilder& ScreenBuilder::colour(uint8_t index) {
  attr(at::kColour);
  u8(index);
  return *this;
}
ScreenBuilder& ScreenBuilder::transparent() { return attr(opt::kTransparent); }
ScreenBuilder& ScreenBuilder::effect(uint8_t code) {
  if (code != opt::kEffect94 && code != opt::kEffect96 && code != opt::kEffect97 && code != opt::kEffect98)
    refuse("unknown opening effect");
  return attr(code);
}
ScreenBuilder& ScreenBuilder::centre() { return attr(opt::kCentre); }
ScreenBuilder& ScreenBuilder::shadow() { return attr(opt::kShadow); }
ScreenBuilder& ScreenBuilder::field_mode() { return attr(opt::kFieldMode); }
ScreenBuilder& ScreenBuilder::stretch(uint8_t row) {
  attr(opt::kStretch);
  u8(row);
  return *this;
}

// --- positions, constants and groups

ScreenBuilder& ScreenBuilder::row(uint8_t r) {
  begin_element(el::kRow);
  u8(r);
  return *this;
}
ScreenBuilder& ScreenBuilder::col(uint8_t c) {
  begin_element(el::kCol);
  u8(c);
  return *this;
}
ScreenBuilder& ScreenBuilder::repeat(uint8_t down, uint8_t across) {
  begin_element(el::kRepeat);
  u8(down);
  u8(across);
  return *this;
}
ScreenBuilder& ScreenBuilder::step(uint8_t row_step, uint8_t col_step) {
  attr(rep::kStep);
  u8(row_step);
  u8(col_step);
  return *this;
}
ScreenBuilder& ScreenBuilder::repeat_source_ref(const BoundVariable& v, uint8_t count) {
  attr(rep::kSource);
  variable_ref(v);
  u8(count);
  return *this;
}
ScreenBuilder& ScreenBuilder::repeat_queue(QueueDescriptor& queue, uint8_t entry_size) {
  attr(rep::kQueue);
  variable_ref(queue_variable(queue));
  u8(entry_size);
  return *this;
}
ScreenBuilder& ScreenBuilder::end() {
  if (depth_ == 0) refuse("end without an open group");
  --depth_;
  stream_.push_back(el::kEnd);
  kind_ = el::kRow;  // nothing may attach to a group's end
  return *this;
}
ScreenBuilder& ScreenBuilder::paint(uint8_t rows, uint8_t cols) {
  begin_element(el::kPaint);
  u8(rows);
  u8(cols);
  return *this;
}
ScreenBuilder& ScreenBuilder::string(std::string_view text) {
  begin_element(el::kString);
  // A text over 255 bytes is cut to a wrong length here, but string_ref() then stops the program.
  // At exactly 255 the length byte is 0xFF and touches the placeholder, which finish() refuses, so
  // 254 bytes is the longest usable text.
  u8(static_cast<uint8_t>(text.size()));
  string_ref(text);
  return *this;
}
ScreenBuilder& ScreenBuilder::numbered(uint8_t width, std::string_view text) {
  begin_element(el::kNumbered);
  u8(width);
  null_ref();  // reserved
  // Without a text no pool entry may be made, or the later texts would no longer line up with
  // their placeholders.
  if (text.empty())
    null_ref();
  else
    string_ref(text);
  return *this;
}
ScreenBuilder& ScreenBuilder::prompt(std::string_view text) {
  begin_element(el::kPrompt);
  string_ref(text);
  u16(static_cast<uint16_t>(text.size()));
  return *this;
}

// --- fields

void ScreenBuilder::fields_common(uint8_t code, uint16_t flags) {
  begin_element(code);
  u16(flags);
}
ScreenBuilder& ScreenBuilder::entry(std::string_view picture, uint16_t flags) {
  fields_common(el::kEntry, flags);
  string_ref(std::string(picture) + '\0');
  return *this;
}
ScreenBuilder& ScreenBuilder::button_ref(const BoundVariable& v, uint16_t length, uint16_t flags) {
  fields_common(el::kButton, flags);
  variable_ref(v);
  u16(length);
  return *this;
}
ScreenBuilder& ScreenBuilder::text_buffer_ref(const BoundVariable& v, uint16_t length, uint16_t flags) {
  fields_common(el::kTextBuffer, flags);
  variable_ref(v);
  u16(length);
  return *this;
}
ScreenBuilder& ScreenBuilder::text(uint8_t rows, uint8_t cols, uint16_t flags) {
  fields_common(el::kText, flags);
  u8(rows);
  u8(cols);
  return *this;
}
ScreenBuilder& ScreenBuilder::option(std::string_view picture, uint16_t flags) {
  fields_common(el::kOption, flags);
  string_ref(std::string(picture) + '\0');
  return *this;
}
ScreenBuilder& ScreenBuilder::check(std::string_view t, uint16_t flags) {
  fields_common(el::kCheck, flags);
  string_ref(t);
  u16(static_cast<uint16_t>(t.size()));
  return *this;
}
ScreenBuilder& ScreenBuilder::button(std::string_view t, uint16_t flags) {
  fields_common(el::kButton, flags);
  string_ref(t);
  u16(static_cast<uint16_t>(t.size()));
  return *this;
}
ScreenBuilder& ScreenBuilder::list(uint8_t rows, uint8_t cols, uint16_t flags) {
  fields_common(el::kList, flags);
  u8(rows);
  u8(cols);
  return *this;
}

// --- field attributes

ScreenBuilder& ScreenBuilder::use_ref(const BoundVariable& v, bool flag) {
  const TypeInfo& type = v.type;
  attr(at::kUse);
  u8(static_cast<uint8_t>((static_cast<uint8_t>(type.code) & 0x7F) | (flag ? 0x80 : 0)));
  u16(type.size);
  u8(type.places);
  null_ref();  // auxiliary reference
  variable_ref(v);
  return *this;
}
ScreenBuilder& ScreenBuilder::key(uint16_t code) {
  attr(at::kKey);
  u16(code);
  return *this;
}
ScreenBuilder& ScreenBuilder::fixed_entries(uint8_t n) {
  attr(at::kFixed);
  u8(n);
  return *this;
}
ScreenBuilder& ScreenBuilder::list_queue(QueueDescriptor& queue, uint16_t first_column, uint8_t width) {
  attr(at::kListQueue);
  u16(first_column);
  u8(width);
  variable_ref(queue_variable(queue));
  return *this;
}
ScreenBuilder& ScreenBuilder::list_short_rows() { return attr(at::kListShortRows); }
ScreenBuilder& ScreenBuilder::list_narrow() { return attr(at::kListNarrow); }

// Works on a copy of the stream, so the closing end element is not left behind in the builder.
std::vector<uint8_t> ScreenBuilder::finish() {
  if (!header_) refuse("no SCREEN header");
  if (depth_ != 0) refuse("a group left open");
  std::vector<uint8_t> st = stream_;
  st.push_back(el::kEnd);
  // The loader and binder find placeholders by scanning byte by byte: operand bytes next to a
  // reference must not make a placeholder pattern of their own.
  std::vector<size_t> found_strings, found_variables;
  for (size_t i = 0; i + 4 <= st.size(); ++i) {
    if (st[i] == 0xFF && st[i + 1] == 0xFF && st[i + 2] == 0xFF && st[i + 3] == 0xFF) {
      found_strings.push_back(i);
      // Together with the loop's own ++i this steps over the whole placeholder, so two adjacent
      // ones count as two.
      i += 3;
    }
  }
  for (size_t i = 0; i + 4 <= st.size(); ++i) {
    if (st[i] == 0xFE && st[i + 1] == 0xFE && st[i + 2] == 0xFE && st[i + 3] == 0xFE) {
      found_variables.push_back(i);
      i += 3;
    }
  }
  // Offsets are compared, not just counts: a 0xFF operand right before a string placeholder moves
  // the match one byte forward, and the lists differ.
  if (found_strings != string_refs_ || found_variables != variable_refs_)
    refuse("operand bytes that read as a reference placeholder");
  // The size with the texts unpacked. A 100-byte stream with "OK" and five times "a" gives 107,
  // though the pool holds 3 + 4 packed bytes and the output is 4 + 100 + 7 = 111 bytes long.
  size_t expanded = st.size();
  std::vector<uint8_t> pool;
  for (const std::string& s : strings_) {
    std::vector<uint8_t> e = pack_pool_entry(s);
    pool.insert(pool.end(), e.begin(), e.end());
    expanded += s.size();
  }
  // This also covers the stream size written below, which is never larger than expanded, so both
  // fit in their two bytes.
  if (expanded > 0xFFFF) refuse("structure larger than 64 KiB");
  std::vector<uint8_t> out;
  out.reserve(4 + st.size() + pool.size());
  out.push_back(uint8_t(expanded));
  out.push_back(uint8_t(expanded >> 8));
  out.push_back(uint8_t(st.size()));
  out.push_back(uint8_t(st.size() >> 8));
  out.insert(out.end(), st.begin(), st.end());
  out.insert(out.end(), pool.begin(), pool.end());
  return out;
}

WindowHandle ScreenBuilder::build() {
  WindowHandle window(load_structure(finish()));
  if (!window) refuse("the finished structure does not load");
  bind_checked(window.get(), bound_);
  return window;
}

}  // namespace tolveca
