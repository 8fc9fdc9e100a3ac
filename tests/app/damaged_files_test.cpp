// Damaged data and key files met by OPEN_FILE: the operator sees the message of the failure's kind and
// the program either goes on with the file repaired or ends with its exit code; never a crash or a hang.
#include <filesystem>
#include <fstream>

#include "tests/app/procedure_fixture.h"
#include "values/values.h"

namespace tolveca::test {
namespace {

using platform::bios::kEnter;
using platform::bios::kEsc;

class DamagedFiles : public ProcedureTest {
 protected:
  void overwrite(const std::string& name, size_t offset, const std::string& bytes) {
    std::fstream f(dir_ + "/" + name, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(offset));
    f.write(bytes.data(), std::streamsize(bytes.size()));
  }
  void truncate(const std::string& name, size_t size) { std::filesystem::resize_file(dir_ + "/" + name, size); }
};

TEST_F(DamagedFiles, EachDamageEndsInTheOutcomeOfItsKind) {
  struct Case {
    const char* damage;
    std::function<void()> apply;
    int exit_code;           // -1: OPEN_FILE returned with the file usable; else the error's code
    const char* message;     // a text the operator saw on the way (empty: nothing is shown)
    int records = 5;         // what the usable file holds
  } cases[] = {
      // An empty data file is what a create cut short leaves: it holds nothing and is made again.
      {"empty data file", [this] { truncate("CUS.DAT", 0); }, -1, "", 0},
      {"header cut short", [this] { truncate("CUS.DAT", 20); }, 36, "File could not be opened"},
      {"garbage signature", [this] { overwrite("CUS.DAT", 0, "XXXX"); }, 36, "File could not be opened"},
      {"key file of garbage", [this] {
         std::ofstream(dir_ + "/CUS.K01", std::ios::binary | std::ios::trunc) << std::string(600, 'z');
       }, 38, "38 - Invalid Key File"},
      {"key file cut short", [this] { truncate("CUS.K02", 100); }, -1, "Key file is invalid"},
      {"empty key file", [this] { truncate("CUS.K01", 0); }, -1, "Key file is invalid"},
  };
  for (const Case& c : cases) {
    reset_run_state();
    platform::set_console(console_.get());
    for (auto& e : std::filesystem::directory_iterator(dir_)) std::filesystem::remove(e.path());
    make_customers(5);
    c.apply();
    std::string seen;
    look([&] { seen = console_->screen_text(); });
    key(kEnter);
    look([&] { seen += console_->screen_text(); });
    key(kEsc);
    int code = until_end([] { OPEN_FILE(CUS_FILE); });
    EXPECT_EQ(code, c.exit_code) << c.damage;
    if (*c.message == 0) {
      EXPECT_EQ(open_window_count(), 0) << c.damage;
    } else {
      EXPECT_NE(seen.find(c.message), std::string::npos) << c.damage << "\n" << seen;
    }
    if (code == -1) {
      EXPECT_EQ(RECORDS(CUS_FILE), c.records) << c.damage;
      CUS.CUSTOMER_NO = 4;
      EXPECT_EQ(GET(CUS_CUSNOKEY), c.records >= 4 ? 0 : kRecordNotFound) << c.damage;
    }
    close_all_windows();
  }
}

}  // namespace
}  // namespace tolveca::test
