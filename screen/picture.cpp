// Picture compilation and the locale settings.
#include "screen/picture.h"

#include <cstring>

namespace tolveca {
namespace {

const char* const kShortMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};

// Only the month names are filled in here; the AM/PM texts, separators and year rule come from the
// member initialisers of PictureLocale.
PictureLocale default_locale() {
  PictureLocale l;
  for (int i = 0; i < 12; ++i) {
    l.short_months[i] = kShortMonths[i];
    l.long_months[i] = kLongMonths[i];
  }
  return l;
}

// Holds the one locale that the setters change and picture_locale() exposes. The static is built
// on first use, so it is ready even if another file's static initialiser asks for it.
PictureLocale& locale_state() {
  static PictureLocale l = default_locale();
  return l;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits at s[i...]; saturates far above any valid width. False when there is no digit.
bool read_number(std::string_view s, size_t& i, int& out) {
  if (i >= s.size() || !is_digit(s[i])) return false;
  out = 0;
  while (i < s.size() && is_digit(s[i])) {
    // Digits past the cap are still consumed, so the caller's index ends after the whole number.
    // "12345678" stops growing at 123456, which every caller's range check then rejects, and the
    // int cannot overflow.
    if (out < 100000) out = out * 10 + (s[i] - '0');
    ++i;
  }
  return true;
}

bool is_decimal_char(char c) { return c == '.' || c == '`' || c == 'V' || c == 'v'; }

PictureCell cell(uint8_t ch, CellRole role) { return PictureCell{ch, role}; }

// The "0" and "*" fills keep their character in the cell for leading positions. No fill and the
// "_" fill both end up as DigitOrBlank.
PictureCell fill_digit(char fill) {
  if (fill == '0' || fill == '*') return cell(uint8_t(fill), CellRole::Digit);
  return cell(' ', CellRole::DigitOrBlank);
}

// Lays out a number in cells [lo, hi): from the right the decimal places, the decimal point (or the
// units digit carrying an implied one), the units digit, then digit positions with a grouping
// position every fourth cell counting from the units digit (never the leftmost cell).
// Returns the number of integer cells laid out.
int lay_number(PictureDescriptor& d, int lo, int hi, int places, char decimal, uint8_t grouping, char fill) {
  int r = hi;
  for (int k = 0; k < places; ++k) d.cells[--r] = cell('0', CellRole::Digit);
  bool implied = places > 0 && (decimal == 'V' || decimal == 'v');
  if (places > 0) {
    if (implied)
      d.cells[--r] = cell('0', CellRole::ImpliedPoint);
    else
      d.cells[--r] = cell(decimal == '`' ? ',' : '.', CellRole::DecimalPoint);
  }
  // With an implied point, r is already on the units digit, so one is added to count that digit as
  // an integer cell.
  int integer_end = r + (implied ? 1 : 0);
  // The units digit is a Digit cell whatever the fill, so zero shows as "0" and not as blanks. It
  // is skipped when the point has used the last free cell, as in "n3.2", which is laid out as
  // ".00".
  if (!implied && r > lo) d.cells[--r] = cell('0', CellRole::Digit);
  for (int k = 1; r > lo; ++k) {
    --r;
    // k counts cells left of the units digit, so separators fall at k = 3, 7, 11. The test against
    // lo turns a leftmost separator into a digit: "n4" has four digit cells, while "n5" has a
    // digit, a separator and three digits.
    if (grouping != 0 && k % 4 == 3 && r != lo)
      d.cells[r] = cell(grouping, CellRole::Grouping);
    else
      d.cells[r] = fill_digit(fill);
  }
  return integer_end - lo;
}

// Grouping character at s[i], recognised when a decimal character follows or it ends the text.
bool read_grouping(std::string_view s, size_t& i, uint8_t& grouping) {
  if (i >= s.size()) return false;
  char c = s[i];
  if (c != '.' && c != '`' && c != '_') return false;
  // "." and "`" can also be the decimal character, so one character of lookahead decides. In
  // "n10.2" the "." is followed by a digit and is left for read_decimal; in "n10.`2" it is the
  // grouping and "`" the decimal point.
  if (i + 1 != s.size() && !is_decimal_char(s[i + 1])) return false;
  grouping = c == '.' ? '.' : c == '`' ? ',' : ' ';
  ++i;
  return true;
}

// Decimal character and places at s[i]; a decimal character with 0 places is dropped.
void read_decimal(std::string_view s, size_t& i, char& decimal, int& places) {
  decimal = 0;
  places = 0;
  if (i >= s.size() || !is_decimal_char(s[i])) return;
  decimal = s[i++];
  read_number(s, i, places);
  // The character stays consumed even when no places follow it, so only its effect is dropped.
  if (places == 0) decimal = 0;
}

// Currency at s[i]: "$" or a text of at least one character between two "~". -1 when malformed.
int read_currency(std::string_view s, size_t& i, std::string& out) {
  if (i >= s.size()) return 0;
  if (s[i] == '$') {
    out = "$";
    ++i;
    return 1;
  }
  if (s[i] != '~') return 0;
  size_t e = s.find('~', i + 1);
  if (e == std::string_view::npos || e == i + 1) return -1;
  out = std::string(s.substr(i + 1, e - i - 1));
  i = e + 1;
  return 1;
}

// Parses the whole text first, strictly left to right, and writes cells only after the width
// check. The fixed cells then go in from both ends, and lay_number fills what remains between lo
// and hi. "n(10.2)" puts "(" in cell 0 and ")" in cell 9, leaving cells 1 to 8 for a number such
// as 1,234.50.
bool compile_numeric(std::string_view s, PictureDescriptor& d) {
  size_t i = 0;
  std::string before, after;
  if (read_currency(s, i, before) < 0) return false;
  char sign_before = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '(')) sign_before = s[i++];
  char fill = 0;
  if (i < s.size() && (s[i] == '0' || s[i] == '_' || s[i] == '*')) fill = s[i++];
  int width = 0;
  if (!read_number(s, i, width)) return false;
  uint8_t grouping = 0;
  bool grouping_given = read_grouping(s, i, grouping);
  char decimal = 0;
  int places = 0;
  read_decimal(s, i, decimal, places);
  char sign_after = 0;
  // A trailing "-" is taken only without a leading sign. Otherwise it stays unread, and the check
  // that the text is used up rejects the picture.
  if (i < s.size() && s[i] == '-' && sign_before == 0) {
    sign_after = '-';
    ++i;
  } else if (i < s.size() && s[i] == ')' && sign_before == '(') {
    sign_after = ')';
    ++i;
  }
  if (sign_before == '(' && sign_after != ')') return false;
  // A trailing currency is read only when there was no leading one; with both, the second stays
  // unread and the picture is invalid.
  if (before.empty() && read_currency(s, i, after) < 0) return false;
  if (i != s.size()) return false;

  const std::string& currency = before.empty() ? after : before;
  // Counts the cells that must exist: one for a sign, a second for the closing ")", the currency,
  // and the places plus one for the point or, when it is implied, the units digit that carries it.
  // This keeps lo from passing hi below.
  size_t needed = (sign_before || sign_after ? 1 : 0) + currency.size() + (sign_after == ')' ? 1 : 0) +
                  (places > 0 ? size_t(places) + 1 : 0);
  if (width < 1 || width > kMaxPictureWidth || size_t(width) < needed) return false;

  if (!grouping_given) {
    // Only the plain fill groups by default; the "*" fill shows no separators either.
    grouping = fill == 0 ? (decimal == '`' && places > 0 ? '.' : ',') : 0;
  }

  d.kind = PictureKind::Numeric;
  d.width = uint8_t(width);
  d.places = uint8_t(places);
  int lo = 0;
  for (char c : before) d.cells[lo++] = cell(uint8_t(c), CellRole::Currency);
  if (sign_before) d.cells[lo++] = cell(uint8_t(sign_before), CellRole::Sign);
  int hi = width - int(after.size());
  for (size_t k = 0; k < after.size(); ++k) d.cells[hi + int(k)] = cell(uint8_t(after[k]), CellRole::Currency);
  // hi already excludes the trailing currency, so the sign lands just left of it.
  if (sign_after) d.cells[--hi] = cell(uint8_t(sign_after), CellRole::Sign);
  int integer_cells = lay_number(d, lo, hi, places, decimal, grouping, fill);
  // integer_cells includes separators, so the limit of 10 is on columns and not on digits.
  d.value_class = places > 0 || integer_cells > 10 ? kPictureReal : kPictureLong;
  return true;
}

// Cell 0 is the sign and the last five cells are "E", the exponent's sign and three digits,
// leaving cells 1 to width - 6 for the mantissa. "e12.3" has six mantissa cells: three decimals,
// the point, the units digit and one extra position. Unlike N pictures, there is no separator
// unless one is given.
bool compile_scientific(std::string_view s, PictureDescriptor& d) {
  size_t i = 0;
  int width = 0;
  if (!read_number(s, i, width)) return false;
  uint8_t grouping = 0;
  read_grouping(s, i, grouping);
  char decimal = 0;
  int places = 0;
  read_decimal(s, i, decimal, places);
  if (i != s.size()) return false;
  if (width < 7 || width > kMaxPictureWidth) return false;
  int lo = 1, hi = width - 5;
  bool implied = decimal == 'V' || decimal == 'v';
  // Room for the places, the point and one integer digit.
  int needed = places > 0 ? places + (implied ? 1 : 2) : 1;
  if (hi - lo < needed) return false;
  d.kind = PictureKind::Scientific;
  d.width = uint8_t(width);
  d.places = uint8_t(places);
  d.value_class = kPictureReal;
  d.cells[0] = cell('-', CellRole::Sign);
  lay_number(d, lo, hi, places, decimal, grouping, 0);
  d.cells[width - 5] = cell('E', CellRole::Literal);
  d.cells[width - 4] = cell('+', CellRole::ExponentSign);
  for (int k = width - 3; k < width; ++k) d.cells[k] = cell('0', CellRole::Digit);
  return true;
}

// P...P: "#" digit with leading zero, "<" digit with leading blank, anything else a literal.
bool compile_pattern(std::string_view s, PictureDescriptor& d) {
  // The closing letter must match the opening one in case too, so "P##p" is invalid. The minimum
  // of three characters guarantees at least one cell.
  if (s.size() < 3 || s.back() != s.front()) return false;
  std::string_view inner = s.substr(1, s.size() - 2);
  int digits = 0;
  for (size_t k = 0; k < inner.size(); ++k) {
    char c = inner[k];
    if (c == '#') {
      d.cells[k] = cell('0', CellRole::Digit);
      ++digits;
    } else if (c == '<') {
      d.cells[k] = cell(' ', CellRole::DigitOrBlank);
      ++digits;
    } else {
      d.cells[k] = cell(uint8_t(c), CellRole::Literal);
    }
  }
  d.kind = PictureKind::Pattern;
  d.width = uint8_t(inner.size());
  // Up to 8 digit positions count as a LONG; 9 or more are classed as REAL.
  d.value_class = digits < 9 ? kPictureLong : kPictureReal;
  return true;
}

// n counts cells and k counts characters. They drift apart because "|" yields no cell and "\" with
// the character after it yields one.
bool compile_keyin(std::string_view s, PictureDescriptor& d) {
  if (s.size() < 3 || s.back() != s.front()) return false;
  std::string_view inner = s.substr(1, s.size() - 2);
  int n = 0;
  for (size_t k = 0; k < inner.size(); ++k) {
    char c = inner[k];
    switch (c) {
      case '#': d.cells[n++] = cell('0', CellRole::Digit); break;
      case '<': d.cells[n++] = cell(' ', CellRole::DigitOrBlank); break;
      case '@': d.cells[n++] = cell(' ', CellRole::KeyAt); break;
      case '^': d.cells[n++] = cell(' ', CellRole::KeyCaret); break;
      case '_': d.cells[n++] = cell(' ', CellRole::KeyUnderscore); break;
      case '?': d.cells[n++] = cell(' ', CellRole::KeyQuery); break;
      case '|':
        // Only the first "|" counts. The value is one more than the index of the next cell, so
        // that 0 can mean none: "K##|##K" gives 3.
        if (d.stop_position == 0) d.stop_position = uint8_t(n + 1);
        break;
      case '\\':
        // A "\" with nothing left to quote makes the picture invalid.
        if (++k >= inner.size()) return false;
        d.cells[n++] = cell(uint8_t(inner[k]), CellRole::Literal);
        break;
      default: d.cells[n++] = cell(uint8_t(c), CellRole::Literal); break;
    }
  }
  // A picture such as "K|K" passes the length check but has no cells.
  if (n == 0) return false;
  d.kind = PictureKind::KeyIn;
  d.width = uint8_t(n);
  d.value_class = kPictureText;
  return true;
}

bool compile_string(std::string_view s, PictureDescriptor& d) {
  size_t i = 0;
  int width = 0;
  if (!read_number(s, i, width)) return false;
  // Blanks may follow the width; any other trailing character makes the picture invalid.
  for (; i < s.size(); ++i)
    if (s[i] != ' ') return false;
  if (width < 1 || width > kMaxPictureWidth) return false;
  d.kind = PictureKind::String;
  d.width = uint8_t(width);
  d.value_class = kPictureText;
  for (int k = 0; k < width; ++k) d.cells[k] = cell(' ', CellRole::Literal);
  return true;
}

// Modifier, layout number, separator designator of D and T pictures.
struct DateTimeParts {
  char modifier = 0;
  int number = 0;
  int separator = -1;  // the separator character, -1 when not given
};

bool read_date_time(std::string_view s, bool time, DateTimeParts& p) {
  size_t i = 0;
  // A leading "0" is always the modifier and not part of the number: "d010" is layout 10 with zero
  // fill, and "d0" fails because no number is left.
  if (i < s.size() && (s[i] == '0' || s[i] == '_' || s[i] == '*')) p.modifier = s[i++];
  if (!read_number(s, i, p.number)) return false;
  if (i < s.size()) {
    switch (s[i]) {
      case '-': p.separator = '-'; break;
      case '.': p.separator = '.'; break;
      case '_': p.separator = ' '; break;
      case '`': p.separator = ','; break;
      // The locale is read at compile time, so the separator is fixed in the descriptor. A later
      // change of country settings affects only pictures compiled after it.
      case '?': p.separator = time ? picture_locale().time_separator : picture_locale().date_separator; break;
      default: return false;
    }
    ++i;
  }
  return i == s.size();
}

// Layout letters: m d y month, day and year digits, M month name letter, h n s hour, minute and
// second digits, X the AM/PM letter and the one after it; "/", ",", ":" separators; blank a literal.
const char* const kDateLayouts[17] = {
    nullptr,      "mm/dd/yy", "mm/dd/yyyy", "MMM dd,yyyy", "MMMMMMMMMMMM dd, yyyy", "dd/mm/yy",
    "dd/mm/yyyy", "dd MMM yy", "dd MMM yyyy", "yy/mm/dd", "yyyy/mm/dd",           "yymmdd",
    "yyyymmdd",   "mm/yy",    "mm/yyyy",    "yy/mm",       "yyyy/mm"};
const char* const kTimeLayouts[7] = {nullptr, "hh:nn", "hhnn", "hh:nnXM", "hh:nn:ss", "hhnnss", "hh:nn:ssXM"};

// Turns a layout string into cells one for one, so its length is the picture's width. The
// modifier, when given, is the fill of every digit cell; without one, only the first digit of the
// blank_first group gets a blank and the other digits get "0".
void lay_date_time(PictureDescriptor& d, const char* layout, const DateTimeParts& p, char blank_first) {
  int w = int(std::strlen(layout));
  char prev = 0;
  for (int k = 0; k < w; ++k) {
    char c = layout[k];
    bool first = c != prev;  // the first digit of its group
    prev = c;
    CellRole role;
    switch (c) {
      case 'm': role = CellRole::Month; break;
      case 'd': role = CellRole::Day; break;
      case 'y': role = CellRole::Year; break;
      case 'h': role = CellRole::Hour; break;
      case 'n': role = CellRole::Minute; break;
      case 's': role = CellRole::Second; break;
      case 'M': d.cells[k] = cell(' ', CellRole::MonthName); continue;
      case 'X':
        // The AM/PM text takes this cell and the next one.
        d.cells[k] = cell('X', CellRole::AmPm);
        // The "M" cell is written here because the loop would otherwise take that letter for part
        // of a month name.
        if (k + 1 < w) d.cells[++k] = cell('M', CellRole::Literal);
        prev = 0;
        continue;
      case '/':
      case ',':
      // A given separator replaces every "/", "," and ":" of the layout, including the comma in
      // "MMM dd,yyyy". Blanks in the layout stay as they are.
      case ':': d.cells[k] = cell(uint8_t(p.separator >= 0 ? p.separator : c), CellRole::Separator); continue;
      default: d.cells[k] = cell(uint8_t(c), CellRole::Literal); continue;
    }
    uint8_t fill = first && c == blank_first ? ' ' : '0';
    if (p.modifier) fill = p.modifier == '_' ? ' ' : uint8_t(p.modifier);
    d.cells[k] = cell(fill, role);
  }
  d.width = uint8_t(w);
  d.layout = uint8_t(p.number);
  d.value_class = kPictureLong;
}

bool compile_date(std::string_view s, PictureDescriptor& d) {
  DateTimeParts p;
  if (!read_date_time(s, false, p) || p.number < 1 || p.number > 16) return false;
  // The month's first digit is blank for a zero in the month-first layouts, the day's in 3 to 8.
  int n = p.number;
  // Layouts 9 to 12, 15 and 16 start with the year and get no blank, so their digits are all
  // zero-filled unless a modifier says otherwise.
  char blank_first = (n == 1 || n == 2 || n == 13 || n == 14) ? 'm' : (n >= 3 && n <= 8) ? 'd' : 0;
  d.kind = PictureKind::Date;
  lay_date_time(d, kDateLayouts[n], p, blank_first);
  return true;
}

bool compile_time(std::string_view s, PictureDescriptor& d) {
  DateTimeParts p;
  if (!read_date_time(s, true, p) || p.number < 1 || p.number > 6) return false;
  d.kind = PictureKind::Time;
  lay_date_time(d, kTimeLayouts[p.number], p, 'h');
  return true;
}

}  // namespace

// Strips the optional "@" and the blank-when-zero suffix, then lets the first letter choose the
// compiler for the rest. Each compiler fills the same descriptor and reports whether the text was
// valid.
PictureDescriptor compile_picture(std::string_view text) {
  PictureDescriptor d;
  if (text.size() > kMaxPictureText) return d;
  if (!text.empty() && text.front() == '@') text.remove_prefix(1);
  bool blank = false;
  // The length is tested after "@" is gone, so "@sB" is not taken as a picture with the suffix.
  if (text.size() >= 3 && (text.back() == 'B' || text.back() == 'b')) {
    blank = true;
    text.remove_suffix(1);
  }
  if (text.empty()) return d;
  bool ok = false;
  switch (text.front()) {
    case 'N':
    case 'n': ok = compile_numeric(text.substr(1), d); break;
    case 'E':
    case 'e': ok = compile_scientific(text.substr(1), d); break;
    case 'P':
    // P and K get the text with its first letter, since they compare it with the closing one; the
    // other kinds get only what follows the letter.
    case 'p': ok = compile_pattern(text, d); break;
    case 'K':
    case 'k': ok = compile_keyin(text, d); break;
    case 'S':
    case 's': ok = compile_string(text.substr(1), d); break;
    case 'D':
    case 'd': ok = compile_date(text.substr(1), d); break;
    case 'T':
    case 't': ok = compile_time(text.substr(1), d); break;
    default: break;
  }
  // A compiler may have written cells before it failed, so a fresh descriptor is returned and no
  // partial result gets out.
  if (!ok) return PictureDescriptor{};
  d.blank_when_zero = blank;
  return d;
}

const PictureLocale& picture_locale() { return locale_state(); }

void reset_picture_locale() { locale_state() = default_locale(); }

void set_country_separators(uint8_t date_separator, uint8_t time_separator) {
  locale_state().date_separator = date_separator;
  locale_state().time_separator = time_separator;
}

void set_two_digit_years(TwoDigitYears rule) { locale_state().two_digit_years = rule; }

void set_picture_locale(const std::vector<std::string>& short_months, const std::vector<std::string>& long_months,
                        const std::vector<std::string>& am_pm) {
  PictureLocale& l = locale_state();
  // Starting from the defaults means names from an earlier call do not survive: a list of three
  // months leaves the other nine in English. The separators and the year rule are copied over
  // because they have setters of their own.
  PictureLocale fresh = default_locale();
  fresh.date_separator = l.date_separator;
  fresh.time_separator = l.time_separator;
  fresh.two_digit_years = l.two_digit_years;
  for (size_t k = 0; k < short_months.size() && k < 12; ++k) fresh.short_months[k] = short_months[k].substr(0, 3);
  for (size_t k = 0; k < long_months.size() && k < 12; ++k) fresh.long_months[k] = long_months[k].substr(0, 12);
  // An AM/PM text always fills two cells, so a shorter one is padded: "a" becomes "a ".
  auto two = [](const std::string& s) {
    std::string t = s.substr(0, 2);
    t.resize(2, ' ');
    return t;
  };
  if (am_pm.size() > 0) fresh.am = two(am_pm[0]);
  if (am_pm.size() > 1) fresh.pm = two(am_pm[1]);
  l = fresh;
}

}  // namespace tolveca
