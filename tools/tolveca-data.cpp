// tolveca-data: the data-file tool. Dumps, imports, checks, rebuilds the keys of and packs the
// application's six files in the current directory (or the one given with -C), always through the
// record file engine, so that operators and tests reach the files without the screens.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "tools/tolveca-data/data_tool.h"

using namespace tolveca::data_tool;

namespace {

constexpr const char* kMainHelp = R"(usage: tolveca-data [-C DIR] COMMAND [ARGUMENTS]

Works on the application's data files (CUS, FLAG_HEADER, INV, ITM, IVY, FLAG_ITEMS) in the
current directory, or in DIR with -C DIR, through the record file engine.

commands:
  dump FILE [--format csv|json] [--key NAME]   print the records
  import FILE CSV [--create]                   add the records of a CSV file
  check FILE                                   verify the data file and its key files
  build FILE                                   rebuild every key file
  pack FILE                                    remove deleted records and rebuild the keys
Each command explains itself with --help (tolveca-data dump --help).

FILE is the declared name (CUS, FLAG_HEADER) or the stored one (FLAG_HEA, FLAG_HEA.DAT), in
any case.

exit codes:
  0  done, nothing wrong
  1  usage error
  2  engine error: the file is missing, cannot be opened, is not a data file or is too damaged
     for the command; the reason is printed as "error N: text" (the engine's error code)
  3  the data has problems: check found some, or import rejected rows
)";

constexpr const char* kDumpHelp = R"(usage: tolveca-data dump FILE [--format csv|json] [--key NAME]

Prints the records of FILE in record order, or in the order of the key NAME ("CUS:CUSNAMEKEY"
or "CUSNAMEKEY"); a record that has no entry in an optional key is left out in key order.

Values are decoded by their type:
  LONG, SHORT, BYTE   whole numbers ("-12")
  DECIMAL             a number with exactly its decimal places ("1234.50", "-0.25", "7")
  STRING              the text without trailing blanks, converted from the PC character set
                      (code page 437) to UTF-8; control characters (line breaks, tabs)
                      are written as themselves
  dates               day numbers (days since December 28, 1800; 0 is no date), as stored
A file with a memo shows it as one more field named after the memo.

--format csv (default): a header line of the field names as declared (CUS:CUSTOMER_NO), then
  one line per record; fields are separated by commas and quoted with " when they hold a comma,
  a quote or a line break (a quote inside is doubled). Lines end with LF.
--format json: an array of objects, one per record, with the field names as keys; numbers are
  JSON numbers, texts JSON strings.

If the engine reports an error while reading, the output stops there (JSON stays unclosed) and
the tool ends with "error N: text" and exit code 2.
)";

constexpr const char* kImportHelp = R"(usage: tolveca-data import FILE CSV [--create]

Adds the records of the CSV file to FILE through the engine (ADD), so every key is maintained
and the deleted records are reused. The first line names the fields, as dump writes them
(CUS:CUSTOMER_NO) or without the prefix (CUSTOMER_NO), in any case; fields that are not named
are zero or blank. Values are written as dump writes them (see dump --help); an empty value is
zero or blank. Texts are UTF-8 and must fit the field in the PC character set.

A row that is malformed (wrong number of fields, a value that does not fit its field) or that
the engine refuses (error 40 Creates Duplicate Key, ...) is reported with its line number on
standard error, and nothing of it is written; the other rows are added.
--create creates FILE first when it does not exist.

exit code 0 when every row was added, 3 when some were rejected, 2 when FILE cannot be opened.
)";

constexpr const char* kCheckHelp = R"(usage: tolveca-data check FILE

Verifies FILE as stored, without changing it:
  - the header: signature, agreement with the declaration (record size, fields, keys) and the
    field and key descriptors as CREATE writes them; every record it promises is present;
  - the records: status bytes, packed decimal digits, the highest and lowest record in use;
  - the deleted chain: every link in range and deleted, no loop, its length equal to the
    deleted count, every deleted record on it;
  - every key file: present and matching its declaration, every page of the tree (links,
    parents, order, counts, free pages), and every entry against the records: each record has
    exactly its entry (none in an optional key when its fields are all zero or blank), no entry
    for a deleted or missing record, no duplicates in a unique key;
  - a LOCK left in the header, a transaction marked in the header, or a transaction log
    (FILE.LOG) left next to the file;
  - that the engine opens the file.
Each problem is printed on a line of its own, then a summary line.

exit code 0 when the file is sound, 3 when problems were found, 2 when FILE is missing, cannot
be opened or is not a data file at all.
)";

constexpr const char* kBuildHelp = R"(usage: tolveca-data build FILE

Rebuilds every key file of FILE from its records (BUILD). Duplicates in a unique key are kept
and listed by the engine in the report FILE.BLD next to the data file. The file must not be in
use by another program. exit code 0 when done, 2 on an engine error.
)";

constexpr const char* kPackHelp = R"(usage: tolveca-data pack FILE

Removes the deleted records of FILE, numbering the others again from 1, and rebuilds every key
file (PACK). The file must not be in use by another program. exit code 0 when done, 2 on an
engine error.
)";

struct Command {
  const char* name;
  int (*run)(const Args&);
  const char* help;
};

constexpr Command kCommands[] = {
    {"dump", cmd_dump, kDumpHelp},   {"import", cmd_import, kImportHelp},
    {"check", cmd_check, kCheckHelp}, {"build", cmd_build, kBuildHelp},
    {"pack", cmd_pack, kPackHelp},
};

int usage_error(const std::string& text) {
  std::fprintf(stderr, "tolveca-data: %s\n(tolveca-data --help tells how to use it)\n", text.c_str());
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  std::string directory;
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kMainHelp, stdout);
      return kExitOk;
    }
    if (a == "-C") {
      if (i + 1 >= argc) return usage_error("-C needs a directory");
      directory = argv[++i];
      continue;
    }
    if (a.size() > 2 && a.substr(0, 2) == "-C") {
      directory = std::string(a.substr(2));
      continue;
    }
    break;
  }
  if (i >= argc) return usage_error("no command given");
  std::string_view word = argv[i++];
  const Command* command = nullptr;
  for (const Command& c : kCommands)
    if (word == c.name) command = &c;
  if (command == nullptr) return usage_error("unknown command '" + std::string(word) + "'");
  Args args(argv + i, argv + argc);
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      std::fputs(command->help, stdout);
      return kExitOk;
    }
  }
  if (!directory.empty() && chdir(directory.c_str()) != 0) {
    std::fprintf(stderr, "%s: error 3: Path Not Found\n", directory.c_str());
    return kExitEngine;
  }
  install_fatal_stop_handler();
  return command->run(args);
}
