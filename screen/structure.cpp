/*
 * Unpacks a stored structure into one memory block, the element stream followed by its strings,
 * then fills in its variable references and decodes it into elements. load_structure comes first:
 * it replaces the string placeholders with tokens that hold offsets into the block. bind_variables
 * or bind_checked then replaces the variable placeholders with tokens that index the structure's
 * list of addresses. The lookup functions turn those tokens back into text or addresses.
 * parse_structure walks the stream by the operand and attribute length tables, and bind_checked
 * depends on it to know what each reference is for.
 */
#include "screen/structure.h"

#include <algorithm>
#include <string>

#include "screen/picture.h"
#include "screen/screen_errors.h"
#include "values/dates.h"

namespace tolveca {
namespace {

// Tokens of filled references: tag in the top two bits, payload in the low 16.
constexpr uint32_t kTokenTagMask = 0xC0000000u;
// The payload is a stream offset for a string and a list index for a variable: a string at offset
// 300 gets 0x4000012C, the third variable 0x80000002. Unfilled placeholders have both top bits
// set, so the lookups match them to neither tag.
constexpr uint32_t kStringToken = 0x40000000u;
constexpr uint32_t kVariableToken = 0x80000000u;

// Stores the low byte first whatever the host's byte order, and one byte at a time because
// references may sit at any alignment in the stream.
void write_u32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

bool is_placeholder(const uint8_t* p, uint8_t b) { return p[0] == b && p[1] == b && p[2] == b && p[3] == b; }

// Expands one pool entry at `in` into `out` (room bytes). False when the entry is truncated or does not
// expand to exactly its length.
bool expand_entry(std::span<const uint8_t> pool, size_t& in, uint8_t* out, size_t room, uint8_t* length) {
  // The entry's first byte is its expanded length, so a string has at most 255 bytes. A length of
  // 0 is valid and consumes nothing more.
  if (in >= pool.size()) return false;
  size_t n = pool[in++];
  if (n > room) return false;
  size_t made = 0;
  while (made < n) {
    if (in >= pool.size()) return false;
    uint8_t b = pool[in++];
    if (b != 0x01) {
      out[made++] = b;
      continue;
    }
    // Byte 0x01 starts a run of count and value, except that 01 01 stands for a single literal
    // 0x01. For example 05 41 01 03 20 42 expands to "A", three spaces and "B", exactly the five
    // bytes announced.
    if (in >= pool.size()) return false;
    uint8_t count = pool[in++];
    if (count == 0x01) {
      out[made++] = 0x01;
      continue;
    }
    if (in >= pool.size()) return false;
    uint8_t value = pool[in++];
    // A run may not pass the announced length. As n was checked against room, this also keeps the
    // fill inside the output buffer.
    if (made + count > n) return false;
    std::fill(out + made, out + made + count, value);
    made += count;
  }
  *length = static_cast<uint8_t>(n);
  return true;
}

}  // namespace

// The stored form is a 16-bit expanded size, a 16-bit stream length, the stream and then the
// packed string pool. Returns null when a length does not fit or a string does not expand.
// Otherwise the caller owns the result and releases it with dispose_structure.
ScreenObject* load_structure(std::span<const uint8_t> stored) {
  if (stored.size() < 4) return nullptr;
  uint16_t e = read_u16(stored.data());
  uint16_t l = read_u16(stored.data() + 2);
  // The expanded size covers stream and strings together, so the stream must fit within it. This
  // keeps the room computed for the first string from wrapping below zero.
  if (l > e || stored.size() < size_t(4) + l) return nullptr;
  auto* s = new ScreenObject;
  s->expanded_size = e;
  s->stream_length = l;
  // Two extra bytes in front hold the expanded size. Offsets in tokens count from the stream,
  // which is why readers add 2 to the start of the memory. Space that no string fills stays zero.
  s->memory.assign(size_t(e) + 2, 0);
  s->memory[0] = uint8_t(e);
  s->memory[1] = uint8_t(e >> 8);
  std::copy(stored.begin() + 4, stored.begin() + 4 + l, s->memory.begin() + 2);
  std::span<const uint8_t> pool = stored.subspan(size_t(4) + l);
  size_t in = 0;
  size_t next = l;  // where the next string goes, from the start of the stream
  uint8_t* base = s->memory.data() + 2;
  // Strings are taken from the pool in the order their placeholders appear, so the nth placeholder
  // gets the nth entry. The scan tests each byte position, since it runs before the elements are
  // decoded.
  for (size_t i = 0; i + 4 <= l; ++i) {
    if (!is_placeholder(base + i, 0xFF)) continue;
    uint8_t length = 0;
    if (!expand_entry(pool, in, base + next, size_t(e) - next, &length)) {
      delete s;
      return nullptr;
    }
    // Offsets are appended in ascending order, which the binary search in structure_string needs.
    s->strings.push_back({static_cast<uint16_t>(next), length});
    write_u32(base + i, kStringToken | uint32_t(next));
    next += length;
    // Together with the loop's own step this skips the four bytes just written, so token bytes are
    // not tested as the start of another placeholder.
    i += 3;
  }
  for (size_t i = 0; i + 4 <= l; ++i)
    if (is_placeholder(base + i, 0xFE)) {
      ++s->variable_references;
      i += 3;
    }
  return s;
}

// Fills variable placeholders in stream order without checking types or sizes, and returns how
// many were filled. A null address ends the list: with A, B, null, C only A and B are used.
// Placeholders left over stay as they are, so a later call continues from there.
int bind_variables(ScreenObject* s, std::span<void* const> addresses) {
  if (s == nullptr) return 0;
  uint8_t* base = s->memory.data() + 2;
  size_t given = 0;
  while (given < addresses.size() && addresses[given] != nullptr) ++given;
  int filled = 0;
  for (size_t i = 0; i + 4 <= s->stream_length && size_t(filled) < given; ++i) {
    if (!is_placeholder(base + i, 0xFE)) continue;
    // The index counts variables bound by earlier calls too, so tokens already in the stream keep
    // their meaning.
    size_t index = s->variables.size();
    s->variables.push_back(addresses[size_t(filled)]);
    write_u32(base + i, kVariableToken | uint32_t(index));
    ++filled;
    i += 3;
  }
  return filled;
}

int bind_variables(ScreenObject* s, std::initializer_list<void*> addresses) {
  return bind_variables(s, std::span<void* const>(addresses.begin(), addresses.size()));
}

namespace {

// Variables are counted from 1 in the message; 0 means that no particular variable is at fault. A
// wrong second variable gives "Invalid Screen Structure: variable 2: " and then the reason.
[[noreturn]] void refuse_binding(size_t variable, std::string_view why) {
  std::string text(kInvalidStructureText);
  text += ": ";
  if (variable != 0) text += "variable " + std::to_string(variable) + ": ";
  text += why;
  screen_fatal_stop(kScreenErrorStructure, text);
}

bool is_text_code(TypeCode c) { return c == TypeCode::String || c == TypeCode::CString || c == TypeCode::PString; }

// The largest whole number a number type holds exactly; 0 for the types that are no numbers.
double whole_capacity(TypeInfo t) {
  switch (t.code) {
    case TypeCode::Byte: return 255;
    case TypeCode::Short: return 32767;
    case TypeCode::UShort: return 65535;
    case TypeCode::Long: return 2147483647.0;
    case TypeCode::ULong: return 4294967295.0;
    case TypeCode::Float:
    case TypeCode::BFloat4: return 8388608.0;  // 2^23: the smaller of the two fractions
    case TypeCode::Real:
    case TypeCode::BFloat8: return 9007199254740992.0;
    case TypeCode::Decimal:
    case TypeCode::PIDecimal: {
      // Packed decimals hold two digits per byte less one half byte for the sign. A size of 3 with
      // 2 places leaves 2*3-1-2 = 3 whole digits, so the capacity is 999.
      int integer_digits = 2 * int(t.size) - 1 - int(t.places);
      double c = 1;
      for (int i = 0; i < integer_digits && i < 20; ++i) c *= 10;
      return integer_digits <= 0 ? 0 : c - 1;
    }
    default: return 0;
  }
}

// Only the code is known here, so a size of 3 with no places stands in. It gives the decimal types
// a capacity of 99999, where a size of 0 would make them look like no numbers.
bool is_number_code(TypeCode c) { return whole_capacity(TypeInfo{c, 3, 0}) > 0; }

// Why a value of type `t` cannot be shown through `picture`; null when it can.
const char* picture_mismatch(std::string_view picture, TypeInfo t) {
  PictureDescriptor pic = compile_picture(picture);
  if (!pic.valid()) return nullptr;  // shows nothing and reads the text as a number: any value
  switch (pic.kind) {
    case PictureKind::String:
    case PictureKind::KeyIn:
      return is_text_code(t.code) ? nullptr : "a text picture needs a text variable";
    case PictureKind::Numeric:
    case PictureKind::Scientific:
    case PictureKind::Pattern:
      return is_number_code(t.code) ? nullptr : "a number picture needs a number variable";
    case PictureKind::Date:
      // whole_capacity gives 0 for DATE, so that type has to be accepted by its code. The same
      // holds for TIME below.
      return t.code == TypeCode::Date || whole_capacity(t) >= kLastDayNumber
                 ? nullptr
                 : "a date picture needs a DATE or a number that holds a day number";
    case PictureKind::Time:
      return t.code == TypeCode::Time || whole_capacity(t) >= kLastTimeValue
                 ? nullptr
                 : "a time picture needs a TIME or a number that holds a time value";
  }
  return nullptr;
}

}  // namespace

// Binds like bind_variables but ends the program on any mismatch in kind, type, size or count. The
// variables must come in the order their references are visited: element by element, an element's
// own operand before its attributes.
void bind_checked(ScreenObject* s, std::span<const BoundVariable> variables) {
  if (s == nullptr) refuse_binding(0, "no structure to bind");
  std::vector<Element> elements;
  if (!parse_structure(*s, &elements)) refuse_binding(0, "an element stream that does not decode");
  uint8_t* base = s->memory.data() + 2;
  size_t next = 0;
  // Binds the reference at `offset` when it is a placeholder, after `why` found nothing wrong.
  auto site = [&](const uint8_t* at, auto why) {
    // The spans made by parse_structure point into the structure's own memory, so this subtraction
    // yields the offset in the stream. The memory must not be resized while the elements are in
    // use.
    size_t offset = size_t(at - base);
    if (!is_placeholder(base + offset, 0xFE)) return;  // none, or bound already
    if (next >= variables.size()) refuse_binding(0, "more variable references than variables");
    const BoundVariable& v = variables[next];
    // The check runs before anything is written or the position advances, so next + 1 is the
    // number of the variable being refused.
    if (const char* wrong = why(v)) refuse_binding(next + 1, wrong);
    write_u32(base + offset, kVariableToken | uint32_t(s->variables.size()));
    s->variables.push_back(v.address);
    ++next;
  };
  auto value = [](const BoundVariable& v) -> const char* {
    return v.kind == BoundVariable::kValue ? nullptr : "a field's variable must be a value";
  };
  auto queue = [](const BoundVariable& v) -> const char* {
    return v.kind == BoundVariable::kQueue ? nullptr : "a queue reference needs a queue";
  };

  // Open groups: REPEAT with its copies, OPTION, menu group.
  struct Group {
    uint8_t code;
    size_t copies;
  };
  std::vector<Group> groups;
  constexpr size_t kMaxCopies = 4096;  // as OPEN makes them
  for (const Element& e : elements) {
    if (e.code == element::kEnd) {
      // parse_structure has already matched ends to openers, and this loop pushes a group for the
      // same codes that opens_group names, so the two stay in step.
      if (!groups.empty()) groups.pop_back();
      continue;
    }
    const uint8_t* op = e.operands.data();
    if (e.code == element::kScreen) {
      for (const Attribute& a : e.attributes) {
        if (a.code != option::kAtVariables) continue;
        // The option holds two records of five bytes, each a four-byte reference followed by the
        // type code of its variable.
        for (size_t at : {size_t(0), size_t(5)}) {
          TypeCode code = static_cast<TypeCode>(a.operands[at + 4] & 0x7F);
          site(a.operands.data() + at, [&](const BoundVariable& v) -> const char* {
            if (v.kind != BoundVariable::kValue || v.type.code != code) return "a position's variable must be of its type code";
            if (!is_number_code(code) || fixed_size(code) == 0) return "a position needs a number of a fixed size";
            return nullptr;
          });
        }
      }
      continue;
    }
    if (e.code == element::kRepeat) {
      for (const Attribute& a : e.attributes) {
        if (a.code == repeat_option::kSource) site(a.operands.data(), [](const BoundVariable&) -> const char* { return nullptr; });
        if (a.code == repeat_option::kQueue) site(a.operands.data(), queue);
      }
      size_t outer = 1;
      // The innermost REPEAT already includes the copies of those around it, so the last one found
      // is the one to multiply. A 5 by 2 REPEAT inside a 3 by 1 REPEAT gives 3*5*2 = 30 copies.
      for (const Group& g : groups)
        if (g.code == element::kRepeat) outer = g.copies;
      groups.push_back({e.code, std::min(outer * size_t(op[0]) * size_t(op[1]), kMaxCopies)});
      continue;
    }
    if (!is_field_element(e.code)) continue;

    // How many fields OPEN makes of this element, each on its own element of the variable.
    bool in_option = false;
    size_t copies = 1;
    for (const Group& g : groups) {
      if (g.code == element::kOption) in_option = true;
      if (g.code == element::kRepeat) copies = g.copies;
    }
    uint16_t flags = read_u16(op);
    bool member = in_option && (e.code == element::kRadio || e.code == element::kCheck);
    // These fields use one variable for all their copies, so a single element is enough. Taking
    // the minimum instead of assigning 1 keeps a count of 0 when a REPEAT has a zero dimension.
    if (member || e.code == element::kOption || (flags & kFieldShared) != 0) copies = std::min<size_t>(copies, 1);
    bool has_picture = e.code == element::kEntry || e.code == element::kMenu || e.code == element::kOption;
    std::string_view picture = has_picture ? structure_picture(*s, read_u32(op + 2)) : std::string_view();

    if (e.code == element::kButton) {  // a label from a variable (a string reference is filled at load)
      size_t length = read_u16(op + 6);
      site(op + 2, [&](const BoundVariable& v) -> const char* {
        if (v.kind != BoundVariable::kValue || !is_text_code(v.type.code)) return "a button's label needs a text variable";
        // The label is checked against one length, not multiplied by copies, unlike the text
        // buffer below.
        if (v.bytes < length) return "a button's label variable is shorter than the label";
        return nullptr;
      });
    }
    if (e.code == element::kTextBuffer) {
      size_t length = read_u16(op + 6);
      site(op + 2, [&](const BoundVariable& v) -> const char* {
        if (v.kind != BoundVariable::kValue || !is_text_code(v.type.code)) return "a text buffer needs a text variable";
        if (v.bytes < copies * length) return "a text buffer's variable is shorter than the buffer";
        return nullptr;
      });
    }
    for (const Attribute& a : e.attributes) {
      const uint8_t* p = a.operands.data();
      switch (a.code) {
        case attribute::kUse: {
          // The field states its variable's type code, a 16-bit size and the decimal places; the
          // reference itself is at operand byte 8. All three must equal the variable's own, as a
          // merely convertible type is refused.
          TypeInfo stated{static_cast<TypeCode>(p[0] & 0x7F), read_u16(p + 1), p[3]};
          site(p + 8, [&](const BoundVariable& v) -> const char* {
            if (const char* w = value(v)) return w;
            if (v.type.code != stated.code || v.type.size != stated.size || v.type.places != stated.places)
              return "the variable's type is not the one the field states";
            if (has_picture) {
              if (const char* w = picture_mismatch(picture, v.type)) return w;
            } else if (e.code == element::kText && !is_text_code(v.type.code)) {
              return "a TEXT field needs a text variable";
            }
            // In a REPEAT of 30 copies, a field of 4 bytes needs a variable of at least 120 bytes.
            if (v.bytes < copies * size_t(stated.size)) return "a repeated field needs one element per copy";
            return nullptr;
          });
          break;
        }
        case attribute::kQueue: site(p, queue); break;
        // Three bytes precede the reference in this attribute, whereas in the plain queue
        // attribute it comes first.
        case attribute::kListQueue: site(p + 3, queue); break;
        default: break;
      }
    }
    if (opens_group(e.code)) groups.push_back({e.code, 1});
  }
  // The opposite case, too few variables, was stopped inside site.
  if (next != variables.size()) refuse_binding(0, "fewer variable references than variables");
  // Sweeps the raw stream for placeholders that no case above visits, such as one in the operands
  // of a radio button. Left unbound, structure_variable would return null for it.
  for (size_t i = 0; i + 4 <= s->stream_length; ++i)
    if (is_placeholder(base + i, 0xFE)) refuse_binding(0, "a variable reference where no variable is taken");
}

// Null is accepted. Views and elements taken from the structure point into its memory and end with
// it.
void dispose_structure(ScreenObject* s) { delete s; }

// Accepts only a token that points at the exact start of a loaded string and takes the length from
// the string table. Any other reference, including one with stray bits between tag and offset,
// gives an empty view.
std::string_view structure_string(const ScreenObject& s, uint32_t reference) {
  if ((reference & kTokenTagMask) != kStringToken || (reference & 0x3FFF0000u) != 0) return {};
  uint16_t offset = static_cast<uint16_t>(reference);
  auto it = std::lower_bound(s.strings.begin(), s.strings.end(), offset,
                             [](const ScreenObject::StringEntry& a, uint16_t o) { return a.offset < o; });
  if (it == s.strings.end() || it->offset != offset) return {};
  return std::string_view(reinterpret_cast<const char*>(s.memory.data() + 2 + offset), it->length);
}

// Unlike structure_string, accepts any offset within the expanded memory and takes the length from
// the caller. The result is cut at the end of the memory but not at the end of a string, so too
// long a length runs into the next one.
std::string_view structure_text(const ScreenObject& s, uint32_t reference, size_t length) {
  if ((reference & kTokenTagMask) != kStringToken || (reference & 0x3FFF0000u) != 0) return {};
  size_t offset = static_cast<uint16_t>(reference);
  if (offset >= s.expanded_size) return {};
  size_t n = std::min(length, size_t(s.expanded_size) - offset);
  return std::string_view(reinterpret_cast<const char*>(s.memory.data() + 2 + offset), n);
}

// Pictures carry no length beside their reference, so the text is read up to the first zero byte,
// or 255 bytes at most.
std::string_view structure_picture(const ScreenObject& s, uint32_t reference) {
  std::string_view t = structure_text(s, reference, 255);
  size_t z = t.find('\0');
  return z == std::string_view::npos ? t : t.substr(0, z);
}

// Null means a reference that is no variable token, one still unbound, or an index beyond the
// list.
void* structure_variable(const ScreenObject& s, uint32_t reference) {
  if ((reference & kTokenTagMask) != kVariableToken || (reference & 0x3FFF0000u) != 0) return nullptr;
  size_t index = static_cast<uint16_t>(reference);
  return index < s.variables.size() ? s.variables[index] : nullptr;
}

// --- decoding

int element_operand_length(uint8_t code) {
  // Lengths leave out the code byte itself, while attribute_length includes it. A code that is not
  // listed gives -1, which parse_structure treats as a fault.
  switch (code) {
    case element::kScreen: return 2;
    case element::kRow:
    case element::kCol: return 1;
    case element::kRepeat: return 2;
    case element::kPaint: return 2;
    case element::kString: return 5;
    case element::kNumbered: return 9;
    case element::kPrompt: return 6;
    case element::kEntry:
    case element::kMenu:
    case element::kOption: return 6;
    case element::kTextBuffer: return 8;
    case element::kRepeatedList:
    case element::kText:
    case element::kList:
    case element::kRegion: return 4;
    case element::kRadio:
    case element::kCheck:
    case element::kButton: return 8;
    default: return -1;
  }
}

bool is_field_element(uint8_t code) {
  switch (code) {
    case element::kEntry:
    case element::kMenu:
    case element::kTextBuffer:
    case element::kRepeatedList:
    case element::kText:
    case element::kOption:
    case element::kRadio:
    case element::kCheck:
    case element::kButton:
    case element::kList:
    case element::kRegion: return true;
    default: return false;
  }
}

bool opens_group(uint8_t code) {
  return code == element::kRepeat || code == element::kMenu || code == element::kOption;
}

// The length depends on the element as well as the code: the key attribute takes 3 bytes on a
// string but is unknown on a numbered one. A 0 means the byte is no attribute of this element,
// which is how the parser finds where the next element begins.
int attribute_length(uint8_t kind, uint8_t code) {
  if (kind == element::kScreen) {
    switch (code) {
      case option::kSize:
      case option::kAt: return 3;
      case option::kAtVariables: return 11;
      case option::kName: return 7;
      case option::kAlert: return 5;
      case option::kColour: return 2;
      case option::kStretch: return 2;
      case option::kTransparent:
      case option::kEffect94:
      case option::kEffect96:
      case option::kEffect97:
      case option::kEffect98:
      case option::kTextMode25:
      case option::kCentre:
      case option::kShadow:
      case option::kFieldMode: return 1;
      default: return 0;
    }
  }
  if (kind == element::kRepeat) {
    switch (code) {
      case repeat_option::kStep: return 3;
      case repeat_option::kSource:
      case repeat_option::kQueue: return 6;
      default: return 0;
    }
  }
  if (kind == element::kPaint || kind == element::kPrompt) {
    if (code == attribute::kColour) return 2;
    if (code == attribute::kKeep) return 1;
    return 0;
  }
  if (kind == element::kString || kind == element::kNumbered) {
    switch (code) {
      case attribute::kColour: return 2;
      case attribute::kKeep: return 1;
      case attribute::kText85:
      case attribute::kRefB1: return 7;
      case attribute::kKey: return kind == element::kString ? 3 : 0;
      case attribute::kAlert: return kind == element::kNumbered ? 5 : 0;
      default: return 0;
    }
  }
  if (is_field_element(kind)) {
    switch (code) {
      case attribute::kUse:
      case attribute::kHelp: return 13;
      case attribute::kQueue:
      case attribute::kText85:
      case attribute::kRef90:
      case attribute::kRefB1: return 7;
      case attribute::kColour:
      case attribute::kFixed: return 2;
      case attribute::kKeep:
      case attribute::kRaised:
      case attribute::kListShortRows:
      case attribute::kListNarrow: return 1;
      case attribute::kAlert: return 5;
      case attribute::kKey:
      case attribute::kListWord:
      case attribute::kWord84:
      case attribute::kWord91: return 3;
      case attribute::kListQueue: return 8;
      case attribute::kRefB3: return 6;
      default: return 0;
    }
  }
  return 0;  // ROW and COL take none
}

// On failure the elements decoded so far remain in the list, and fault_offset, when given,
// receives the stream position of the fault. On success fault_offset is left untouched.
bool parse_structure(const ScreenObject& s, std::vector<Element>* elements, size_t* fault_offset) {
  std::span<const uint8_t> st = s.stream();
  elements->clear();
  size_t p = 0;
  int depth = 0;
  auto fail = [&](size_t at) {
    if (fault_offset != nullptr) *fault_offset = at;
    return false;
  };
  while (p < st.size()) {
    uint8_t code = st[p];
    if (code == element::kEnd) {
      // An end with no group open closes the whole structure, and bytes after it are not read. It
      // is not added to the list, so each end element there belongs to a group.
      if (depth == 0) return elements->empty() ? fail(p) : true;
      --depth;
      Element end;
      end.code = element::kEnd;
      end.offset = static_cast<uint16_t>(p);
      // Depth is lowered first, so an end carries the same depth as the element that opened its
      // group.
      end.depth = depth;
      elements->push_back(std::move(end));
      ++p;
      continue;
    }
    bool first = elements->empty();
    // The screen element must come first and may not appear again; this one comparison refuses
    // both cases.
    if (first != (code == element::kScreen)) return fail(p);
    int n = element_operand_length(code);
    if (n < 0 || p + 1 + size_t(n) > st.size()) return fail(p);
    Element e;
    e.code = code;
    e.offset = static_cast<uint16_t>(p);
    e.depth = depth;
    e.operands = st.subspan(p + 1, size_t(n));
    p += 1 + size_t(n);
    while (p < st.size()) {
      int a = attribute_length(code, st[p]);
      // Attributes are tried before elements, so a byte that is a known attribute code for this
      // element is never read as the next element's code.
      if (a == 0) break;
      if (p + size_t(a) > st.size()) return fail(p);
      e.attributes.push_back({st[p], st.subspan(p + 1, size_t(a) - 1)});
      p += size_t(a);
    }
    // Raised after the element took its depth, so only what follows counts as inside the group.
    if (opens_group(code)) ++depth;
    elements->push_back(std::move(e));
  }
  if (elements->empty()) return fail(0);
  // A stream may stop without a final end as long as no group is open. One that is still open is
  // reported at the end of the stream.
  if (depth != 0) return fail(st.size());
  return true;
}

}  // namespace tolveca
