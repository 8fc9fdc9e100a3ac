// Compiled declarations that name a file, a key, a memo or a queue to the record file engine.
//
// They are static data of the application (app/dictionary) and live for the whole run. The stored
// form of the system is a block of 4-byte references; here a reference is a pointer, and a text is a
// pointer with a signed 16-bit length. Fields marked "run time" are null as compiled and are set by
// the engine while the program runs (the control blocks are the engine's own types).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace tolveca {

struct FileControlBlock;
struct KeyControlBlock;
struct MemoControlBlock;
struct QueueControlBlock;

// Length conventions of a text/length pair: 0 or more is the length itself.
inline constexpr int16_t kTextNulTerminated = -1;  // the text ends with a NUL byte
inline constexpr int16_t kTextLengthPrefixed = -2; // the first byte holds the length

// The text of a text/length pair by the convention above (empty for a null pointer).
inline std::string_view descriptor_text(const char* text, int16_t length) {
  if (text == nullptr) return {};
  if (length == kTextNulTerminated) return std::string_view(text, std::strlen(text));
  if (length == kTextLengthPrefixed)
    return std::string_view(text + 1, static_cast<unsigned char>(text[0]));
  if (length < 0) return {};
  return std::string_view(text, static_cast<size_t>(length));
}

// Attribute bits of a file descriptor.
inline constexpr uint8_t kFileOwner = 0x01;        // header and descriptors scrambled by the owner password
inline constexpr uint8_t kFileEncrypt = 0x02;      // record data scrambled too
inline constexpr uint8_t kFileMayBeCreated = 0x04; // CREATE allowed
inline constexpr uint8_t kFileReclaim = 0x08;      // ADD reuses deleted records

// Flag bits of a key descriptor.
inline constexpr uint16_t kKeyDuplicates = 0x0001; // duplicates allowed
inline constexpr uint16_t kKeyOptional = 0x0002;   // records whose key fields are all zero/blank get no entry
inline constexpr uint16_t kKeyNoCase = 0x0004;     // string components compared in upper case
inline constexpr uint16_t kKeyIndex = 0x4000;      // index: not kept by ADD/PUT/DELETE, built on request
inline constexpr uint16_t kKeyDynamic = 0x8000;    // dynamic index from a component text, temporary key file

struct KeyDescriptor {
  const char* name;          // key name text, e.g. "CUS:CUSNOKEY"
  int16_t name_length;
  KeyControlBlock* control_block;  // run time: set while the file is open
  uint16_t flags;            // kKey* bits
  uint8_t component_count;
  const int16_t* components; // signed field numbers (1-based in the record declaration); the
                             // engine uses the absolute value

  std::string_view name_text() const { return descriptor_text(name, name_length); }
  std::span<const int16_t> component_list() const { return {components, component_count}; }
};

// Memo kinds.
inline constexpr uint8_t kMemoBinary = 2;  // keeps NUL bytes; any other kind is a text memo

struct MemoDescriptor {
  const char* name;
  int16_t name_length;
  void* buffer;                    // run time: memo size bytes, allocated at OPEN
  MemoControlBlock* control_block; // run time
  uint8_t kind;
  uint16_t size;

  std::string_view name_text() const { return descriptor_text(name, name_length); }
};

struct FileDescriptor {
  const char* name;            // declared file name, e.g. "CUS"
  int16_t name_length;
  const char* driver_options;  // null with length 0 when absent
  int16_t driver_options_length;
  const char* owner;           // owner password; read only with kFileOwner
  int16_t owner_length;
  uint8_t attributes;          // kFile* bits
  uint8_t key_count;
  uint8_t memo_count;
  uint16_t record_length;      // size of the record buffer in bytes
  std::span<const uint8_t> record_declaration;  // a GROUP type descriptor
  KeyDescriptor* const* key_table;    // key_count entries, in key order (key number = index + 1)
  MemoDescriptor* const* memo_table;  // memo_count entries; null when the file has no memo
  void* record_buffer;
  FileControlBlock* control_block;    // run time: the open file's state; null while closed

  std::string_view name_text() const { return descriptor_text(name, name_length); }
  std::string_view driver_options_text() const {
    return descriptor_text(driver_options, driver_options_length);
  }
  std::string_view owner_text() const { return descriptor_text(owner, owner_length); }
  std::span<KeyDescriptor* const> keys() const { return {key_table, key_count}; }
  std::span<MemoDescriptor* const> memos() const {
    return memo_table == nullptr ? std::span<MemoDescriptor* const>() : std::span(memo_table, memo_count);
  }
};

struct QueueDescriptor {
  void* entry_buffer;                          // the buffer that the operations read and write
  std::span<const uint8_t> entry_declaration;  // type descriptor of an entry (a GROUP or one field)
  QueueControlBlock* control_block;            // run time: null until first used and after FREE
  uint16_t entry_size;                         // size of the entry buffer in bytes
  // Entry list, all null/zero as compiled. It is circular with the list itself as its end mark:
  // the queue operations own the layout of the entries these refer to.
  void* first;
  void* last;
  uint32_t count;
};

}  // namespace tolveca
