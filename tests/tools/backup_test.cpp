// backup, restore and check --all of the data-file tool: the archive restores to the same files,
// a damaged or foreign archive is refused with nothing written, a directory is not overwritten
// without --force, a change under way is waited for; each kind of record naming a missing record
// of another file is found; a file in use is named.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos_file.h"
#include "tests/tools/tool_fixture.h"

namespace tolveca::testing {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class BackupTest : public ToolTest {
 protected:
  void seed() {
    write("cus.csv", "CUSTOMER_NO,NAME\n1,Able\n2,Zenith\n3,Gone Later\n");
    write("inv.csv", "INVOICE_NO,CUSTOMER_NO,INVOICE_DATE\n10,1,2027-01-15\n11,2,2027-01-16\n12,0,\n");
    write("itm.csv", "INVOICE_NO,ITEM_NO,QUANTITY,EXTENDED\n10,5,1,2.50\n10,6,2,8.00\n11,5,3,7.50\n");
    write("ivy.csv", "ITEM_NO,DESCRIPTION,SELL_PRICE\n5,Widget,2.50\n6,Gadget,4.00\n");
    write("fgh.csv", "SYS_ID,LAST_UPD,USE_FILE,DESC\n1,2027-01-02,CUS,Set\n");
    write("fgi.csv", "FGH_SYS_ID,_Long\n1,1\n1,2\n");
    const std::pair<const char*, const char*> files[] = {{"CUS", "cus.csv"},         {"INV", "inv.csv"},
                                                         {"ITM", "itm.csv"},         {"IVY", "ivy.csv"},
                                                         {"FLAG_HEADER", "fgh.csv"}, {"FLAG_ITEMS", "fgi.csv"}};
    for (const auto& [f, csv] : files)
      ASSERT_EQ(run({"import", f, csv, "--create"}).code, 0) << f;
  }
  std::string make_dir(const std::string& name) {
    std::filesystem::create_directory(dir_ + "/" + name);
    return dir_ + "/" + name;
  }
  // The names and contents of the files in a directory.
  std::map<std::string, std::string> contents(const std::string& d) {
    std::map<std::string, std::string> m;
    for (const auto& e : std::filesystem::directory_iterator(d))
      if (e.is_regular_file()) m[e.path().filename().string()] = read(e.path().string());
    return m;
  }
  const std::vector<std::string> stored = {
      "CUS.DAT",      "CUS.K01",      "CUS.K02",      "INV.DAT",      "INV.K01",     "INV.K02",      "ITM.DAT",
      "ITM.K01",      "ITM.K02",      "IVY.DAT",      "IVY.K01",      "IVY.K02",     "FLAG_HEA.DAT", "FLAG_HEA.K01",
      "FLAG_HEA.K02", "FLAG_ITE.DAT", "FLAG_ITE.K01", "FLAG_ITE.K02", "FLAG_ITE.K03"};
};

TEST_F(BackupTest, ARestoredBackupHoldsTheSameFilesAndIsChecked) {
  seed();
  ToolResult r = run({"backup", "all.tar.gz"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "19 files, ")) << r.out;
  EXPECT_FALSE(exists("all.tar.gz.tmp")) << "no temporary left";
  // A tar file the system's tar reads too.
  std::string listing = shell("tar tzf " + dir_ + "/all.tar.gz | sort | tr '\\n' ' '");
  EXPECT_TRUE(contains(listing, "CUS.DAT CUS.K01 CUS.K02 FLAG_HEA.DAT")) << listing;
  EXPECT_TRUE(contains(listing, "tolveca-backup.txt")) << listing;

  const std::string target = make_dir("restored");
  write("restored/notes.txt", "other files may be there\n");
  r = run({"-C", target, "restore", dir_ + "/all.tar.gz"});
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  EXPECT_TRUE(contains(r.out, "19 files restored from")) << r.out;
  for (const char* f : {"CUS", "INV", "ITM", "IVY", "FLAG_HEADER", "FLAG_ITEMS"})
    EXPECT_TRUE(contains(r.out, std::string(f) + ": ")) << f << r.out;
  EXPECT_FALSE(contains(r.out, "problem")) << r.out;
  for (const std::string& name : stored)
    EXPECT_EQ(read("restored/" + name), read(name)) << name;
  // Nothing else left behind: the scratch directory is gone.
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(target))
    names.insert(e.path().filename().string());
  EXPECT_EQ(names.size(), stored.size() + 1);

  // Not into a directory that holds the application's files, unless --force, which also takes
  // away the key files of a restored file that the archive does not hold.
  r = run({"-C", target, "restore", dir_ + "/all.tar.gz"});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(contains(r.err, "the directory holds files of the application already (CUS.DAT,")) << r.err;
  ASSERT_EQ(run({"-C", target, "import", "CUS", dir_ + "/cus.csv"}).code, 3);  // duplicates: all rejected
  write("more.csv", "CUSTOMER_NO,NAME\n9,Added After\n");
  ASSERT_EQ(run({"-C", target, "import", "CUS", dir_ + "/more.csv"}).code, 0);
  EXPECT_NE(read("restored/CUS.DAT"), read("CUS.DAT"));
  r = run({"-C", target, "restore", dir_ + "/all.tar.gz", "--force"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(read("restored/CUS.DAT"), read("CUS.DAT"));
  EXPECT_EQ(read("restored/notes.txt"), "other files may be there\n");

  // An archive is not replaced without --force.
  r = run({"backup", "all.tar.gz"});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(contains(r.err, "all.tar.gz exists; give --force to replace it")) << r.err;
  EXPECT_EQ(run({"backup", "all.tar.gz", "--force"}).code, 0);
}

TEST_F(BackupTest, ADamagedOrForeignArchiveIsRefusedAndNothingIsWritten) {
  seed();
  ASSERT_EQ(run({"backup", "all.tar.gz"}).code, 0);
  const std::string archive = read("all.tar.gz");
  std::string flipped = archive;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x5A);
  write("cut.tar.gz", archive.substr(0, archive.size() * 2 / 3));
  write("flipped.tar.gz", flipped);
  write("text.tar.gz", "this is no archive\n");
  shell("cd " + dir_ + " && tar czf foreign.tar.gz cus.csv inv.csv");
  // Made by hand: the application's names, but a list whose CRC-32 differs, a member outside the
  // directory, a list that leaves out a member, and no list at all.
  write(
      "forge.py",
      "import io, sys, tarfile\n"
      "def make(path, members):\n"
      "    with tarfile.open(path, 'w:gz') as t:\n"
      "        for name, data in members:\n"
      "            info = tarfile.TarInfo(name); info.size = len(data)\n"
      "            t.addfile(info, io.BytesIO(data))\n"
      "data = open('CUS.DAT', 'rb').read()\n"
      "head = b'tolveca-data backup 1\\n'\n"
      "make('crc.tar.gz', [('CUS.DAT', data), ('tolveca-backup.txt', head + b'CUS.DAT %d 00000000\\n' % len(data))])\n"
      "make('escape.tar.gz', [('../CUS.DAT', data), ('tolveca-backup.txt', head)])\n"
      "make('unlisted.tar.gz', [('CUS.DAT', data), ('tolveca-backup.txt', head)])\n"
      "make('nolist.tar.gz', [('CUS.DAT', data)])\n");
  shell("cd " + dir_ + " && python3 forge.py");
  struct Case {
    const char* archive;
    const char* why;
  };
  const Case cases[] = {
      {"cut.tar.gz", "damaged"},
      {"flipped.tar.gz", ""},
      {"text.tar.gz", "not a backup archive"},
      {"foreign.tar.gz", "it holds 'cus.csv', which is no file of the application"},
      {"crc.tar.gz", "CUS.DAT is damaged (its size or CRC-32 differs from the list)"},
      {"escape.tar.gz", "it holds '../CUS.DAT', which is no file of the application"},
      {"unlisted.tar.gz", "CUS.DAT is not in the archive's list of files"},
      {"nolist.tar.gz", "it has no list of files"},
      {"missing.tar.gz", "error 2: File Not Found"},
  };
  const std::string target = make_dir("target");
  write("target/CUS.DAT", "the operator's own file\n");
  const auto source = contents(dir_);
  for (const Case& c : cases) {
    for (bool force : {false, true}) {
      std::vector<std::string> args = {"-C", target, "restore", dir_ + "/" + c.archive};
      if (force) args.push_back("--force");
      const auto before = contents(target);
      ToolResult r = run(args);
      EXPECT_EQ(r.code, 2) << c.archive << r.out;
      if (force) {
        EXPECT_TRUE(contains(r.err, c.why)) << c.archive << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(contains(r.err, c.archive)) << r.err;
      }
      EXPECT_EQ(contents(target), before) << c.archive;
    }
  }
  // Nothing written beside the target either (where ../CUS.DAT would have gone).
  EXPECT_EQ(contents(dir_), source) << "the directory above the target changed";
}

TEST_F(BackupTest, AChangeUnderWayIsWaitedForAndAMarkLeftBehindIsSaidSo) {
  seed();
  // The change mark as a change leaves it on disk, while another open may write: no copy.
  std::string flags = read("CUS.DAT").substr(2, 2);
  const std::string marked(1, static_cast<char>(flags[0] | 0x40));
  patch("CUS.DAT", 2, marked);
  platform::DosHandle h = platform::kNoHandle;
  ASSERT_EQ(platform::dos_open(dir_ + "/CUS.DAT", platform::kAccessReadWrite | platform::kDenyNone, &h),
            platform::DosError::kOk);
  ToolResult r = run({"backup", "busy.tar.gz", "--wait", "0.3"});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(contains(r.err,
                       "CUS: the file was being changed all the time; no copy between two changes was "
                       "taken in 0.3 seconds"))
      << r.err;
  EXPECT_FALSE(exists("busy.tar.gz"));
  // Released meanwhile: the backup goes on once the mark is gone.
  pid_t child = fork();
  if (child == 0) {
    usleep(300000);
    std::fstream f(dir_ + "/CUS.DAT", std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(2);
    f.write(flags.data(), 1);
    f.close();
    _exit(0);
  }
  r = run({"backup", "later.tar.gz", "--wait", "5"});
  waitpid(child, nullptr, 0);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(contains(r.out, "note")) << r.out;
  platform::dos_close(h);

  // Nobody writes it and the mark stays: a program stopped in a change left it. Archived with a note,
  // and the restore's check says what is wrong.
  patch("CUS.DAT", 2, marked);
  r = run({"backup", "left.tar.gz", "--wait", "0.2"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "CUS: note: its header is marked by a change that did not finish")) << r.out;
  const std::string target = make_dir("left");
  r = run({"-C", target, "restore", dir_ + "/left.tar.gz"});
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_TRUE(contains(r.out, "CUS: the engine does not open it: error 46")) << r.out;
  EXPECT_TRUE(contains(r.out, "tolveca-data build FILE repairs the keys")) << r.out;
  EXPECT_EQ(run({"-C", target, "build", "CUS"}).code, 0);
  EXPECT_EQ(run({"-C", target, "check", "CUS"}).code, 0);
}

// A writer that opens the file as the program does and adds line items without pause, while
// backups are taken: each archive restores sound, its lines the first n added, each one whole.
TEST_F(BackupTest, BackupsBesideAWriterNeverHoldAChangeMadeInPart) {
  ASSERT_EQ(CREATE(ITM_FILE), 0);
  close_all();
  const std::string stop = dir_ + "/stop";
  pid_t writer = fork();
  if (writer == 0) {
    if (OPEN(ITM_FILE, 0x22) != 0) _exit(10);
    for (int32_t n = 1; n < 100000 && access(stop.c_str(), F_OK) != 0; ++n) {
      clear_dictionary();
      ITM.INVOICE_NO = n;
      ITM.ITEM_NO = n % 7;
      ITM.QUANTITY = static_cast<int16_t>(n % 1000);
      ITM.SOLD_FOR = -n;
      if (ADD(ITM_FILE) != 0) _exit(11);
    }
    CLOSE(ITM_FILE);
    _exit(0);
  }
  int taken = 0;
  for (int n = 0; n < 25; ++n) {
    ToolResult r = run({"backup", std::to_string(n) + ".tar.gz", "--wait", "20"});
    ASSERT_EQ(r.code, 0) << r.err;
    ++taken;
  }
  write("stop", "stop\n");
  int status = 0;
  waitpid(writer, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  size_t last = 0;
  for (int n = 0; n < taken; ++n) {
    const std::string target = make_dir("r" + std::to_string(n));
    ToolResult r = run({"-C", target, "restore", dir_ + "/" + std::to_string(n) + ".tar.gz"});
    ASSERT_EQ(r.code, 0) << n << r.out << r.err;
    r = run({"-C", target, "dump", "ITM"});
    std::istringstream lines(r.out);
    std::string line;
    std::getline(lines, line);
    size_t count = 0;
    while (std::getline(lines, line)) {
      ++count;
      const int32_t k = static_cast<int32_t>(count);
      EXPECT_EQ(line, std::to_string(k) + "," + std::to_string(k % 7) + "," + std::to_string(k % 1000) + ",0.00," +
                          std::to_string(-k) + ",0.00")
          << n;
    }
    EXPECT_GE(count, last) << "the archives were taken one after another";
    last = count;
  }
  EXPECT_GT(last, 0u);
}

TEST_F(BackupTest, AFileInUseIsNamed) {
  seed();
  ASSERT_EQ(OPEN(CUS_FILE, 0x22), 0);  // as the program opens its files
  keep_open_ = true;
  write("x.csv", "CUSTOMER_NO\n7\n");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"import", "CUS", "x.csv"}, {"pack", "CUS"}, {"build", "CUS"}}) {
    ToolResult r = run(args);
    EXPECT_EQ(r.code, 2) << args[0];
    // The tool names the program that has the file: this test's own process.
    EXPECT_EQ(r.err, "CUS: error 5: Access Denied\n  test_tools (pid " + std::to_string(getpid()) +
                         ") has CUS.DAT open (the program keeps its files while it runs); try again when it has ended\n")
        << args[0];
  }
  // Reading goes on beside it; a restore over it writes nothing.
  ASSERT_EQ(run({"backup", "b.tar.gz"}).code, 0);
  const std::string before = read("CUS.DAT");
  ToolResult r = run({"restore", "b.tar.gz", "--force"});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(contains(r.err, "CUS: error 5: Access Denied\n  test_tools (pid " + std::to_string(getpid()) +
                                  ") has CUS.DAT open"))
      << r.err;
  EXPECT_TRUE(contains(r.err, "nothing restored")) << r.err;
  EXPECT_EQ(read("CUS.DAT"), before);
  keep_open_ = false;
  CLOSE(CUS_FILE);
}

TEST_F(BackupTest, CheckAllFindsEachRecordNamingWhatIsNotThere) {
  seed();
  ToolResult r = run({"check", "--all"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "across the files: ok\n")) << r.out;

  struct Case {
    const char* file;
    const char* csv;
    const char* line;
  };
  const Case cases[] = {
      {"ITM", "INVOICE_NO,ITEM_NO\n99,5\n",
       "ITM: record 4: line item of invoice 99 (ITM:INVOICE_NO), which is not in INV"},
      {"ITM", "INVOICE_NO,ITEM_NO\n10,77\n",
       "ITM: record 4: line item of stock item 77 (ITM:ITEM_NO), which is not in IVY"},
      {"INV", "INVOICE_NO,CUSTOMER_NO\n13,42\n",
       "INV: record 4: invoice of customer 42 (INV:CUSTOMER_NO), which is not in CUS"},
      {"FLAG_ITEMS", "FGH_SYS_ID,_Long\n8,1\n",
       "FLAG_ITEMS: record 3: member of saved set 8 (FGI:FGH_SYS_ID), which is not in FLAG_HEADER"},
  };
  for (const Case& c : cases) {
    const std::string d = make_dir(std::string("case-") + c.file + std::to_string(&c - cases));
    for (const std::string& name : stored)
      std::filesystem::copy_file(dir_ + "/" + name, d + "/" + name);
    write("case.csv", c.csv);
    ASSERT_EQ(run({"-C", d, "import", c.file, dir_ + "/case.csv"}).code, 0);
    r = run({"-C", d, "check", "--all"});
    EXPECT_EQ(r.code, 3) << c.line;
    EXPECT_TRUE(contains(r.out, std::string(c.line) + "\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "across the files: 1 record naming what is not there\n")) << r.out;
  }
  // A customer deleted while invoice 10 names it; a file not there is said so and counts as empty.
  delete_customers({1});
  std::filesystem::remove(dir_ + "/IVY.DAT");
  r = run({"check", "--all"});
  EXPECT_EQ(r.code, 3);
  EXPECT_TRUE(contains(r.out, "IVY: not present\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "INV: record 1: invoice of customer 1 (INV:CUSTOMER_NO), which is not in CUS\n"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "ITM: record 1: line item of stock item 5 (ITM:ITEM_NO), which is not in IVY\n"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "across the files: 4 records naming what is not there\n")) << r.out;
}

}  // namespace
}  // namespace tolveca::testing
