// Compiled screen structures: the stored byte form of a window, loading, binding and disposing.
//
// Stored form (little-endian):
//   0   2  expanded size E: bytes of the element stream plus all expanded strings
//   2   2  element stream length L
//   4   L  element stream
//   4+L    packed string pool: per string reference, one byte N (expanded length) and bytes that
//          expand to exactly N: 01 01 -> 01; 01 n b (n != 1) -> n copies of b; any other byte itself.
//
// In the element stream a 4-byte reference is FF FF FF FF (a string, filled at load with the next pool
// entry), FE FE FE FE (a variable, filled at bind with the next variable address) or 00 00 00 00
// (none). A loaded copy cannot hold host addresses in four bytes, so the filled references are
// tokens: a string token names the string's offset inside the loaded copy, a variable token the
// index of the address in the structure's bound-variable table. Neither token can ever read as a
// placeholder, so a second load or bind scan finds only what is still unfilled.
//
// Element stream: elements of one code byte, fixed operands and attribute codes; an element ends at
// the first byte that is not an attribute code of its kind. 00 ends the innermost open group
// (REPEAT, OPTION, menu group) and, outside any group, the structure.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "values/numbers.h"

namespace tolveca {

// Element codes.
namespace element {
inline constexpr uint8_t kEnd = 0x00;
inline constexpr uint8_t kScreen = 0x60;
inline constexpr uint8_t kEntry = 0x61;
inline constexpr uint8_t kMenu = 0x62;
inline constexpr uint8_t kTextBuffer = 0x63;
inline constexpr uint8_t kRepeatedList = 0x64;
inline constexpr uint8_t kText = 0x65;
inline constexpr uint8_t kRepeat = 0x66;
inline constexpr uint8_t kPaint = 0x67;
inline constexpr uint8_t kString = 0x68;
inline constexpr uint8_t kRow = 0x70;
inline constexpr uint8_t kCol = 0x71;
inline constexpr uint8_t kNumbered = 0x72;
inline constexpr uint8_t kOption = 0xAA;
inline constexpr uint8_t kRadio = 0xAB;
inline constexpr uint8_t kCheck = 0xAC;
inline constexpr uint8_t kButton = 0xAD;
inline constexpr uint8_t kList = 0xAE;
inline constexpr uint8_t kPrompt = 0xAF;
inline constexpr uint8_t kRegion = 0xB2;
}  // namespace element

// Window options (after the SCREEN header).
namespace option {
inline constexpr uint8_t kSize = 0x80;
inline constexpr uint8_t kAt = 0x81;
inline constexpr uint8_t kAtVariables = 0x87;
inline constexpr uint8_t kName = 0x85;
inline constexpr uint8_t kAlert = 0x89;
inline constexpr uint8_t kColour = 0x8A;
inline constexpr uint8_t kTransparent = 0x86;
inline constexpr uint8_t kEffect94 = 0x94;
inline constexpr uint8_t kEffect96 = 0x96;
inline constexpr uint8_t kEffect97 = 0x97;
inline constexpr uint8_t kEffect98 = 0x98;
inline constexpr uint8_t kTextMode25 = 0x79;
inline constexpr uint8_t kCentre = 0xA0;
inline constexpr uint8_t kShadow = 0xA1;
inline constexpr uint8_t kFieldMode = 0xA9;
inline constexpr uint8_t kStretch = 0xB0;
}  // namespace option

// Repeat options.
namespace repeat_option {
inline constexpr uint8_t kStep = 0x93;
inline constexpr uint8_t kSource = 0x8B;
inline constexpr uint8_t kQueue = 0xB3;
}  // namespace repeat_option

// Attribute codes of fields (8A and 86 also serve STRING, PAINT, PROMPT and numbered strings).
namespace attribute {
inline constexpr uint8_t kUse = 0x83;
inline constexpr uint8_t kQueue = 0xB4;
inline constexpr uint8_t kColour = 0x8A;
inline constexpr uint8_t kKeep = 0x86;
inline constexpr uint8_t kAlert = 0x89;
inline constexpr uint8_t kKey = 0xB9;
inline constexpr uint8_t kRaised = 0xA1;
inline constexpr uint8_t kFixed = 0xA2;
inline constexpr uint8_t kListQueue = 0xB5;
inline constexpr uint8_t kListWord = 0xB6;
inline constexpr uint8_t kListShortRows = 0xB7;
inline constexpr uint8_t kListNarrow = 0xB8;
inline constexpr uint8_t kWord84 = 0x84;
inline constexpr uint8_t kText85 = 0x85;
inline constexpr uint8_t kRef90 = 0x90;
inline constexpr uint8_t kWord91 = 0x91;
inline constexpr uint8_t kRefB1 = 0xB1;
inline constexpr uint8_t kRefB3 = 0xB3;
inline constexpr uint8_t kHelp = 0xA3;
}  // namespace attribute

// Field flags word.
inline constexpr uint16_t kFieldRequired = 0x0001;
inline constexpr uint16_t kFieldAutoLeave = 0x0002;  // ENTRY: leave after the last position; LIST: bar
inline constexpr uint16_t kFieldInsert = 0x0040;
inline constexpr uint16_t kFieldOverwrite = 0x0080;
inline constexpr uint16_t kFieldEditor = 0x0100;
inline constexpr uint16_t kFieldSkip = 0x0200;
inline constexpr uint16_t kFieldShared = 0x0800;     // repeated field on a variable that is no array
inline constexpr uint16_t kFieldHelp = 0x1000;

inline constexpr uint32_t kStringPlaceholder = 0xFFFFFFFFu;
inline constexpr uint32_t kVariablePlaceholder = 0xFEFEFEFEu;

// A loaded structure; the handle that OPEN, CLOSE and the field operations take.
struct ScreenObject {
  // E + 2 bytes: E itself, then the element stream, then the expanded strings.
  std::vector<uint8_t> memory;
  uint16_t expanded_size = 0;
  uint16_t stream_length = 0;
  // Expanded strings in pool order: offset from the start of the stream and expanded length.
  struct StringEntry {
    uint16_t offset;
    uint8_t length;
  };
  std::vector<StringEntry> strings;
  // Addresses passed by bind, by variable reference number (from 0).
  std::vector<void*> variables;
  // Variable references of the stream, bound or not.
  uint16_t variable_references = 0;

  std::span<const uint8_t> stream() const { return {memory.data() + 2, stream_length}; }
  std::span<uint8_t> stream() { return {memory.data() + 2, stream_length}; }
};

// Loads a stored structure: a copy with its strings expanded and its string references filled.
// Null when the stored form is malformed (shorter than its header says, a pool that runs out or
// expands beyond E).
ScreenObject* load_structure(std::span<const uint8_t> stored);

// Fills the variable references in order with the addresses given; a null address ends the list.
// Surplus addresses are ignored; missing ones leave their references unbound. Returns the number
// of references filled.
int bind_variables(ScreenObject* handle, std::span<void* const> addresses);
int bind_variables(ScreenObject* handle, std::initializer_list<void*> addresses);

// A variable as the builder records it, one per variable reference, in stream order.
struct BoundVariable {
  enum Kind : uint8_t {
    kValue,    // a value (or an array of values) of `type`
    kQueue,    // a QueueDescriptor
    kStorage,  // bytes the structure only keeps (a REPEAT's source)
  };
  Kind kind = kValue;
  void* address = nullptr;
  TypeInfo type{};   // kValue: the type of one element
  size_t bytes = 0;  // size of the whole variable
};

// Binds exactly these variables, one per variable reference in stream order, and checks each against
// the element that refers to it:
//   USE (83) of ENTRY, menu group and OPTION  a value whose type is the attribute's and suits the
//                                             picture: S and K a text, N, E and P a number, D a DATE
//                                             or a number that holds a day number, T a TIME or one
//                                             that holds a time value (an invalid picture: any value)
//   USE of TEXT, text-buffer field (63)       a text (the buffer: at least its length)
//   label of a BUTTON                         a text of at least the label's length
//   USE of the other kinds                    a value whose type is the attribute's
//   queue (B4), LIST queue (B5), REPEAT (B3)  a queue
//   position from variables (87)              a number of a fixed size, the type code's
//   REPEAT source (8B)                        anything
// A field repeated by REPEAT (without the shared flag) needs a variable of one element per copy. A
// mismatch, a count that differs from the references, or a variable reference anywhere else is a
// defect of the layout: the program stops as for an invalid structure.
void bind_checked(ScreenObject* handle, std::span<const BoundVariable> variables);

// Frees a loaded structure (null is allowed).
void dispose_structure(ScreenObject* handle);

// --- reading the loaded copy

inline uint16_t read_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t read_u32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The whole expanded string a filled reference names; empty for none, an unfilled reference, a
// variable or anything that names no string of the copy.
std::string_view structure_string(const ScreenObject& s, uint32_t reference);
// `length` bytes from where a reference points, cut at the end of the copy (constant texts are used
// with the length their element gives).
std::string_view structure_text(const ScreenObject& s, uint32_t reference, size_t length);
// A picture: the string up to its terminating zero.
std::string_view structure_picture(const ScreenObject& s, uint32_t reference);
// The bound address of a variable reference; null when it is none, unbound or not a variable.
void* structure_variable(const ScreenObject& s, uint32_t reference);

// --- the element stream, decoded

struct Attribute {
  uint8_t code = 0;
  std::span<const uint8_t> operands;  // the bytes after the code
};

struct Element {
  uint8_t code = 0;                   // kEnd for the 00 that closes a group
  uint16_t offset = 0;                // of the code byte in the stream
  int depth = 0;                      // open groups around the element
  std::span<const uint8_t> operands;  // fixed operands
  std::vector<Attribute> attributes;
};

// Decodes the element stream: the header, then every element up to the 00 that ends the structure
// or the end of the stream. False (with the offset of the fault) for an unknown code where an
// element is expected, a truncated element, a stream that does not start with SCREEN or a group
// that the stream leaves open. Never reads outside the stream.
bool parse_structure(const ScreenObject& s, std::vector<Element>* elements, size_t* fault_offset = nullptr);

// Fixed operand bytes of an element code; -1 when the code is no element.
int element_operand_length(uint8_t code);
// Total length (code included) of an attribute code accepted after `element_code`; 0 when the
// kind does not accept it.
int attribute_length(uint8_t element_code, uint8_t attribute_code);
bool is_field_element(uint8_t code);
bool opens_group(uint8_t code);

}  // namespace tolveca
