#include "screen/structure.h"

#include <algorithm>

namespace tolveca {
namespace {

// Tokens of filled references: tag in the top two bits, payload in the low 16.
constexpr uint32_t kTokenTagMask = 0xC0000000u;
constexpr uint32_t kStringToken = 0x40000000u;
constexpr uint32_t kVariableToken = 0x80000000u;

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
    if (in >= pool.size()) return false;
    uint8_t count = pool[in++];
    if (count == 0x01) {
      out[made++] = 0x01;
      continue;
    }
    if (in >= pool.size()) return false;
    uint8_t value = pool[in++];
    if (made + count > n) return false;
    std::fill(out + made, out + made + count, value);
    made += count;
  }
  *length = static_cast<uint8_t>(n);
  return true;
}

}  // namespace

ScreenObject* load_structure(std::span<const uint8_t> stored) {
  if (stored.size() < 4) return nullptr;
  uint16_t e = read_u16(stored.data());
  uint16_t l = read_u16(stored.data() + 2);
  if (l > e || stored.size() < size_t(4) + l) return nullptr;
  auto* s = new ScreenObject;
  s->expanded_size = e;
  s->stream_length = l;
  s->memory.assign(size_t(e) + 2, 0);
  s->memory[0] = uint8_t(e);
  s->memory[1] = uint8_t(e >> 8);
  std::copy(stored.begin() + 4, stored.begin() + 4 + l, s->memory.begin() + 2);
  std::span<const uint8_t> pool = stored.subspan(size_t(4) + l);
  size_t in = 0;
  size_t next = l;  // where the next string goes, from the start of the stream
  uint8_t* base = s->memory.data() + 2;
  for (size_t i = 0; i + 4 <= l; ++i) {
    if (!is_placeholder(base + i, 0xFF)) continue;
    uint8_t length = 0;
    if (!expand_entry(pool, in, base + next, size_t(e) - next, &length)) {
      delete s;
      return nullptr;
    }
    s->strings.push_back({static_cast<uint16_t>(next), length});
    write_u32(base + i, kStringToken | uint32_t(next));
    next += length;
    i += 3;
  }
  for (size_t i = 0; i + 4 <= l; ++i)
    if (is_placeholder(base + i, 0xFE)) {
      ++s->variable_references;
      i += 3;
    }
  return s;
}

int bind_variables(ScreenObject* s, std::span<void* const> addresses) {
  if (s == nullptr) return 0;
  uint8_t* base = s->memory.data() + 2;
  size_t given = 0;
  while (given < addresses.size() && addresses[given] != nullptr) ++given;
  int filled = 0;
  for (size_t i = 0; i + 4 <= s->stream_length && size_t(filled) < given; ++i) {
    if (!is_placeholder(base + i, 0xFE)) continue;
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

void dispose_structure(ScreenObject* s) { delete s; }

std::string_view structure_string(const ScreenObject& s, uint32_t reference) {
  if ((reference & kTokenTagMask) != kStringToken || (reference & 0x3FFF0000u) != 0) return {};
  uint16_t offset = static_cast<uint16_t>(reference);
  auto it = std::lower_bound(s.strings.begin(), s.strings.end(), offset,
                             [](const ScreenObject::StringEntry& a, uint16_t o) { return a.offset < o; });
  if (it == s.strings.end() || it->offset != offset) return {};
  return std::string_view(reinterpret_cast<const char*>(s.memory.data() + 2 + offset), it->length);
}

std::string_view structure_text(const ScreenObject& s, uint32_t reference, size_t length) {
  if ((reference & kTokenTagMask) != kStringToken || (reference & 0x3FFF0000u) != 0) return {};
  size_t offset = static_cast<uint16_t>(reference);
  if (offset >= s.expanded_size) return {};
  size_t n = std::min(length, size_t(s.expanded_size) - offset);
  return std::string_view(reinterpret_cast<const char*>(s.memory.data() + 2 + offset), n);
}

std::string_view structure_picture(const ScreenObject& s, uint32_t reference) {
  std::string_view t = structure_text(s, reference, 255);
  size_t z = t.find('\0');
  return z == std::string_view::npos ? t : t.substr(0, z);
}

void* structure_variable(const ScreenObject& s, uint32_t reference) {
  if ((reference & kTokenTagMask) != kVariableToken || (reference & 0x3FFF0000u) != 0) return nullptr;
  size_t index = static_cast<uint16_t>(reference);
  return index < s.variables.size() ? s.variables[index] : nullptr;
}

// --- decoding

int element_operand_length(uint8_t code) {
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
      if (depth == 0) return elements->empty() ? fail(p) : true;
      --depth;
      Element end;
      end.code = element::kEnd;
      end.offset = static_cast<uint16_t>(p);
      end.depth = depth;
      elements->push_back(std::move(end));
      ++p;
      continue;
    }
    bool first = elements->empty();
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
      if (a == 0) break;
      if (p + size_t(a) > st.size()) return fail(p);
      e.attributes.push_back({st[p], st.subspan(p + 1, size_t(a) - 1)});
      p += size_t(a);
    }
    if (opens_group(code)) ++depth;
    elements->push_back(std::move(e));
  }
  if (elements->empty()) return fail(0);
  if (depth != 0) return fail(st.size());
  return true;
}

}  // namespace tolveca
