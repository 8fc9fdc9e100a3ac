// The screen style file and the screen set-up of the main procedure.
//
// The style file fills the screen attribute table (screen/colour_table.h). Its name is a DOS name:
// a drive prefix ("C:") has no host meaning and is dropped, backslashes separate directories. When
// the file cannot be opened under that path, its name and extension alone are looked for in the
// current directory, then in each directory of PATH (separated by ";" as on DOS, or ":" as on the
// host), then in the program's own directory (where the build puts the program's style file), and
// last in the installed share directory, share/tolveca beside the program's bin directory
// (installed_share_directory), where an install puts it. Names are matched without regard to letter
// case, as DOS matches them.
#pragma once
#include <string>
#include <string_view>

namespace tolveca {

inline constexpr const char kStyleFileName[] = "C:\\VANTREL3\\Q5D\\Q5TMPL.STY";

// The installed share directory of a program in `program_directory`: share/tolveca beside its bin
// directory, as the install lays them out (empty for an empty directory).
std::string installed_share_directory(std::string_view program_directory);

// The host path of the style file to read, or empty when it is found nowhere. `path_variable` is the
// value of PATH; `program_directory`, then `share_directory` (empty: none) are searched last.
std::string find_style_file(std::string_view dos_name, std::string_view path_variable,
                            std::string_view program_directory = {}, std::string_view share_directory = {});

// Loads the style file into the attribute table: an empty name sets the identity; a file found
// nowhere leaves the table as it was. On a monochrome display the third column is used. Returns
// the host path read (empty when none).
std::string load_style_file(std::string_view dos_name, bool monochrome, std::string_view program_directory = {},
                            std::string_view share_directory = {});

// The main procedure's screen set-up: the default palette, bright backgrounds instead of blinking,
// the style file (for the console's colour or monochrome display, found beside the running program
// or in its installed share directory when it is nowhere else), the mouse on at row 1, column 1,
// and the whole screen blanked in attribute 7.
void prepare_screen(std::string_view style_file = kStyleFileName);

}  // namespace tolveca
