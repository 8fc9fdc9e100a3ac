// Shared services of the data-file tool: file and field lookup, value formatting and parsing,
// CSV and JSON quoting, error reports and the data file pre-check.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "app/dictionary/dictionary.h"
#include "platform/ascii.h"
#include "engine/data_file.h"
#include "engine/errors.h"
#include "engine/file_control_block.h"
#include "engine/key_layer.h"
#include "platform/cp437.h"
#include "platform/dos_path.h"
#include "platform/dos_file.h"
#include "values/dates.h"
#include "values/values.h"
#include "tools/tolveca-data/data_tool.h"

namespace tolveca::data_tool {

namespace {

bool same_name(std::string_view a, std::string_view b) { return equal_nocase(a, b); }

// The part of a name after its prefix ("CUS:NAME" -> "NAME"); the name itself without a prefix.
std::string_view without_prefix(std::string_view name) {
  size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The name part that DOS keeps of a declared name: 8 characters.
std::string stored_name(std::string_view declared) {
  // Names of up to eight characters come back whole, and a longer one is cut: "CUSTOMERS" gives
  // "CUSTOMER". resolve_file compares against both forms.
  return std::string(declared.substr(0, std::min<size_t>(declared.size(), 8)));
}

// FLAG_ITEMS' _Date is never shown (it stays 0) and is a number; no field is shown through a time
// picture.
Shown shown_as(const Field& f) {
  if (f.type.code == TypeCode::Date) return Shown::kDateParts;
  if (f.type.code == TypeCode::Time) return Shown::kTimeParts;
  // Only a LONG can hold a day number, and nothing in the type tells it from any other LONG, so
  // the field's name decides against kDayNumberFields.
  if (f.type.code != TypeCode::Long) return Shown::kPlain;
  for (std::string_view name : kDayNumberFields)
    if (same_name(name, f.name)) return Shown::kDayNumber;
  return Shown::kPlain;
}

// Flattens the nested descriptor depth first: a group gets its own entry in `out`, followed
// directly by its members. Offsets become absolute by adding `base`, so a member at 4 inside a
// group at 10 is stored with offset 14. On false, `out` keeps the fields gathered so far.
bool walk_members(std::span<const uint8_t> descriptor, size_t base, std::string_view inherited,
                  std::vector<Field>* out, int depth) {
  // Bounds the recursion, so a descriptor nested too deeply fails here instead of using up the
  // stack. The outermost call has depth 0.
  if (depth > kMaxDescriptorDepth) return false;
  std::vector<GroupMember> members;
  if (!group_members(descriptor, &members)) return false;
  for (const GroupMember& m : members) {
    Field f;
    f.name = std::string(m.name);
    f.type = m.type;
    f.offset = base + m.offset;
    f.size = m.size;
    f.elementary = is_elementary(m.type.code);
    // shown_as reads the type and name of `f`, so both must be filled in before this call.
    f.shown = shown_as(f);
    out->push_back(f);
    if (m.type.code == TypeCode::Group) {
      if (!walk_members(m.descriptor, f.offset, f.name, out, depth + 1)) return false;
    }
  }
  return true;
}

void append_uint(std::string& out, uint64_t v) { out += std::to_string(v); }

// UTF-8 to code points; false for malformed UTF-8.
bool decode_utf8(std::string_view s, std::vector<char32_t>* out) {
  // Code points are appended as they are decoded, so after a failure `out` holds those before the
  // bad sequence.
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    int extra;
    // The lead byte gives the top bits and the number of continuation bytes, each of which adds
    // six bits. For C3 A9, cp starts as 3 with extra 1 and becomes (3 << 6) | 0x29 = U+00E9.
    if (c < 0x80) { cp = c; extra = 0; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; extra = 3; }
    else return false;
    // Refuses a sequence cut off by the end of the text, so the loop below never reads past it.
    if (i + extra >= s.size() && extra > 0) return false;
    for (int k = 1; k <= extra; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Indexed by the number of continuation bytes: a value below its entry was written longer than
    // needed. C0 80 decodes to 0, which is under 0x80 and is refused, as are surrogates and values
    // above U+10FFFF.
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    out->push_back(cp);
    i += 1 + extra;
  }
  return true;
}

// "[+-]digits" as a whole: false when the text is anything else or out of [lo, hi].
bool parse_integer(std::string_view t, int64_t lo, int64_t hi, int64_t* value) {
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  // Catches both empty text and a sign with nothing after it.
  if (i == t.size()) return false;
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    v = v * 10 + (t[i] - '0');
    // Stops long digit strings before the multiplication can overflow: v is at most 2^40 when the
    // next digit comes in. The 32-bit ranges used by the callers lie well below this cap.
    if (v > (int64_t(1) << 40)) return false;
  }
  if (negative) v = -v;
  if (v < lo || v > hi) return false;
  *value = v;
  return true;
}

// Packed DECIMAL from "[+-]digits[.digits]" exactly; the digits must fit the field.
bool parse_decimal(std::string_view t, size_t size, int places, uint8_t* bytes, std::string* why) {
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  std::string whole, fraction;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) whole += t[i];
  if (i < t.size() && t[i] == '.') {
    for (++i; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) fraction += t[i];
  }
  // One side of the point may be missing, so "5." and ".5" pass, while "." or a sign alone does
  // not.
  if (i != t.size() || (whole.empty() && fraction.empty())) {
    *why = "not a number";
    return false;
  }
  while (fraction.size() > static_cast<size_t>(places) && fraction.back() == '0') fraction.pop_back();
  // Surplus trailing zeros are gone by now, so only digits that carry value count: with two places
  // "1.500" is taken as 1.50 and "1.505" is refused rather than rounded.
  if (fraction.size() > static_cast<size_t>(places)) {
    *why = "more than " + std::to_string(places) + " decimal places";
    return false;
  }
  // Leading zeros are dropped before the width check, so "000012" needs only two digits of room.
  size_t start = whole.find_first_not_of('0');
  whole = start == std::string::npos ? "" : whole.substr(start);
  // Each byte holds two nibbles and one nibble of the field is the sign, so three bytes hold five
  // digits.
  const size_t digits = 2 * size - 1;
  if (whole.size() > digits - places) {
    *why = "more than " + std::to_string(digits - places) + " digits before the point";
    return false;
  }
  // Pads both ends so that `all` has exactly `digits` characters and the point falls at a fixed
  // place. "-12.5" in three bytes with two places becomes "01250" and is stored as 80 12 50.
  fraction.append(places - fraction.size(), '0');
  std::string all = std::string(digits - places - whole.size(), '0') + whole + fraction;
  bool zero = all.find_first_not_of('0') == std::string::npos;
  // Nibble 0 is the sign, nibbles 1.. the digits.
  std::memset(bytes, 0, size);
  for (size_t d = 0; d < digits; ++d) {
    size_t nibble = d + 1;
    uint8_t v = static_cast<uint8_t>(all[d] - '0');
    bytes[nibble / 2] |= (nibble % 2 == 0) ? uint8_t(v << 4) : v;
  }
  // The sign is left off when all digits are zero, so "-0.00" is stored with the same bytes as
  // "0.00".
  if (negative && !zero) bytes[0] |= 0x80;
  return true;
}

// The reverse of parse_decimal: the bytes 80 12 50 with two places give the digits "01250" and the
// text "-12.50". If a digit nibble is above 9 the digits cannot be copied out as characters, and
// the text is made from decimal_value instead.
std::string format_decimal(const uint8_t* bytes, size_t size, int places) {
  if (!decimal_digits_valid(bytes, size)) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", places, decimal_value(bytes, size, places));
    return buf;
  }
  std::string digits;
  for (size_t nibble = 1; nibble < 2 * size; ++nibble) {
    uint8_t b = bytes[nibble / 2];
    digits += char('0' + ((nibble % 2 == 0) ? (b >> 4) : (b & 0x0F)));
  }
  // Any sign nibble other than 0 counts as negative, but a zero value is shown without a minus.
  bool negative = (bytes[0] >> 4) != 0 && digits.find_first_not_of('0') != std::string::npos;
  std::string whole = digits.substr(0, digits.size() - places);
  size_t start = whole.find_first_not_of('0');
  // Keeps one digit before the point, so five hundredths reads "0.05" and not ".05".
  whole = start == std::string::npos ? "0" : whole.substr(start);
  std::string out = negative ? "-" : "";
  out += whole;
  if (places > 0) out += "." + digits.substr(digits.size() - places);
  return out;
}

// Seventeen significant digits are enough for a double to read back as the same value, at the
// price of longer text: 0.1 is written as 0.10000000000000001.
std::string format_real(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// ---- Dates and times as ISO 8601 text ----

// "2027-01-15" for a valid day number, empty for 0, the number itself for anything else.
std::string day_number_text(int64_t n) {
  if (n == 0) return {};
  // Numbers outside the calendar are written as they are, so no stored value is lost;
  // parse_day_number takes such a number back.
  if (n < kFirstDayNumber || n > kLastDayNumber) return std::to_string(n);
  CivilDate d = date_of(static_cast<int32_t>(n));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

// "13:45:30" (with ".25" when there are hundredths) for a valid time value, empty for 0, the number
// itself for anything else.
std::string time_value_text(int64_t v) {
  if (v == 0) return {};
  // Time values count from 1, so 1 is midnight and is written "00:00:00", while 0 means no time
  // and gives empty text.
  if (v < 1 || v > kLastTimeValue) return std::to_string(v);
  ClockTime t = time_of(static_cast<int32_t>(v));
  char buf[24];
  if (t.hundredths != 0)
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%02d", t.hours, t.minutes, t.seconds, t.hundredths);
  else
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hours, t.minutes, t.seconds);
  return buf;
}

// Digits at t[at, at + count): their value, or -1.
int digits_at(std::string_view t, size_t at, size_t count) {
  // A range that runs past the end yields -1 and reads nothing, so the date and time parsers may
  // call this before they check the length.
  if (at + count > t.size()) return -1;
  int v = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (t[i] < '0' || t[i] > '9') return -1;
    v = v * 10 + (t[i] - '0');
  }
  return v;
}

// A date written YYYY-MM-DD, or a stored day number: the day number; false with `why` otherwise.
bool parse_day_number(std::string_view t, int64_t* n, std::string* why) {
  // The search starts at position 1 so that a leading minus is taken as a sign: "-5" is a number,
  // not a date.
  if (t.find('-', 1) == std::string_view::npos) {
    if (parse_integer(t, INT32_MIN, INT32_MAX, n)) return true;
    *why = "not a date (dates are written 2027-01-15, or as day numbers)";
    return false;
  }
  int y = digits_at(t, 0, 4), m = digits_at(t, 5, 2), d = digits_at(t, 8, 2);
  // The length test comes first and short-circuits, so t[4] and t[7] are read only when the text
  // has ten characters.
  if (t.size() != 10 || t[4] != '-' || t[7] != '-' || y < 0 || m < 0 || d < 0) {
    *why = "not a date (dates are written 2027-01-15, or as day numbers)";
    return false;
  }
  // A year below 100 is refused here without calling day_number, so "0027-01-15" is reported as no
  // such date.
  int32_t v = y < 100 ? -1 : day_number(y, m, d);
  if (v < 0) {
    *why = "no such date (dates run from 1801-01-01 to 2099-12-31)";
    return false;
  }
  *n = v;
  return true;
}

// A time written HH:MM, HH:MM:SS or HH:MM:SS.cc, or a stored time value; false with `why` otherwise.
bool parse_time_value(std::string_view t, int64_t* v, std::string* why) {
  if (t.find(':') == std::string_view::npos) {
    if (parse_integer(t, INT32_MIN, INT32_MAX, v)) return true;
    *why = "not a time (times are written 13:45:30, or as time values)";
    return false;
  }
  int h = digits_at(t, 0, 2), m = digits_at(t, 3, 2), s = 0, c = 0;
  // The three steps accept lengths 5, 8 and 11 only. Each longer form is tried only if the shorter
  // part was good, and seconds and hundredths stay 0 when they are not written.
  bool ok = t.size() >= 5 && t[2] == ':' && h >= 0 && m >= 0;
  if (ok && t.size() > 5) ok = t.size() >= 8 && t[5] == ':' && (s = digits_at(t, 6, 2)) >= 0;
  if (ok && t.size() > 8) ok = t.size() == 11 && t[8] == '.' && (c = digits_at(t, 9, 2)) >= 0;
  if (!ok) {
    *why = "not a time (times are written 13:45:30, or as time values)";
    return false;
  }
  // Hundredths need no check, since two digits cannot exceed 99. The value is in hundredths of a
  // second plus 1: "13:45:30.25" gives 4680000 + 270000 + 3000 + 25 + 1 = 4953026, and "00:00"
  // gives 1.
  if (h > 23 || m > 59 || s > 59) {
    *why = "not a time from 00:00:00 to 23:59:59.99";
    return false;
  }
  *v = int64_t(h) * 360000 + m * 6000 + s * 100 + c + 1;
  return true;
}

// A number text with the decimal comma of `style` made into a point; false with `why` when the
// text uses the other separator.
bool point_form(std::string_view text, const TextStyle& style, std::string* out, std::string* why) {
  *out = std::string(text);
  // The other separator is refused rather than guessed at, because "1.500" could mean one and a
  // half or fifteen hundred depending on who wrote it.
  const char wrong = style.decimal_comma ? '.' : ',';
  if (out->find(wrong) != std::string::npos) {
    *why = style.decimal_comma ? "not a number (with --decimal-comma the decimal separator is ',')"
                               : "not a number (a decimal comma needs --decimal-comma)";
    return false;
  }
  // Repeated commas all become points, so "1,2,3" turns into "1.2.3", which the number parsers
  // then refuse.
  if (style.decimal_comma)
    for (char& c : *out)
      if (c == ',') c = '.';
  return true;
}

std::string comma_form(std::string text, const TextStyle& style) {
  if (style.decimal_comma)
    for (char& c : text)
      if (c == '.') c = ',';
  return text;
}

}  // namespace

int command_usage(const char* command, const std::string& text) {
  std::fprintf(stderr, "tolveca-data %s: %s\n(tolveca-data %s --help tells how to use it)\n", command,
               text.c_str(), command);
  return kExitUsage;
}

// Matching ignores case and accepts the declared name or its first eight characters, either with
// ".DAT" after it. The first match in the order of all_files() wins. An argument that is just
// ".DAT" is not shortened, because something must stand before the extension.
FileDescriptor* resolve_file(std::string_view arg) {
  std::string_view name = arg;
  if (name.size() > 4 && same_name(name.substr(name.size() - 4), ".DAT")) name.remove_suffix(4);
  for (FileDescriptor* f : all_files()) {
    if (same_name(f->name_text(), name) || same_name(stored_name(f->name_text()), name)) {
      // A successful lookup also sets the name that fatal_stop prints, so later engine stops say
      // which file was being worked on.
      set_report_context(f->name_text());
      return f;
    }
  }
  return nullptr;
}

std::string file_names() {
  std::string out;
  for (FileDescriptor* f : all_files()) {
    if (!out.empty()) out += ", ";
    out += f->name_text();
  }
  return out;
}

// Each key is tested by full name and by the name without its prefix before the next one is looked
// at, so the first key that matches either way is returned.
KeyDescriptor* resolve_key(const FileDescriptor& file, std::string_view name) {
  for (KeyDescriptor* k : file.keys()) {
    if (same_name(k->name_text(), name) || same_name(without_prefix(k->name_text()), name)) return k;
  }
  return nullptr;
}

// Offsets count from the start of the record. On false the list may hold the fields found before
// the descriptor failed, so it must not be used.
bool record_fields(const FileDescriptor& file, std::vector<Field>* fields) {
  fields->clear();
  return walk_members(file.record_declaration, 0, "", fields, 0);
}

// Two passes let an exact full name win over an earlier field that matches only without its
// prefix: "NAME" finds a field NAME even when CUS:NAME comes first. The pointer refers into
// `fields` and is good only while that vector is unchanged.
const Field* find_field(const std::vector<Field>& fields, std::string_view name) {
  for (const Field& f : fields)
    if (same_name(f.name, name)) return &f;
  for (const Field& f : fields)
    if (same_name(without_prefix(f.name), name)) return &f;
  return nullptr;
}

bool is_text(const Field& field) {
  switch (field.type.code) {
    case TypeCode::String: case TypeCode::CString: case TypeCode::PString: return true;
    default: return false;
  }
}

// Starts at nibble 1 because nibble 0 is the sign. Even nibbles are the high half of their byte
// and odd ones the low half, the same layout parse_decimal writes.
bool decimal_digits_valid(const uint8_t* bytes, size_t size) {
  for (size_t nibble = 1; nibble < 2 * size; ++nibble) {
    uint8_t b = bytes[nibble / 2];
    if (((nibble % 2 == 0) ? (b >> 4) : (b & 0x0F)) > 9) return false;
  }
  return true;
}

// format_value and json_value both ask this, so the JSON form always follows the way the text was
// made.
bool is_calendar(const Field& field, const TextStyle& style) {
  return style.iso_dates && field.shown != Shown::kPlain;
}

std::string format_value(const uint8_t* record, const Field& field, const TextStyle& style) {
  const uint8_t* p = record + field.offset;
  std::string out;
  if (is_calendar(field, style)) {
    int32_t v;
    // Fields can sit at any byte offset in a record, so numbers are copied out with memcpy and not
    // read through a cast pointer.
    std::memcpy(&v, p, 4);
    switch (field.shown) {
      case Shown::kDayNumber: return day_number_text(v);
      case Shown::kTimeValue: return time_value_text(v);
      case Shown::kDateParts: {
        uint32_t raw = uint32_t(v);
        int32_t n = date_field_day_number(p);
        // Nonzero bytes that make no valid date are shown as the unsigned number they hold.
        // parse_value stores such a number back as the same four bytes.
        return raw == 0 ? "" : n >= kFirstDayNumber ? day_number_text(n) : std::to_string(raw);
      }
      case Shown::kTimeParts: {
        uint32_t raw = uint32_t(v);
        int32_t t = time_field_value(p);
        return raw == 0 ? "" : t >= 1 ? time_value_text(t) : std::to_string(raw);
      }
      case Shown::kPlain: break;
    }
  }
  switch (field.type.code) {
    case TypeCode::Byte: append_uint(out, p[0]); return out;
    case TypeCode::Short: { int16_t v; std::memcpy(&v, p, 2); return std::to_string(v); }
    case TypeCode::UShort: { uint16_t v; std::memcpy(&v, p, 2); return std::to_string(v); }
    case TypeCode::Long: { int32_t v; std::memcpy(&v, p, 4); return std::to_string(v); }
    // With iso_dates off, DATE and TIME fields come here and show their four bytes as one unsigned
    // number.
    case TypeCode::ULong: case TypeCode::Date: case TypeCode::Time: {
      uint32_t v; std::memcpy(&v, p, 4); return std::to_string(v);
    }
    case TypeCode::Decimal: return comma_form(format_decimal(p, field.type.size, field.type.places), style);
    case TypeCode::PIDecimal: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.*f", field.type.places,
                    pidecimal_value(p, field.type.size, field.type.places));
      return comma_form(buf, style);
    }
    case TypeCode::Float: case TypeCode::Real: case TypeCode::BFloat4: case TypeCode::BFloat8:
      return comma_form(format_real(read_number(p, field.type)), style);
    case TypeCode::String: case TypeCode::CString: case TypeCode::PString: {
      std::string_view t = text_content(p, field.type);
      size_t n = t.size();
      while (n > 0 && (t[n - 1] == ' ' || t[n - 1] == '\0')) --n;
      // Control characters (line breaks, tabs) stay themselves so that they survive a round
      // trip; the screen's picture glyphs for them are no text.
      std::string out;
      for (size_t i = 0; i < n; ++i) {
        uint8_t b = static_cast<uint8_t>(t[i]);
        // Trailing NULs are already cut off, so this meets only a NUL inside the text and shows it
        // as a space.
        if (b == 0) out += ' ';
        else if (b < 0x20 || b == 0x7F) out += static_cast<char>(b);
        else platform::append_cp437_utf8(out, b);
      }
      return out;
    }
    // Groups and other types without a value of their own give empty text.
    default: return out;
  }
}

// Takes the text format_value writes and stores it in the field's bytes. Each check comes before
// the first write, so on false the record is unchanged and `why` holds the reason.
bool parse_value(std::string_view text, const Field& field, uint8_t* record, std::string* why,
                 const TextStyle& style) {
  uint8_t* p = record + field.offset;
  if (text.empty()) {
    clear_item(p, field.type, 0);
    return true;
  }
  int64_t v = 0;
  // Dates and times are taken as ISO text or as the stored numbers, whatever the dump wrote; a
  // DATE or TIME field given as a number takes it as its four stored bytes (below).
  const bool date = field.shown == Shown::kDayNumber || field.shown == Shown::kDateParts;
  // As in the parsers, the search skips the first character, so a minus sign does not make a
  // number look like a date.
  const bool written = text.find(date ? '-' : ':', 1) != std::string_view::npos;
  if (field.shown == Shown::kDayNumber || field.shown == Shown::kTimeValue) {
    if (!(date ? parse_day_number(text, &v, why) : parse_time_value(text, &v, why))) return false;
    // The narrowing loses nothing: both parsers keep plain numbers within 32 bits, and the largest
    // written time gives 8640000.
    const int32_t n = static_cast<int32_t>(v);
    std::memcpy(p, &n, 4);
    return true;
  }
  // Written dates and times go through the day number or time value and are then packed into the
  // field's own layout. Plain numbers fall through to the integer case for DATE and TIME.
  if (written && (field.shown == Shown::kDateParts || field.shown == Shown::kTimeParts)) {
    if (!(date ? parse_day_number(text, &v, why) : parse_time_value(text, &v, why))) return false;
    if (date) store_date_field(static_cast<int32_t>(v), p);
    else store_time_field(static_cast<int32_t>(v), p);
    return true;
  }
  // Declared out here because `text` may be pointed at it below and is read until the function
  // ends.
  std::string number;
  if ((field.type.code == TypeCode::Decimal || field.type.code == TypeCode::PIDecimal ||
       field.type.code == TypeCode::Float || field.type.code == TypeCode::Real ||
       field.type.code == TypeCode::BFloat4 || field.type.code == TypeCode::BFloat8)) {
    if (!point_form(text, style, &number, why)) return false;
    text = number;
  }
  auto integer = [&](int64_t lo, int64_t hi, size_t bytes) {
    if (!parse_integer(text, lo, hi, &v)) {
      *why = "not a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
      return false;
    }
    // Stores the low bytes first: 300 in a SHORT becomes 2C 01. The shift works on the unsigned
    // form, so negative numbers keep their two's complement bytes and -2 becomes FE FF.
    for (size_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(uint64_t(v) >> (8 * i));
    return true;
  };
  switch (field.type.code) {
    case TypeCode::Byte: return integer(0, 255, 1);
    case TypeCode::Short: return integer(-32768, 32767, 2);
    case TypeCode::UShort: return integer(0, 65535, 2);
    case TypeCode::Long: return integer(INT32_MIN, INT32_MAX, 4);
    case TypeCode::ULong: case TypeCode::Date: case TypeCode::Time: return integer(0, UINT32_MAX, 4);
    case TypeCode::Decimal: return parse_decimal(text, field.type.size, field.type.places, p, why);
    case TypeCode::PIDecimal: case TypeCode::Float: case TypeCode::Real: case TypeCode::BFloat4:
    case TypeCode::BFloat8: {
      // strtod needs a terminated string, which a string_view does not promise.
      std::string s(text);
      char* end = nullptr;
      double d = std::strtod(s.c_str(), &end);
      // Refuses text with no number in it, text left over after the number, and anything not
      // finite, such as "inf", "nan" or "1e999".
      if (end == s.c_str() || *end != '\0' || !std::isfinite(d)) {
        *why = "not a number";
        return false;
      }
      store_number(d, p, field.type);
      return true;
    }
    case TypeCode::String: case TypeCode::CString: case TypeCode::PString: {
      std::vector<char32_t> cps;
      if (!decode_utf8(text, &cps)) {
        *why = "not UTF-8 text";
        return false;
      }
      std::string cp437;
      for (char32_t c : cps) {
        // Control characters from 1 to 31 and 127 are stored as themselves, matching format_value.
        // Everything else must have a CP437 character, or the value is refused rather than stored
        // with a substitute.
        int b = (c >= 1 && c < 0x20) || c == 0x7F ? int(c) : platform::unicode_to_cp437(c);
        if (b < 0) {
          char buf[48];
          std::snprintf(buf, sizeof buf, "character U+%04X has no PC character", unsigned(c));
          *why = buf;
          return false;
        }
        cp437 += static_cast<char>(b);
      }
      // A CSTRING gives up one byte for its closing NUL and a PSTRING one for its length. The
      // check runs on the converted text, so "é" counts as one character although it takes two
      // bytes in UTF-8.
      size_t room = field.type.code == TypeCode::String ? field.type.size : field.type.size - 1u;
      if (cp437.size() > room) {
        *why = "longer than " + std::to_string(room) + " characters";
        return false;
      }
      if (field.type.code == TypeCode::String) {
        assign_text(reinterpret_cast<char*>(p), field.type.size, cp437);
      } else if (field.type.code == TypeCode::CString) {
        // Clearing the whole field first supplies the closing NUL and leaves nothing of a longer
        // earlier value behind the text.
        std::memset(p, 0, field.type.size);
        std::memcpy(p, cp437.data(), cp437.size());
      } else {
        std::memset(p, 0, field.type.size);
        p[0] = static_cast<uint8_t>(cp437.size());
        std::memcpy(p + 1, cp437.data(), cp437.size());
      }
      return true;
    }
    default:
      *why = "a field of this type cannot be written";
      return false;
  }
}

std::string csv_field(std::string_view text, char delimiter) {
  // The closing NUL ends the set for find_first_of and is not itself searched for. Text with any
  // of the other four is quoted and its quotes are doubled, so a"b becomes "a""b".
  const char special[] = {delimiter, '"', '\r', '\n', '\0'};
  if (text.find_first_of(special) == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// `text` must come from format_value with the same field and style. Text types are quoted and
// plain numbers stand bare; a calendar field is null when empty.
std::string json_value(const Field& field, const std::string& text, const TextStyle& style) {
  if (is_text(field)) return json_string(text);
  if (!is_calendar(field, style)) return text;
  if (text.empty()) return "null";
  int64_t n;
  // A calendar field may hold ISO text or a bare number. "2027-01-15" fails as an integer at its
  // second '-' and is quoted, while an out-of-range day number stays a JSON number.
  return parse_integer(text, INT64_MIN / 2, INT64_MAX / 2, &n) ? text : json_string(text);
}

namespace {
bool parse_delimiter(std::string_view text, char* delimiter) {
  if (text == "tab" || text == "\\t") {
    *delimiter = '\t';
    return true;
  }
  // Digits, '-' and '.' occur inside numbers and dates, so as delimiters they could not be told
  // from the values.
  if (text.size() != 1 || text[0] == '"' || text[0] == '\r' || text[0] == '\n' ||
      (text[0] >= '0' && text[0] <= '9') || text[0] == '-' || text[0] == '.')
    return false;
  *delimiter = text[0];
  return true;
}
}  // namespace

// Returns 1 when the option was taken, 0 when it is not one of `allowed`, and -1 with `error` set
// when its value is missing or bad. A value given as a separate argument moves `i` onto it, so the
// caller's own step then goes past both.
int take_style_option(const Args& args, size_t& i, std::initializer_list<std::string_view> allowed,
                      TextStyle* style, std::string* error) {
  std::string_view a = args[i];
  if (a.substr(0, 2) != "--") return 0;
  std::string_view name = a.substr(2), value;
  size_t eq = name.find('=');
  bool inline_value = eq != std::string_view::npos;
  if (inline_value) {
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
  }
  bool known = false;
  for (std::string_view n : allowed) known = known || n == name;
  if (!known) return 0;
  if (name == "decimal-comma") {
    if (inline_value) {
      *error = "--decimal-comma takes no value";
      return -1;
    }
    style->decimal_comma = true;
    return 1;
  }
  if (!inline_value) {
    if (i + 1 >= args.size()) {
      *error = "--" + std::string(name) + " needs a value";
      return -1;
    }
    value = args[++i];
  }
  if (name == "dates") {
    if (value != "iso" && value != "number") {
      *error = "--dates is iso or number";
      return -1;
    }
    style->iso_dates = value == "iso";
    return 1;
  }
  // Any allowed name other than decimal-comma and dates ends up here, so a new style option needs
  // its own branch above.
  if (!parse_delimiter(value, &style->delimiter)) {
    *error = "--delimiter is one character (not a digit, '-', '.', a quote or a line break), or tab";
    return -1;
  }
  return 1;
}

std::string json_string(std::string_view utf8) {
  std::string out = "\"";
  for (char ch : utf8) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and fall under the test for
    // c < 0x20; as unsigned they pass through unescaped.
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

namespace {

std::string g_context;  // the file the command works on, named in a fatal stop's report

// " (CUS.K01: disk full)" when the last failed system call explains `code` (the DOS error its
// host error maps to is posted as `code`), else empty.
std::string host_cause(int code) {
  const platform::HostFailure& f = platform::last_host_failure();
  if (f.host_errno == 0 || f.path.empty()) return {};
  bool writing = f.operation != platform::FileOp::kRead && f.operation != platform::FileOp::kOpen &&
                 f.operation != platform::FileOp::kFindFirst;
  int mapped = dos_error_code(platform::dos_error_from_errno(f.host_errno, writing));
  // The recorded failure may belong to an earlier, unrelated call. It is named only if its DOS
  // error equals `code`, either directly or shifted by kCopyDosErrorBase.
  if (mapped != code && mapped + kCopyDosErrorBase != code) return {};
  size_t slash = f.path.find_last_of('/');
  std::string name = slash == std::string::npos ? f.path : f.path.substr(slash + 1);
  return " (" + name + ": " + platform::host_cause_text(f.host_errno) + ")";
}

void fatal_stop(int code, std::string_view text) {
  // Output already produced goes out before the message. Both streams are flushed by hand because
  // _exit does not flush stdio buffers.
  std::fflush(stdout);
  std::string context = g_context.empty() ? "" : g_context + ": ";
  std::fprintf(stderr, "%serror %d: %.*s%s\n", context.c_str(), code, int(text.size()), text.data(),
               host_cause(code).c_str());
  std::fflush(stderr);
  _exit(kExitEngine);
}

}  // namespace

int report_engine_error(std::string_view context, int code) {
  if (code == 0) code = ERRORCODE();
  // ERROR() describes the error currently posted, so it is used only when that is the one being
  // reported; other codes get their general message.
  std::string text(code == ERRORCODE() && code != 0 ? ERROR() : error_message(code));
  std::string cause = host_cause(code);
  std::fflush(stdout);
  if (context.empty())
    std::fprintf(stderr, "error %d: %s%s\n", code, text.c_str(), cause.c_str());
  else
    std::fprintf(stderr, "%.*s: error %d: %s%s\n", int(context.size()), context.data(), code, text.c_str(),
                 cause.c_str());
  if (code == kAccessDenied && cause.empty()) {
    // A sharing refusal: say who stands in the way (the program keeps its files for writing while
    // it runs).
    for (FileDescriptor* f : all_files()) {
      // The holder is looked up by file name, so the extra line appears only when `context` is the
      // name of a declared file.
      if (!same_name(f->name_text(), context)) continue;
      std::string line = in_use_text(*f);
      if (!line.empty()) std::fprintf(stderr, "  %s\n", line.c_str());
    }
  }
  return kExitEngine;
}

// The data file comes first, then one file per key, numbered from 1, then the .MEM file if there
// are memos. The list is empty when the data path cannot be worked out; the files need not exist.
std::vector<std::string> stored_paths(const FileDescriptor& file) {
  std::vector<std::string> out;
  std::string path;
  if (data_file_path(file, &path) != 0) return out;
  out.push_back(path);
  for (int k = 1; k <= int(file.key_count); ++k) out.push_back(key_file_path(path, file, k));
  if (file.memo_count > 0) out.push_back(platform::dos_with_extension(path, "MEM"));
  return out;
}

std::string in_use_text(const FileDescriptor& file) {
  for (const std::string& path : stored_paths(file)) {
    // Stops at the first of the files that is open and names only its first holder, or "another
    // program" if none is known.
    if (!platform::dos_open_anywhere(path)) continue;
    size_t slash = path.find_last_of('/');
    std::vector<std::string> holders = platform::dos_programs_holding(path);
    std::string who = holders.empty() ? "another program" : holders.front();
    return who + " has " + path.substr(slash + 1) +
           " open (the program keeps its files while it runs); try again when it has ended";
  }
  return {};
}

bool commit_file(const std::string& path) {
  platform::DosHandle h = platform::kNoHandle;
  if (platform::dos_open(path, platform::kAccessReadWrite | platform::kDenyNone, &h) != platform::DosError::kOk)
    return false;
  bool ok = platform::dos_commit(h) == platform::DosError::kOk;
  // The close stands left of && so that it runs even when the commit failed; both must succeed.
  return platform::dos_close(h) == platform::DosError::kOk && ok;
}

// The temporary file sits beside its target so that install can rename it within one directory,
// and the process id keeps parallel runs apart. The initializer of path_ reads target_, so the
// class must declare target_ first.
TemporaryFile::TemporaryFile(std::string target)
    : target_(std::move(target)), path_(target_ + ".tmp" + std::to_string(getpid())) {
  // Removes a file left behind by an earlier process that had the same id.
  std::remove(path_.c_str());
}

TemporaryFile::~TemporaryFile() {
  if (!installed_) std::remove(path_.c_str());
}

// The data is committed before the rename, so the target's name never passes to contents still
// waiting to be written. The caller must have finished writing path_ by then. On failure
// installed_ stays false and the destructor deletes the temporary file.
bool TemporaryFile::install(std::string* why) {
  if (!commit_file(path_)) {
    *why = path_ + " cannot be put on disk";
    return false;
  }
  if (std::rename(path_.c_str(), target_.c_str()) != 0) {
    *why = target_ + ": " + platform::host_cause_text(errno);
    return false;
  }
  installed_ = true;
  return true;
}

std::string memo_text(const MemoDescriptor& memo) {
  const auto* bytes = static_cast<const uint8_t*>(memo.buffer);
  if (bytes == nullptr) return {};
  size_t n = memo.size;
  // Binary memos become two hex digits per byte after trailing zero bytes are dropped: 01 A0 00
  // gives "01A0". Other memos lose trailing spaces and NULs and are converted to UTF-8.
  if (memo.kind == kMemoBinary) {
    while (n > 0 && bytes[n - 1] == 0) --n;
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
      out += hex[bytes[i] >> 4];
      out += hex[bytes[i] & 15];
    }
    return out;
  }
  while (n > 0 && (bytes[n - 1] == ' ' || bytes[n - 1] == 0)) --n;
  return platform::cp437_to_utf8(std::string(reinterpret_cast<const char*>(bytes), n));
}

void set_report_context(std::string_view file_name) { g_context = std::string(file_name); }

void install_fatal_stop_handler() { set_fatal_stop_handler(&fatal_stop); }

// Checks the header against the declaration and the file's length, and returns 0 or the error
// code. `detail` is filled only where there is more to say than the code does.
int precheck_data_file(const FileDescriptor& file, std::string* detail, bool repairs_count) {
  using namespace platform;
  std::string path;
  int r = data_file_path(file, &path);
  if (r != 0) return r;
  DosHandle h = kNoHandle;
  DosError e = dos_open(path, kAccessRead | kDenyNone, &h);
  if (e != DosError::kOk) {
    *detail = path;
    return dos_error_code(e);
  }
  DataHeader header{};
  size_t moved = 0;
  int64_t length = 0;
  e = dos_read(h, &header, sizeof header, &moved);
  if (e == DosError::kOk) e = dos_file_size(h, &length);
  // Closed before any result is looked at, so every return below leaves no handle open.
  dos_close(h);
  if (e != DosError::kOk) return dos_error_code(e);
  // A short read is not an error for dos_read, so the count is compared first; the signature is
  // looked at only when the whole header arrived.
  if (moved != sizeof header || std::memcmp(header.signature, "Q5", 2) != 0) {
    *detail = moved != sizeof header ? "the header is cut short" : "no data file signature";
    return kInvalidDataFile;
  }
  // The stored record size includes the prefix kept with each record, so it is added to the
  // declared length.
  if (header.record_size != file.record_length + kPrefixSize) {
    *detail = "record size " + std::to_string(header.record_size) + ", the declaration needs " +
              std::to_string(file.record_length + kPrefixSize);
    return kInvalidRecordDeclaration;
  }
  // Worked out in 64 bits so that a large record count cannot wrap. With first_record 512, 100
  // records of 64 bytes need 6912 bytes; a file of 6000 is reported as holding 85. With
  // repairs_count the record count is not trusted, and only the part before the first record must
  // be there.
  uint64_t need = uint64_t(header.first_record) + (repairs_count ? 0 : uint64_t(header.records) * header.record_size);
  if (header.first_record < kHeaderSize || uint64_t(length) < need) {
    *detail = "the header promises " + std::to_string(header.records) + " records, the file holds " +
              std::to_string(header.first_record <= length
                                 ? (length - header.first_record) / header.record_size
                                 : 0);
    return kInvalidDataFile;
  }
  return 0;
}

}  // namespace tolveca::data_tool
