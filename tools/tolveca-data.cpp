// tolveca-data: the data-file tool. Dumps, imports, checks, rebuilds the keys of and packs the
// application's six files in the current directory (or the one given with -C), always through the
// record file engine, so that operators and tests reach the files without the screens.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/dos_file.h"
#include "platform/fault_injection.h"
#include "runtime/program_options.h"
#include "tools/tolveca-data/data_tool.h"

using namespace tolveca::data_tool;

namespace {

constexpr const char* kMainHelp = R"(usage: tolveca-data [-C DIR | --data DIR] COMMAND [ARGUMENTS]
       tolveca-data --help | --version

Works on the application's data files (CUS, FLAG_HEADER, INV, ITM, IVY, FLAG_ITEMS) in the
current directory, or in DIR with -C DIR or --data DIR, through the record file engine.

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
     for the command, a write or a commit to disk failed, or the output could not be written;
     the reason is printed as "error N: text" (the engine's error code), followed, when the
     system reported it, by the file and its cause in brackets (CUS.K01: disk full)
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
the tool ends with "error N: text" and exit code 2. A key whose pages are damaged so that its
order runs back on itself ends the dump with error 46 (build repairs it). When the output cannot
be written (a full disk, a closed pipe) the tool says so and ends with exit code 2.
)";

constexpr const char* kImportHelp = R"(usage: tolveca-data import FILE CSV [--create]

Adds the records of the CSV file to FILE through the engine (ADD), so every key is maintained
and the deleted records are reused. The first line names the fields, as dump writes them
(CUS:CUSTOMER_NO) or without the prefix (CUSTOMER_NO), in any case; fields that are not named
are zero or blank. Values are written as dump writes them (see dump --help); an empty value is
zero or blank. Texts are UTF-8 and must fit the field in the PC character set.

A row that is malformed (wrong number of fields, a value that does not fit its field) or that
would duplicate a unique key (error 40 Creates Duplicate Key) is reported with its line number
on standard error, and nothing of it is written; the other rows are added.

Any other error while adding a row ends the import at that row: a device error (disk full, I/O
error: error 5 with the file and the cause named), a failed commit to disk, or a file that must
be repaired (error 46). The rows before it are in the file (each ADD is on disk when it returns);
the row named may or may not be, and nothing after it was tried. The file is left marked for
repair: the next open of it reports error 46 until "tolveca-data build FILE" (or the program's
own key repair at start) has made it sound, and check tells what is wrong meanwhile.
--create creates FILE first when it does not exist (also when an earlier CREATE was stopped
before it finished and left an empty or half-made data file).

exit code 0 when every row was added, 3 when some were rejected, 2 when FILE cannot be opened or
the import was ended by an error.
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

Rebuilds every key file of FILE from its records (BUILD), and the data file's header with them:
the counts, the highest and lowest record in use and the deleted chain are made again from the
records' status bytes, and what an interrupted ADD, PUT or DELETE left half done is settled (an
ADD that did not finish is not there; a DELETE that did not finish may be). This is the repair
for error 46. Duplicates in a unique key are kept and listed by the engine in the report FILE.BLD
next to the data file. The file must not be in use by another program.
A build that fails or is stopped leaves the file marked for repair (the next open reports 46);
running build again finishes it. exit code 0 when done, 2 on an engine error.
)";

constexpr const char* kPackHelp = R"(usage: tolveca-data pack FILE

Removes the deleted records of FILE, numbering the others again from 1, and rebuilds every key
file (PACK). The file must not be in use by another program. The packed copy is made and put on
disk as FILE.T00 (and FILE.M00) first and then takes the file's name in one step, so a pack that
fails or is stopped leaves either the old file whole or the packed one, which the next open (or
build) finishes. exit code 0 when done, 2 on an engine error.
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
    if (a == "--version") return tolveca::print_program_version("tolveca-data");
    if (a == "-C" || a == "--data") {
      if (i + 1 >= argc) return usage_error(std::string(a) + " needs a directory");
      directory = argv[++i];
      continue;
    }
    if (a.substr(0, 7) == "--data=") {
      directory = std::string(a.substr(7));
      if (directory.empty()) return usage_error("--data needs a directory");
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
  tolveca::platform::clear_host_failure();
  // Test seam: the tests make the nth write, commit, rename, ... of a command fail or kill it there
  // (platform/fault_injection.h gives the text's form).
  if (const char* faults = std::getenv("TOLVECA_DATA_FAULTS"); faults != nullptr && *faults != '\0') {
    if (!tolveca::platform::arm_faults_from_text(faults)) return usage_error("TOLVECA_DATA_FAULTS cannot be read");
  }
  int code = command->run(args);
  if (std::getenv("TOLVECA_DATA_FAULTS_COUNT") != nullptr) {
    // How many calls of each operation the armed faults saw: the range a test must cover.
    for (int op = 0; op < static_cast<int>(tolveca::platform::FileOp::kCount); ++op)
      std::fprintf(stderr, "calls %s %d\n", tolveca::platform::file_op_name(tolveca::platform::FileOp(op)),
                   tolveca::platform::fault_calls_seen(tolveca::platform::FileOp(op)));
  }
  // What was printed must have reached its destination: a full disk or a closed pipe is an error.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "tolveca-data: cannot write the output: %s\n",
                 tolveca::platform::host_cause_text(errno).c_str());
    return kExitEngine;
  }
  return code;
}
