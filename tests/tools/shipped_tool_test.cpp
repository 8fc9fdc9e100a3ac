// The tolveca-data that scripts/run.sh builds (no test seams, built under shipped/ of the test
// build) obeys none of the tests' variables: with TOLVECA_DATA_FAULTS asking for a failure or a
// kill, it does its work and reports success, where the test build's tool fails as asked.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/tools/tool_fixture.h"

namespace tolveca::testing {
namespace {

const std::string kShippedTool = TOLVECA_BINARY_DIR "/shipped/tolveca-data";

class ShippedToolTest : public ToolTest {
 protected:
  ToolResult run_faulted(const std::string& tool, const std::string& faults) {
    tool_ = tool;
    setenv("TOLVECA_DATA_FAULTS", faults.c_str(), 1);
    setenv("TOLVECA_DATA_FAULTS_COUNT", "1", 1);
    ToolResult r = run({"build", "CUS"});
    unsetenv("TOLVECA_DATA_FAULTS");
    unsetenv("TOLVECA_DATA_FAULTS_COUNT");
    return r;
  }
};

TEST_F(ShippedToolTest, FaultVariableIsIgnored) {
  ASSERT_TRUE(std::filesystem::exists(kShippedTool)) << kShippedTool;
  add_customers({{1, "ONE"}, {2, "TWO"}, {3, "THREE"}});
  const std::string faults[] = {"write:1:EIO", "commit:1:ENOSPC", "write:2:kill"};
  for (const std::string& f : faults) {
    // The seam is live in the test build: the same run fails there (a kill shows as no exit).
    ToolResult seamed = run_faulted(TOLVECA_BINARY_DIR "/tolveca-data", f);
    EXPECT_NE(seamed.code, 0) << f;
    tool_ = TOLVECA_BINARY_DIR "/tolveca-data";
    ASSERT_EQ(run({"build", "CUS"}).code, 0) << f;  // repaired before the shipped run
    ToolResult shipped = run_faulted(kShippedTool, f);
    EXPECT_EQ(shipped.code, 0) << f << ": " << shipped.err;
    EXPECT_EQ(shipped.err.find("calls "), std::string::npos) << f << ": " << shipped.err;
    EXPECT_EQ(run({"check", "CUS"}).code, 0) << f;
  }
  // Nothing of the seams is in the shipped program: not even the variable's name.
  std::ifstream in(kShippedTool, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.find("TOLVECA_DATA_FAULTS"), std::string::npos);
  EXPECT_EQ(bytes.find("inject_fault"), std::string::npos);
}

}  // namespace
}  // namespace tolveca::testing
