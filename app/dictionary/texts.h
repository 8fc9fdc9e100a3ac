// Constant texts of the dictionary: action messages, file-open and file-error texts, button texts,
// the spinner characters and the path of the screen style file.
#pragma once
#include <cstddef>
#include <string_view>

#include "values/field_types.h"

namespace tolveca {

// A STRING of N characters holding `s`, cut or padded with blanks (usable in constant initialisers).
template <size_t N>
constexpr Str<N> padded(std::string_view s) {
  Str<N> out{};
  for (size_t i = 0; i < N; ++i) out.text[i] = i < s.size() ? s[i] : ' ';
  return out;
}

namespace text {

// Action messages of the customer form, STRING 30.
inline constexpr Str<30> RECORD_WILL_BE_ADDED = padded<30>("Record will be added");
inline constexpr Str<30> RECORD_WILL_BE_CHANGED = padded<30>("Record will be changed");
inline constexpr Str<30> SELECT_OK_TO_DELETE = padded<30>("Select OK to delete");

// OPEN_FILE: creation failed ("The creation of " name / "failed. ..." / code " - " text).
inline constexpr std::string_view CREATION_OF = "The creation of ";
inline constexpr std::string_view CREATION_FAILED = "failed.  The error received was:";
inline constexpr std::string_view CODE_DASH = " - ";
// OPEN_FILE: key repair (name " Key file is invalid" / blank / "Press OK to rebuild keyfile").
inline constexpr std::string_view KEY_FILE_INVALID = " Key file is invalid";
inline constexpr std::string_view PRESS_OK_TO_REBUILD = "Press OK to rebuild keyfile";
// OPEN_FILE: repair impossible.
inline constexpr std::string_view CANNOT_BE_REPAIRED = " The file cannot be repaired";
inline constexpr std::string_view OTHER_STATIONS_USING = "while other stations are using it";
inline constexpr std::string_view PRESS_OK_TO_RETURN_TO_DOS = "Press OK to return to DOS";
// OPEN_FILE: wrong record layout ("Error accessing: " name / "Code: " code " " text / return).
inline constexpr std::string_view ERROR_ACCESSING = "Error accessing: ";
inline constexpr std::string_view CODE_LABEL = "Code: ";
// OPEN_FILE: final check cause (name " File could not be opened").
inline constexpr std::string_view FILE_COULD_NOT_BE_OPENED = " File could not be opened";
// FILE_ERROR report: "Cause: " cause LF CR, then "Error: " code " - " text LF CR.
inline constexpr std::string_view CAUSE_LABEL = "Cause: ";
inline constexpr std::string_view ERROR_LABEL = "Error: ";
inline constexpr std::string_view LINE_END = "\n\r";

// Button texts of the question box ('&' marks the hot letter).
inline constexpr std::string_view BUTTON_YES = "&Yes";
inline constexpr std::string_view BUTTON_NO = "&No";
inline constexpr std::string_view BUTTON_INSERT = "&Insert";
inline constexpr std::string_view BUTTON_EXIT = "e&Xit";
inline constexpr std::string_view BUTTON_CONTINUE = "&Continue";
inline constexpr std::string_view BUTTON_HALT = "&Halt";
inline constexpr std::string_view BUTTON_GO = "&Go";
inline constexpr std::string_view BUTTON_STOP = "&Stop";

// Indicator characters of the processing window, used in this order.
inline constexpr std::string_view SPINNER = "|\\-/";

// The screen style file loaded by the main procedure.
inline constexpr std::string_view STYLE_FILE = "C:\\VANTREL3\\Q5D\\Q5TMPL.STY";

}  // namespace text
}  // namespace tolveca
