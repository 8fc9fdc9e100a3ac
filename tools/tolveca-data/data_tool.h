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

// ---- Files and fields --------------------------------------------------------------------------

// The dictionary file named by `arg`: its declared name ("CUS", "FLAG_HEADER"), the name it is
// stored under ("FLAG_HEA"), either with ".DAT", in any case. Null when there is none.
FileDescriptor* resolve_file(std::string_view arg);
// "CUS, FLAG_HEADER, ..." for usage messages.
std::string file_names();
// The key of `file` named `name`, with or without its prefix ("CUS:CUSNOKEY", "cusnokey").
KeyDescriptor* resolve_key(const FileDescriptor& file, std::string_view name);

// One member of a record declaration, in declaration order. Groups and dimensioned members are
// listed too; only elementary, undimensioned members are read and written by the tool.
struct Field {
  std::string name;     // as declared: "CUS:CUSTOMER_NO", "_Long"
  TypeInfo type;
  size_t offset = 0;    // in the record
  size_t size = 0;      // bytes
  bool elementary = true;
};
// The members of the file's record declaration, depth first (field number = index + 1).
// False when the declaration is malformed.
bool record_fields(const FileDescriptor& file, std::vector<Field>* fields);
// The field whose name is `name`, with or without its prefix, in any case; null when none.
const Field* find_field(const std::vector<Field>& fields, std::string_view name);

// True for the text types (shown quoted in JSON).
bool is_text(const Field& field);
// A field of a record as the tool shows it: numbers in decimal (DECIMAL with exactly its places),
// texts without trailing blanks, converted from CP437 to UTF-8.
std::string format_value(const uint8_t* record, const Field& field);
// Stores `text` (the form format_value writes) into the field of `record`. Empty text stores zero
// or blanks. False with `why` filled when the text does not fit the field.
bool parse_value(std::string_view text, const Field& field, uint8_t* record, std::string* why);
// Whether the packed digits of a DECIMAL are all decimal digits.
bool decimal_digits_valid(const uint8_t* bytes, size_t size);

// ---- Output ----------------------------------------------------------------------------------

std::string csv_field(std::string_view text);   // quoted when it holds , " CR or LF
std::string json_string(std::string_view utf8); // a JSON string literal

// Prints "error N: text" for the current engine error (or for `code` when nonzero) to standard
// error, with `context` in front when given and, when a failed system call explains the code, the
// host file and cause after it ("CUS: error 5: Access Denied (CUS.K01: disk full)"); returns
// kExitEngine.
int report_engine_error(std::string_view context, int code = 0);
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
// records they cannot read.
int precheck_data_file(const FileDescriptor& file, std::string* detail);

}  // namespace tolveca::data_tool
