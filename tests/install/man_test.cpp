// The installed manual pages: each renders at 80 columns without a warning from man, names itself
// for the whatis database (lexgrog), and has the sections a user looks for.
#include <gtest/gtest.h>

#include <string>

#include "tests/install/stage.h"

namespace tolveca::test {
namespace {

TEST(ManPages, RenderWithoutWarningsAndHoldEverySection) {
  // The skip comes before any page is read: without scdoc there is no installed page, and each
  // check below would fail for a missing tool.
  if (!kManPagesBuilt) GTEST_SKIP() << "scdoc is not installed: the manual pages were not built";
  if (!have_program("man") || !have_program("lexgrog")) GTEST_SKIP() << "man-db is not installed";
  for (const std::string& p : kPrograms) {
    std::string page = kPrefix + "/share/man/man1/" + p + ".1.gz";
    // The order of the redirections matters: standard error goes to the captured output first,
    // then the rendered page is dropped. The other way round both would be dropped and the
    // comparison with "" would hold whatever man reports.
    std::string warnings = run_command("MANWIDTH=80 man --warnings -l " + page + " 2>&1 >/dev/null");
    EXPECT_EQ(warnings, "") << p;
    std::string text = run_command("MANWIDTH=80 man -l " + page + " 2>/dev/null");
    // The newline on both sides accepts a heading only when it fills a line from the first column,
    // so the same word inside a paragraph does not count.
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES", "ENVIRONMENT",
                                "EXIT STATUS", "EXAMPLES", "SEE ALSO"})
      EXPECT_NE(text.find(std::string("\n") + section + "\n"), std::string::npos) << p << " has no " << section;
    EXPECT_NE(text.find(std::string("tolveca ") + TOLVECA_EXPECTED_VERSION), std::string::npos) << p;
    std::string whatis = run_command("lexgrog " + page);
    // lexgrog prints the path, a colon and the quoted "name - description". Cutting before the
    // first " - " leaves, for tolveca-keys, the path followed by : "tolveca-keys. Without a
    // separator the whole output is compared and the check fails.
    EXPECT_EQ(whatis.substr(0, whatis.find(" - ")), page + ": \"" + p) << whatis;
  }
}

TEST(ManPages, TolvecaDocumentsItsOptionsSwitchesAndExitCodes) {
  if (!kManPagesBuilt) GTEST_SKIP() << "scdoc is not installed: the manual pages were not built";
  if (!have_program("man")) GTEST_SKIP() << "man-db is not installed";
  std::string text = run_command("MANWIDTH=80 man -l " + kPrefix + "/share/man/man1/tolveca.1.gz 2>/dev/null");
  for (const char* term : {"--data dir", "--help", "--version", "VNTINI=file", "VNTTMP=dir", "VNTSTOP=code",
                           "Ctrl+J", "TOLVECA.INI", "Q5TMPL.STY", "share/tolveca", "46", "47", "83", "255"})
    EXPECT_NE(text.find(term), std::string::npos) << term;
}

}  // namespace
}  // namespace tolveca::test
