// Declared DOS names as host paths.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/dos_path.h"

namespace tolveca::platform {
namespace {

// Checks how a declared DOS name and a default extension become a host path, which names are
// refused, and how an extension is swapped on a finished path. The conversion works on strings, so
// the tests create no files.
TEST(DosPathTest, DeclaredNamesTable) {
  const std::string cwd = std::filesystem::current_path().string() + "/";
  struct Case {
    const char* declared;
    const char* ext;
    // The host name is cut to eight characters plus a three-character extension; unshortened keeps
    // the full lengths, with the same upper-casing.
    std::string host;
    std::string unshortened;
  };
  // Only the file name is upper-cased; directories keep their case. The default extension applies
  // when the name has no dot, so "NOEXT." stays without one, and "A.B.C" keeps just its first
  // extension.
  const Case cases[] = {
      {"CUS", ".DAT", cwd + "CUS.DAT", cwd + "CUS.DAT"},
      {"cus", "DAT", cwd + "CUS.DAT", cwd + "CUS.DAT"},
      {"FLAG_HEADER", ".DAT", cwd + "FLAG_HEA.DAT", cwd + "FLAG_HEADER.DAT"},
      {"FLAG_ITEMS   ", ".DAT", cwd + "FLAG_ITE.DAT", cwd + "FLAG_ITEMS.DAT"},
      {"C:\\VANTREL3\\Q5D\\Q5TMPL.STY", ".DAT", "/VANTREL3/Q5D/Q5TMPL.STY", "/VANTREL3/Q5D/Q5TMPL.STY"},
      {"c:name", ".DAT", cwd + "NAME.DAT", cwd + "NAME.DAT"},
      {"sub\\Inv.k01", ".DAT", cwd + "sub/INV.K01", cwd + "sub/INV.K01"},
      {"/tmp/Some-Dir/itm", ".DAT", "/tmp/Some-Dir/ITM.DAT", "/tmp/Some-Dir/ITM.DAT"},
      {"LONGERNAME.TEXT", ".DAT", cwd + "LONGERNA.TEX", cwd + "LONGERNAME.TEXT"},
      {"A.B.C", ".DAT", cwd + "A.B", cwd + "A.B"},
      {"NOEXT.", ".DAT", cwd + "NOEXT.", cwd + "NOEXT."},
      {"TOLVECA", "", cwd + "TOLVECA", cwd + "TOLVECA"},
      {"X", "tr$", cwd + "X.TR$", cwd + "X.TR$"},
      {"\\ROOT.DAT", ".K01", "/ROOT.DAT", "/ROOT.DAT"},
      {"äbc", ".DAT", cwd + "äBC.DAT", cwd + "äBC.DAT"},
  };
  for (const Case& c : cases) {
    DosPath p;
    ASSERT_EQ(dos_host_path(c.declared, c.ext, &p), DosError::kOk) << c.declared;
    EXPECT_EQ(p.host, c.host) << c.declared;
    EXPECT_EQ(p.unshortened, c.unshortened) << c.declared;
  }
}

TEST(DosPathTest, NamesWithoutAFileName) {
  for (const char* bad : {"", "   ", "C:", "DIR\\", "C:\\", ".", "..", "SUB/..", ".DAT"}) {
    DosPath p;
    EXPECT_EQ(dos_host_path(bad, ".DAT", &p), DosError::kPathNotFound) << '"' << bad << '"';
    // A refused name must leave the result empty.
    EXPECT_TRUE(p.host.empty());
  }
}

TEST(DosPathTest, OtherExtensionOfTheSameFile) {
  EXPECT_EQ(dos_with_extension("/d/FLAG_HEA.DAT", ".K01"), "/d/FLAG_HEA.K01");
  // The dot in the directory d.x must not be taken for the start of the extension.
  EXPECT_EQ(dos_with_extension("/d.x/CUS.DAT", "mem"), "/d.x/CUS.MEM");
  EXPECT_EQ(dos_with_extension("/d.x/CUS", ".LOGFILE"), "/d.x/CUS.LOG");
}

}  // namespace
}  // namespace tolveca::platform
