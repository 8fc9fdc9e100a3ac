/*
 * Interprets the byte streams that describe variables: measure checks one and computes the size it
 * stands for, and walk goes over the same bytes again and hands out the elementary items with
 * their offsets. Both recurse through arrays and groups over one Reader, whose position is the
 * state they share. walk ignores failed reads, so it must run on bytes that measure has accepted;
 * walk_descriptor keeps that order, and clear relies on it to write nothing when the descriptor is
 * bad.
 */
#include "values/descriptor.h"

#include <cstring>

namespace tolveca {
namespace {

// Sizes beyond this are refused: no variable of the system comes near it, and it keeps
// count * element from overflowing.
constexpr size_t kMaxVariableSize = size_t(1) << 30;

// Reads one descriptor at a time from a byte stream that it never leaves.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> d) : d_(d) {}

  size_t pos() const { return pos_; }
  void seek(size_t p) { pos_ = p; }
  bool u8(uint8_t* v) {
    if (pos_ >= d_.size()) return false;
    *v = d_[pos_++];
    return true;
  }
  // The subtraction cannot wrap: pos_ stays within the size, because reads check first and seek is
  // given positions that pos() returned.
  bool u16(uint16_t* v) {
    if (d_.size() - pos_ < 2) return false;
    *v = uint16_t(d_[pos_] | (d_[pos_ + 1] << 8));
    pos_ += 2;
    return true;
  }
  // The view points into the descriptor bytes, so names taken from it last no longer than those
  // bytes do.
  bool text(std::string_view* s) {
    const void* nul = std::memchr(d_.data() + pos_, 0, d_.size() - pos_);
    if (!nul) return false;
    size_t n = size_t(static_cast<const uint8_t*>(nul) - (d_.data() + pos_));
    *s = std::string_view(reinterpret_cast<const char*>(d_.data() + pos_), n);
    pos_ += n + 1;
    return true;
  }
  std::span<const uint8_t> bytes(size_t from, size_t to) const { return d_.subspan(from, to - from); }

 private:
  std::span<const uint8_t> d_;
  size_t pos_ = 0;
};

// Reads the head of an elementary descriptor whose code byte has been read.
bool elementary(Reader& r, TypeCode code, TypeInfo* t) {
  t->code = code;
  t->places = 0;
  switch (code) {
    case TypeCode::Decimal:
    case TypeCode::PIDecimal: {
      uint8_t size, places;
      if (!r.u8(&size) || !r.u8(&places) || size == 0) return false;
      t->size = size;
      t->places = places;
      return true;
    }
    case TypeCode::String:
    case TypeCode::CString:
    case TypeCode::PString: {
      uint16_t length = 0;
      std::string_view text;
      // The text is read just to bring the reader to what follows. Length 0 is refused because
      // clear_item writes the last byte of a CSTRING and the first of a PSTRING.
      if (!r.u16(&length) || !r.text(&text) || length == 0) return false;
      t->size = length;
      return true;
    }
    default:
      t->size = fixed_size(code);
      return t->size != 0;
  }
}

// Checks the descriptor at the reader's position and returns the size it describes.
bool measure(Reader& r, int depth, size_t* size) {
  // This bounds the recursion here and, since walk follows the same nesting, in walk as well.
  if (depth > kMaxDescriptorDepth) return false;
  uint8_t byte = 0;
  if (!r.u8(&byte)) return false;
  TypeCode code = static_cast<TypeCode>(byte);
  if (code == TypeCode::Dimension) {
    uint16_t count = 0;
    size_t element;
    // A count of 0 is accepted and measures 0 bytes; the element's descriptor must still be well
    // formed.
    if (!r.u16(&count) || !measure(r, depth + 1, &element)) return false;
    *size = element * count;
    return *size <= kMaxVariableSize;
  }
  if (code == TypeCode::Group) {
    size_t total = 0, extent = 0;
    for (;;) {
      uint8_t marker = 0;
      if (!r.u8(&marker)) return false;
      if (marker == 0) break;
      if (marker != kGroupMemberMarker) return false;
      uint16_t offset = 0;
      std::string_view name;
      size_t member;
      if (!r.u16(&offset) || !r.text(&name) || !measure(r, depth + 1, &member)) return false;
      total += member;
      // Extent is the end of the farthest member. A LONG at 0 and a SHORT at 6 give extent 8 but
      // total 6, so the group is refused; two LONGs both at 0 give extent 4 and total 8 and pass.
      if (offset + member > extent) extent = offset + member;
      if (total > kMaxVariableSize) return false;
    }
    // A member reaching beyond the group would make CLEAR write outside the variable.
    if (extent > total) return false;
    *size = total;
    return true;
  }
  TypeInfo t;
  if (!elementary(r, code, &t)) return false;
  *size = t.size;
  return true;
}

// Walks a descriptor already checked by measure.
template <typename Visit>
void walk(Reader& r, size_t base, std::string_view name, const Visit& visit) {
  uint8_t byte = 0;
  r.u8(&byte);
  TypeCode code = static_cast<TypeCode>(byte);
  if (code == TypeCode::Dimension) {
    uint16_t count = 0;
    r.u16(&count);
    size_t start = r.pos(), element;
    // Measuring gives the distance between elements, and the loop then rereads the element's
    // descriptor from start. Three LONGs at base 10 are visited at 10, 14 and 18, under the
    // array's own name.
    measure(r, 0, &element);
    size_t end = r.pos();
    for (uint16_t i = 0; i < count; ++i) {
      r.seek(start);
      walk(r, base + i * element, name, visit);
    }
    r.seek(end);
    return;
  }
  if (code == TypeCode::Group) {
    for (;;) {
      uint8_t marker = 0;
      r.u8(&marker);
      if (marker == 0) return;
      uint16_t offset = 0;
      std::string_view member;
      r.u16(&offset);
      r.text(&member);
      walk(r, base + offset, member, visit);
    }
  }
  DescribedItem item;
  item.offset = base;
  item.name = name;
  elementary(r, code, &item.type);
  visit(item);
}

void fill_le(uint8_t* p, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i, v >>= 8) p[i] = uint8_t(v);
}

}  // namespace

bool measure_descriptor(std::span<const uint8_t> descriptor, size_t* size, size_t* length) {
  Reader r(descriptor);
  size_t s = 0;
  if (!measure(r, 0, &s)) return false;
  if (size) *size = s;
  if (length) *length = r.pos();
  return true;
}

bool walk_descriptor(std::span<const uint8_t> descriptor,
                     const std::function<void(const DescribedItem&)>& visit) {
  size_t size;
  if (!measure_descriptor(descriptor, &size)) return false;
  Reader r(descriptor);
  walk(r, 0, {}, visit);
  return true;
}

bool list_items(std::span<const uint8_t> descriptor, std::vector<DescribedItem>* items) {
  items->clear();
  return walk_descriptor(descriptor, [&](const DescribedItem& i) { items->push_back(i); });
}

bool group_members(std::span<const uint8_t> descriptor, std::vector<GroupMember>* members) {
  members->clear();
  size_t size;
  if (descriptor.empty() || descriptor[0] != uint8_t(TypeCode::Group) ||
      !measure_descriptor(descriptor, &size))
    return false;
  Reader r(descriptor);
  uint8_t byte = 0;
  r.u8(&byte);
  for (;;) {
    uint8_t marker = 0;
    r.u8(&marker);
    if (marker == 0) return true;
    GroupMember m;
    uint16_t offset = 0;
    r.u16(&offset);
    r.text(&m.name);
    m.offset = offset;
    size_t start = r.pos();
    // The copy reads the member's code and type head while r itself moves over the whole member,
    // which gives its size and the end of its descriptor.
    Reader head = r;
    uint8_t code = 0;
    head.u8(&code);
    measure(r, 0, &m.size);
    m.descriptor = r.bytes(start, r.pos());
    TypeCode c = static_cast<TypeCode>(code);
    if (c == TypeCode::Group || c == TypeCode::Dimension) {
      // TypeInfo holds the size in 16 bits, so a larger composite shows 65535 there;
      // GroupMember::size has the real figure.
      m.type = {c, uint16_t(m.size > 0xFFFF ? 0xFFFF : m.size), 0};
    } else {
      elementary(head, c, &m.type);
    }
    members->push_back(m);
  }
}

void clear_item(void* item, TypeInfo type, int fill) {
  uint8_t* p = static_cast<uint8_t*>(item);
  size_t n = type.size;
  bool high = fill > 0, low = fill < 0;
  switch (type.code) {
    case TypeCode::Byte:
    case TypeCode::UShort:
    case TypeCode::ULong:
    case TypeCode::Date:
    case TypeCode::Time: std::memset(p, high ? 0xFF : 0x00, n); break;
    case TypeCode::Short: fill_le(p, high ? 0x7FFF : low ? 0x8000 : 0, 2); break;
    case TypeCode::Long: fill_le(p, high ? 0x7FFFFFFF : low ? 0x80000000 : 0, 4); break;
    case TypeCode::Float: fill_le(p, high ? 0x7F7FFFFF : low ? 0xFF7FFFFF : 0, 4); break;
    case TypeCode::Real:
      fill_le(p, high ? 0x7FEFFFFFFFFFFFE3 : low ? 0xFFEFFFFFFFFFFFE3 : 0, 8);
      break;
    case TypeCode::Decimal:
      // The sign is the first nibble: three bytes become 09 99 99 at the highest and 89 99 99 at
      // the lowest.
      std::memset(p, fill != 0 ? 0x99 : 0x00, n);
      if (fill != 0) p[0] = high ? 0x09 : 0x89;
      break;
    case TypeCode::PIDecimal:
      std::memset(p, fill != 0 ? 0x99 : 0x00, n);
      // Here the sign is the last nibble, F for plus and D for minus, so a cleared three-byte
      // field is 00 00 0F and not plain zeros.
      p[n - 1] = high ? 0x9F : low ? 0x9D : 0x0F;
      break;
    case TypeCode::BFloat4:
    case TypeCode::BFloat8:
      std::memset(p, fill != 0 ? 0xFF : 0x00, n);
      if (high) p[n - 2] = 0x7F;  // the sign bit is the top bit of the last fraction byte
      break;
    case TypeCode::String: std::memset(p, high ? 0xFF : low ? 0x00 : ' ', n); break;
    case TypeCode::CString:
      std::memset(p, high ? 0xFF : 0x00, n);
      p[n - 1] = 0;
      break;
    case TypeCode::PString:
      std::memset(p, high ? 0xFF : 0x00, n);
      // The length byte claims the full room, up to 255, for both extremes, so the lowest value is
      // a full-length run of NULs while fill 0 gives an empty string.
      p[0] = fill == 0 ? 0 : uint8_t(n - 1 > 255 ? 255 : n - 1);
      break;
    default: break;
  }
}

bool clear(void* variable, std::span<const uint8_t> type_descriptor, int fill) {
  return walk_descriptor(type_descriptor,
                         [&](const DescribedItem& i) { clear_item(static_cast<uint8_t*>(variable) + i.offset, i.type, fill); });
}

}  // namespace tolveca
