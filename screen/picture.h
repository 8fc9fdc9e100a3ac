// Display pictures: the short texts ("n$10.2", "s30", "P###-####P", "d1") that say how a value is
// shown in a fixed number of screen columns and how the text an operator typed is read back.
//
// A picture text is compiled into a PictureDescriptor: one cell per column, each a character and a
// role. Formatting (value to text) and deformatting (text to value) work on the descriptor only.
// Compilation is cheap and is repeated at each use; nothing is cached. An invalid picture compiles
// to width 0: it formats as an empty text, and deformatting with it reads the text as a number.
//
// Kinds (first letter, either case, after an optional "@"; a trailing "B"/"b" with at least two
// characters before it sets blank-when-zero):
//   S  "S<width>"                 text, cut or padded with blanks
//   N  "[$|~cur~][-|(][0|_|*]<width>[grouping][decimal<places>][-|)][$|~cur~]"   numbers
//   E  "E<width>[grouping][decimal<places>]"   sign, mantissa with one integer digit, "E+nnn"
//   P  "P...P" / "p...p"          digit patterns: "#" digit (leading zeros), "<" digit (leading blank)
//   K  "K...K" / "k...k"          key-in: "#", "<", "@" "^" "_" "?" key-in positions, "\" quotes the
//                                 next character, "|" marks the stop position
//   D  "D[0|_|*]<1-16>[-|.|_|`|?]"   dates of a day number
//   T  "T[0|_|*]<1-6>[-|.|_|`|?]"    times of a time value
//
// Choices where the pictures leave room:
//   - An implied decimal point ("V") has no column of its own: the units digit's cell carries it
//     (role ImpliedPoint), so "n5v2" shows 1.23 as "  123".
//   - E pictures normalise the mantissa to one integer digit; extra integer positions stay blank.
//     The mantissa must have room for at least one integer digit.
//   - K pictures put the characters of the value, in order, into the non-literal cells; "^" shows
//     its character in upper case, "_" in lower case, "@" and "?" as it is.
//   - Blank-when-zero looks at the value after rounding to the picture's places; a value that
//     rounds to zero shows no sign.
//   - When the currency and leading sign float to the first digit, a positive value's blank sign
//     cell does not come with them ("    $12.50").
//   - Deformatted numbers are canonical: no leading zeros in the integer part (at least one digit),
//     no "-" on zero.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "values/numbers.h"

namespace tolveca {

enum class PictureKind : uint8_t {
  Numeric = 0,     // N
  Scientific = 1,  // E
  Date = 2,        // D
  Time = 3,        // T
  Pattern = 4,     // P
  String = 5,      // S
  KeyIn = 6,       // K
};

// The class of value a picture stands for.
enum PictureValueClass : uint8_t {
  kPictureText = 0,  // S and K pictures
  kPictureLong = 1,  // a whole number that fits a LONG
  kPictureReal = 2,  // a value that needs a REAL
};

enum class CellRole : uint8_t {
  Literal = 0,
  Grouping = 1,      // character: the separator
  DecimalPoint = 2,  // the decimal character
  Digit = 3,         // a leading position without a digit shows the cell's character ("0" or "*")
  DigitOrBlank = 4,  // a leading position without a digit shows a blank
  Sign = 5,          // "-", "(" or ")"
  Currency = 6,      // one character of the currency text
  Month = 7,         // date digits; character: fill for a leading zero
  Day = 8,
  Year = 9,
  MonthName = 10,    // one letter of a month name
  Hour = 11,         // time digits; character: fill for a leading zero
  Minute = 12,
  Second = 13,
  KeyAt = 14,        // key-in positions "@", "^", "_", "?"
  KeyCaret = 15,
  KeyUnderscore = 16,
  KeyQuery = 17,
  Separator = 19,    // date or time separator
  AmPm = 20,         // first letter of the AM/PM text; the next cell shows its second letter
  ExponentSign = 21,
  ImpliedPoint = 22, // a digit followed by an implied decimal point
};

struct PictureCell {
  uint8_t ch = ' ';
  CellRole role = CellRole::Literal;
};

inline constexpr int kMaxPictureWidth = 255;
inline constexpr size_t kMaxPictureText = 255;

struct PictureDescriptor {
  PictureKind kind = PictureKind::String;
  uint8_t value_class = kPictureText;
  bool blank_when_zero = false;
  uint8_t width = 0;          // 1 to 255; 0 for an invalid picture
  uint8_t stop_position = 0;  // K pictures: 1 + the cell index marked with "|", 0 when none
  uint8_t places = 0;         // N and E pictures: decimal places
  uint8_t layout = 0;         // D and T pictures: the layout number
  std::array<PictureCell, kMaxPictureWidth> cells{};

  bool valid() const { return width != 0; }
};

// Compiles a picture text; width 0 when it is invalid. Never fails otherwise.
PictureDescriptor compile_picture(std::string_view picture);

// Formatting: a text of exactly the picture's width, or empty for an invalid picture.
// Whole numbers and day numbers and time values are given as integers; numbers that need places as
// doubles (their shortest decimal text is what is rounded); a text is read as a number by numeric,
// date and time pictures.
std::string format_long(const PictureDescriptor& picture, int64_t value);
std::string format_real(const PictureDescriptor& picture, double value);
std::string format_text(const PictureDescriptor& picture, std::string_view text);
// An exact decimal number given by its digits (anything but digits is ignored), as packed
// decimals are shown.
std::string format_digits(const PictureDescriptor& picture, bool negative, std::string_view integer_digits,
                          std::string_view fraction_digits);

std::string FORMAT(int32_t value, std::string_view picture);
std::string FORMAT(int64_t value, std::string_view picture);
std::string FORMAT(double value, std::string_view picture);
std::string FORMAT(std::string_view text, std::string_view picture);

// Deformatting: reads a text column by column against the picture's cells. An N or P text of
// another length than the picture's width does not line up with the cells and is read as a whole
// instead: the currency text skipped, "(" or "-" negative, "+" positive, digits, the first decimal
// character as the point ("1,234.50" and "(12)" with "n$10.2" give 1234.50 and -12).
//   numbers (N, P, E)  canonical number text: optional "-", digits, optional "." and digits,
//                      E pictures then "e", the exponent's sign and digits
//   dates (D)          a day number as digits; 0 for an empty date, −1 for an impossible one
//   times (T)          a time value as digits; 0 for no time, −1 for an impossible one
//   S                  the text as it stands
//   K                  the characters of the non-literal cells
//   invalid picture    the text filtered as a number (filter_number_text)
// entry_field: the text comes from an entry field being stored, so a month above 12 or a day
// beyond the month's length gives 0, and a two-digit year follows the locale's two-digit year rule;
// otherwise such parts carry into the following months and years, and a year below 100 is 19xx.
std::string deformat(std::string_view text, const PictureDescriptor& picture, bool entry_field = false);
// With the picture text; an empty picture means none (the text is filtered as a number).
std::string DEFORMAT(std::string_view text, std::string_view picture);

// A text stored into a number without a picture: keeps digits and "."; "-" only before any kept
// character or right after "e"/"E" (so " -12" keeps its sign); "+" only right after "e"/"E"; only the
// first "e"/"E"; drops everything else.
std::string filter_number_text(std::string_view text);

// A variable shown through a picture: read by its type, then formatted. DECIMAL and PIDECIMAL are
// formatted from their packed digits exactly; a DATE variable shown with a D picture gives its day
// number, a TIME variable with a T picture its time value.
std::string field_display(const void* variable, TypeInfo type, std::string_view picture);
std::string field_display(const void* variable, TypeInfo type, const PictureDescriptor& picture);

// An entry field's text stored into its variable: deformatted as an entry field, then stored by
// type (store_text). With an S or K picture, or an invalid one, a number variable gets the text
// filtered as a number. False when the type stores nothing (MEMO, GROUP).
bool field_store(std::string_view text, std::string_view picture, void* variable, TypeInfo type);

// How a two-digit year typed into a date field is taken.
enum class TwoDigitYears : uint8_t {
  kNineteenHundreds,  // a year below 100 is 1900 + year (the default)
  kPivot,             // 69 to 99 are 1969 to 1999, 00 to 68 are 2000 to 2068
};

// Whether an entry field's text is a value its variable holds once stored (field_store): a whole
// number within the range of BYTE, SHORT, USHORT, LONG or ULONG (no sign for the unsigned ones), a
// number whose integer digits fit a DECIMAL or PIDECIMAL. Texts, dates, times and the floating types
// always fit.
bool field_fits(std::string_view text, std::string_view picture, TypeInfo type);

// Locale settings used by every picture; set once at start-up.
struct PictureLocale {
  std::array<std::string, 12> short_months;  // up to 3 characters each
  std::array<std::string, 12> long_months;   // up to 12 characters each
  std::string am = "AM", pm = "PM";          // 2 characters each
  uint8_t date_separator = '/';              // the country's, for the "?" designator
  uint8_t time_separator = ':';
  TwoDigitYears two_digit_years = TwoDigitYears::kNineteenHundreds;  // entry fields only
};

const PictureLocale& picture_locale();

// Restores the defaults, then applies the items given (already split, as the runtime reads VNTMON,
// VNTMONTH and VNTAMPM): short month names cut to 3 characters, long month names cut to 12, the AM
// and PM texts cut (or padded with blanks) to 2. Items missing at the end keep their defaults;
// items beyond 12 (or 2) are ignored. The country separators and the two-digit year rule are left as they are.
void set_picture_locale(const std::vector<std::string>& short_months, const std::vector<std::string>& long_months,
                        const std::vector<std::string>& am_pm);

// The date and time separators of the country settings (the "?" designator).
void set_country_separators(uint8_t date_separator, uint8_t time_separator);

// The rule for two-digit years that entry fields apply when they store a date (deformat with
// entry_field); other deformatting always takes a year below 100 as 1900 + year.
void set_two_digit_years(TwoDigitYears rule);

// Default month names, AM/PM texts, separators and the two-digit year rule.
void reset_picture_locale();

}  // namespace tolveca
