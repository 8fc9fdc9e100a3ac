// The data-file tool: commands over the application's six files, reached through the record file
// engine. Each command returns the process exit code:
//
//   0  done, nothing wrong
//   1  usage error (unknown command, option, file or key name)
//   2  engine error: the file does not exist, cannot be opened, is not a data file of ours or is
//      damaged so that the command cannot run; "error N: text" on standard error
//   3  the data has problems: check found some, or import rejected rows
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "engine/descriptors.h"
#include "values/numbers.h"

namespace tolveca::data_tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;
inline constexpr int kExitEngine = 2;
inline constexpr int kExitProblems = 3;

// Arguments of one command after the command word.
using Args = std::vector<std::string>;

int cmd_dump(const Args& args);
int cmd_import(const Args& args);
int cmd_check(const Args& args);
int cmd_build(const Args& args);
int cmd_pack(const Args& args);
int cmd_export(const Args& args);
int cmd_backup(const Args& args);
int cmd_restore(const Args& args);

// "tolveca-data COMMAND: text" and where the help is, on standard error; returns kExitUsage.
int command_usage(const char* command, const std::string& text);

// ---- Files and fields --------------------------------------------------------------------------

// The dictionary file named by `arg`: its declared name ("CUS", "FLAG_HEADER"), the name it is
// stored under ("FLAG_HEA"), either with ".DAT", in any case. Null when there is none.
FileDescriptor* resolve_file(std::string_view arg);
// "CUS, FLAG_HEADER, ..." for usage messages.
std::string file_names();
// The key of `file` named `name`, with or without its prefix ("CUS:CUSNOKEY", "cusnokey").
KeyDescriptor* resolve_key(const FileDescriptor& file, std::string_view name);

// What a field's number means where the program shows it: most are plain numbers, a few LONGs are
// day numbers or time values shown through date and time pictures, and DATE and TIME fields hold
// a date or a time in parts.
enum class Shown : uint8_t { kPlain, kDayNumber, kTimeValue, kDateParts, kTimeParts };

// How values are written as text outside the files: dates and times as ISO 8601 (or the stored
// numbers), the CSV field separator, and the decimal point or comma.
struct TextStyle {
  bool iso_dates = true;
  char delimiter = ',';
  bool decimal_comma = false;
};

// One member of a record declaration, in declaration order. Groups and dimensioned members are
// listed too; only elementary, undimensioned members are read and written by the tool.
struct Field {
  std::string name;     // as declared: "CUS:CUSTOMER_NO", "_Long"
  TypeInfo type;
  size_t offset = 0;    // in the record
  size_t size = 0;      // bytes
  bool elementary = true;
  Shown shown = Shown::kPlain;
};
// The members of the file's record declaration, depth first (field number = index + 1).
// False when the declaration is malformed.
bool record_fields(const FileDescriptor& file, std::vector<Field>* fields);
// The field whose name is `name`, with or without its prefix, in any case; null when none.
const Field* find_field(const std::vector<Field>& fields, std::string_view name);

// True for the text types (shown quoted in JSON).
bool is_text(const Field& field);
// True for a field written as a date or a time in `style` (ISO text, empty for none).
bool is_calendar(const Field& field, const TextStyle& style);
// A field of a record as the tool shows it: numbers in decimal (DECIMAL with exactly its places),
// texts without trailing blanks, converted from CP437 to UTF-8; dates as 2027-01-15 and times as
// 13:45:30 (13:45:30.25 with hundredths), empty for none, the stored number when it is no valid
// date or time (or with style.iso_dates off).
std::string format_value(const uint8_t* record, const Field& field, const TextStyle& style = {});
// Stores `text` (the form format_value writes, dates and times also as their stored numbers) into
// the field of `record`. Empty text stores zero or blanks. False with `why` filled when the text
// does not fit the field.
bool parse_value(std::string_view text, const Field& field, uint8_t* record, std::string* why,
                 const TextStyle& style = {});
// A JSON value for a field's text as format_value wrote it: a number, a string, or null for an
// empty date or time.
std::string json_value(const Field& field, const std::string& text, const TextStyle& style);
// Takes args[i] when it is one of the text style options named in `allowed` ("dates",
// "delimiter", "decimal-comma"): --dates iso|number, --delimiter C (one character, or "tab"),
// --decimal-comma; a value may follow as the next argument or after "=". 1 when taken (i moved past
// its value), 0 when args[i] is none of them, -1 with `error` filled when it is malformed.
int take_style_option(const Args& args, size_t& i, std::initializer_list<std::string_view> allowed,
                      TextStyle* style, std::string* error);
// Whether the packed digits of a DECIMAL are all decimal digits.
bool decimal_digits_valid(const uint8_t* bytes, size_t size);

// ---- Output ----------------------------------------------------------------------------------

// Quoted when it holds the delimiter, " CR or LF.
std::string csv_field(std::string_view text, char delimiter = ',');
std::string json_string(std::string_view utf8); // a JSON string literal

// Prints "error N: text" for the current engine error (or for `code` when nonzero) to standard
// error, with `context` in front when given and, when a failed system call explains the code, the
// host file and cause after it ("CUS: error 5: Access Denied (CUS.K01: disk full)"); returns
// kExitEngine.
// When the code is 5 (Access Denied) and another program has one of the file's data, key or memo
// files open, a second line says so.
int report_engine_error(std::string_view context, int code = 0);
// "another program has CUS.DAT open ..." when another open of one of the file's data, key or memo
// files exists; empty otherwise.
std::string in_use_text(const FileDescriptor& file);
// The host paths of the data file, its key files and its memo file (the memo only when the file
// declares one), data file first.
std::vector<std::string> stored_paths(const FileDescriptor& file);
// The declared name of the file a command works on, put in front of a fatal stop's report.
void set_report_context(std::string_view file_name);

// Installs the fatal-stop handler of the tool: a condition that would stop the program inside the
// engine prints "error N: text" and ends the tool with exit code 2.
void install_fatal_stop_handler();

// ---- Data file soundness ---------------------------------------------------------------------

// Looks at the stored data file of `file` (current directory) without the engine: header readable
// and ours, header agreeing with the declaration, the records the header promises all present.
// Returns 0 when the engine can work on it, else the engine code that describes it (2, 5, 36, 47)
// with `detail` telling what is wrong. Used before BUILD and PACK, which stop the program on
// records they cannot read. With `repairs_count` (BUILD, whose repair keeps the records that are
// whole and counts only those) a file cut within its records passes.
int precheck_data_file(const FileDescriptor& file, std::string* detail, bool repairs_count = false);

// The memo of the current record as the tool shows it: a text memo without trailing blanks in
// UTF-8, a binary memo in hexadecimal.
std::string memo_text(const MemoDescriptor& memo);

// Puts a written file on disk (fdatasync); false when it cannot be.
bool commit_file(const std::string& path);

// A file written under a temporary name beside `target` (TARGET.tmpPID), which takes the target's
// name in one rename when complete; removed on every other way out.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string target);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& path() const { return path_; }
  // Puts the file on disk and renames it over the target; false with `why` when either fails.
  bool install(std::string* why);

 private:
  std::string target_, path_;
  bool installed_ = false;
};

// Runs check on one file and prints its lines; the check command's exit code.
int check_file(FileDescriptor& file);

}  // namespace tolveca::data_tool
