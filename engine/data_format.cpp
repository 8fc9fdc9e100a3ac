// The field table of a data file, made from the record declaration, and what its descriptors store
// (the layout is described at the top of data_file.cpp).
#include <cstring>

#include "engine/data_file_internal.h"
#include "values/values.h"

namespace tolveca {

using namespace platform;

// ---- Field table ------------------------------------------------------------------------------

namespace {

// Flattens a record declaration depth first into one list, so a group's entry stands directly
// before those of its members. The first error ends the walk and leaves the list part filled; the
// caller has to look at `error` after each member.
struct TableBuilder {
  std::vector<FieldTableEntry>* fields;
  int error = 0;  // 79 for a type the engine does not store

  // `dims` comes by value, so the dimensions one member adds never reach its siblings. `own_dims`
  // counts only those from the member's own prefixes, not the ones inherited from enclosing
  // groups.
  void add_member(const GroupMember& m, size_t base, std::vector<std::pair<uint16_t, uint16_t>> dims,
                  uint16_t own_dims) {
    std::span<const uint8_t> d = m.descriptor;
    size_t size = m.size;
    // Dimension prefixes: code 23, u16 count, element descriptor.
    while (!d.empty() && d[0] == static_cast<uint8_t>(TypeCode::Dimension) && d.size() >= 3) {
      uint16_t count = get16(&d[1]);
      d = d.subspan(3);
      size_t element = 0;
      if (!measure_descriptor(d, &element)) { error = kInvalidFieldTypeDescriptor; return; }
      dims.push_back({count, static_cast<uint16_t>(element)});
      ++own_dims;
      size = element;
    }
    FieldTableEntry e;
    e.offset = static_cast<uint16_t>(base + m.offset);
    e.size = static_cast<uint16_t>(size);
    e.name = std::string(m.name);
    // Points at the type code behind the dimension prefixes. The bytes are not copied, so the
    // declaration must outlive the table.
    e.declaration = d.data();
    e.dimensions = dims;
    e.own_dimensions = own_dims;
    if (!dims.empty()) e.flags |= kFieldIsArray;
    TypeCode code = static_cast<TypeCode>(d.empty() ? 0 : d[0]);
    switch (code) {
      case TypeCode::Byte: e.type = kFieldByte; break;
      case TypeCode::Short: e.type = kFieldShort; break;
      case TypeCode::Long: e.type = kFieldLong; break;
      case TypeCode::Real: e.type = kFieldReal; break;
      case TypeCode::Decimal:
        e.type = kFieldDecimal;
        e.places = d.size() >= 3 ? d[2] : 0;
        break;
      case TypeCode::String: {
        e.type = kFieldString;
        if (d.size() > 3) {
          const char* text = reinterpret_cast<const char*>(d.data() + 3);
          // The length is bounded by the descriptor, so text without a closing zero is not read
          // past its end. Empty text leaves the field a plain string.
          size_t n = strnlen(text, d.size() - 3);
          if (n > 0) {
            e.type = kFieldPicture;
            e.picture.assign(text, n);
          }
        }
        break;
      }
      case TypeCode::Group: {
        e.type = kFieldGroup;
        e.flags |= kFieldIsGroup;
        fields->push_back(e);
        std::vector<GroupMember> members;
        if (!group_members(d, &members)) { error = kInvalidFieldTypeDescriptor; return; }
        for (const GroupMember& sub : members) {
          // Member offsets count from the group's start: a member at 4 in a group at 10 gets 14,
          // its place in the first occurrence when the group is an array.
          add_member(sub, e.offset, dims, 0);
          if (error) return;
        }
        return;
      }
      default: error = kUnsupportedDataTypeInFile; return;
    }
    fields->push_back(e);
  }
};

}  // namespace

// Builds fcb.fields from the record declaration; stops the program on a bad declaration.
void build_field_table(FileControlBlock& fcb, const FileDescriptor& file) {
  std::vector<GroupMember> members;
  if (!group_members(file.record_declaration, &members) || members.empty())
    engine_fatal_stop(kInvalidFieldTypeDescriptor);
  fcb.fields.clear();
  TableBuilder b{&fcb.fields};
  for (const GroupMember& m : members) {
    b.add_member(m, 0, {}, 0);
    if (b.error) engine_fatal_stop(b.error);
  }
  // Group entries are included here, unlike in stored_field_count.
  fcb.field_count = static_cast<uint16_t>(fcb.fields.size());
}

bool stored_key(const KeyDescriptor& key) {
  if (key.flags & kKeyDynamic) return false;
  return !(key.flags & kKeyIndex) || key.component_count > 0;
}

uint16_t stored_field_count(const FileControlBlock& fcb) {
  uint16_t n = 0;
  for (const auto& f : fcb.fields) n += f.type != kFieldGroup;
  return n;
}
uint16_t stored_array_count(const FileControlBlock& fcb) {
  uint16_t n = 0;
  // Inherited dimensions count too: a group of 5 occurrences holding two plain fields adds 2, and
  // nothing for the group itself.
  for (const auto& f : fcb.fields) n += f.type != kFieldGroup && !f.dimensions.empty();
  return n;
}
uint8_t stored_key_count(const FileDescriptor& file) {
  uint8_t n = 0;
  for (const KeyDescriptor* k : file.keys()) n += stored_key(*k);
  return n;
}

// The characters before the colon of a name whose colon is within its first four characters.
std::string prefix_of(std::string_view name) {
  size_t colon = name.find(':');
  // "CUS:NAME" gives "CUS"; "CUST:NAME", with its colon at index 4, gives an empty prefix.
  if (colon == std::string_view::npos || colon > 3) return {};
  return std::string(name.substr(0, colon));
}

void fill_text(char* field, size_t size, std::string_view text, char pad) {
  std::memset(field, pad, size);
  // Text longer than the field is cut, and no terminator is added. The empty check keeps a null
  // data pointer from reaching memcpy.
  if (!text.empty()) std::memcpy(field, text.data(), std::min(size, text.size()));
}

}  // namespace tolveca
