// Expected content of the data dictionary, written out by hand field by field and key by key, with a small
// type-descriptor reader of its own, so that the tests do not trust the dictionary's builder.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/dictionary/dictionary.h"

namespace dict_test {

// One member of a GROUP as read back from its stored bytes.
struct Member {
  // Distance from the start of the group, stored as two bytes, low byte first.
  size_t offset;
  std::string name;
  uint8_t code;
  uint16_t length;  // STRING length or DECIMAL size; 0 otherwise
  // Digits after the decimal point. Read for codes 10 and 11, and 0 for the rest.
  uint8_t places;
};

// Reads a flat GROUP descriptor. On any deviation from the format `error` names it.
struct Parsed {
  // In stored order. After an error it holds the members read before the fault.
  std::vector<Member> members;
  // Includes the group's end byte. Stays 0 when the reading fails.
  size_t consumed = 0;
  // Empty on success, so callers test it before they use the members.
  std::string error;
};

// Bytes a value of the type occupies in a record. Fixed-size codes ignore `length`; 0 means the
// code is unknown, which `parse_type` relies on to reject it.
inline size_t elementary_size(uint8_t code, uint16_t length) {
  switch (code) {
    case 1: return 1;
    case 2: case 3: return 2;
    case 4: case 5: case 6: case 7: case 8: case 13: return 4;
    case 9: case 14: return 8;
    case 10: case 11: case 18: case 19: case 20: return length;
    default: return 0;
  }
}

// Reads one elementary type descriptor at `p`; returns bytes read, 0 when malformed.
inline size_t parse_type(std::span<const uint8_t> d, size_t p, uint8_t* code, uint16_t* length,
                         uint8_t* places) {
  if (p >= d.size()) return 0;
  *code = d[p];
  *length = 0;
  *places = 0;
  switch (*code) {
    // Three bytes: code, size in bytes, places. INV:TAX_RATE is 10, 3, 2 and gives length 3 with 2
    // places.
    case 10: case 11:
      if (p + 3 > d.size()) return 0;
      *length = d[p + 1];
      *places = d[p + 2];
      return 3;
    case 18: case 19: case 20: {
      // After the code come a two-byte length, low byte first, and a text ended by zero. The text
      // is skipped, not kept; with an empty one, a STRING of 31 is 18, 31, 0, 0 and the result is
      // 4.
      if (p + 3 > d.size()) return 0;
      *length = static_cast<uint16_t>(d[p + 1] | (d[p + 2] << 8));
      size_t q = p + 3;
      while (q < d.size() && d[q] != 0) ++q;
      // Without this check a text lacking its zero would be counted one byte past the descriptor.
      if (q >= d.size()) return 0;
      return q + 1 - p;
    }
    default:
      // These types are the code byte alone. Code 6 has size 4, so 1 is returned; an unlisted code
      // has size 0 and is refused.
      return elementary_size(*code, 0) != 0 ? 1 : 0;
  }
}

// Each pass of the loop reads one member: marker, offset, name, type. Any fault returns at once
// with `error` set.
inline Parsed parse_group(std::span<const uint8_t> d) {
  Parsed r;
  if (d.empty() || d[0] != 22) {
    r.error = "not a GROUP";
    return r;
  }
  size_t p = 1;
  while (true) {
    if (p >= d.size()) {
      r.error = "no end byte";
      return r;
    }
    // A zero ends the group only where a marker is due; inside a member it ends the name or the
    // type's text.
    if (d[p] == 0) break;
    if (d[p] != 0x18 || p + 3 > d.size()) {
      r.error = "bad member marker at " + std::to_string(p);
      return r;
    }
    Member m{};
    // Low byte first: 0x79, 0x00 is 121, the offset of CUS:ZIP.
    m.offset = d[p + 1] | (d[p + 2] << 8);
    p += 3;
    while (p < d.size() && d[p] != 0) m.name.push_back(static_cast<char>(d[p++]));
    if (p >= d.size()) {
      r.error = "unterminated name";
      return r;
    }
    // Steps over the zero that ended the name, so that `p` stands on the type code.
    ++p;
    size_t n = parse_type(d, p, &m.code, &m.length, &m.places);
    if (n == 0) {
      r.error = "bad type of " + m.name;
      return r;
    }
    p += n;
    r.members.push_back(m);
  }
  // `p` still stands on the end byte, hence the 1. A caller can compare this with the descriptor's
  // size to find bytes left over.
  r.consumed = p + 1;
  return r;
}

// A field as the record declares it, with where the C++ struct puts it.
struct Field {
  const char* name;
  size_t offset;       // in the record as declared
  uint8_t code;
  uint16_t length;
  uint8_t places;
  // Filled in by the compiler, to be held against the hand-written `offset`.
  size_t struct_offset;
  size_t struct_size;
};

// The numbers are typed by hand while offsetof and sizeof come from the real struct, so an error
// on either side shows as a disagreement.
#define DICT_FIELD(rec, mem, name, off, code, len, places) \
  Field { name, off, code, len, places, offsetof(rec, mem), sizeof(rec::mem) }

using tolveca::CusRecord;
using tolveca::FlagHeaderRecord;
using tolveca::FlagItemsRecord;
using tolveca::InvRecord;
using tolveca::ItmRecord;
using tolveca::IvyRecord;
using tolveca::MessageLines;
using tolveca::TagQueueEntry;

// Each offset is the one before plus that field's size: NAME at 4 with 31 bytes puts ADDRESS1 at
// 35, and LAST at 150 with 20 ends the record at 170. For code 10 the length is bytes of storage,
// not digits.
inline const std::vector<Field> kCus = {
    DICT_FIELD(CusRecord, CUSTOMER_NO, "CUS:CUSTOMER_NO", 0, 6, 0, 0),
    DICT_FIELD(CusRecord, NAME, "CUS:NAME", 4, 18, 31, 0),
    DICT_FIELD(CusRecord, ADDRESS1, "CUS:ADDRESS1", 35, 18, 31, 0),
    DICT_FIELD(CusRecord, ADDRESS2, "CUS:ADDRESS2", 66, 18, 31, 0),
    DICT_FIELD(CusRecord, CITY, "CUS:CITY", 97, 18, 22, 0),
    DICT_FIELD(CusRecord, STATE, "CUS:STATE", 119, 18, 2, 0),
    DICT_FIELD(CusRecord, ZIP, "CUS:ZIP", 121, 10, 5, 0),
    DICT_FIELD(CusRecord, ZIP_PLUS, "CUS:ZIP_PLUS", 126, 10, 3, 0),
    DICT_FIELD(CusRecord, AREA_CODE, "CUS:AREA_CODE", 129, 10, 2, 0),
    DICT_FIELD(CusRecord, PHONE_NO, "CUS:PHONE_NO", 131, 10, 4, 0),
    DICT_FIELD(CusRecord, FIRST, "CUS:FIRST", 135, 18, 15, 0),
    DICT_FIELD(CusRecord, LAST, "CUS:LAST", 150, 18, 20, 0),
};

inline const std::vector<Field> kFlagHeader = {
    DICT_FIELD(FlagHeaderRecord, SYS_ID, "FGH:SYS_ID", 0, 6, 0, 0),
    DICT_FIELD(FlagHeaderRecord, LAST_UPD, "FGH:LAST_UPD", 4, 6, 0, 0),
    DICT_FIELD(FlagHeaderRecord, USE_FILE, "FGH:USE_FILE", 8, 18, 20, 0),
    DICT_FIELD(FlagHeaderRecord, DESC, "FGH:DESC", 28, 18, 30, 0),
};

// The three-byte TAX_RATE leaves TAX_AMOUNT at 19, so the struct must be packed: natural alignment
// would move a four-byte field to 20.
inline const std::vector<Field> kInv = {
    DICT_FIELD(InvRecord, INVOICE_NO, "INV:INVOICE_NO", 0, 6, 0, 0),
    DICT_FIELD(InvRecord, CUSTOMER_NO, "INV:CUSTOMER_NO", 4, 6, 0, 0),
    DICT_FIELD(InvRecord, INVOICE_DATE, "INV:INVOICE_DATE", 8, 6, 0, 0),
    DICT_FIELD(InvRecord, SUB_TOTAL, "INV:SUB_TOTAL", 12, 6, 0, 0),
    DICT_FIELD(InvRecord, TAX_RATE, "INV:TAX_RATE", 16, 10, 3, 2),
    DICT_FIELD(InvRecord, TAX_AMOUNT, "INV:TAX_AMOUNT", 19, 6, 0, 0),
    DICT_FIELD(InvRecord, COMMENT, "INV:COMMENT", 23, 18, 40, 0),
    DICT_FIELD(InvRecord, STATUS, "INV:STATUS", 63, 18, 1, 0),
    DICT_FIELD(InvRecord, PAYMENT, "INV:PAYMENT", 64, 18, 10, 0),
};

// QUANTITY has code 2 and takes two bytes, 8 to 9. EXTENDED at 16 with 5 bytes ends the record at
// 21.
inline const std::vector<Field> kItm = {
    DICT_FIELD(ItmRecord, INVOICE_NO, "ITM:INVOICE_NO", 0, 6, 0, 0),
    DICT_FIELD(ItmRecord, ITEM_NO, "ITM:ITEM_NO", 4, 6, 0, 0),
    DICT_FIELD(ItmRecord, QUANTITY, "ITM:QUANTITY", 8, 2, 0, 0),
    DICT_FIELD(ItmRecord, DISCOUNT, "ITM:DISCOUNT", 10, 10, 2, 2),
    DICT_FIELD(ItmRecord, SOLD_FOR, "ITM:SOLD_FOR", 12, 6, 0, 0),
    DICT_FIELD(ItmRecord, EXTENDED, "ITM:EXTENDED", 16, 10, 5, 2),
};

inline const std::vector<Field> kIvy = {
    DICT_FIELD(IvyRecord, ITEM_NO, "IVY:ITEM_NO", 0, 6, 0, 0),
    DICT_FIELD(IvyRecord, DESCRIPTION, "IVY:DESCRIPTION", 4, 18, 20, 0),
    DICT_FIELD(IvyRecord, COST, "IVY:COST", 24, 10, 5, 2),
    DICT_FIELD(IvyRecord, MARK_UP, "IVY:MARK_UP", 29, 2, 0, 0),
    DICT_FIELD(IvyRecord, SELL_PRICE, "IVY:SELL_PRICE", 31, 10, 5, 2),
    DICT_FIELD(IvyRecord, ONHAND, "IVY:ONHAND", 36, 10, 3, 0),
};

// The last two names are stored without the FGI: prefix, and the key table looks them up in that
// form.
inline const std::vector<Field> kFlagItems = {
    DICT_FIELD(FlagItemsRecord, FGH_SYS_ID, "FGI:FGH_SYS_ID", 0, 6, 0, 0),
    DICT_FIELD(FlagItemsRecord, Long_, "_Long", 4, 6, 0, 0),
    DICT_FIELD(FlagItemsRecord, Date_, "_Date", 8, 6, 0, 0),
};

inline const std::vector<Field> kTagQueueEntry = {
    DICT_FIELD(TagQueueEntry, Long_, "_Long", 0, 6, 0, 0),
    DICT_FIELD(TagQueueEntry, Date_, "_Date", 4, 6, 0, 0),
};

// Three texts of 45 bytes each, 135 in all.
inline const std::vector<Field> kMessageLines = {
    DICT_FIELD(MessageLines, MESSAGE_LINE1, "MESSAGE_LINE1", 0, 18, 45, 0),
    DICT_FIELD(MessageLines, MESSAGE_LINE2, "MESSAGE_LINE2", 45, 18, 45, 0),
    DICT_FIELD(MessageLines, MESSAGE_LINE3, "MESSAGE_LINE3", 90, 18, 45, 0),
};

#undef DICT_FIELD

// The bytes of a record cleared with fill 0: texts blank, everything else zero.
inline std::vector<uint8_t> cleared_image(const std::vector<Field>& fields, size_t size) {
  std::vector<uint8_t> out(size, 0x5C);  // a value that neither rule produces
  // Uses the struct's offsets because the image is compared with the variable's memory. A gap
  // between fields would keep 0x5C and fail the comparison. The fields must lie within `size`, as
  // nothing here checks it.
  for (const Field& f : fields)
    for (size_t i = 0; i < f.struct_size; ++i) out[f.struct_offset + i] = f.code == 18 ? ' ' : 0;
  return out;
}

}  // namespace dict_test
