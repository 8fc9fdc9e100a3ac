// The whole program on the headless console: the application's initialisers, the main procedure's
// screen set-up with the style file, and the end.
#include <filesystem>
#include <fstream>

#include "platform/dos_version.h"
#include "tests/app/procedure_fixture.h"

namespace tolveca::test {
namespace {

using ProgramStart = ProcedureTest;

TEST_F(ProgramStart, TheProcessingWindowLivesFromTheInitialiserToTheEndOfTheMainProcedure) {
  bool built_while_running = false;
  look([&] { built_while_running = PROCESS_WINDOW != nullptr && window_of(PROCESS_WINDOW) == nullptr; });
  int code = run_whole_program();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(built_while_running);
  EXPECT_EQ(PROCESS_WINDOW, nullptr);
}

TEST_F(ProgramStart, TheShippedStyleFileIsFoundBesideTheProgramAfterEverywhereElse) {
  std::filesystem::create_directory(dir_ + "/bin");
  std::filesystem::copy_file(std::string(TOLVECA_SOURCE_DIR) + "/app/Q5TMPL.STY", dir_ + "/bin/Q5TMPL.STY");
  struct Case {
    std::string local;  // a style file in the current directory, or none
    uint8_t colour_1, colour_17;
  } cases[] = {
      {"", 23, 112},          // the program's own: legible forms and buttons
      {"1,31\n", 31, 17},     // the operator's own wins; what it does not name stays as itself
  };
  for (const Case& c : cases) {
    std::filesystem::remove(dir_ + "/Q5TMPL.STY");
    if (!c.local.empty()) std::ofstream(dir_ + "/Q5TMPL.STY") << c.local;
    reset_run_state();
    platform::set_console(console_.get());
    uint8_t seen_1 = 0, seen_17 = 0;
    look([&] {
      seen_1 = colour_attribute(1);
      seen_17 = colour_attribute(17);
    });
    ProgramSetup s;
    s.initialisers = application_initialisers();
    s.main_procedure = main_procedure;
    s.console = console_.get();
    s.program_path = dir_ + "/bin/tolveca";
    const char* argv[] = {"tolveca", nullptr};
    EXPECT_EQ(run_program(1, const_cast<char**>(argv), s), 0);
    EXPECT_EQ(seen_1, c.colour_1) << c.local;
    EXPECT_EQ(seen_17, c.colour_17) << c.local;
  }
}

TEST_F(ProgramStart, ADosOlderThan330EndsWithCode1BeforeAnythingElse) {
  platform::set_dos_version_override({3, 10});
  testing::internal::CaptureStdout();
  int code = run_whole_program();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out, "This Program Requires MS-DOS Version 3.3 Or Greater.\n\r");
  EXPECT_EQ(PROCESS_WINDOW, nullptr);
}

}  // namespace
}  // namespace tolveca::test
