// The options of a program's own command line: --help, --version and, where the program works on a
// directory of data files, -C DIR / --data DIR.
//
// The command line also carries runtime switches (NAME=value, /OPTION), so the options are taken
// out of it before the switches are read: every argument that starts with "-" is an option, every
// other argument is left for the switches, in its order. "--" ends the options; what follows it is
// left as it stands. The forms of the data directory are "-C DIR", "-CDIR", "--data DIR" and
// "--data=DIR"; the last one given counts.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace tolveca {

// The one version of the system, printed by every program.
const char* program_version();

// Prints "NAME VERSION" and the licence line on the standard output; 0, or kUsageExitCode when the
// output cannot be written (which is reported).
int print_program_version(std::string_view program);

// Exit code of a usage error or of a data directory that cannot be entered.
inline constexpr int kUsageExitCode = 1;

struct ProgramOptions {
  bool help = false;
  bool version = false;
  std::string data_directory;    // empty: the current directory
  std::string error;             // a usage error, or empty
  std::vector<char*> arguments;  // argv[0] and what is left for the switches, then a null pointer

  int argc() const { return static_cast<int>(arguments.size()) - 1; }
  char** argv() { return arguments.data(); }
};

// Takes the options out of argv. `data_directory_option` tells whether -C / --data are known.
ProgramOptions parse_program_options(int argc, char** argv, bool data_directory_option);

// Acts on the options before the program starts: prints the usage text (--help) or "NAME VERSION"
// and the licence (--version) on the standard output and gives 0, prints a usage error on the
// standard error and gives kUsageExitCode, or enters the data directory (a directory that cannot be
// entered is reported and gives kUsageExitCode). Returns -1 when the program is to start.
int answer_program_options(const ProgramOptions& options, std::string_view program, std::string_view usage);

}  // namespace tolveca
