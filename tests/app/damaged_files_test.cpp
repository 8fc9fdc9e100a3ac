// Damaged data and key files met by OPEN_FILE: the operator sees the message of the failure's kind and
// the program either goes on with the file repaired or ends with its exit code; never a crash or a hang.
#include <filesystem>
#include <cstring>
#include <fstream>

#include "engine/file_control_block.h"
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
      // A key file that is not one of this key is made anew from the records.
      {"key file of garbage", [this] {
         std::ofstream(dir_ + "/CUS.K01", std::ios::binary | std::ios::trunc) << std::string(600, 'z');
       }, -1, "Key file is invalid"},
      {"another key's file", [this] {
         std::filesystem::copy_file(dir_ + "/CUS.K02", dir_ + "/CUS.K01",
                                    std::filesystem::copy_options::overwrite_existing);
       }, -1, "Key file is invalid"},
      // A header that counts more records than the file holds whole: the rebuild keeps the whole ones.
      {"last record cut", [this] { truncate("CUS.DAT", size_t(std::filesystem::file_size(dir_ + "/CUS.DAT")) - 80); },
       -1, "Key file is invalid", 4},
      {"record count far beyond the file", [this] { overwrite("CUS.DAT", 5, std::string("\xff\xff\xff\x7f", 4)); },
       -1, "Key file is invalid"},
      {"descriptors cut short", [this] { truncate("CUS.DAT", 120); }, 36, "36 - Invalid Data File"},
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
      // The next ADD lands right after the records the file holds.
      CUS.CUSTOMER_NO = 99;
      EXPECT_EQ(ADD(CUS_FILE), 0) << c.damage << ": " << ERROR();
      std::string head(kHeaderSize, '\0');
      std::ifstream(dir_ + "/CUS.DAT", std::ios::binary).read(head.data(), std::streamsize(head.size()));
      DataHeader h{};
      std::memcpy(&h, head.data(), kHeaderSize);
      EXPECT_EQ(h.records, uint32_t(c.records + 1)) << c.damage;
      EXPECT_EQ(std::filesystem::file_size(dir_ + "/CUS.DAT"), h.first_record + uint64_t(h.records) * h.record_size)
          << c.damage;
    }
    close_all_windows();
  }
}

// Links planted at the names of files that the program rebuilds or creates: the key repair at start
// and the first open of a file that does not exist yet replace the link and leave its target alone.
TEST_F(DamagedFiles, LinksPlantedAtRebuiltAndCreatedFilesAreReplacedNotFollowed) {
  const std::string victim = dir_ + "/elsewhere/VICTIM";
  const std::string kept = "the administrator's own file\n";
  std::filesystem::create_directory(dir_ + "/elsewhere");
  std::ofstream(victim, std::ios::binary) << kept;
  make_customers(5);
  for (const char* name : {"CUS.K01", "FLAG_ITE.T00"}) {
    std::filesystem::remove(dir_ + "/" + name);
    std::filesystem::create_symlink(victim, dir_ + "/" + name);
  }
  std::string seen;
  look([&] { seen = console_->screen_text(); });
  key(kEnter);
  EXPECT_EQ(until_end([] { OPEN_FILE(CUS_FILE); }), -1);
  EXPECT_NE(seen.find("Key file is invalid"), std::string::npos) << seen;
  EXPECT_EQ(until_end([] { OPEN_FILE(FLAG_ITEMS_FILE); }), -1);
  std::ifstream in(victim, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kept);
  EXPECT_FALSE(std::filesystem::is_symlink(dir_ + "/CUS.K01"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/FLAG_ITE.T00"));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_ + "/FLAG_ITE.DAT"));
  EXPECT_EQ(RECORDS(CUS_FILE), 5);
  CUS.CUSTOMER_NO = 4;
  EXPECT_EQ(GET(CUS_CUSNOKEY), 0);
  EXPECT_EQ(RECORDS(FLAG_ITEMS_FILE), 0);
}

}  // namespace
}  // namespace tolveca::test
