// BUILD(file) fills every key of the file from one pass over the records: each key's sort spills
// its own runs, and each key file must come out sound and in the order a plain sort gives.
#include <random>

#include "engine/key_check.h"
#include "tests/engine/data_file_fixture.h"

namespace tolveca::testing {
namespace {

// Record numbers in the order NEXT reads them after SET(key).
std::vector<uint32_t> key_order(FileDescriptor& file, KeyDescriptor& key) {
  std::vector<uint32_t> out;
  EXPECT_EQ(SET(key), 0);
  while (NEXT(file) == 0) out.push_back(uint32_t(POINTER(file)));
  EXPECT_EQ(ERRORCODE(), 33);
  return out;
}

TEST_F(EngineFileTest, BuildOfBothKeysWithSpilledRunsMatchesAPlainSort) {
  std::mt19937 rng(11);
  const int n = 3000;
  std::vector<int32_t> numbers(n);
  for (int i = 0; i < n; ++i) numbers[i] = i + 1;
  std::shuffle(numbers.begin(), numbers.end(), rng);
  std::vector<std::string> descriptions(n);
  for (int i = 0; i < n; ++i) {
    // Mixed case and repeats, so that NOCASE and the record-number order of duplicates both count.
    std::string d;
    for (int c = 0; c < 3; ++c) d.push_back(char((rng() % 2 ? 'a' : 'A') + rng() % 4));
    descriptions[i] = d;
  }
  for (size_t run : {size_t(0), size_t(97)}) {
    SCOPED_TRACE(run);
    set_key_sort_run_entries(run);
    create_and_open_ivy();
    ASSERT_EQ(STREAM(IVY_FILE), 0);
    for (int i = 0; i < n; ++i) {
      clear_dictionary();
      IVY.ITEM_NO = numbers[i];
      IVY.DESCRIPTION = descriptions[i];
      ASSERT_EQ(APPEND(IVY_FILE), 0) << ERROR();
    }
    ASSERT_EQ(BUILD(IVY_FILE), 0) << ERROR();
    for (KeyDescriptor* key : {&IVY_ITEMKEY, &IVY_DESCKEY}) {
      KeyCheckReport report;
      ASSERT_EQ(check_key_file(*key->control_block, &report), 0);
      EXPECT_TRUE(report.ok()) << (report.problems.empty() ? "" : report.problems[0]);
      EXPECT_EQ(report.entries, uint32_t(n));
    }

    std::vector<uint32_t> by_number(n), by_description(n);
    for (int i = 0; i < n; ++i) by_number[i] = by_description[i] = uint32_t(i + 1);
    std::sort(by_number.begin(), by_number.end(),
              [&](uint32_t a, uint32_t b) { return numbers[a - 1] < numbers[b - 1]; });
    auto upper = [](std::string s) {
      for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
      return s;
    };
    std::stable_sort(by_description.begin(), by_description.end(), [&](uint32_t a, uint32_t b) {
      return upper(descriptions[a - 1]) < upper(descriptions[b - 1]);
    });
    EXPECT_EQ(key_order(IVY_FILE, IVY_ITEMKEY), by_number);
    EXPECT_EQ(key_order(IVY_FILE, IVY_DESCKEY), by_description);

    // The work files of both sorts are gone.
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      EXPECT_EQ(entry.path().filename().string().rfind("TEMP", 0), std::string::npos)
          << entry.path();
    ASSERT_EQ(CLOSE(IVY_FILE), 0);
  }
  set_key_sort_run_entries(0);
}

}  // namespace
}  // namespace tolveca::testing
