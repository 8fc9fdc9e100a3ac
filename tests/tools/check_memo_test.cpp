// check on a file with a memo: each damaged chain and each fault of the free list is a problem of
// its own; after BUILD's repair the memo file checks clean.
#include "tests/engine/memo_fixture.h"
#include "tools/tolveca-data/data_tool.h"

namespace tolveca::testing {
namespace {

using CheckMemo = MemoTest;

TEST_F(CheckMemo, DamagedChainsAndFreeListAreProblemsUntilBuildMendsThem) {
  make_four_notes();
  auto check = [](int* code) {
    ::testing::internal::CaptureStdout();
    *code = data_tool::check_file(NOTES_FILE);
    return ::testing::internal::GetCapturedStdout();
  };
  int code = -1;
  std::string out = check(&code);
  EXPECT_EQ(code, data_tool::kExitOk) << out;
  EXPECT_EQ(out.find("memo"), std::string::npos) << out;

  damage_four_notes();
  out = check(&code);
  EXPECT_EQ(code, data_tool::kExitProblems) << out;
  for (const char* line : {
           "NOTES: the memo of record 1 is longer than the memo size allows\n",
           "NOTES: the memo of record 2 leaves the memo file (block 9999 of 8)\n",
           "NOTES: the memo of record 4 comes back to block 7 (a loop)\n",
           "NOTES: the memo file's free list starts at block 5, which the memo of record 3 holds\n",
           "NOTES: 5 blocks of the memo file are in no memo and not free\n",
       })
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;

  ASSERT_EQ(BUILD(NOTES_FILE), 0) << ERROR();
  out = check(&code);
  EXPECT_EQ(code, data_tool::kExitOk) << out;
}

}  // namespace
}  // namespace tolveca::testing
