// Runtime switches: NAME=value settings from the command line, the INI file and the environment.
//
// Three lists of setting entries are built at start-up and kept for the whole run:
//   recorded      entries the runtime adds itself ("VNTINI=<file read>", options such as "/ISORT");
//   command line  the command tail as one entry (when not empty), then each item of it;
//   INI           the lines of the INI file, one entry per line, at most 255 characters each.
// A look-up searches recorded, command line, INI (each from its first entry, prefix "NAME=" compared
// without regard to case), then the environment. The first entry found decides; an empty value
// counts as not set, so "VNTTMP=" on the command line hides an INI or environment VNTTMP.
//
// A DOS tail entry comes first, so a tail that starts with a switch lets that switch's value run to
// the end of the tail. On Linux the shell has already split the command line, so the program's
// arguments each become one whole entry in place of the tail entry (set_command_args): a single
// argument gives exactly the DOS lists, and with several, "VNTTMP=/t VNTSTOP=OFF" keeps VNTTMP "/t"
// instead of carrying every later argument into its value. The tail is kept whole: the DOS limit of
// 127 characters would drop switches silently.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolveca {

// Longest INI line kept; the rest of a longer line is dropped (it never becomes an entry of its own).
inline constexpr size_t kIniLineMax = 255;

// Attention key when VNTSTOP is not set: Alt+=.
inline constexpr int kDefaultAttentionKey = 1085;

// Splits a setting value into items: items are separated by runs of blanks (space or tab) and commas;
// a double quote opens a quoted part in which blanks and commas are ordinary and "" stands for one
// double quote; a quoted part may be empty ("" is an empty item). An unclosed quote runs to the end.
std::vector<std::string> split_setting_items(std::string_view text);

// The command tail made from argv[1..argc-1]: arguments joined by single blanks; an argument that
// contains a blank, tab or double quote, or is empty, is written in double quotes with each double
// quote doubled, so that split_setting_items gives back the arguments, each further split at its
// commas as a DOS command line would be.
std::string command_tail_from_args(int argc, const char* const* argv);

struct Switches {
  std::vector<std::string> recorded;
  std::vector<std::string> command_line;
  std::vector<std::string> ini;

  // Environment look-up by the upper-cased name; empty means the process environment (getenv).
  std::function<std::optional<std::string>(const std::string& name)> environment;

  // Replaces the command-line settings by the tail entry (when not empty) and its items.
  void set_command_tail(std::string_view tail);

  // Replaces the command-line settings by each argument as a whole entry, then the items of the
  // tail rebuilt from them (command_tail_from_args).
  void set_command_args(int argc, const char* const* argv);

  // True when the first command-line entry is a DOS tail (set_command_tail), not an argument.
  bool tail_entry = false;

  // Reads the INI file into the INI settings and records "VNTINI=<full host name of the file read>".
  // Tried in order: the file named by a VNTINI item of the command line (backslashes are directory
  // separators, a drive prefix is dropped; as given, then with its file name upper-cased), else in
  // the current directory the program's name as DOS sees it ("TOLVECA.INI": upper case, at most 8
  // characters) and then as it is on disk with ".ini" ("tolveca.ini"); then the same two names beside
  // the program. Returns false when no file could be opened, which is not an error. program_path is
  // the program's full host path. Only a regular file is read: a name that holds anything else (a
  // FIFO, a device, a directory) is passed over like a missing file and noted in ini_ignored.
  bool read_ini(std::string_view program_path);
  // The full names that read_ini passed over because they are not regular files.
  std::vector<std::string> ini_ignored;

  // The value of a switch (the text after "="), or none when not set or empty. A name starting with
  // "/" is an option: the matching entry itself is returned when present.
  std::optional<std::string> lookup(std::string_view name) const;

  // Presence of an option ("/ISORT") or of a non-empty switch.
  bool is_set(std::string_view name) const { return lookup(name).has_value(); }

  // Adds "NAME=value" or "/OPTION" to the recorded settings; recorded entries win over every list.
  void record_setting(std::string_view text);

  // Empties the three lists and ini_ignored (the environment source stays).
  void clear();
};

// Builds the lists of a Switches from the program's arguments: the command tail, then the INI file.
void load_switches(Switches& s, int argc, const char* const* argv, std::string_view program_path);

// The process-wide switches, filled once at start-up by load_switches(switches(), ...).
Switches& switches();

// Look-up and recording on the process-wide switches.
std::optional<std::string> lookup_switch(std::string_view name);
void record_setting(std::string_view text);

// ---- Value rules ----------------------------------------------------------------------------
// Letter case never matters. "ON" is tested on the first 2 characters, "1" on the first one and
// "OFF" on the first 3; other keywords must match the whole value. A missing value matches nothing.

// Values are taken as std::optional<std::string_view>: a look-up result, a string or a literal.
bool switch_is_on(std::optional<std::string_view> value);   // "ON..." or "1..."
bool switch_is_off(std::optional<std::string_view> value);  // "OFF..."

// The whole value equals the keyword.
bool switch_is_keyword(std::optional<std::string_view> value, std::string_view keyword);
// The first n characters of the value equal the first n characters of the keyword (the value has
// at least n characters).
bool switch_has_prefix(std::optional<std::string_view> value, std::string_view keyword, size_t n);

// ---- Decoded switches -----------------------------------------------------------------------

enum class GraphMode { Asked, Ega, Vga, Svga };       // VNTGRAPH: EGA / VGA / SVGA on 3, 3, 4 chars
enum class WindowDisplay { Default, AllGraph, AllText };  // VNTGRAPH: ALLGRAPH / ALLTEXT

// The switches of the runtime with their defaults in force. Lists (VNTMON, VNTMONTH, VNTAMPM,
// VNTCASE, VNTCOLSEQ, VNTDIGRAPH) are read by their users with lookup and split_setting_items.
struct RuntimeSwitches {
  std::string ini_file;                 // VNTINI: the INI file read, or the name asked for
  std::string transaction_directory;    // VNTTMP; empty: the current directory
  std::string redirection_file = "VANTREL.RED";  // VNTRED
  std::string tongue_directory;         // VNTTONGUE
  WindowDisplay window_display = WindowDisplay::Default;
  GraphMode graph_mode = GraphMode::Asked;
  int attention_key = kDefaultAttentionKey;  // VNTSTOP: first item as a decimal number; 0 = none
  bool system_button_enabled = true;    // VNTSTOP=OFF disables the STOP window's System button
  bool ignore_break = false;            // VNTBREAK=off (whole value)
  bool old_keyboard_services = false;   // VNTKEYS=IBM83/84
  bool math_trap = true;                // VNTMATHTRAP=OFF passes floating-point errors over
  bool memory_trap = true;              // VNTMEMTRAP=OFF passes memory-check failures over
  bool mouse_full_reset = false;        // VNTMRESET=ON/1
  bool show_mode = false;               // VNTSHOWMODE=ON/1
  bool debug = false;                   // VNTDEBUG=ON
  bool memory_display = false;          // VNTMEM=ON
  bool virtual_screen = true;           // VNTVSCREEN=OFF
  bool scroll_option = false;           // VNTSCROLL=1
  bool fonts = true;                    // VNTFONTS=OFF
  bool smooth_fonts = true;             // VNTSMOOTH=OFF
};

RuntimeSwitches decode_runtime_switches(const Switches& s);

// VNTSTOP's key code from its value: none → 1085, "OFF" → 0, else the first item as a decimal
// number (non-numeric or above 65535 → 0, that is no attention key).
int attention_key_from(std::optional<std::string_view> value);

}  // namespace tolveca
