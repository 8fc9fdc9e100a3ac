// tolveca-data: the data-file tool. Dumps, imports, checks, rebuilds the keys of and packs the
// application's six files in the current directory (or the one given with -C), always through the
// record file engine, so that operators and tests reach the files without the screens; exports them
// into one SQLite database for reports, and backs them up into one archive and restores them.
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
#include "tools/tolveca-data/database.h"

using namespace tolveca::data_tool;

namespace {

// Printed as it stands by main when --help or -h comes before the command word. The raw literal
// ends at the first closing parenthesis directly followed by a double quote, so no help text here
// may hold that pair. FaultVariableIsIgnored searches the bytes of the shipped program for the
// names of the fault seams, so they must not be mentioned in these texts either. A new command or
// exit code has to be added here by hand, as nothing derives this list from kCommands.
constexpr const char* kMainHelp = R"(usage: tolveca-data [-C DIR | --data DIR] COMMAND [ARGUMENTS]
       tolveca-data --database CONN dump|import|check [ARGUMENTS]
       tolveca-data --help | --version

Works on the application's data files (CUS, FLAG_HEADER, INV, ITM, IVY, FLAG_ITEMS) in the
current directory, or in DIR with -C DIR or --data DIR, through the record file engine.
With --database CONN, dump, import and check work on the tables of the database that the
libpq connection string CONN names (host=/var/run/postgresql dbname=tolveca) instead; the
password is never part of CONN (libpq reads it from ~/.pgpass, mode 0600, from the file
PGPASSFILE names, or from PGPASSWORD).

commands:
  dump FILE [--format csv|json] [--key NAME] [--dates iso|number]
            [--delimiter C] [--decimal-comma]   print the records
  import FILE CSV [--create] [--durable-rows | --batch N] [--delimiter C]
                  [--decimal-comma]
                                               add the records of a CSV file
  check FILE                                   verify the data file and its key files
  check --all                                  every file, and the records they name
                                               in one another
  build FILE                                   rebuild every key file
  pack FILE                                    remove deleted records and rebuild the keys
  export --sqlite DB [--dates iso|number]      every file into one SQLite database
  backup ARCHIVE [--force] [--wait SECONDS]    every data, key and memo file into one
                                               archive, also while the program runs
  restore ARCHIVE [--force]                    the files of a backup, then check them
  copy --to CONN [--force]                     every file into the database CONN
  copy --from CONN [--force]                   every table of the database CONN into the
                                               directory
Each command explains itself with --help (tolveca-data dump --help).

FILE is the declared name (CUS, FLAG_HEADER) or the stored one (FLAG_HEA, FLAG_HEA.DAT), in
any case.

exit codes:
  0  done, nothing wrong
  1  usage error
  2  engine error: the file is missing, cannot be opened, is not a data file or is too damaged
     for the command, a write or a commit to disk failed, or the output could not be written;
     the reason is printed as "error N: text" (the engine's error code), followed, when the
     system reported it, by the file and its cause in brackets (CUS.K01: disk full); when
     another program has the file open (the program itself, while it runs), a second line says
     so. Also: an archive that restore refuses, a database or archive that cannot be written.
  3  the data has problems: check found some, import rejected rows, the files restored have
     problems, or a unique key's records share a value (export)
A database that cannot be reached gives 2, a connection string with a password 1.
)";

// The value formats given here are also the contract of import, whose help refers back to them, so
// a change to one side must be made on the other. By the rule for stored dates, day 4 is
// 1801-01-01 and day 82563 is 2027-01-15; the range shown as ISO dates therefore runs from 4 to
// 109211. By the rule for times, 13:45:30 is 49530 seconds after midnight, stored as 49530 * 100 +
// 1 = 4953001, which leaves 0 free to mean none.
constexpr const char* kDumpHelp = R"(usage: tolveca-data dump FILE [--format csv|json] [--key NAME]

Prints the records of FILE in record order, or in the order of the key NAME ("CUS:CUSNAMEKEY"
or "CUSNAMEKEY"); a record that has no entry in an optional key is left out in key order.

Values are decoded by their type:
  LONG, SHORT, BYTE   whole numbers ("-12")
  DECIMAL             a number with exactly its decimal places ("1234.50", "-0.25", "7")
  STRING              the text without trailing blanks, converted from the PC character set
                      (code page 437) to UTF-8; control characters (line breaks, tabs)
                      are written as themselves
  dates               the fields the program shows as dates (INV:INVOICE_DATE, FGH:LAST_UPD)
                      in ISO 8601, "2027-01-15"; empty for no date (0); a stored number that
                      is no date from 1801-01-01 to 2099-12-31 as that number
  times               a field that holds a time as "13:45:30" ("13:45:30.25" with
                      hundredths), empty for none; no file of the application has one
A file with a memo shows it as one more field named after the memo.

--dates number: dates and times as the numbers stored (day numbers: days since December 28,
  1800; time values: hundredths of a second since midnight plus 1; 0 is none), as earlier
  versions of the tool wrote them.
--format csv (default): a header line of the field names as declared (CUS:CUSTOMER_NO), then
  one line per record; fields are separated by commas and quoted with " when they hold a comma,
  a quote or a line break (a quote inside is doubled). Lines end with LF.
--delimiter C: fields separated by C instead (";" for spreadsheets that use the decimal comma,
  "tab" for tabs); a field holding C is quoted.
--decimal-comma: decimals with a comma ("1234,50") instead of the point.
--format json: an array of objects, one per record, with the field names as keys; numbers are
  JSON numbers, texts JSON strings, dates and times JSON strings (null for none).

If the engine reports an error while reading, the output stops there (JSON stays unclosed) and
the tool ends with "error N: text" and exit code 2. A key whose pages are damaged so that its
order runs back on itself ends the dump with error 46 (build repairs it). When the output cannot
be written (a full disk, a closed pipe) the tool says so and ends with exit code 2.
)";

// A worked case of the batches: 150000 good rows load as 65536, 65536 and 18928, and as the last
// batch gives no progress line, the import reports 65536 and then 131072 records added so far. A
// full disk during the third batch leaves a prefix of the rows, not a mixture. The per-row way of
// --durable-rows gives up that speed for a commit at each ADD, and it is the way described for
// --database as well.
constexpr const char* kImportHelp = R"(usage: tolveca-data import FILE CSV [--create] [--durable-rows | --batch N]

Adds the records of the CSV file to FILE through the engine (ADD), so every key is maintained. The first line names the fields, as dump writes them
(CUS:CUSTOMER_NO) or without the prefix (CUSTOMER_NO), in any case; fields that are not named
are zero or blank. Values are written as dump writes them (see dump --help); an empty value is
zero or blank. Texts are UTF-8 and must fit the field in the PC character set. Dates are taken
as ISO 8601 ("2027-01-15") or as stored day numbers ("82563"), times as "13:45:30" or as time
values, so that the output of dump with or without --dates number comes back as it was. A file
that starts with a byte order mark, ends its lines with CR LF or has an empty last line is read
as well.

--delimiter C: the fields are separated by C (";", or "tab") instead of commas.
--decimal-comma: decimals are written with a comma ("1234,50"); a decimal point is then
  refused, as a decimal comma is without this switch.

A row that is malformed (wrong number of fields, a value that does not fit its field) or that
would duplicate a unique key (error 40 Creates Duplicate Key) is reported with its line number
on standard error, and nothing of it is written; the other rows are added.

The rows are loaded in bulk, 65536 at a time (--batch N: N at a time): each such batch is written, then committed to
disk with the keys that name its rows, and only then counted by the file's header, so a kill, a
full disk or a power cut leaves the file with the rows of every batch that was committed and
none of the others (a whole prefix of the rows), once the repair that the next open asks for
has run. After each committed batch but the last the import prints "FILE: N records added so far,
up to line L". A bulk load appends its records; the deleted records stay free for later ADDs.
During it the file is open deny-write: other programs may read it but not change it.

Any other error while adding a row ends the import at that row: a device error (disk full, I/O
error: error 5 with the file and the cause named), a failed commit to disk, or a file that must
be repaired (error 46). The import then commits what it can and prints "FILE: N records added,
M rows rejected; stopped at line L": the file holds the first N rows added, and none of the rows
from line L on. When it could not commit, the file is left marked for repair: the next open of
it reports error 46 until "tolveca-data build FILE" (or the program's own key repair at start)
has made it sound, and check tells what is wrong meanwhile.
--durable-rows adds and commits the rows one by one instead, each ADD on disk when it returns,
with the file open to other programs as the program opens it (deny-none), reusing deleted
records; an error then leaves the rows before its line in the file, and the row named may or
may not be. Slower by far.
On a database (--database) the rows are always added one by one, each stored when its ADD
returns, as with --durable-rows.
--create creates FILE first when it does not exist (also when an earlier CREATE was stopped
before it finished and left an empty or half-made data file).

exit code 0 when every row was added, 3 when some were rejected, 2 when FILE cannot be opened or
the import was ended by an error. While the program runs it keeps its files for writing: the
import then ends with error 5 and a line saying that another program has the file open.
)";

// Restore promises the same check on every file it puts back, so what counts as a problem here
// also decides between its exit codes 0 and 3. Code 3 means that the file could be examined and
// was found faulty, code 2 that it could not be examined at all; scripts that call build after a
// failed check depend on that difference.
constexpr const char* kCheckHelp = R"(usage: tolveca-data check FILE
       tolveca-data check --all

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

--all checks every file of the directory (a file that is not there is said to be "not present")
and then the records that name records of another file, each by its file and record number:
  - a line item (ITM) whose invoice is not in INV, or whose stock item is not in IVY;
  - an invoice (INV) whose customer is not in CUS;
  - a member of a saved set (FLAG_ITEMS) whose set is not in FLAG_HEADER.
A number 0 names nothing and is not looked for (an invoice without a customer has 0).

exit code 0 when the file (every file, and every record naming another) is sound, 3 when
problems were found, 2 when FILE is missing, cannot be opened or is not a data file at all.
)";

// The texts of dump, import, restore and pack send the user here for a file marked for repair or
// with damaged keys. Build must therefore accept files that other commands refuse with error 46,
// and running it again after an interrupted build must remain possible.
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

// Packing changes record numbers: when records 2 and 4 of five are deleted, the three left are
// numbered 1 to 3. A record number noted outside the file before a pack, such as the rowid in an
// earlier export, may name another record afterwards.
constexpr const char* kPackHelp = R"(usage: tolveca-data pack FILE

Removes the deleted records of FILE, numbering the others again from 1, and rebuilds every key
file (PACK). The file must not be in use by another program. The packed copy is made and put on
disk as FILE.T00 (and FILE.M00) first and then takes the file's name in one step, so a pack that
fails or is stopped leaves either the old file whole or the packed one, which the next open (or
build) finishes. exit code 0 when done, 2 on an engine error.
)";

// The text holds a printf format, '%.2f', meant for the SQLite shell. It comes out unchanged
// because main prints help with fputs; passed to printf as the format itself, it would be taken as
// a conversion with no argument to match. Money has at most 9 digits, well within the 15 that
// SQLite keeps exactly, so single amounts survive the conversion to a number and the format is
// needed just for showing sums.
constexpr const char* kExportHelp = R"(usage: tolveca-data export --sqlite DB [--dates iso|number]

Writes every file of the directory into the SQLite database DB, one table per file, for reports
in SQL (sqlite3 DB "select ..."). DB is made anew: it is written under a temporary name and
replaces an earlier DB only when complete; a DB that exists and is not an SQLite database is
left alone (exit code 2).

Tables: cus, inv, itm, ivy, flag_header, flag_items (a file that is not there gives an empty
table). Columns: the field names without their prefix, in lower case (customer_no, name, _long);
the rowid is the record number. Column types:
  INTEGER   LONG, SHORT, BYTE and DECIMAL without decimal places
  NUMERIC   DECIMAL with places (money), given to SQLite as the exact decimal text ("1234.50");
            SQLite keeps it as a number, exact to 15 digits (no field has more than 9): show
            sums with printf('%.2f', sum(extended))
  TEXT      texts; dates as ISO 8601 ("2027-01-15"), NULL for no date (with --dates number:
            the day numbers, as INTEGER)
Every key is an index (named after the key: cus_cusnokey), unique where the key is unique,
with NOCASE on its texts, leaving out the records an optional key leaves out. Views:
  invoices_with_customers   every column of inv, then customer_name, customer_city, ... of its
                            customer (NULL when it has none)
  line_items_with_stock     every column of itm, then stock_description, stock_sell_price, ...
The files are read as dump reads them: read-only, while the program may run.

exit code 0 when done; 3 when the records of a unique key share a value (its index is then
made without UNIQUE, and the key named); 2 when a file cannot be read or DB cannot be written.
)";

// The list of sizes and CRC-32 values described here is what restore verifies before it writes
// anything, so the archive's form must be changed in both commands together. Here --force allows
// an existing ARCHIVE to be replaced, while for restore the same switch allows the files of the
// directory to be replaced.
constexpr const char* kBackupHelp = R"(usage: tolveca-data backup ARCHIVE [--force] [--wait SECONDS]

Writes every data, key and memo file of the directory into ARCHIVE, a gzip-compressed tar file
(name it .tar.gz), with a list of the files, their sizes and CRC-32 values. The program may be
running meanwhile: each file is read together with its key files between two changes (while a
change, a LOCK or a transaction is under way the backup waits, at most SECONDS, 10 unless
given), so that the archive never holds a change made in part. A file left marked by a change
that a stopped program did not finish is archived as it is, with a note.
ARCHIVE is written under a temporary name and takes its name when complete; one that exists is
replaced only with --force.

exit code 0 when done, 2 when a file cannot be read, no copy between two changes could be taken
in time, there is no data file to back up, or ARCHIVE cannot be written.
)";

// The order is the promise: the whole archive is verified in a scratch directory first, and the
// directory's own files are replaced after that. A bad last member thus still leaves the directory
// as it was. Exit code 3 means that the files are in place although check found problems in them,
// so a caller must not read it as a refused restore, which is 2.
constexpr const char* kRestoreHelp = R"(usage: tolveca-data restore ARCHIVE [--force]

Puts the files of a backup made by "tolveca-data backup" into the directory, then checks every
file restored as "tolveca-data check" does and prints what it found. The directory must hold no
file of the application (other files, such as the archive itself, may be there); with --force
the files of the archive replace those of the directory, and the key and memo files of a file
restored that the archive does not hold are removed.

The whole archive is read and verified first, into a scratch directory beside the files: an
archive that is damaged, cut short, not a backup (any member that is not a file of the
application, no list of files, a size or CRC-32 that differs from the list) is refused with a
line naming it and the reason, and nothing in the directory is written. Files that another
program has open (the program, while it runs) are not replaced: nothing is restored.

exit code 0 when restored and every file is sound, 3 when restored and check found problems
(tolveca-data build FILE repairs keys), 2 when the archive is refused or a file cannot be
written, 1 for a usage error.
)";

// The database is named by --to or --from among the command's own arguments and not by the global
// --database, which main refuses for copy with a hint to these two. The kept record numbers and
// deleted chain matter because the engine reuses deleted records: without them, the program on the
// database would give new records other numbers than it would on the files.
constexpr const char* kCopyHelp = R"(usage: tolveca-data copy --to CONN [--force]
       tolveca-data copy --from CONN [--force]

Copies every data file of the directory into the database that the libpq connection string
CONN names (--to), or every table of that database into the directory (--from). CONN holds no
password: libpq reads it from ~/.pgpass (mode 0600), from the file PGPASSFILE names, or from
PGPASSWORD in the environment; a CONN with password= is refused.

--to: each file's table is made anew (as CREATE makes a file) and every record stored with its
  record number; the deleted records keep their numbers on the deleted chain, so that the
  program on the database numbers new records as it would on the files. The files are read
  while other programs may read but not change them. A file that is not in the directory is
  passed over; one that must be repaired first (error 46) stops the copy.
--from: each table becomes the data file of the same name, with the same record numbers and
  deleted chain, and its keys are built. For a table that no program changed since it was
  copied in, the data files come back byte for byte as they were (the header, the status of
  each record and the bytes of the deleted records are kept beside the tables, in
  tolveca_record_files); after a change, the records and numbers are the same and the header
  is new. A table that is not in the database is passed over.
Without --force, --to refuses a database that has a table of the application already and
--from a directory that has a data file of the application already; with it, they are
replaced.

exit code 0 when every file was copied, 1 for a usage error or a CONN with a password, 2 when
the database cannot be reached or a file or table cannot be read or written (the table or file
named is then incomplete: copy again once the cause is mended).
)";

// One row of the command table. Main finds it by name, answers --help from it without running
// anything, and otherwise hands control to its function.
struct Command {
  // Compared whole and with regard to case, so "Dump" or "dum" is an unknown command, although
  // FILE names are accepted in any case.
  const char* name;
  // Receives the arguments after the command word, without the word itself or the global options.
  // By then the current directory has been changed and the database, if one was given, is in use.
  // The value returned becomes the exit code of the process unless the output cannot be written.
  int (*run)(const Args&);
  // Must end with its own line break, as fputs adds none.
  const char* help;
};

// Names must be unique: the search in main does not stop at a match, so the last of two equal
// names would win. A new command needs its row here and its lines in kMainHelp, and a place in
// works_on_database if it can work on tables.
constexpr Command kCommands[] = {
    {"dump", cmd_dump, kDumpHelp},   {"import", cmd_import, kImportHelp},
    {"check", cmd_check, kCheckHelp}, {"build", cmd_build, kBuildHelp},
    {"pack", cmd_pack, kPackHelp},   {"export", cmd_export, kExportHelp},
    {"backup", cmd_backup, kBackupHelp}, {"restore", cmd_restore, kRestoreHelp},
    {"copy", cmd_copy, kCopyHelp},
};

// The commands that work on the tables of a database (--database).
bool works_on_database(std::string_view command) {
  // Commands not named here are refused by main when --database is given, before a connection is
  // tried. The same three names are written out in main's refusal and in kMainHelp, and must be
  // changed there too.
  return command == "dump" || command == "import" || command == "check";
}

// Returns the exit code so that a caller can report and leave in one statement. The message goes
// to standard error, which keeps redirected output free of it, and is passed through %s, so a
// percent sign in a mistyped word is printed as it is.
int usage_error(const std::string& text) {
  std::fprintf(stderr, "tolveca-data: %s\n(tolveca-data --help tells how to use it)\n", text.c_str());
  return kExitUsage;
}

}  // namespace

// Control passes through fixed stages: global options, command word, the command's --help, the
// check of --database, then the change of directory, the database, the command itself and last the
// check of the output. Everything up to the change of directory works on the arguments alone, so
// help and these usage errors do not depend on the directory or database existing. For "-C d dump
// CUS" the loop stops at dump with i = 3, and the command receives just "CUS".
int main(int argc, char** argv) {
  // Empty means not given: an empty directory leaves the process where it is, and an empty
  // database selects the record files.
  std::string directory, database;
  int i = 1;
  // Global options count only before the command word; the same text after it is left to the
  // command. When one is repeated, the last value wins.
  for (; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kMainHelp, stdout);
      return kExitOk;
    }
    if (a == "--version") return tolveca::print_program_version("tolveca-data");
    if (a == "-C" || a == "--data") {
      // The next argument is taken as the directory whatever it looks like, so "-C --help" names a
      // directory called --help. The bound is tested first because argv[argc] is a null pointer,
      // from which no string can be made.
      if (i + 1 >= argc) return usage_error(std::string(a) + " needs a directory");
      directory = argv[++i];
      continue;
    }
    if (a == "--database") {
      // An empty connection string is refused rather than stored, because empty later means that
      // no database was asked for: a script passing an unset variable would otherwise work on the
      // files of the directory instead of the tables. The bound test must stay on the left, as it
      // keeps the null argv[argc] from being dereferenced.
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return usage_error("--database needs a connection string");
      database = argv[++i];
      continue;
    }
    // The prefix includes the equals sign and is 11 characters long. substr shortens its result
    // when the argument is shorter, so no length test is needed, and "--database=" cannot be
    // confused with "--data=" below, which differs at the seventh character.
    if (a.substr(0, 11) == "--database=") {
      database = std::string(a.substr(11));
      if (database.empty()) return usage_error("--database needs a connection string");
      continue;
    }
    if (a.substr(0, 7) == "--data=") {
      directory = std::string(a.substr(7));
      if (directory.empty()) return usage_error("--data needs a directory");
      continue;
    }
    // The joined form, as in "-Cdata" for the directory data. A bare "-C" was handled above.
    if (a.size() > 2 && a.substr(0, 2) == "-C") {
      directory = std::string(a.substr(2));
      continue;
    }
    break;
  }
  // Reached with nothing left when the arguments were all global options, or there were none.
  if (i >= argc) return usage_error("no command given");
  // Whatever ended the loop is taken as the command, so a mistyped option such as "--dta" is
  // reported as an unknown command. The increment leaves i at the first argument of the command,
  // or at argc when it has none, which makes args empty.
  std::string_view word = argv[i++];
  const Command* command = nullptr;
  for (const Command& c : kCommands)
    if (word == c.name) command = &c;
  if (command == nullptr) return usage_error("unknown command '" + std::string(word) + "'");
  Args args(argv + i, argv + argc);
  // Help is looked for in every position, so "import CUS x.csv --help" prints the text and adds
  // nothing. This has to come before the change of directory and the database, so that help can be
  // had when either is wrong.
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      std::fputs(command->help, stdout);
      return kExitOk;
    }
  }
  // Refusing here, and not ignoring the option, keeps a command such as build or pack from
  // changing the files of the directory when the user meant the tables of a database.
  if (!database.empty() && !works_on_database(command->name))
    return usage_error(std::string(command->name) + " works on the record files only; --database is for dump, import and check" +
                       (word == "copy" ? " (copy takes its database with --to or --from)" : ""));
  // The change holds for the whole process, so relative names the command opens later, such as a
  // CSV file or an archive, are looked up in this directory and not where the tool was started. It
  // comes after the usage checks and before anything that opens files.
  if (!directory.empty() && chdir(directory.c_str()) != 0) {
    std::fprintf(stderr, "%s: error 3: Path Not Found\n", directory.c_str());
    return kExitEngine;
  }
  install_fatal_stop_handler();
  // Stands ahead of the faults, the database and the command, so that it cannot wipe out a failure
  // recorded by one of them.
  tolveca::platform::clear_host_failure();
#ifdef TOLVECA_TEST_SEAMS
  // Test seam, in test builds only: the tests make the nth write, commit, rename, ... of a command
  // fail or kill it there (platform/fault_injection.h gives the text's form).
  if (const char* faults = std::getenv("TOLVECA_DATA_FAULTS"); faults != nullptr && *faults != '\0') {
    // Texts such as "write:1:EIO" or "write:2:kill" come from the tests. A text that cannot be
    // read ends the run, since a test would otherwise take an ordinary run for one with the fault
    // in it. The faults are armed before the database is opened and the command starts, so both
    // run under them. The variable's name must stay inside the #ifdef, because the shipped program
    // is searched for it.
    if (!tolveca::platform::arm_faults_from_text(faults)) return usage_error("TOLVECA_DATA_FAULTS cannot be read");
  }
#endif
  // A failed connection ends the run with the code that use_database gives, before the command has
  // started.
  if (!database.empty())
    if (int r = use_database(database); r != kExitOk) return r;
  int code = command->run(args);
  // Called after runs on the record files too, and whatever code the command returned, so it has
  // to accept that no database was in use.
  leave_database();
#ifdef TOLVECA_TEST_SEAMS
  // The variable's presence is enough; its value is not looked at. The counts go to standard
  // error, so the records on standard output stay as they were, and they are printed after a
  // failed command as well, but not after a kill, which never gets this far. ShippedToolTest takes
  // the absence of "calls " as a sign that the seam is not built in.
  if (std::getenv("TOLVECA_DATA_FAULTS_COUNT") != nullptr) {
    // How many calls of each operation the armed faults saw: the range a test must cover.
    for (int op = 0; op < static_cast<int>(tolveca::platform::FileOp::kCount); ++op)
      std::fprintf(stderr, "calls %s %d\n", tolveca::platform::file_op_name(tolveca::platform::FileOp(op)),
                   tolveca::platform::fault_calls_seen(tolveca::platform::FileOp(op)));
  }
#endif
  // What was printed must have reached its destination: a full disk or a closed pipe is an error.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    // The flush finds a failure in the text still buffered, and ferror one from an earlier write
    // that a later flush would not report. Without both, a dump cut short by a full disk could end
    // with code 0.
    std::fprintf(stderr, "tolveca-data: cannot write the output: %s\n",
                 tolveca::platform::host_cause_text(errno).c_str());
    // Replaces the command's own code, even a 3 for problems found, because the list of those
    // problems may not have arrived.
    return kExitEngine;
  }
  return code;
}
