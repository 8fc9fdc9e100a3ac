// Record buffers and column values (record_codec.h).
#include "pgsql/record_codec.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "engine/errors.h"
#include "platform/cp437.h"
#include "values/dates.h"
#include "values/money.h"

namespace tolveca::pgsql {

namespace {

// cp437_to_unicode shows code 0 as a blank, so a NUL needs a mark of its own to come back as 0 and
// not as 32. U+2400 goes out as the bytes E2 90 80.
constexpr char32_t kNulMark = 0x2400;  // how a NUL byte of a string is stored

// The PC character of each code point that a string's bytes turn into.
const std::map<char32_t, uint8_t>& pc_characters() {
  static const std::map<char32_t, uint8_t> table = [] {
    std::map<char32_t, uint8_t> t;
    // The count runs down so that, where two codes show the same character, the lower code is
    // written last and stands. Code 0 is left out because its glyph is U+0020, which belongs to
    // code 32.
    for (int c = 255; c >= 1; --c) t[platform::cp437_to_unicode(static_cast<uint8_t>(c))] = static_cast<uint8_t>(c);
    t[kNulMark] = 0;
    return t;
  }();
  return table;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Only blanks (32) are cut from the end; a NUL stops the trimming and is kept. A field of nothing
// but blanks gives an empty string, which store_text turns back into blanks.
std::string text_of(const uint8_t* bytes, size_t size) {
  while (size > 0 && bytes[size - 1] == ' ') --size;
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] == 0) append_utf8(out, kNulMark);
    else platform::append_cp437_utf8(out, bytes[i]);
  }
  return out;
}

// The next code point of UTF-8 text (the server sends valid UTF-8); advances *at.
char32_t next_code_point(const std::string& s, size_t* at) {
  auto b = static_cast<uint8_t>(s[(*at)++]);
  // The lead byte tells how many bytes follow, and its remaining low bits start the value. For E2
  // 90 80, two follow: 2, then 0x90, then 0x2400.
  int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
  char32_t cp = more == 3 ? b & 0x07 : more == 2 ? b & 0x0F : more == 1 ? b & 0x1F : b;
  // The bound on s.size() ends a sequence cut short at the end of the text instead of reading past
  // it.
  for (; more > 0 && *at < s.size(); --more) cp = (cp << 6) | (static_cast<uint8_t>(s[(*at)++]) & 0x3F);
  return cp;
}

// The PC character of a code point; '?' for one the PC set lacks.
uint8_t pc_character(char32_t cp) {
  auto it = pc_characters().find(cp);
  // The table comes first because unicode_to_cp437 does not take the picture glyphs of 1 to 31 and
  // 127, nor the NUL mark. It is still asked for the rest, since it accepts look-alike spellings.
  int pc = it != pc_characters().end() ? it->second : platform::unicode_to_cp437(cp);
  return static_cast<uint8_t>(pc < 0 ? '?' : pc);
}

// The same for the code points of one byte of UTF-8, looked up at once: most texts are only those.
const std::array<uint8_t, 0x80>& single_byte_characters() {
  static const std::array<uint8_t, 0x80> table = [] {
    std::array<uint8_t, 0x80> t{};
    for (char32_t cp = 0; cp < 0x80; ++cp) t[cp] = pc_character(cp);
    return t;
  }();
  return table;
}

// A string column into its blank-padded field.
void store_text(const std::string& text, uint8_t* field, size_t size) {
  // The whole field is blanked first, so a text shorter than the field, or an empty one, needs no
  // padding afterwards. The size counts PC characters, not UTF-8 bytes: a two-byte letter fills
  // one place.
  std::memset(field, ' ', size);
  const std::array<uint8_t, 0x80>& single = single_byte_characters();
  size_t n = 0;
  for (size_t at = 0; at < text.size() && n < size;) {
    auto b = static_cast<uint8_t>(text[at]);
    if (b < 0x80) {
      field[n++] = single[b];
      ++at;
    } else {
      field[n++] = pc_character(next_code_point(text, &at));
    }
  }
}

std::string decimal_text(int64_t units, int places) {
  bool negative = units < 0;
  // Negating in unsigned arithmetic also gives the right magnitude for INT64_MIN, which has no
  // positive int64_t.
  uint64_t u = negative ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
  std::string digits = std::to_string(u);
  if (places > 0) {
    // Zeros are put in front until one digit stands before the point. For -5 units with two
    // places, "5" becomes "005", then "0.05", and the sign makes it "-0.05".
    if (digits.size() <= static_cast<size_t>(places)) digits.insert(0, static_cast<size_t>(places) + 1 - digits.size(), '0');
    digits.insert(digits.size() - static_cast<size_t>(places), ".");
  }
  return negative ? "-" + digits : digits;
}

// "-12.30" with `places` places into units; false when it is not such a number.
bool decimal_units_of(const std::string& text, int places, int64_t* units) {
  size_t at = 0;
  bool negative = at < text.size() && text[at] == '-';
  if (negative) ++at;
  int64_t v = 0;
  int seen_places = -1, digits = 0;
  for (; at < text.size(); ++at) {
    char c = text[at];
    if (c == '.' && seen_places < 0) {
      seen_places = 0;
      continue;
    }
    // A second point ends up here too and is refused as a non-digit. Eighteen digits, leading
    // zeros included, keep the sum within int64_t while it is built.
    if (c < '0' || c > '9' || digits >= 18) return false;
    v = v * 10 + (c - '0');
    ++digits;
    if (seen_places >= 0) ++seen_places;
  }
  if (seen_places < 0) seen_places = 0;
  // A number with more places than the field is refused, not rounded: "12.345" fails for two
  // places. So does a text without digits, such as "-" or ".".
  if (digits == 0 || seen_places > places) return false;
  // Missing places are made up with zeros: "12.3" for two places is read as 123 with one place
  // seen, then becomes 1230.
  for (; seen_places < places; ++seen_places) v *= 10;
  *units = negative ? -v : v;
  return true;
}

bool integer_of(const std::string& text, int64_t low, int64_t high, int64_t* value) {
  // strtoll sets errno on overflow but does not clear it on success, so an earlier error would
  // otherwise look like a failure here.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0' || v < low || v > high) return false;
  *value = v;
  return true;
}

}  // namespace

// The work stops at the first value that cannot be shown, and the values appended before it stay
// in the vector; use them only when 0 is returned.
int row_values(const TableLayout& layout, const std::vector<FieldTableEntry>& fields, const uint8_t* record,
               std::vector<PgValue>* values) {
  values->clear();
  for (const ColumnLayout& c : layout.columns) {
    const FieldTableEntry& f = fields[static_cast<size_t>(c.field)];
    const uint8_t* p = record + f.offset;
    switch (f.type) {
      case kFieldLong: {
        int32_t v;
        // Copying the bytes makes no demand on the alignment of the field's offset in the record.
        // The other numeric fields are read the same way.
        std::memcpy(&v, p, 4);
        if (!c.is_date) {
          values->emplace_back(std::to_string(v));
        } else if (v == 0) {
          // Day 0 means no date, and record_from_row turns NULL back into four zero bytes.
          values->emplace_back(std::nullopt);
        } else {
          CivilDate d = date_of(v);
          if (d.year == 0) return kUnsupportedDataTypeInFile;
          char buf[16];
          std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
          values->emplace_back(buf);
        }
        break;
      }
      case kFieldShort: {
        int16_t v;
        std::memcpy(&v, p, 2);
        values->emplace_back(std::to_string(v));
        break;
      }
      case kFieldByte: values->emplace_back(std::to_string(*p)); break;
      case kFieldReal: {
        double v;
        std::memcpy(&v, p, 8);
        char buf[32];
        // Seventeen significant digits are enough for strtod to give back the same double.
        std::snprintf(buf, sizeof buf, "%.17g", v);
        values->emplace_back(buf);
        break;
      }
      case kFieldDecimal: {
        int64_t units = 0;
        if (!decimal_units(p, f.size, &units)) return kUnsupportedDataTypeInFile;
        values->emplace_back(decimal_text(units, f.places));
        break;
      }
      // STRING and PICTURE fields come here; table_layout refuses other types that have no SQL
      // type.
      default: values->emplace_back(text_of(p, f.size)); break;
    }
  }
  return 0;
}

// Only the bytes of fields that have a column are written; the rest of the buffer stays as the
// caller left it. Each value is checked before its own field is touched, but fields earlier in the
// order are already filled when a later one fails.
int record_from_row(const TableLayout& layout, const std::vector<FieldTableEntry>& fields,
                    const std::vector<PgValue>& values, uint8_t* record) {
  // Values and columns are matched by position alone, so the counts must agree before any
  // indexing.
  if (values.size() != layout.columns.size()) return kInvalidDataFile;
  for (size_t i = 0; i < values.size(); ++i) {
    const ColumnLayout& c = layout.columns[i];
    const FieldTableEntry& f = fields[static_cast<size_t>(c.field)];
    uint8_t* p = record + f.offset;
    const PgValue& v = values[i];
    if (!v) {
      if (!c.is_date) return kInvalidDataFile;
      // Four bytes are right because table_layout marks only LONG fields as dates.
      std::memset(p, 0, 4);
      continue;
    }
    int64_t n = 0;
    switch (f.type) {
      case kFieldLong: {
        if (c.is_date) {
          int y = 0, m = 0, d = 0;
          if (std::sscanf(v->c_str(), "%d-%d-%d", &y, &m, &d) != 3) return kInvalidDataFile;
          n = day_number(y, m, d);
          // A result of 0 is refused because a stored 0 would read back as NULL.
          if (n == 0) return kInvalidDataFile;
        } else if (!integer_of(*v, INT32_MIN, INT32_MAX, &n)) {
          return kInvalidDataFile;
        }
        auto l = static_cast<int32_t>(n);
        std::memcpy(p, &l, 4);
        break;
      }
      case kFieldShort: {
        if (!integer_of(*v, INT16_MIN, INT16_MAX, &n)) return kInvalidDataFile;
        auto s = static_cast<int16_t>(n);
        std::memcpy(p, &s, 2);
        break;
      }
      case kFieldByte:
        // The column is a smallint, which can hold 300 or -1; the range check keeps such a value
        // from being cut down to a byte.
        if (!integer_of(*v, 0, 255, &n)) return kInvalidDataFile;
        *p = static_cast<uint8_t>(n);
        break;
      case kFieldReal: {
        double d = std::strtod(v->c_str(), nullptr);
        std::memcpy(p, &d, 8);
        break;
      }
      case kFieldDecimal:
        // Two checks apply: the text must fit the field's places, and store_decimal_units must
        // accept the units for the field's size.
        if (!decimal_units_of(*v, f.places, &n) || !store_decimal_units(n, p, f.size)) return kInvalidDataFile;
        break;
      default: store_text(*v, p, f.size); break;
    }
  }
  return 0;
}

}  // namespace tolveca::pgsql
