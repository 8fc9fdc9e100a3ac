// Crashes of the machine, simulated by the fault-injection seam: a child runs the operations in the
// commit-after-write mode and is stopped at its nth write or commit, and every write since the last
// commit of each file is dropped in a random subset or torn at a sector boundary. The files are
// then repaired by the program's own path (OPEN, BUILD on 46) and must be sound: every ADD, DELETE
// and PUT that returned is there, nothing else appeared, and a transaction is there all or not at
// all. The same harness without the crash is a plain kill.
//
// The default run tries a spread of the stopping points with two seeds; TOLVECA_FULL_SWEEP=1 tries
// every point with more seeds.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <set>

#include "engine/key_check.h"
#include "engine/key_file.h"
#include "engine/transaction.h"
#include "platform/fault_injection.h"
#include "tests/engine/data_file_fixture.h"

namespace tolveca::testing {
namespace {

using platform::FileOp;
using Items = std::map<int32_t, std::string>;  // item number -> description

// The items that the crash runs PUT without changing a key ('Q'): a record written alone, over
// one record slot each, some of which lie across a 512-byte sector boundary (make_start checks it).
// Such a PUT keeps the item number and the description (both are keys) and gives every byte after
// them kQuietByte, which no row has before: a row holding some of those bytes but not all is torn.
// sound_items() shows a row that has them all with kQuiet after its description.
constexpr int32_t kQuietPuts[] = {5, 10, 11, 12, 13, 14, 15};
constexpr const char* kQuiet = "+quiet";
constexpr uint8_t kQuietByte = 0x5A;
constexpr size_t kAfterDescription = offsetof(IvyRecord, DESCRIPTION) + sizeof(IvyRecord::DESCRIPTION);

void fill_quiet(IvyRecord& r) {
  std::memset(reinterpret_cast<uint8_t*>(&r) + kAfterDescription, kQuietByte, sizeof r - kAfterDescription);
}
// How many bytes after the description are kQuietByte.
size_t quiet_bytes(const IvyRecord& r) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&r);
  return size_t(std::count(p + kAfterDescription, p + sizeof r, kQuietByte));
}

// What a child managed: the operations that returned, one byte each through a pipe.
struct Progress {
  int fd = -1;
  void done(char what) const { (void)!::write(fd, &what, 1); }
};

class CrashTest : public EngineFileTest {
 protected:
  void TearDown() override {
    platform::clear_faults();
    platform::crash_recording_end();
    set_transaction_directory("");
    EngineFileTest::TearDown();
  }

  // Runs body in a child stopped at the nth call of op (crashing when `crash`); returns what the
  // child reported and whether it ran to its end.
  std::string run_child(const std::function<void(const Progress&)>& body, FileOp op, int n, bool crash,
                        uint64_t seed, bool* finished) {
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(p[0]);
      if (crash) platform::crash_recording_begin(seed);
      platform::inject_kill(op, n);
      body(Progress{p[1]});
      _exit(::testing::Test::HasFailure() ? 3 : 0);
    }
    close(p[1]);
    std::string got;
    char c;
    while (::read(p[0], &c, 1) == 1) got.push_back(c);
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    *finished = WIFEXITED(status);
    if (*finished) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    return got;
  }

  // The files the sweeps start from: five old items, kept as bytes.
  void make_start() {
    create_and_open_ivy();
    for (int i = 1; i <= 5; ++i) ASSERT_EQ(add_item(i, "old " + std::to_string(i)), 0);
    const DataHeader& h = IVY_FILE.control_block->header;
    // Record n of the file at the end of the run is the one of item kQuietPuts[...] (5 is record 5,
    // the ADDs a..f are records 6..11): at least one of them lies across a sector boundary.
    bool across = false;
    for (uint32_t n = 5; n <= 11; ++n) {
      const uint64_t at = h.first_record + uint64_t(n - 1) * h.record_size;
      across |= at / 512 != (at + h.record_size - 1) / 512;
    }
    ASSERT_TRUE(across) << "no quiet PUT can be torn at a sector boundary";
    CLOSE(IVY_FILE);
    start_ = {bytes("IVY.DAT"), bytes("IVY.K01"), bytes("IVY.K02")};
  }
  // One run of changes() (after STREAM when `stream`) stopped at the nth call of op, from the files
  // make_start() kept: every change that returned is there after the repair, the one under way
  // may or may not be, and after a CLOSE that returned the files open as they are. Counts the run
  // and whether it needed the repair.
  void check_run(bool stream, FileOp op, int n, bool crash, uint64_t seed, bool* finished, int* runs,
                 int* repaired);
  std::array<std::string, 3> start_;

  // OPEN as the program's file open does it, with the key repair on 46.
  static int repair() {
    int r = OPEN(IVY_FILE, 0x22);
    if (r == kKeyFileMustBeRebuilt) {
      OPEN(IVY_FILE, 0x12);
      if ((r = BUILD(IVY_FILE)) != 0) return r;
      CLOSE(IVY_FILE);
      r = OPEN(IVY_FILE, 0x22);
    }
    return r;
  }

  // The open file's rows, checked on the way: the header's counts and chain against the status
  // bytes, every key's tree, and every key walk giving each live record once.
  static Items sound_items() {
    Items items;
    const DataHeader& h = IVY_FILE.control_block->header;
    uint32_t live = 0, deleted = 0;
    for (uint32_t n = 1; n <= h.records; ++n) {
      int r = GET(IVY_FILE, int32_t(n));
      if (r == 0) {
        ++live;
        const size_t quiet = quiet_bytes(IVY);
        EXPECT_TRUE(quiet == 0 || quiet == sizeof IVY - kAfterDescription) << "a torn row: item " << IVY.ITEM_NO;
        std::string text = IVY.DESCRIPTION.trimmed() + (quiet > 0 ? kQuiet : "");
        EXPECT_TRUE(items.emplace(int32_t(IVY.ITEM_NO), text).second) << "doubled";
      } else {
        EXPECT_EQ(r, kRecordNotFound);
        ++deleted;
      }
    }
    EXPECT_EQ(h.deleted, deleted);
    std::set<uint32_t> chain;
    for (uint32_t n = h.deleted_head; n != 0 && chain.size() <= h.records;) {
      EXPECT_TRUE(chain.insert(n).second);
      std::string b;
      // The link of a deleted record, as stored.
      std::ifstream in("IVY.DAT", std::ios::binary);
      in.seekg(std::streamoff(h.first_record + (n - 1) * uint64_t(h.record_size) + 1));
      uint32_t link = 0;
      in.read(reinterpret_cast<char*>(&link), 4);
      n = link;
    }
    EXPECT_EQ(chain.size(), deleted);
    for (KeyDescriptor* k : IVY_FILE.keys()) {
      KeyCheckReport report;
      EXPECT_EQ(check_key_file(*k->control_block, &report), 0);
      EXPECT_TRUE(report.ok()) << (report.problems.empty() ? "" : report.problems[0]);
      EXPECT_EQ(RECORDS(*k), int32_t(live));
      std::set<int32_t> walked;
      SET(*k);
      while (NEXT(IVY_FILE) == 0) EXPECT_TRUE(walked.insert(IVY.ITEM_NO).second);
      EXPECT_EQ(walked.size(), live);
    }
    return items;
  }

  // Kills, then crashes with a few seeds, at the nth write and at the nth commit, n over a spread of
  // the stopping points (every one with TOLVECA_FULL_SWEEP) until a run ends by itself.
  // one_run(op, n, crash, seed, &finished) runs and checks one.
  void sweep(int spread, const std::function<void(FileOp, int, bool, uint64_t, bool*)>& one_run) {
    const bool full = std::getenv("TOLVECA_FULL_SWEEP") != nullptr;
    for (bool crash : {false, true}) {
      for (FileOp op : {FileOp::kWrite, FileOp::kCommit}) {
        const int seeds = crash ? (full ? 12 : 2) : 1;
        for (uint64_t seed = 1; seed <= uint64_t(seeds); ++seed) {
          bool finished = false;
          for (int n = 1; !finished && n < 2000; n += full ? 1 : 1 + (n % spread)) {
            SCOPED_TRACE(std::string(crash ? "crash" : "kill") + (op == FileOp::kWrite ? " write " : " commit ") +
                         std::to_string(n) + " seed " + std::to_string(seed));
            one_run(op, n, crash, seed, &finished);
            if (::testing::Test::HasFailure()) return;
          }
          EXPECT_TRUE(finished);
        }
      }
    }
  }

  static void fill(int32_t no, const std::string& text) {
    clear_dictionary();
    IVY.ITEM_NO = no;
    IVY.DESCRIPTION = text;
  }
};


// The PUTs of kQuietPuts, each reported ('Q') when it returns; false when one failed.
bool quiet_puts(const Progress& p) {
  for (int32_t no : kQuietPuts) {
    IVY.ITEM_NO = no;
    if (GET(IVY_ITEMKEY) != 0) return false;
    fill_quiet(IVY);
    if (PUT(IVY_FILE) != 0) return false;
    p.done('Q');
  }
  return true;
}

// The operations of the crash runs, each reported when it returns: a..f ADDs at the end, D two
// DELETEs, R two ADDs into the freed slots, P two PUTs that move entries in both keys, Q PUTs that
// change no key (every byte of the description changes), C the CLOSE that ends them. `stream`:
// all of it after STREAM.
void changes(const Progress& p, bool stream) {
  if (OPEN(IVY_FILE, 0x22) != 0) return;
  if (stream && STREAM(IVY_FILE) != 0) return;
  const char* const adds = "abcdef";
  for (int i = 0; i < 6; ++i) {
    clear_dictionary();
    IVY.ITEM_NO = 10 + i;
    IVY.DESCRIPTION = std::string("new ") + adds[i];
    if (ADD(IVY_FILE) != 0) return;
    p.done(adds[i]);
  }
  for (int32_t no : {2, 4}) {
    IVY.ITEM_NO = no;
    if (GET(IVY_ITEMKEY) != 0 || DELETE(IVY_FILE) != 0) return;
    p.done('D');
  }
  for (int32_t no : {20, 21}) {
    clear_dictionary();
    IVY.ITEM_NO = no;
    IVY.DESCRIPTION = "reused";
    if (ADD(IVY_FILE) != 0) return;
    p.done('R');
  }
  for (int32_t no : {1, 3}) {
    IVY.ITEM_NO = no;
    if (GET(IVY_ITEMKEY) != 0) return;
    IVY.ITEM_NO = 100 + no;
    IVY.DESCRIPTION = "changed";
    if (PUT(IVY_FILE) != 0) return;
    p.done('P');
  }
  if (!quiet_puts(p)) return;
  if (CLOSE(IVY_FILE) == 0) p.done('C');
}

// Checks the repaired rows against what the child reported (see changes()).
void expect_changes(const Items& items, const std::string& got) {
  auto did = [&](char c) { return got.find(c) != std::string::npos; };
  const size_t deletes = std::count(got.begin(), got.end(), 'D');
  const size_t reuses = std::count(got.begin(), got.end(), 'R');
  const size_t puts = std::count(got.begin(), got.end(), 'P');
  const size_t quiet = std::count(got.begin(), got.end(), 'Q');
  for (size_t i = 0; i < quiet; ++i) {
    const int32_t no = kQuietPuts[i];
    const std::string text = items.count(no) ? items.at(no) : "(lost)";
    EXPECT_TRUE(text.ends_with(kQuiet)) << "returned PUT of " << no << ": " << text;
  }
  for (int i = 0; i < 6; ++i) {
    const std::string text = items.count(10 + i) ? items.at(10 + i) : "(lost)";
    const std::string added = std::string("new ") + "abcdef"[i];
    EXPECT_TRUE(!did("abcdef"[i]) || text == added || text == added + kQuiet) << i;
  }
  EXPECT_TRUE(deletes < 1 || !items.count(2));
  EXPECT_TRUE(deletes < 2 || !items.count(4));
  EXPECT_TRUE(reuses < 1 || (items.count(20) && items.at(20) == "reused"));
  EXPECT_TRUE(reuses < 2 || (items.count(21) && items.at(21) == "reused"));
  EXPECT_TRUE(puts < 1 || (items.count(101) && items.at(101) == "changed"));
  EXPECT_TRUE(puts < 2 || (items.count(103) && items.at(103) == "changed"));
  // Nothing else: only the rows the child meant, each with its old text or its new one whole (a
  // row mixed of both is a torn record).
  for (const auto& [no, text] : items) {
    const bool quiet_put = std::find(std::begin(kQuietPuts), std::end(kQuietPuts), no) != std::end(kQuietPuts);
    const std::string own = no >= 1 && no <= 5 ? "old " + std::to_string(no)
                            : no >= 10 && no <= 15 ? std::string("new ") + "abcdef"[no - 10] : "";
    bool planned = (!own.empty() && (text == own || (quiet_put && text == own + kQuiet))) ||
                   ((no == 20 || no == 21) && text == "reused") ||
                   ((no == 101 || no == 103) && text == "changed");
    EXPECT_TRUE(planned) << "invented or torn " << no << " '" << text << "'";
  }
}

void CrashTest::check_run(bool stream, FileOp op, int n, bool crash, uint64_t seed, bool* finished,
                          int* runs, int* repaired) {
  std::filesystem::remove(dir_ + "/IVY.J00");  // what a run before left is not this run's
  write_bytes("IVY.DAT", start_[0]);
  write_bytes("IVY.K01", start_[1]);
  write_bytes("IVY.K02", start_[2]);
  std::string got = run_child([stream](const Progress& p) { changes(p, stream); }, op, n, crash, seed, finished);
  ++*runs;
  int plain = OPEN(IVY_FILE, 0x22);
  CLOSE(IVY_FILE);
  *repaired += plain != 0;
  if (got.find('C') != std::string::npos) {
    EXPECT_EQ(plain, 0);
  }
  ASSERT_EQ(repair(), 0) << ERROR();
  Items items = sound_items();
  CLOSE(IVY_FILE);
  expect_changes(items, got);
}

TEST_F(CrashTest, EveryChangeThatReturnedSurvivesACrash) {
  ASSERT_NO_FATAL_FAILURE(make_start());
  int runs = 0, repaired = 0;
  sweep(3, [&](FileOp op, int n, bool crash, uint64_t seed, bool* finished) {
    check_run(false, op, n, crash, seed, finished, &runs, &repaired);
  });
  if (::testing::Test::HasFailure()) return;
  std::cout << "crash and kill runs: " << runs << ", repaired by BUILD at the next open: " << repaired
            << ", damaged after repair: 0\n";
}

// PUTs that change no key, crashed at every write and commit with many seeds (a tear is one draw
// in four at the one write it can cut): no row is ever mixed of old and new bytes, and every PUT
// that returned is there.
TEST_F(CrashTest, APutThatChangesNoKeyIsWholeOrAbsentAfterACrash) {
  create_and_open_ivy();
  for (int i = 1; i <= 15; ++i) ASSERT_EQ(add_item(i, "row " + std::to_string(i)), 0);
  CLOSE(IVY_FILE);
  std::filesystem::remove(dir_ + "/IVY.J00");
  const std::array<std::string, 3> start = {bytes("IVY.DAT"), bytes("IVY.K01"), bytes("IVY.K02")};
  int runs = 0;
  for (FileOp op : {FileOp::kWrite, FileOp::kCommit}) {
    for (uint64_t seed = 1; seed <= 12; ++seed) {
      bool finished = false;
      for (int n = 1; !finished && n < 200; ++n) {
        SCOPED_TRACE(std::string(op == FileOp::kWrite ? "crash write " : "crash commit ") + std::to_string(n) +
                     " seed " + std::to_string(seed));
        std::filesystem::remove(dir_ + "/IVY.J00");
        write_bytes("IVY.DAT", start[0]);
        write_bytes("IVY.K01", start[1]);
        write_bytes("IVY.K02", start[2]);
        std::string got = run_child([](const Progress& p) {
          if (OPEN(IVY_FILE, 0x22) == 0 && quiet_puts(p)) CLOSE(IVY_FILE);
        }, op, n, true, seed, &finished);
        ++runs;
        ASSERT_EQ(repair(), 0) << ERROR();
        Items items = sound_items();  // a torn row fails here
        CLOSE(IVY_FILE);
        EXPECT_EQ(items.size(), 15u);
        for (size_t i = 0; i < got.size() && i < std::size(kQuietPuts); ++i)
          EXPECT_EQ(items[kQuietPuts[i]], "row " + std::to_string(kQuietPuts[i]) + kQuiet);
        if (::testing::Test::HasFailure()) return;
      }
      EXPECT_TRUE(finished);
    }
  }
  std::cout << "quiet PUT crash runs: " << runs << "\n";
}

// The same changes after STREAM, killed before any write (a kill, not a crash: STREAM commits
// nothing): every change that returned is there after the repair, nothing else appeared, and after
// the CLOSE the files open as they are.
TEST_F(CrashTest, EveryChangeThatReturnedInAStreamSurvivesAKill) {
  const bool full = std::getenv("TOLVECA_FULL_SWEEP") != nullptr;
  ASSERT_NO_FATAL_FAILURE(make_start());
  int runs = 0, repaired = 0;
  bool finished = false;
  for (int n = 1; !finished && n < 2000; n += full ? 1 : 1 + (n % 2)) {
    SCOPED_TRACE("stream kill write " + std::to_string(n));
    check_run(true, FileOp::kWrite, n, false, 1, &finished, &runs, &repaired);
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_TRUE(finished);
  // The stream keeps its key pages until CLOSE: few writes, and a kill before CLOSE always needs
  // the repair.
  EXPECT_GT(repaired, 0);
  std::cout << "stream kill runs: " << runs << ", repaired by BUILD at the next open: " << repaired << "\n";
}

// A bulk load of three windows (BULK, four ADDs, FLUSH each) into a file with deleted records,
// killed or crashed at every write and commit: after the repair the file holds the old records and
// the rows of a prefix of the windows, each window whole or not at all, at least every window whose
// FLUSH returned; the deleted records and their chain are as they were.
TEST_F(CrashTest, ABulkLoadKeepsAWholePrefixOfItsWindowsAfterACrash) {
  create_and_open_ivy();
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(add_item(i, "old " + std::to_string(i)), 0);
  for (int32_t no : {2, 4}) {
    IVY.ITEM_NO = no;
    ASSERT_EQ(GET(IVY_ITEMKEY), 0);
    ASSERT_EQ(DELETE(IVY_FILE), 0);
  }
  CLOSE(IVY_FILE);
  const std::array<std::string, 3> start = {bytes("IVY.DAT"), bytes("IVY.K01"), bytes("IVY.K02")};
  auto load = [](const Progress& p) {
    if (OPEN(IVY_FILE, 0x22) != 0) return;
    for (char w = '0'; w <= '2'; ++w) {
      if (BULK(IVY_FILE) != 0) return;
      for (int i = 0; i < 4; ++i) {
        fill(100 + 10 * (w - '0') + i, std::string("bulk ") + w);
        if (ADD(IVY_FILE) != 0) return;
      }
      if (FLUSH(IVY_FILE) != 0) return;
      p.done(w);
    }
    if (CLOSE(IVY_FILE) == 0) p.done('C');
  };
  int runs = 0, repaired = 0;
  sweep(2, [&](FileOp op, int n, bool crash, uint64_t seed, bool* finished) {
    std::filesystem::remove(dir_ + "/IVY.J00");
    write_bytes("IVY.DAT", start[0]);
    write_bytes("IVY.K01", start[1]);
    write_bytes("IVY.K02", start[2]);
    std::string got = run_child(load, op, n, crash, seed, finished);
    ++runs;
    int plain = OPEN(IVY_FILE, 0x22);
    CLOSE(IVY_FILE);
    repaired += plain != 0;
    ASSERT_EQ(repair(), 0) << ERROR();
    EXPECT_EQ(IVY_FILE.control_block->header.deleted, 2u);
    Items items = sound_items();
    CLOSE(IVY_FILE);
    EXPECT_EQ(items.count(2) + items.count(4), 0u);
    for (int32_t no : {1, 3, 5}) EXPECT_EQ(items.count(no) ? items.at(no) : "(lost)", "old " + std::to_string(no));
    int windows = 0;  // whole windows in the file, in order
    for (int w = 0; w < 3; ++w) {
      int rows = 0;
      for (int i = 0; i < 4; ++i) {
        auto it = items.find(100 + 10 * w + i);
        if (it != items.end() && it->second == "bulk " + std::to_string(w)) ++rows;
      }
      EXPECT_TRUE(rows == 0 || rows == 4) << "window " << w << " has " << rows << " rows";
      if (rows == 4) {
        EXPECT_EQ(windows, w) << "window " << w << " without the one before";
        ++windows;
      }
    }
    EXPECT_EQ(items.size(), 3u + 4u * size_t(windows)) << "invented rows";
    const int flushed = int(std::count_if(got.begin(), got.end(), [](char c) { return c >= '0' && c <= '2'; }));
    EXPECT_GE(windows, flushed);
  });
  if (::testing::Test::HasFailure()) return;
  std::cout << "bulk crash and kill runs: " << runs << ", repaired by BUILD at the next open: " << repaired
            << ", damaged after repair: 0\n";
}

// PACK and BUILD stopped or crashed anywhere: the records are those from before, whole.
TEST_F(CrashTest, PackAndBuildSurviveACrash) {
  create_and_open_ivy();
  for (int i = 1; i <= 30; ++i) ASSERT_EQ(add_item(i, "item " + std::to_string(i)), 0);
  for (int i = 3; i <= 30; i += 3) {
    ASSERT_EQ(GET(IVY_FILE, i), 0);
    ASSERT_EQ(DELETE(IVY_FILE), 0);
  }
  Items expected = sound_items();
  CLOSE(IVY_FILE);
  const std::string dat = bytes("IVY.DAT"), k1 = bytes("IVY.K01"), k2 = bytes("IVY.K02");
  for (int which = 0; which < 2; ++which) {
    for (bool crash : {false, true}) {
      bool finished = false;
      for (int n = 1; !finished && n < 2000; ++n) {
        SCOPED_TRACE(std::string(which == 0 ? "pack" : "build") + (crash ? " crash " : " kill ") + std::to_string(n));
        for (const char* stray : {"IVY.T00", "IVY.P00", "IVY.J00"}) std::filesystem::remove(dir_ + "/" + stray);
        write_bytes("IVY.DAT", dat);
        write_bytes("IVY.K01", k1);
        write_bytes("IVY.K02", k2);
        run_child([which](const Progress&) {
          if (OPEN(IVY_FILE, 0x12) != 0) return;
          if (which == 0) {
            PACK(IVY_FILE);
          } else {
            BUILD(IVY_FILE);
          }
          CLOSE(IVY_FILE);
        }, FileOp::kWrite, n, crash, uint64_t(n), &finished);
        ASSERT_EQ(repair(), 0) << ERROR();
        EXPECT_EQ(sound_items(), expected);
        CLOSE(IVY_FILE);
        if (::testing::Test::HasFailure()) return;
      }
      EXPECT_TRUE(finished);
    }
  }
}

// A transaction (LOGOUT, three ADDs, COMMIT) crashed anywhere is there whole or not at all once
// another program has recovered it; when COMMIT returned, it is there.
TEST_F(CrashTest, ATransactionIsAllOrNothingAfterACrash) {
  set_transaction_directory("");
  ASSERT_EQ(CREATE(ITM_FILE), 0);  // the recovering program's own file
  create_and_open_ivy();
  for (int i = 1; i <= 4; ++i) ASSERT_EQ(add_item(i, "old"), 0);
  CLOSE(IVY_FILE);
  const std::string dat = bytes("IVY.DAT"), k1 = bytes("IVY.K01"), k2 = bytes("IVY.K02");
  int runs = 0;
  for (bool crash : {false, true}) {
    bool finished = false;
    for (int n = 1; !finished && n < 2000; ++n) {
      SCOPED_TRACE(std::string(crash ? "crash " : "kill ") + std::to_string(n));
      std::filesystem::remove(dir_ + "/IVY.LOG");
      std::filesystem::remove(dir_ + "/IVY.J00");
      std::filesystem::remove(transaction_file_path());
      write_bytes("IVY.DAT", dat);
      write_bytes("IVY.K01", k1);
      write_bytes("IVY.K02", k2);
      std::string got = run_child([](const Progress& p) {
        if (OPEN(IVY_FILE, 0x22) != 0 || LOGOUT(IVY_FILE) != 0) return;
        for (int32_t no : {50, 51, 52}) {
          clear_dictionary();
          IVY.ITEM_NO = no;
          IVY.DESCRIPTION = "in the transaction";
          if (ADD(IVY_FILE) != 0) return;
        }
        if (COMMIT(IVY_FILE) == 0) p.done('C');
        CLOSE(IVY_FILE);
      }, FileOp::kWrite, n, crash, uint64_t(n) * 7, &finished);
      ++runs;
      ASSERT_EQ(OPEN(ITM_FILE, 0x22), 0);
      ROLLBACK(ITM_FILE);  // recovers a transaction left behind
      CLOSE(ITM_FILE);
      ASSERT_EQ(repair(), 0) << ERROR();
      Items items = sound_items();
      CLOSE(IVY_FILE);
      size_t in = items.count(50) + items.count(51) + items.count(52);
      EXPECT_TRUE(in == 0 || in == 3) << in << " of the transaction's rows";
      EXPECT_TRUE(got != "C" || in == 3u);
      EXPECT_EQ(items.size() - in, 4u);
      if (::testing::Test::HasFailure()) return;
    }
    EXPECT_TRUE(finished);
  }
  std::cout << "transaction crash and kill runs: " << runs << "\n";
}

}  // namespace
}  // namespace tolveca::testing
