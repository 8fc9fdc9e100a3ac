// Small builders of entry declarations and queues for the queue tests.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/descriptors.h"
#include "engine/errors.h"
#include "engine/queue.h"
#include "values/type_code.h"

namespace queue_test {

using Bytes = std::vector<uint8_t>;

inline Bytes type_of(tolveca::TypeCode code) { return {uint8_t(code)}; }
// The length is stored low byte first: 300 becomes 44, 1.
inline Bytes text_type(tolveca::TypeCode code, uint16_t length) {
  return {uint8_t(code), uint8_t(length & 0xFF), uint8_t(length >> 8), 0};
}
inline Bytes decimal_of(tolveca::TypeCode code, uint8_t size, uint8_t places) {
  return {uint8_t(code), size, places};
}

struct Member {
  std::string name;
  uint16_t offset;
  Bytes type;
};

// Each member is written as marker, offset (low byte first), zero-terminated name and type bytes.
// Offsets are taken as given, so the caller must keep them in step with the member sizes.
inline Bytes group(const std::vector<Member>& members) {
  Bytes b{uint8_t(tolveca::TypeCode::Group)};
  for (const Member& m : members) {
    b.push_back(tolveca::kGroupMemberMarker);
    b.push_back(uint8_t(m.offset & 0xFF));
    b.push_back(uint8_t(m.offset >> 8));
    b.insert(b.end(), m.name.begin(), m.name.end());
    b.push_back(0);
    b.insert(b.end(), m.type.begin(), m.type.end());
  }
  // This zero stands where another member's marker would, and so ends the list.
  b.push_back(0);
  return b;
}

// A queue with its own buffer and declaration; FREEd when the test ends.
struct TestQueue {
  Bytes declaration;
  std::vector<uint8_t> buffer;
  tolveca::QueueDescriptor q{};

  TestQueue(Bytes decl, uint16_t size) : declaration(std::move(decl)), buffer(size, ' ') {
    q.entry_buffer = buffer.data();
    q.entry_declaration = declaration;
    q.entry_size = size;
  }
  // The body runs before the vectors are destroyed, so the queue is freed while its buffer and
  // declaration still exist.
  ~TestQueue() { tolveca::FREE(q); }
  // The descriptor points into this object's own vectors; a copy would point into the original's
  // and free the same queue twice.
  TestQueue(const TestQueue&) = delete;
  TestQueue& operator=(const TestQueue&) = delete;

  // Writes exactly sizeof(T) bytes, so the type must be given explicitly where the argument's
  // differs: set<int32_t>(4, v) fills bytes 4 to 7. Copying bytes also allows unaligned offsets;
  // bounds are not checked.
  template <typename T>
  void set(uint16_t offset, T v) { std::memcpy(buffer.data() + offset, &v, sizeof v); }
  template <typename T>
  T get(uint16_t offset) const {
    T v;
    std::memcpy(&v, buffer.data() + offset, sizeof v);
    return v;
  }
  // Shorter text is padded with blanks and longer text cut, so an empty string blanks the field.
  void set_text(uint16_t offset, uint16_t length, std::string_view s) {
    std::memset(buffer.data() + offset, ' ', length);
    std::memcpy(buffer.data() + offset, s.data(), s.size() < length ? s.size() : length);
  }
  std::string text(uint16_t offset, uint16_t length) const {
    return std::string(reinterpret_cast<const char*>(buffer.data()) + offset, length);
  }
  std::string image() const { return std::string(buffer.begin(), buffer.end()); }
};

// The entry used by most tests: _Long LONG, _Date LONG, _Name STRING(12); 20 bytes.
inline Bytes record_declaration() {
  using tolveca::TypeCode;
  return group({{"_Long", 0, type_of(TypeCode::Long)},
                {"_Date", 4, type_of(TypeCode::Long)},
                {"_Name", 8, text_type(TypeCode::String, 12)}});
}
// Must match where the last member ends, 8 + 12, because TestQueue sizes its buffer from this
// number and not from the declaration.
inline constexpr uint16_t kRecordSize = 20;

}  // namespace queue_test
