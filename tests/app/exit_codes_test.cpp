// The exit code of a program that could not do its work is never 0: a file that cannot be opened
// ends the whole program with that error's code whether the operator continues or halts in the STOP
// window, and Halt in the STOP window of a failed change gives the failure's code too.
#include <fstream>

#include "tests/app/procedure_fixture.h"
#include "values/values.h"

namespace tolveca::test {
namespace {

using platform::bios::kEsc;

class ExitCodes : public ProcedureTest {};

TEST_F(ExitCodes, AFileThatCannotBeOpenedEndsTheProgramWithItsErrorCode) {
  for (bool halt : {false, true}) {
    SCOPED_TRACE(halt ? "Halt" : "Continue");
    reset_run_state();
    platform::set_console(console_.get());
    std::ofstream(dir_ + "/INV.DAT") << "not a data file at all";
    std::string seen;
    look([&] { seen = console_->screen_text(); });
    if (halt) type("h");
    else key(kEsc);
    EXPECT_EQ(run_whole_program(), 36);
    EXPECT_NE(seen.find("36 - Invalid Data File"), std::string::npos) << seen;
  }
}

TEST_F(ExitCodes, HaltOnAFailedAddEndsWithItsCodeAndContinueGoesOn) {
  OPEN_FILE(IVY_FILE);
  for (bool halt : {false, true}) {
    SCOPED_TRACE(halt ? "Halt" : "Continue");
    platform::inject_fault(platform::FileOp::kWrite, 1, EACCES, true);  // the reservation's ADD fails
    std::string seen;
    look([&] { seen = console_->screen_text(); });
    if (halt) type("h");
    else key(kEsc);
    int code = until_end([] {
      SETKEYCODE(key::kIns);
      F21_INVENTORY();
    });
    platform::clear_faults();
    EXPECT_EQ(code, halt ? 5 : -1);  // Continue: the form is left and the program goes on
    EXPECT_NE(seen.find("Record could not be ADDed"), std::string::npos) << seen;
    EXPECT_EQ(RECORDS(IVY_FILE), 0);
    close_all_windows();
  }
}

}  // namespace
}  // namespace tolveca::test
