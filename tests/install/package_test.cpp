// The Debian package as a packager meets it: every installed file and the Debian ones, the control
// fields with the dependencies found by dpkg-shlibdeps, and lintian without an error.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "tests/install/stage.h"

namespace tolveca::test {
namespace {

class Package : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so the tests below use kPackage without
  // looking for it again.
  void SetUp() override {
    if (!std::filesystem::exists(kPackage))
      GTEST_SKIP() << "no package was built (dpkg-shlibdeps from dpkg-dev is needed)";
  }
  static std::string field(const std::string& name) {
    // Asked for one field, dpkg-deb prints its bare value and a newline. The newline is stripped
    // for exact comparisons, while those inside a multi-line Description stay.
    std::string v = run_command("dpkg-deb -f " + kPackage + " " + name);
    while (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
  }
};

TEST_F(Package, ListsEveryInstalledFileAndTheDebianOnes) {
  std::set<std::string> want;
  // The install names files relative to its prefix and the package puts them under usr, so
  // bin/tolveca is expected as usr/bin/tolveca.
  for (const std::string& f : installed_files()) want.insert("usr/" + f);
  want.insert("usr/share/doc/tolveca/copyright");
  want.insert("usr/share/doc/tolveca/changelog.Debian.gz");
  std::set<std::string> listed;
  std::istringstream lines(run_command("dpkg-deb -c " + kPackage));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] != '-') continue;  // regular files only
    size_t at = line.find(" ./");
    ASSERT_NE(at, std::string::npos) << line;
    // Skipping the three characters of " ./" turns ./usr/bin/tolveca into the form used in want.
    listed.insert(line.substr(at + 3));
    // The mode, such as -rwxr-xr-x, takes columns 0 to 9, so the owner with its leading blank
    // starts at 10.
    EXPECT_EQ(line.find(" root/root "), 10u) << line;
  }
  // Comparing whole sets fails on a missing file and on an extra one alike.
  EXPECT_EQ(listed, want);
}

TEST_F(Package, ControlFieldsNameTheVersionDependenciesAndDescription) {
  EXPECT_EQ(field("Package"), "tolveca");
  EXPECT_EQ(field("Version"), TOLVECA_DEB_VERSION);
  std::string depends = field("Depends");
  EXPECT_NE(depends.find("libc6 (>="), std::string::npos) << depends;
  EXPECT_NE(depends.find("libstdc++6 (>="), std::string::npos) << depends;
  // A program built with the address sanitizer would bring in this library as a dependency.
  EXPECT_EQ(depends.find("libasan"), std::string::npos) << depends;
  std::string description = field("Description");
  EXPECT_EQ(description.substr(0, description.find('\n')), "text-mode invoicing on keyed data files");
  // The first line of a Description is the synopsis; the longer text follows on lines that begin
  // with a blank, hence the blank after the newline.
  EXPECT_NE(description.find("\n tolveca is an invoicing program"), std::string::npos) << description;
  EXPECT_FALSE(field("Maintainer").empty());
  std::string changelog = run_command("dpkg-deb --fsys-tarfile " + kPackage +
                                      " | tar -xO ./usr/share/doc/tolveca/changelog.Debian.gz | gzip -dc | head -n 1");
  EXPECT_EQ(changelog, std::string("tolveca (") + TOLVECA_DEB_VERSION + ") unstable; urgency=medium\n");
}

TEST_F(Package, LintianReportsNoError) {
  if (!have_program("lintian")) GTEST_SKIP() << "lintian is not installed";
  // lintian ends with 0 when no tag of error level was found, 1 when one was, 2 when it failed.
  std::string report = run_command("lintian " + kPackage + " 2>/dev/null; echo \"exit $?\"");
  EXPECT_NE(report.find("exit 0\n"), std::string::npos) << report;
  std::istringstream lines(report);
  // Only error tags are refused here; warnings, which begin with "W: ", pass and stay readable in
  // the recorded property.
  for (std::string line; std::getline(lines, line);) EXPECT_NE(line.substr(0, 3), "E: ") << report;
  RecordProperty("lintian", report);
}

}  // namespace
}  // namespace tolveca::test
