// Formatting values through a compiled picture and reading typed text back.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "screen/picture.h"
#include "values/dates.h"
#include "values/texts.h"

namespace tolveca {
namespace {

// Takes the byte unsigned, so characters above 127 compare as large values and fail the test.
bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// A number as decimal digits of its magnitude with the sign kept apart. The integer part has no
// leading zeros (empty for a magnitude below 1).
struct DigitText {
  bool negative = false;
  // False for infinity and NaN: place_digits then shows "#" and format_digit_text gives dates and
  // times the value 0.
  bool finite = true;
  // Its length is taken as the count of significant digits by place_digits, so a leading zero left
  // here would use up a position and defeat the blank fill.
  std::string integer;
  std::string fraction;
};

// A string of zeros alone ends up empty, which is the form DigitText uses for an integer part of
// 0.
void strip_leading_zeros(std::string& s) {
  size_t k = 0;
  while (k < s.size() && s[k] == '0') ++k;
  s.erase(0, k);
}

// Empty parts count as zero. format_number calls this after rounding, so the answer concerns the
// digits that will be shown and not the original value.
bool all_zero(const DigitText& t) {
  for (char c : t.integer)
    if (c != '0') return false;
  for (char c : t.fraction)
    if (c != '0') return false;
  return true;
}

DigitText digits_of(int64_t v) {
  DigitText t;
  t.negative = v < 0;
  // Negating in unsigned arithmetic keeps the lowest int64_t value in range: its magnitude
  // 9223372036854775808 does not fit the signed type.
  uint64_t m = t.negative ? 0 - uint64_t(v) : uint64_t(v);
  t.integer = std::to_string(m);
  // Turns the "0" that to_string gives for zero into the empty integer part.
  strip_leading_zeros(t.integer);
  return t;
}

// The shortest decimal text that reads back as the double.
DigitText digits_of(double v) {
  DigitText t;
  if (!std::isfinite(v)) {
    t.finite = false;
    return t;
  }
  t.negative = std::signbit(v);
  // Fixed notation writes out all the zeros: the largest double has 309 integer digits and the
  // smallest needs 324 decimals, so 400 characters hold any double.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::fixed);
  std::string_view s(buf, r.ec == std::errc() ? size_t(r.ptr - buf) : 0);
  // Whole values come without a point; find then gives npos, substr takes the full text and the
  // fraction stays empty. 0.25 gives an empty integer part and the fraction "25".
  size_t dot = s.find('.');
  t.integer = std::string(s.substr(0, dot));
  if (dot != std::string_view::npos) t.fraction = std::string(s.substr(dot + 1));
  strip_leading_zeros(t.integer);
  return t;
}

// Drops whatever is not a digit, so format_digits can take parts that contain separators or
// blanks.
std::string only_digits(std::string_view s) {
  std::string out;
  for (char c : s)
    if (is_digit(uint8_t(c))) out += c;
  return out;
}

// Rounds the digit text to `places` fraction digits, half away from zero: a first dropped digit of
// 5 or more adds 1 to the last kept digit, carried leftwards through 9s.
void round_to(DigitText& t, size_t places) {
  // A fraction that is already short enough is only padded with zeros, so afterwards it has
  // exactly `places` digits on each path.
  if (t.fraction.size() <= places) {
    t.fraction.resize(places, '0');
    return;
  }
  // The deciding digit has to be read before resize cuts it off. Working on decimal text makes
  // 1.005 round to 1.01 at two places, although the stored binary value lies slightly below it.
  bool up = t.fraction[places] >= '5';
  t.fraction.resize(places);
  if (!up) return;
  // With zero places this loop does not run and the carry goes straight to the integer digits.
  for (size_t k = t.fraction.size(); k-- > 0;) {
    if (t.fraction[k] != '9') {
      ++t.fraction[k];
      return;
    }
    t.fraction[k] = '0';
  }
  for (size_t k = t.integer.size(); k-- > 0;) {
    if (t.integer[k] != '9') {
      ++t.integer[k];
      return;
    }
    t.integer[k] = '0';
  }
  // Reached when the integer digits were all 9 or there were none: at one place 99.96 becomes
  // 100.0, and 0.97, whose integer part is empty, becomes 1.0.
  t.integer.insert(t.integer.begin(), '1');
}

// Places the digits into the number cells of [lo, hi): integer positions (digits, grouping positions
// and the implied point) before the decimal point, decimal places after it. When the integer digits
// outnumber the digit positions, grouping positions from the left take a digit each; when they still
// do not fit, every digit, grouping and decimal position shows "#".
void place_digits(const PictureDescriptor& d, int lo, int hi, const DigitText& t, std::string& out) {
  std::vector<int> integer, fraction;
  int digit_positions = 0, grouping_positions = 0;
  bool before_point = true;
  for (int i = lo; i < hi; ++i) {
    CellRole r = d.cells[i].role;
    if (r == CellRole::DecimalPoint) {
      before_point = false;
    } else if (r == CellRole::ImpliedPoint) {
      integer.push_back(i);
      ++digit_positions;
      before_point = false;
    } else if (r == CellRole::Grouping || r == CellRole::Digit || r == CellRole::DigitOrBlank) {
      if (before_point) {
        integer.push_back(i);
        (r == CellRole::Grouping ? grouping_positions : digit_positions)++;
      } else {
        fraction.push_back(i);
      }
    }
  }
  size_t n = t.integer.size();
  // Grouping positions are counted as room because they can take digits. On overflow only number
  // cells are overwritten; signs, currency and literals keep what the caller put there.
  if (!t.finite || n > size_t(digit_positions + grouping_positions)) {
    for (int i : integer) out[i] = '#';
    for (int i : fraction) out[i] = '#';
    return;
  }
  // The number of grouping positions that must hold a digit. With four digit cells and one
  // grouping cell, 12345 has n = 5, so give_up is 1 and the separator's cell shows a digit.
  size_t give_up = n > size_t(digit_positions) ? n - size_t(digit_positions) : 0;
  std::vector<int> slots;  // cells that take a digit, left to right
  std::vector<int> separators;
  for (int i : integer) {
    if (d.cells[i].role == CellRole::Grouping) {
      if (give_up > 0) {
        --give_up;
        slots.push_back(i);
      } else {
        separators.push_back(i);
      }
    } else {
      slots.push_back(i);
    }
  }
  // Cannot wrap around: the overflow test ensures that the digit cells plus the grouping cells
  // given up are at least n. The first `empty` slots show fill and the rest take the digits in
  // order.
  size_t empty = slots.size() - n;
  for (size_t k = 0; k < slots.size(); ++k) {
    const PictureCell& c = d.cells[slots[k]];
    if (k >= empty)
      out[slots[k]] = t.integer[k - empty];
    else
      out[slots[k]] = c.role == CellRole::DigitOrBlank ? ' ' : char(c.ch);
  }
  // The cell of the first significant digit, or hi when the integer part is empty; in that case
  // every separator is treated as standing in the fill.
  int first_digit = empty < slots.size() ? slots[empty] : hi;
  for (int i : separators) {
    // A separator shows its own character only to the right of a significant digit, so a small
    // number in a wide picture has no stray commas in its blank part.
    if (i > first_digit) {
      out[i] = char(d.cells[i].ch);
    } else {
      // Shows what the fill shows: the digit position to its left.
      int j = i - 1;
      while (j >= lo && d.cells[j].role == CellRole::Grouping) --j;
      out[i] = j >= lo && d.cells[j].role == CellRole::Digit ? char(d.cells[j].ch) : ' ';
    }
  }
  for (size_t k = 0; k < fraction.size(); ++k) out[fraction[k]] = k < t.fraction.size() ? t.fraction[k] : '0';
}

std::string blanks(const PictureDescriptor& d) { return std::string(d.width, ' '); }

std::string format_number(const PictureDescriptor& d, DigitText t) {
  // Rounding comes before the zero test, so -0.004 at two places counts as zero: it shows no minus
  // sign and is blanked when the picture blanks zeros.
  round_to(t, d.places);
  bool zero = t.finite && all_zero(t);
  if (zero && d.blank_when_zero) return blanks(d);
  bool negative = t.negative && !zero;
  int w = d.width;
  std::string out(size_t(w), ' ');
  // Writes only the fixed cells. Digit and grouping cells are filled by place_digits, which needs
  // the rounded text.
  for (int i = 0; i < w; ++i) {
    const PictureCell& c = d.cells[i];
    if (c.role == CellRole::Literal || c.role == CellRole::Currency || c.role == CellRole::DecimalPoint)
      out[i] = char(c.ch);
    else if (c.role == CellRole::Sign)
      out[i] = negative ? char(c.ch) : ' ';
  }
  place_digits(d, 0, w, t, out);
  if (d.kind != PictureKind::Numeric) return out;
  // With blank-filled leading positions, the currency and leading sign stand just left of the first
  // shown character of the number.
  int first = 0;
  while (first < w && (d.cells[first].role == CellRole::Currency || d.cells[first].role == CellRole::Sign)) ++first;
  // The prefix floats only over blank fill. If the first position after it is not a DigitOrBlank
  // cell, currency and sign stay in their own cells.
  if (first == 0 || first >= w || d.cells[first].role != CellRole::DigitOrBlank) return out;
  std::string prefix;
  for (int i = 0; i < first; ++i) {
    // A sign cell left blank for a positive number is not collected, so the currency still ends up
    // directly beside the digits.
    if (out[i] != ' ') prefix += out[i];
    out[i] = ' ';
  }
  int shown = first;
  // Stops at a trailing sign or currency cell even when it is blank, so the prefix is not pushed
  // past the number's own cells.
  while (shown < w && out[shown] == ' ' && d.cells[shown].role != CellRole::Sign &&
         d.cells[shown].role != CellRole::Currency)
    ++shown;
  // With a currency cell and five DigitOrBlank cells, 42 is first "$   42"; shown becomes 4 and
  // the result is "   $42". The start cannot be negative, since shown is at least first and the
  // prefix has at most first characters.
  out.replace(size_t(shown) - prefix.size(), prefix.size(), prefix);
  return out;
}

// Sign, a mantissa with one integer digit rounded to the places, "E", the exponent's sign and three
// digits.
std::string format_scientific(const PictureDescriptor& d, const DigitText& t) {
  // The layout is fixed by position: cell 0 is the sign, the last five cells are "E", the
  // exponent's sign and three digits, and the mantissa lies between them.
  int w = d.width;
  std::string out(size_t(w), ' ');
  // Has to come first, as infinity and NaN carry no digits to take a mantissa from.
  if (!t.finite) {
    for (int i = 0; i < w; ++i) {
      const PictureCell& c = d.cells[i];
      out[i] = c.role == CellRole::Literal || c.role == CellRole::DecimalPoint ? char(c.ch)
               : c.role == CellRole::Sign || c.role == CellRole::ExponentSign ? ' '
                                                                               : '#';
    }
    return out;
  }
  std::string all = t.integer + t.fraction;
  size_t nz = all.find_first_not_of('0');
  DigitText m;
  int exponent = 0;
  if (nz != std::string::npos) {
    // The power of ten of the first nonzero digit. 1234.5 has four integer digits and nz = 0,
    // giving 3; 0.0025 has an empty integer part and nz = 2, giving -3.
    exponent = int(t.integer.size()) - 1 - int(nz);
    m.integer = all.substr(nz, 1);
    m.fraction = all.substr(nz + 1);
    m.negative = t.negative;
  }
  round_to(m, d.places);
  // After such a carry the fraction is all zeros, so dropping one integer digit and raising the
  // exponent keeps the value.
  if (m.integer.size() > 1) {  // 9.99 rounded up to 10.0
    m.integer = "1";
    ++exponent;
  }
  bool zero = all_zero(m);
  if (zero && d.blank_when_zero) return blanks(d);
  if (zero) m.integer.clear();
  out[0] = m.negative && !zero ? '-' : ' ';
  for (int i = 1; i < w - 5; ++i)
    if (d.cells[i].role == CellRole::DecimalPoint) out[i] = char(d.cells[i].ch);
  // The range leaves out the sign cell and the five exponent cells, so mantissa digits cannot
  // spill into the exponent.
  place_digits(d, 1, w - 5, m, out);
  out[w - 5] = 'E';
  out[w - 4] = exponent < 0 ? '-' : '+';
  int e = exponent < 0 ? -exponent : exponent;
  // Three digit cells hold no more. A double stays far below this, but the digit strings passed to
  // format_digits can be longer.
  if (e > 999) e = 999;
  for (int k = w - 1; k >= w - 3; --k) {
    out[k] = char('0' + e % 10);
    e /= 10;
  }
  return out;
}

std::string format_pattern_or_number(const PictureDescriptor& d, const DigitText& t) {
  if (d.kind == PictureKind::Scientific) return format_scientific(d, t);
  return format_number(d, t);
}

// Digits of a number group of `count` cells: leading zeros (never the last digit) show the cells'
// fill characters.
void put_group(const PictureDescriptor& d, int start, int count, int value, std::string& out) {
  // Fills from the right, so digits above the group's width are dropped.
  for (int k = count - 1; k >= 0; --k) {
    out[start + k] = char('0' + value % 10);
    value /= 10;
  }
  // The last cell is left out of the loop, so a value of 0 still shows one digit. For 7 in two
  // cells, a blank fill gives " 7" and a "0" fill gives "07".
  for (int k = 0; k < count - 1 && out[start + k] == '0'; ++k) out[start + k] = char(d.cells[start + k].ch);
}

// Writes each run of cells of one digit role with the value of that role.
template <typename ValueOf>
void put_groups(const PictureDescriptor& d, std::string& out, ValueOf value_of) {
  int w = d.width;
  for (int i = 0; i < w;) {
    CellRole r = d.cells[i].role;
    int j = i;
    while (j < w && d.cells[j].role == r) ++j;
    int v = value_of(r);
    if (v >= 0) put_group(d, i, j - i, v, out);
    i = j;
  }
}

std::string format_date(const PictureDescriptor& d, int64_t value) {
  // The range is tested on the 64-bit value before it is narrowed to 32 bits; otherwise a huge
  // value could wrap round to a plausible day. Year 0 marks the date as invalid.
  CivilDate c = value >= kFirstDayNumber && value <= kLastDayNumber ? date_of(int32_t(value)) : CivilDate{};
  bool valid = c.year != 0;
  if (!valid && d.blank_when_zero) return blanks(d);
  int w = d.width;
  std::string out(size_t(w), ' ');
  for (int i = 0; i < w; ++i)
    if (d.cells[i].role == CellRole::Separator || d.cells[i].role == CellRole::Literal) out[i] = char(d.cells[i].ch);
  // An invalid date whose picture does not blank zeros shows the separators and literals with
  // blanks between them.
  if (!valid) return out;
  int year_cells = 0, name_cells = 0;
  for (int i = 0; i < w; ++i) {
    year_cells += d.cells[i].role == CellRole::Year;
    name_cells += d.cells[i].role == CellRole::MonthName;
  }
  put_groups(d, out, [&](CellRole r) {
    if (r == CellRole::Month) return c.month;
    if (r == CellRole::Day) return c.day;
    // Two year cells show the year within its century, so 1995 gives 95.
    if (r == CellRole::Year) return year_cells == 2 ? c.year % 100 : c.year;
    return -1;
  });
  if (name_cells == 0) return out;
  const std::string& name = picture_locale().long_months[size_t(c.month - 1)];
  bool whole = name_cells > 3;  // the long layout shows the name as stored and closes up
  std::string result;
  int letter = 0;
  // Builds the line anew because the long layout shifts: once the name's letters run out, the
  // remaining name cells add nothing and the later cells move left. The short layout keeps its
  // columns by adding blanks and shows capitals.
  for (int i = 0; i < w; ++i) {
    if (d.cells[i].role != CellRole::MonthName) {
      result += out[i];
      continue;
    }
    if (size_t(letter) < name.size())
      result += whole ? name[size_t(letter)] : char(to_upper(uint8_t(name[size_t(letter)])));
    else if (!whole)
      result += ' ';
    ++letter;
  }
  // Restores the full width after the long layout has closed up.
  result.resize(size_t(w), ' ');
  return result;
}

std::string format_time(const PictureDescriptor& d, int64_t value) {
  // Time values start at 1, which is midnight, so 0 is free to mean no time. The test also makes
  // the narrowing to 32 bits below harmless.
  bool valid = value >= 1 && value <= kLastTimeValue;
  if (!valid && d.blank_when_zero) return blanks(d);
  int w = d.width;
  std::string out(size_t(w), ' ');
  for (int i = 0; i < w; ++i)
    if (d.cells[i].role == CellRole::Separator || d.cells[i].role == CellRole::Literal) out[i] = char(d.cells[i].ch);
  if (!valid) {
    // The AM/PM text takes the AmPm cell and the one after it, so both are cleared when there is
    // no time to show.
    for (int i = 0; i < w; ++i)
      if (d.cells[i].role == CellRole::AmPm && i + 1 < w) out[i + 1] = ' ';
    return out;
  }
  ClockTime t = time_of(int32_t(value));
  int hours = t.hours;
  // The text is chosen while hours still runs from 0 to 23, and only then is hours turned into
  // clock form: 0 becomes 12 and 13 becomes 1. put_groups must follow, since it writes the changed
  // hours.
  for (int i = 0; i < w; ++i) {
    if (d.cells[i].role != CellRole::AmPm) continue;
    const std::string& text = hours < 12 ? picture_locale().am : picture_locale().pm;
    out[i] = text.size() > 0 ? text[0] : ' ';
    if (i + 1 < w) out[i + 1] = text.size() > 1 ? text[1] : ' ';
    hours = hours % 12 == 0 ? 12 : hours % 12;
  }
  put_groups(d, out, [&](CellRole r) {
    if (r == CellRole::Hour) return hours;
    if (r == CellRole::Minute) return t.minutes;
    if (r == CellRole::Second) return t.seconds;
    return -1;
  });
  return out;
}

// Literal cells show their own character and use up none of the text; every other cell takes the
// next character. Text that is too long is cut, and cells without text stay blank. deformat_keyin
// goes the other way.
std::string format_keyin(const PictureDescriptor& d, std::string_view text) {
  std::string out(d.width, ' ');
  size_t next = 0;
  for (int i = 0; i < d.width; ++i) {
    const PictureCell& c = d.cells[i];
    if (c.role == CellRole::Literal) {
      out[i] = char(c.ch);
      continue;
    }
    if (next >= text.size()) continue;
    uint8_t ch = uint8_t(text[next++]);
    if (c.role == CellRole::KeyCaret) ch = to_upper(ch);
    if (c.role == CellRole::KeyUnderscore) ch = to_lower(ch);
    out[i] = char(ch);
  }
  return out;
}

// Cuts or pads with blanks on the right to exactly the picture's width.
std::string format_string(const PictureDescriptor& d, std::string_view text) {
  std::string out(text.substr(0, d.width));
  out.resize(d.width, ' ');
  return out;
}

// Without a format argument to_chars picks the shorter of fixed and exponent notation, so 100000
// comes out as "1e+05". 64 characters are ample for either.
std::string shortest_text(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string();
}

// Cuts towards zero. Non-finite and very large values give 0, which format_time treats as no time,
// and the cast is never done on a value that int64_t cannot hold. Up to this limit a double holds
// whole numbers exactly.
int64_t whole_of(double v) {
  if (!std::isfinite(v) || std::fabs(v) > 9.0e15) return 0;
  return int64_t(std::trunc(v));
}

// Ignores the fraction. The limit of 15 digits keeps the multiplication below from overflowing.
int64_t whole_of(const DigitText& t) {
  if (t.integer.size() > 15) return 0;
  int64_t v = 0;
  for (char c : t.integer) v = v * 10 + (c - '0');
  return t.negative ? -v : v;
}

// Serves callers that hold exact digits instead of a double. as_text is used only by the String
// and KeyIn kinds; the others work from t.
std::string format_digit_text(const PictureDescriptor& d, const DigitText& t, const std::string& as_text) {
  switch (d.kind) {
    case PictureKind::Numeric:
    case PictureKind::Pattern:
    case PictureKind::Scientific: return format_pattern_or_number(d, t);
    case PictureKind::Date: return format_date(d, t.finite ? whole_of(t) : 0);
    case PictureKind::Time: return format_time(d, t.finite ? whole_of(t) : 0);
    case PictureKind::String: return format_string(d, as_text);
    case PictureKind::KeyIn: return format_keyin(d, as_text);
  }
  return std::string();
}

}  // namespace

// Stays in integers throughout, so values beyond the 53 bits a double holds exactly still show
// every digit. An invalid picture gives an empty string, as in the other format functions here.
std::string format_long(const PictureDescriptor& d, int64_t value) {
  if (!d.valid()) return std::string();
  switch (d.kind) {
    case PictureKind::Date: return format_date(d, value);
    case PictureKind::Time: return format_time(d, value);
    case PictureKind::String: return format_string(d, std::to_string(value));
    case PictureKind::KeyIn: return format_keyin(d, std::to_string(value));
    default: return format_pattern_or_number(d, digits_of(value));
  }
}

std::string format_real(const PictureDescriptor& d, double value) {
  if (!d.valid()) return std::string();
  switch (d.kind) {
    case PictureKind::Date: return format_date(d, whole_of(value));
    case PictureKind::Time: return format_time(d, whole_of(value));
    case PictureKind::String: return format_string(d, shortest_text(value));
    case PictureKind::KeyIn: return format_keyin(d, shortest_text(value));
    default: return format_pattern_or_number(d, digits_of(value));
  }
}

// String and KeyIn pictures take the characters as they are; for the other kinds the text is first
// turned into a number.
std::string format_text(const PictureDescriptor& d, std::string_view text) {
  if (!d.valid()) return std::string();
  if (d.kind == PictureKind::String) return format_string(d, text);
  if (d.kind == PictureKind::KeyIn) return format_keyin(d, text);
  return format_real(d, text_to_number(text));
}

// Formats a number given as two digit strings without passing through a double, so no digit is
// lost. Characters that are not digits are dropped from both parts.
std::string format_digits(const PictureDescriptor& d, bool negative, std::string_view integer_digits,
                          std::string_view fraction_digits) {
  if (!d.valid()) return std::string();
  DigitText t;
  t.negative = negative;
  t.integer = only_digits(integer_digits);
  t.fraction = only_digits(fraction_digits);
  strip_leading_zeros(t.integer);
  // The stripped integer part is empty below 1, so a "0" is put back for text pictures: a fraction
  // of 5 alone reads "0.5".
  std::string as_text = (negative ? "-" : "") + (t.integer.empty() ? std::string("0") : t.integer);
  if (!t.fraction.empty()) as_text += "." + t.fraction;
  return format_digit_text(d, t, as_text);
}

std::string FORMAT(int32_t value, std::string_view picture) { return format_long(compile_picture(picture), value); }
std::string FORMAT(int64_t value, std::string_view picture) { return format_long(compile_picture(picture), value); }
std::string FORMAT(double value, std::string_view picture) { return format_real(compile_picture(picture), value); }
std::string FORMAT(std::string_view text, std::string_view picture) {
  return format_text(compile_picture(picture), text);
}

// ---------------------------------------------------------------------------------------------------
// Deformatting

std::string filter_number_text(std::string_view text) {
  std::string out;
  bool seen_exponent = false;
  for (char c : text) {
    // Looks at the text kept so far and not at the input, so dropped characters before a sign do
    // not matter: in "$-5" the minus still counts as leading.
    bool after_e = !out.empty() && (out.back() == 'e' || out.back() == 'E');
    if (is_digit(uint8_t(c)) || c == '.') {
      out += c;
    } else if (c == '-' && (out.empty() || after_e)) {
      out += c;
    } else if (c == '+' && after_e) {
      out += c;
    } else if ((c == 'e' || c == 'E') && !seen_exponent) {
      seen_exponent = true;
      out += c;
    }
  }
  return out;
}

namespace {

// Columns beyond the end of the text read as blanks, so callers can walk all cells of a picture
// over a shorter text.
uint8_t column(std::string_view text, int i) { return size_t(i) < text.size() ? uint8_t(text[size_t(i)]) : ' '; }

// Gives the plain form that both number readers return: no leading zeros, no minus on a zero, "0"
// for an empty integer part, and decimals kept as read. A negative "007" with "50" becomes
// "-7.50".
std::string canonical_number(bool negative, std::string integer, const std::string& fraction) {
  strip_leading_zeros(integer);
  bool zero = integer.empty() && fraction.find_first_not_of('0') == std::string::npos;
  std::string out = negative && !zero ? "-" : "";
  out += integer.empty() ? "0" : integer;
  if (!fraction.empty()) out += "." + fraction;
  return out;
}

// A text that does not line up with the cells (another length than the picture's width) is read as
// a whole: the picture's currency text is skipped, "(" or "-" makes the value negative, "+" positive,
// digits are taken, the first decimal character gives the point, everything else is skipped. With an
// implied decimal point the last digits are the places.
std::string deformat_free(std::string_view text, const PictureDescriptor& d) {
  std::string currency;
  uint8_t decimal = 0;
  bool implied = false;
  for (int i = 0; i < d.width; ++i) {
    CellRole r = d.cells[i].role;
    if (r == CellRole::Currency) currency += char(d.cells[i].ch);
    if (r == CellRole::DecimalPoint) decimal = d.cells[i].ch;
    if (r == CellRole::ImpliedPoint) implied = true;
  }
  std::string t(text);
  // The currency text is blanked before the scan so that a point, minus or digit within it is not
  // read as part of the number. Only its first occurrence is removed.
  if (!currency.empty()) {
    size_t at = t.find(currency);
    if (at != std::string::npos) t.replace(at, currency.size(), std::string(currency.size(), ' '));
  }
  bool negative = false, point = false;
  std::string integer, fraction;
  // The last sign character found decides, so a trailing minus works too: "12-" is negative. A
  // picture without a decimal point cell leaves decimal at 0, and no character then starts the
  // fraction.
  for (char ch : t) {
    uint8_t c = uint8_t(ch);
    if (c == '(' || c == '-')
      negative = true;
    else if (c == '+')
      negative = false;
    else if (is_digit(c))
      (point ? fraction : integer) += ch;
    else if (decimal != 0 && c == decimal && !point)
      point = true;
  }
  // The typed digits are split from the right: with two places "1234" gives 12.34, and "5" is
  // first padded to "05" and gives 0.05.
  if (implied) {
    size_t places = d.places;
    if (integer.size() < places) integer.insert(0, places - integer.size(), '0');
    fraction = integer.substr(integer.size() - places);
    integer.resize(integer.size() - places);
  }
  return canonical_number(negative, integer, fraction);
}

std::string deformat_number(std::string_view text, const PictureDescriptor& d) {
  // Equal length is taken as a sign that text and cells line up. A scientific text is read by cell
  // at any length, because its exponent is found by position.
  if (d.kind != PictureKind::Scientific && text.size() != d.width) return deformat_free(text, d);
  bool negative = false, point = false, exponent = false;
  char exponent_sign = '+';
  std::string integer, fraction, exponent_digits;
  for (int i = 0; i < d.width; ++i) {
    uint8_t c = column(text, i);
    CellRole r = d.cells[i].role;
    // After the exponent sign's cell, digits belong to the exponent and no longer to the mantissa.
    if (exponent) {
      if (r == CellRole::Digit && is_digit(c)) exponent_digits += char(c);
      continue;
    }
    // Bound before the switch can set point, so the digit in an implied point cell still joins the
    // integer part.
    std::string& digits = point ? fraction : integer;
    switch (r) {
      case CellRole::Grouping:
      case CellRole::Digit:
      case CellRole::DigitOrBlank:
      // Signs are accepted in digit cells as well, because format_number moves a leading sign next
      // to the first digit.
      case CellRole::Sign:
        if (c == '(' || c == '-')
          negative = true;
        else if (c == '+')
          negative = false;
        else if (is_digit(c))
          digits += char(c);
        else if (c == ' ' && r == CellRole::DigitOrBlank)
          digits += '0';
        break;
      // The cell alone starts the fraction, whatever character the text has there.
      case CellRole::DecimalPoint: point = true; break;
      case CellRole::ImpliedPoint:
        if (is_digit(c)) digits += char(c);
        point = true;
        break;
      case CellRole::ExponentSign:
        exponent = true;
        exponent_sign = c == '-' ? '-' : '+';
        break;
      default: break;
    }
  }
  std::string out = canonical_number(negative, integer, fraction);
  // Adds the exponent in the form "e+3", with "e+0" when no exponent digit other than 0 was read.
  if (d.kind == PictureKind::Scientific) {
    strip_leading_zeros(exponent_digits);
    out += 'e';
    out += exponent_sign;
    out += exponent_digits.empty() ? "0" : exponent_digits;
  }
  return out;
}

// Accumulates the digits of the cells of one role into one number (large values stop growing).
void add_digit(int& v, uint8_t c) {
  // The test comes before the multiplication, so v ends at 999999999 at most and fits an int.
  if (is_digit(c) && v < 100000000) v = v * 10 + (c - '0');
}

// Returns a day number as text, "0" for no date, or "-1" for one that cannot be read. With
// entry_field set, a month above 12 or a day past the month's end gives "0" instead, and two-digit
// years may follow the locale's pivot.
std::string deformat_date(std::string_view text, const PictureDescriptor& d, bool entry_field) {
  int w = d.width;
  int name_cells = 0;
  for (int i = 0; i < w; ++i) name_cells += d.cells[i].role == CellRole::MonthName;
  // The long layout closes up after the name: the text after the name's letters lines up with the
  // cells after the name cells.
  int name_length = name_cells;
  if (name_cells > 3) {
    // Measures the name from the first column up to a blank or digit. In "May 5, 1995" it is 3
    // long, so with nine name cells the cell after them reads column 9 - 9 + 3 = 3. Without a name
    // nothing is shifted.
    name_length = 0;
    while (name_length < name_cells && column(text, name_length) != ' ' && !is_digit(column(text, name_length)))
      ++name_length;
    if (name_length == 0) name_length = name_cells;
  }
  auto char_at = [&](int cell_index, int name_index) -> uint8_t {
    if (name_cells <= 3) return column(text, cell_index);
    if (d.cells[cell_index].role == CellRole::MonthName) return name_index < name_length ? column(text, name_index) : ' ';
    return column(text, cell_index - name_cells + name_length);
  };
  int month = 0, day = 0, year = 0;
  // Tells a typed "00" from an empty year, since both leave year at 0.
  bool year_typed = false;  // "00" is a year (1900)
  std::string name;
  int name_index = 0;
  for (int i = 0; i < w; ++i) {
    CellRole r = d.cells[i].role;
    uint8_t c = char_at(i, name_index);
    switch (r) {
      case CellRole::Month: add_digit(month, c); break;
      case CellRole::Day: add_digit(day, c); break;
      case CellRole::Year:
        add_digit(year, c);
        year_typed = year_typed || is_digit(c);
        break;
      case CellRole::MonthName:
        // Three letters are enough, as the comparison is with the locale's short month names, in
        // the long layout too.
        if (name_index < 3) name += char(c);
        ++name_index;
        break;
      default: break;
    }
  }
  // An unknown name makes the whole date "-1", while a blank name leaves month at 0 for the tests
  // below.
  if (name_cells > 0 && name.find_first_not_of(' ') != std::string::npos) {
    const PictureLocale& l = picture_locale();
    int found = 0;
    for (int m = 0; m < 12 && found == 0; ++m)
      if (compare_texts_case_blind(name, l.short_months[size_t(m)]) == 0) found = m + 1;
    if (found == 0) return "-1";
    month = found;
  }
  // In these layouts a month with a typed year stands for the first day of that month. Without a
  // typed year the day is not filled in here.
  if (d.layout >= 13 && d.layout <= 16 && month != 0 && year_typed) day = 1;
  // Must precede the century step, which would turn an empty year into 1900 and make a blank date
  // look partly filled.
  if (month == 0 && day == 0 && year == 0) return "0";
  if (year < 100) {
    bool pivot = entry_field && picture_locale().two_digit_years == TwoDigitYears::kPivot;
    // With the pivot, 68 becomes 2068 and 69 becomes 1969; otherwise 1900 is added. Years of 100
    // and above are kept as typed.
    year += pivot && year < 69 ? 2000 : 1900;
  }
  if (month == 0 || day == 0) return "-1";
  int32_t n;
  if (entry_field) {
    // The month is checked first because days_in_month is then asked only about months from 1 to
    // 12.
    if (month > 12) return "0";
    if (day > days_in_month(year, month)) return "0";
    n = day_number(year, month, day);
  } else {
    n = day_number_carried(year, month, day);
  }
  return std::to_string(n < 0 ? -1 : n);
}

// Returns hundredths of a second since midnight plus 1, as text; "0" means no time and "-1" a time
// out of range.
std::string deformat_time(std::string_view text, const PictureDescriptor& d) {
  int hours = 0, minutes = 0, seconds = 0;
  int am_pm = -1;
  for (int i = 0; i < d.width; ++i) {
    uint8_t c = column(text, i);
    switch (d.cells[i].role) {
      case CellRole::Hour: add_digit(hours, c); break;
      case CellRole::Minute: add_digit(minutes, c); break;
      case CellRole::Second: add_digit(seconds, c); break;
      case CellRole::AmPm: am_pm = c; break;
      default: break;
    }
  }
  bool midnight_typed = false;
  // Only the first letter counts, in either case. 12 PM stays 12, 1 PM becomes 13 and 12 AM
  // becomes 0. The emptiness tests guard the [0] access when the locale has no text.
  if (am_pm >= 0) {
    const PictureLocale& l = picture_locale();
    uint8_t c = to_upper(uint8_t(am_pm));
    if (!l.pm.empty() && c == to_upper(uint8_t(l.pm[0])) && hours != 12) {
      hours += 12;
    } else if (!l.am.empty() && c == to_upper(uint8_t(l.am[0])) && hours == 12) {
      hours = 0;
      midnight_typed = true;
    }
  }
  // Also bounds the factors, so the sum below stays under 8640000.
  if (hours > 23 || minutes > 59 || seconds > 59) return "-1";
  // Without an AM mark, midnight looks the same as an empty field and gives "0"; a typed 12 AM
  // gives "1", the first valid time.
  if (hours == 0 && minutes == 0 && seconds == 0) return midnight_typed ? "1" : "0";
  // 13:30:00 gives 4680000 + 180000 + 0 + 1 = 4860001.
  return std::to_string(hours * 360000 + minutes * 6000 + seconds * 100 + 1);
}

// Drops the literal cells and keeps the typed characters, blanks included, in the key cells. Digit
// cells pass digits only, and a blank in a DigitOrBlank cell becomes "0". Case is not changed
// here.
std::string deformat_keyin(std::string_view text, const PictureDescriptor& d) {
  std::string out;
  for (int i = 0; i < d.width; ++i) {
    uint8_t c = column(text, i);
    switch (d.cells[i].role) {
      case CellRole::Digit:
        if (is_digit(c)) out += char(c);
        break;
      case CellRole::DigitOrBlank:
        if (is_digit(c) || c == ' ') out += c == ' ' ? '0' : char(c);
        break;
      case CellRole::KeyAt:
      case CellRole::KeyCaret:
      case CellRole::KeyUnderscore:
      case CellRole::KeyQuery: out += char(c); break;
      default: break;
    }
  }
  return out;
}

bool is_text_type(TypeCode code) {
  return code == TypeCode::String || code == TypeCode::CString || code == TypeCode::PString;
}

// The packed digits of a DECIMAL or PIDECIMAL; false when a nibble is no decimal digit.
bool packed_digits(const uint8_t* p, TypeInfo type, DigitText& t) {
  size_t n = type.size;
  // Both layouts read a first or last byte below, so a size of 0 has to leave early.
  if (n == 0) return false;
  std::string digits;
  auto add = [&](uint8_t nibble) {
    if (nibble > 9) return false;
    digits += char('0' + nibble);
    return true;
  };
  // The sign is the high half of the first byte, nonzero for negative, and every other half byte
  // is a digit: 0x01 0x23 with one place is 12.3.
  if (type.code == TypeCode::Decimal) {
    t.negative = (p[0] >> 4) != 0;
    if (!add(p[0] & 0x0F)) return false;
    for (size_t k = 1; k < n; ++k)
      if (!add(p[k] >> 4) || !add(p[k] & 0x0F)) return false;
  } else {
    // Here the sign is the low half of the last byte, so that byte gives one digit and is handled
    // apart from the loop: 0x12 0x3D is -123 before the places are applied.
    for (size_t k = 0; k + 1 < n; ++k)
      if (!add(p[k] >> 4) || !add(p[k] & 0x0F)) return false;
    if (!add(p[n - 1] >> 4)) return false;
    t.negative = (p[n - 1] & 0x0F) == 0x0D;
  }
  size_t places = type.places;
  // With more places than stored digits, zeros go in on the left, so the substr calls stay in
  // range and the value is unchanged.
  if (places > digits.size()) digits.insert(0, places - digits.size(), '0');
  t.integer = digits.substr(0, digits.size() - places);
  t.fraction = digits.substr(digits.size() - places);
  strip_leading_zeros(t.integer);
  return true;
}

}  // namespace

// Undoes the format functions: the result is plain text for storing or converting, not a number.
// entry_field affects dates only. An invalid picture falls back to picking the number out of the
// text.
std::string deformat(std::string_view text, const PictureDescriptor& d, bool entry_field) {
  if (!d.valid()) return filter_number_text(text);
  switch (d.kind) {
    case PictureKind::Numeric:
    case PictureKind::Pattern:
    case PictureKind::Scientific: return deformat_number(text, d);
    case PictureKind::Date: return deformat_date(text, d, entry_field);
    case PictureKind::Time: return deformat_time(text, d);
    case PictureKind::String: return std::string(text);
    case PictureKind::KeyIn: return deformat_keyin(text, d);
  }
  return std::string();
}

// Passes false for entry_field, so dates go without the month and day checks and the pivot that
// typed fields get.
std::string DEFORMAT(std::string_view text, std::string_view picture) {
  return deformat(text, compile_picture(picture), false);
}

std::string field_display(const void* variable, TypeInfo type, std::string_view picture) {
  return field_display(variable, type, compile_picture(picture));
}

std::string field_display(const void* variable, TypeInfo type, const PictureDescriptor& d) {
  if (!d.valid()) return std::string();
  const uint8_t* p = static_cast<const uint8_t*>(variable);
  if (is_text_type(type.code)) return format_text(d, text_content(variable, type));
  // A date or time variable under a picture of its own kind is read directly. Under another kind
  // it goes on to the number path below and shows its numeric value.
  if (type.code == TypeCode::Date && d.kind == PictureKind::Date) return format_date(d, date_field_day_number(p));
  if (type.code == TypeCode::Time && d.kind == PictureKind::Time) return format_time(d, time_field_value(p));
  if (type.code == TypeCode::Decimal || type.code == TypeCode::PIDecimal) {
    DigitText t;
    // Uses the stored digits themselves, since a long decimal can have more digits than a double
    // holds. If a half byte is no digit, the value of read_number is shown instead.
    if (packed_digits(p, type, t)) {
      std::string as_text = shortest_text(read_number(variable, type));
      return format_digit_text(d, t, as_text);
    }
    return format_real(d, read_number(variable, type));
  }
  double v = read_number(variable, type);
  // Whole types go through format_long so that a text picture shows 100000 as such; shortest_text
  // would give "1e+05".
  bool whole = type.code == TypeCode::Byte || type.code == TypeCode::Short || type.code == TypeCode::UShort ||
               type.code == TypeCode::Long || type.code == TypeCode::ULong || type.code == TypeCode::Date ||
               type.code == TypeCode::Time;
  return whole ? format_long(d, int64_t(v)) : format_real(d, v);
}

// Runs the same conversion as field_store but writes nothing. Text variables and blank values
// always fit, and for numbers only the integer part is tested.
bool field_fits(std::string_view text, std::string_view picture, TypeInfo type) {
  PictureDescriptor d = compile_picture(picture);
  std::string value = d.valid() ? deformat(text, d, true) : std::string(text);
  bool text_picture = !d.valid() || d.kind == PictureKind::String || d.kind == PictureKind::KeyIn;
  if (is_text_type(type.code)) return true;
  if (text_picture) value = filter_number_text(value);
  // The integer part as it is stored: sign, then the digits up to the first other character.
  size_t i = value.find_first_not_of(' ');
  if (i == std::string::npos) return true;
  bool negative = value[i] == '-';
  if (value[i] == '-' || value[i] == '+') ++i;
  std::string digits;
  for (; i < value.size() && is_digit(uint8_t(value[i])); ++i) digits += value[i];
  strip_leading_zeros(digits);
  bool exponent = value.find_first_of("eE") != std::string::npos;
  auto within = [&](int64_t low, int64_t high) {
    // 18 digits always fit an int64_t, so stoll cannot throw. Longer numbers exceed each range
    // tested below anyway.
    if (digits.size() > 18) return false;
    int64_t v = digits.empty() ? 0 : std::stoll(digits);
    if (negative) v = -v;
    return v >= low && v <= high;
  };
  switch (type.code) {
    case TypeCode::Byte: return within(0, UINT8_MAX);
    case TypeCode::Short: return within(INT16_MIN, INT16_MAX);
    case TypeCode::UShort: return within(0, UINT16_MAX);
    case TypeCode::Long: return within(INT32_MIN, INT32_MAX);
    case TypeCode::ULong: return within(0, UINT32_MAX);
    case TypeCode::Decimal:
    case TypeCode::PIDecimal: {
      if (exponent) return true;  // scientific pictures: stored as the number they give
      // Packed bytes hold two digits each, less one half byte for the sign: size 4 with two places
      // leaves 8 - 1 - 2 = 5 integer digits.
      int room = type.size == 0 ? 0 : 2 * int(type.size) - 1 - int(type.places);
      return int(digits.size()) <= room;
    }
    default: return true;
  }
}

// Converts the typed text as an entry field and hands it to store_text, whose result it returns.
// It makes no range test itself; field_fits answers that question.
bool field_store(std::string_view text, std::string_view picture, void* variable, TypeInfo type) {
  PictureDescriptor d = compile_picture(picture);
  std::string value = d.valid() ? deformat(text, d, true) : std::string(text);
  bool text_picture = !d.valid() || d.kind == PictureKind::String || d.kind == PictureKind::KeyIn;
  // Text and key-in pictures can leave letters or separators in the value, so a numeric variable
  // gets only the number characters, while a text variable gets the value unchanged.
  if (text_picture && !is_text_type(type.code)) value = filter_number_text(value);
  return store_text(value, variable, type);
}

}  // namespace tolveca
