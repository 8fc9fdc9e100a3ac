// tolveca: the run time runs the application's initialisers and then its main procedure.
#include "app/procedures.h"
#include "runtime/program_options.h"

namespace {

// Holds the help text and the entry point, which settles the program's own options before the run
// time starts. Options that can be answered at once end the process there; otherwise main hands
// the run time a table of initialisers and a main procedure, and the exit code it gives back
// becomes the process's. The exit codes listed in the text are raised elsewhere, such as in repair
// and wrong_layout of app/open_file.cpp, so a change there needs one here.
constexpr const char kUsage[] = R"(usage: tolveca [-C DIR | --data DIR] [SWITCH=VALUE ...]
       tolveca --help | --version

Invoice entry in the terminal (80 x 25 or larger, 16 colours, keyboard and
mouse) on the data files CUS, INV, ITM, IVY, FLAG_HEA and FLAG_ITE (.DAT with
their .K01, .K02 keys) of the current directory, created there when missing.

options:
  -C DIR, --data DIR  work on the data files of DIR instead (entered before
                      anything is read: TOLVECA.INI and Q5TMPL.STY are then
                      looked for there too)
  -h, --help          print this text and exit
  --version           print the version and exit
  --                  every argument after it is a runtime switch

Runtime switches (VNTINI=FILE, VNTTMP=DIR, VNTSTOP=OFF, VNTMON=... and the
others of tolveca(1)) are taken from the command line, then from TOLVECA.INI,
then from the environment.

DATABASE=CONN keeps the files as tables of the PostgreSQL database of the
libpq connection string CONN ("host=/var/run/postgresql dbname=tolveca"; also
Connection= in the [Database] section of TOLVECA.INI) instead of record files;
its password goes into ~/.pgpass, never into CONN.

Keys: Ctrl+Enter (or Ctrl+J) stores a window, Esc goes back a field,
Alt+X ends the program.

exit codes:
  0      normal end (Alt+X, or Halt in the STOP window)
  1      usage error, no usable terminal, a data directory that cannot be
         entered, or a database setting that cannot be used (a password in it)
  46     a file's keys could not be rebuilt while other programs used it
  47     a file's record layout differs from the program's
  83     Abort chosen in the Hardware Problem window
  90     the database server of the DATABASE setting cannot be reached
  255    a runtime error (the halt screen)
  other  the engine's error code when a data file could not be created and
         opened
)";

}  // namespace

int main(int argc, char** argv) {
  tolveca::ProgramOptions options = tolveca::parse_program_options(argc, argv, /*data_directory_option=*/true);
  // Zero is itself an exit code, so only a negative result means that the program goes on: 0 or 1
  // ends it here, before any initialiser has run.
  if (int code = tolveca::answer_program_options(options, "tolveca", kUsage); code >= 0) return code;
  tolveca::ProgramSetup setup;
  setup.initialisers = tolveca::application_initialisers();
  // Stored, not called: main_procedure discards the PROCESS_WINDOW that main_module_initialiser
  // builds, so it has to run after the initialisers.
  setup.main_procedure = tolveca::main_procedure;
  // The arguments come from options, not from main's own argc and argv, so what the run time sees
  // is what parsing left.
  return tolveca::run_program(options.argc(), options.argv(), setup);
}
