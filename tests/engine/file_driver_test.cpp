// The dispatcher's contract: closed-file checks, the error state, functions that keep a pending
// error, sequences in record and key order with EOF/BOF, positions, SEND, holds and LOCK between
// programs, and several programs changing one shared file at once.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include "engine/data_file.h"
#include "tests/engine/data_file_fixture.h"

namespace tolveca::testing {
namespace {

class FileDriverTest : public EngineFileTest {
 protected:
  // IVY with items 1..n (descriptions "item-<n>").
  void fill(int n, int mode = 0x22) {
    create_and_open_ivy(mode);
    for (int i = 1; i <= n; ++i)
      ASSERT_EQ(add_item(i, "item-" + std::to_string(i)), 0) << ERROR();
  }
  // GET of item n by IVY:ITEMKEY.
  static int item(int32_t n) {
    clear_dictionary();
    IVY.ITEM_NO = n;
    return GET(IVY_ITEMKEY);
  }
  // A shared open trusts the header it last saw for an hour while this lives, so that only the
  // header can tell it of another program's change.
  struct LongCacheSpan {
    LongCacheSpan() { set_shared_cache_span(int64_t(3600) * 1'000'000'000); }
    ~LongCacheSpan() { set_shared_cache_span(0); }
  };
};

TEST_F(FileDriverTest, ClosedFileGives37ButDuplicateLeavesTheErrorState) {
  EXPECT_EQ(NEXT(IVY_FILE), 37);
  EXPECT_EQ(ERRORCODE(), 37);
  EXPECT_EQ(ERROR(), "File Not Open");
  EXPECT_EQ(GET(IVY_FILE, 1), 37);
  post_error(35);
  EXPECT_EQ(file_driver(kOpDuplicateKey, &IVY_FILE, &IVY_ITEMKEY), 37);
  EXPECT_EQ(ERRORCODE(), 35);
  EXPECT_EQ(NAME(IVY_FILE), "IVY");  // a closed file's declared name
  EXPECT_EQ(file_driver(99, &IVY_FILE), 0);
}

TEST_F(FileDriverTest, SuccessClearsTheErrorAndFunctionsKeepIt) {
  fill(2);
  EXPECT_EQ(GET(IVY_FILE, 9), 35);
  EXPECT_EQ(ERROR(), "Record Not Found");
  EXPECT_EQ(RECORDS(IVY_FILE), 2);
  EXPECT_EQ(POINTER(IVY_FILE), 0);
  EXPECT_EQ(EOF_(IVY_FILE), 1);
  EXPECT_EQ(BOF(IVY_FILE), 1);
  EXPECT_EQ(ERRORCODE(), 35);
  EXPECT_EQ(GET(IVY_FILE, 2), 0);
  EXPECT_EQ(ERRORCODE(), 0);
  EXPECT_EQ(ERROR(), "");
  EXPECT_EQ(std::string(error_state().text, kErrorTextSize), std::string(kErrorTextSize, ' '));
  EXPECT_EQ(BYTES(IVY_FILE), 39);
  // GET(file, 0) forgets the current record.
  EXPECT_EQ(GET(IVY_FILE, 0), 35);
  EXPECT_EQ(PUT(IVY_FILE), 33);
  EXPECT_EQ(BYTES(IVY_FILE), 297 + 2 * 44);
  EXPECT_EQ(OPEN(IVY_FILE), 52);
  EXPECT_EQ(CREATE(IVY_FILE), 52);
}

TEST_F(FileDriverTest, RecordOrderSequencesAndTheirMarks) {
  fill(5);
  EXPECT_EQ(NEXT(IVY_FILE), 33);  // before any SET
  ASSERT_EQ(GET(IVY_FILE, 2), 0);
  ASSERT_EQ(DELETE(IVY_FILE), 0);
  SET(IVY_FILE);
  EXPECT_EQ(EOF_(IVY_FILE), 0);
  std::vector<int> seen;
  while (NEXT(IVY_FILE) == 0) {
    seen.push_back(IVY.ITEM_NO);
    if (IVY.ITEM_NO == 5) EXPECT_EQ(EOF_(IVY_FILE), 1);  // as soon as the last record is read
    else EXPECT_EQ(EOF_(IVY_FILE), 0);
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 3, 4, 5}));
  EXPECT_EQ(ERRORCODE(), 33);
  EXPECT_EQ(POINTER(IVY_FILE), 0);
  SET(IVY_FILE);
  seen.clear();
  while (PREVIOUS(IVY_FILE) == 0) seen.push_back(IVY.ITEM_NO);
  EXPECT_EQ(seen, (std::vector<int>{5, 4, 3, 1}));
  EXPECT_EQ(BOF(IVY_FILE), 1);
  // SET(file, pointer): a negative pointer is SET(file); a deleted start moves on.
  SET(IVY_FILE, -4);
  ASSERT_EQ(NEXT(IVY_FILE), 0);
  EXPECT_EQ(IVY.ITEM_NO, 1);
  SET(IVY_FILE, 2);
  ASSERT_EQ(NEXT(IVY_FILE), 0);
  EXPECT_EQ(IVY.ITEM_NO, 3);
  SET(IVY_FILE, 4);
  ASSERT_EQ(PREVIOUS(IVY_FILE), 0);
  EXPECT_EQ(IVY.ITEM_NO, 4);
  ASSERT_EQ(PREVIOUS(IVY_FILE), 0);
  EXPECT_EQ(IVY.ITEM_NO, 3);
  SET(IVY_FILE);
  EXPECT_EQ(SKIP(IVY_FILE, 2), 0);
  ASSERT_EQ(NEXT(IVY_FILE), 0);
  EXPECT_EQ(IVY.ITEM_NO, 4);
}

TEST_F(FileDriverTest, EmptyFileSequenceHasBothMarks) {
  create_and_open_ivy();
  SET(IVY_FILE);
  EXPECT_EQ(EOF_(IVY_FILE), 1);
  EXPECT_EQ(BOF(IVY_FILE), 1);
  EXPECT_EQ(NEXT(IVY_FILE), 33);
  EXPECT_EQ(PREVIOUS(IVY_FILE), 33);
}

TEST_F(FileDriverTest, PositionStringsAndReset) {
  fill(3);
  GET(IVY_FILE, 0);
  EXPECT_EQ(POSITION(IVY_FILE), "");
  EXPECT_EQ(POSITION(IVY_ITEMKEY), "");
  ASSERT_EQ(GET(IVY_FILE, 2), 0);
  std::string p = POSITION(IVY_FILE);
  EXPECT_EQ(p, std::string("\x02\x00\x00\x00", 4));
  Str<10> kept;
  kept = p;  // 4 bytes then 6 blanks
  EXPECT_EQ(std::string(kept.view()), p + std::string(6, ' '));
  ASSERT_EQ(RESET(IVY_FILE, kept.view()), 0);
  ASSERT_EQ(NEXT(IVY_FILE), 0);
  EXPECT_EQ(POINTER(IVY_FILE), 2);
  std::string k = POSITION(IVY_ITEMKEY);
  ASSERT_EQ(k.size(), 8u);
  EXPECT_EQ(k.substr(0, 4), p);
  ASSERT_EQ(RESET(IVY_ITEMKEY, k), 0);
  ASSERT_EQ(NEXT(IVY_FILE), 0);
  EXPECT_EQ(IVY.ITEM_NO, 2);
  ASSERT_EQ(NEXT(IVY_FILE), 0);
  EXPECT_EQ(IVY.ITEM_NO, 3);
  EXPECT_EQ(EOF_(IVY_FILE), 1);
}

// A RESET near the record last read (as a list does on every page) starts the sequence where a
// RESET far from it does: the first NEXT gives the first entry at or after the position, the first
// PREVIOUS the last one at or before it, and the steps after them go on from there. Positions are
// taken from the key itself, shifted by a record number (as "just past a line" is), over many
// leaves and, on the duplicate key, over runs of equal entries that cross leaves.
TEST_F(FileDriverTest, ResetNearTheLastReadStartsWhereAResetFarFromItDoes) {
  fill(0);
  const int n = 3000;
  for (int i = 1; i <= n; ++i) ASSERT_EQ(add_item(i, "d-" + std::to_string(i % 13)), 0) << ERROR();
  for (KeyDescriptor* key : {&IVY_ITEMKEY, &IVY_DESCKEY}) {
    SCOPED_TRACE(std::string(key->name_text()));
    // The key in order: each entry's position (record number, then the key's bytes).
    std::vector<std::string> order;
    SET(*key);
    while (NEXT(IVY_FILE) == 0) order.push_back(POSITION(*key));
    ASSERT_EQ(order.size(), size_t(n));
    auto record_of = [](const std::string& p) { return u32(p, 0); };
    auto below = [&](const std::string& a, const std::string& b) {  // key bytes, then record number
      int c = std::memcmp(a.data() + 4, b.data() + 4, a.size() - 4);
      return c < 0 || (c == 0 && record_of(a) < record_of(b));
    };
    std::srand(7);
    for (int t = 0; t < 3000; ++t) {
      const size_t here = size_t(std::rand()) % order.size();
      ASSERT_EQ(RESET(*key, order[here]), 0);
      ASSERT_EQ(NEXT(IVY_FILE), 0);
      ASSERT_EQ(uint32_t(POINTER(IVY_FILE)), record_of(order[here]));
      // A target within 40 entries of it, its record number moved by -1, 0 or +1.
      const long at = std::clamp<long>(long(here) + std::rand() % 81 - 40, 0, long(order.size()) - 1);
      std::string target = order[size_t(at)];
      const uint32_t rec = record_of(target) + uint32_t(std::rand() % 3) - 1u;
      if (rec == 0) continue;  // 0 asks for any equal entry: another case
      std::memcpy(target.data(), &rec, 4);
      const bool forward = std::rand() % 2 == 0;
      // The expected entry: the first not below the target going forward, the last not above it
      // going back; then the one after it in that direction.
      long expect = forward ? long(std::lower_bound(order.begin(), order.end(), target, below) - order.begin())
                            : long(std::upper_bound(order.begin(), order.end(), target, below) - order.begin()) - 1;
      ASSERT_EQ(RESET(*key, target), 0);
      for (int step = 0; step < 2; ++step, expect += forward ? 1 : -1) {
        int r = forward ? NEXT(IVY_FILE) : PREVIOUS(IVY_FILE);
        if (expect < 0 || expect >= long(order.size())) {
          EXPECT_EQ(r, 33) << "case " << t;
          break;
        }
        ASSERT_EQ(r, 0) << "case " << t;
        ASSERT_EQ(uint32_t(POINTER(IVY_FILE)), record_of(order[size_t(expect)])) << "case " << t << " step " << step;
      }
    }
  }
}

// RESET to the entry just past the last one read (its record number one up going forward, one
// down going back: a list's next page) gives that entry's neighbour, and the same RESET read the
// other way gives the last entry itself; a record added or deleted after the RESET is seen by the
// first step (the position of the last read no longer stands).
TEST_F(FileDriverTest, ResetJustPastTheLastReadStepsToItsNeighbour) {
  fill(0);
  const int n = 600;
  for (int i = 1; i <= n; ++i) ASSERT_EQ(add_item(i, "d-" + std::to_string(i % 7)), 0) << ERROR();
  int32_t added = 0;
  for (KeyDescriptor* key : {&IVY_ITEMKEY, &IVY_DESCKEY}) {
    SCOPED_TRACE(std::string(key->name_text()));
    auto key_order = [&] {
      std::vector<std::string> order;
      SET(*key);
      while (NEXT(IVY_FILE) == 0) order.push_back(POSITION(*key));
      return order;
    };
    auto past = [](std::string p, int by) {
      uint32_t rec = u32(p, 0) + uint32_t(by);
      std::memcpy(p.data(), &rec, 4);
      return p;
    };
    std::vector<std::string> order = key_order();
    ASSERT_EQ(order.size(), size_t(n));
    struct Case {
      bool forward;  // the read that reaches the last entry, and the RESET past it that way
      bool same_way;  // the step after the RESET goes the same way (else the other)
      int change;  // 0: none; 1: the neighbour deleted after the RESET; 2: a record added after it
    };
    const Case cases[] = {{true, true, 0},  {false, true, 0}, {true, false, 0}, {false, false, 0},
                          {true, true, 1},  {false, true, 1}, {true, true, 2},  {false, true, 2}};
    for (size_t here : {size_t(1), size_t(77), size_t(301), size_t(n - 2)}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "entry " << here << " forward " << c.forward << " same way "
                                          << c.same_way << " change " << c.change);
        order = key_order();
        const size_t at = std::min(here, order.size() - 2);
        const std::string last = order[at];
        if (!c.forward && u32(last, 0) <= 1) continue;  // record number 0 asks for any equal entry
        ASSERT_EQ(RESET(*key, last), 0);
        ASSERT_EQ(c.forward ? NEXT(IVY_FILE) : PREVIOUS(IVY_FILE), 0);
        ASSERT_EQ(POSITION(*key), last);
        ASSERT_EQ(RESET(*key, past(last, c.forward ? 1 : -1)), 0);
        long expect = long(at);
        const long way = c.forward ? 1 : -1;
        if (c.same_way) expect += way;
        if (c.change == 1) {
          ASSERT_EQ(GET(IVY_FILE, int32_t(u32(order[size_t(expect)], 0))), 0);
          ASSERT_EQ(DELETE(IVY_FILE), 0) << ERROR();
          order.erase(order.begin() + expect);
          if (!c.forward) expect -= 1;
        } else if (c.change == 2) {
          // A copy of the last entry's record under a new item number: on the duplicate key it has
          // the same key bytes and the highest record number.
          ASSERT_EQ(GET(IVY_FILE, int32_t(u32(last, 0))), 0);
          IVY.ITEM_NO = 5000 + added++;
          ASSERT_EQ(ADD(IVY_FILE), 0) << ERROR();
        }
        const int r = c.forward == c.same_way ? NEXT(IVY_FILE) : PREVIOUS(IVY_FILE);
        const std::string got = POSITION(*key);
        if (c.change == 2) {
          order = key_order();
          expect = long(std::find(order.begin(), order.end(), last) - order.begin()) + way;
        }
        if (expect < 0 || expect >= long(order.size())) {
          EXPECT_EQ(r, 33);
          continue;
        }
        ASSERT_EQ(r, 0);
        EXPECT_EQ(got, order[size_t(expect)]);
      }
    }
  }
}

// Between two reads of a sequence in key order, DUPLICATE (a test, not a read) leaves the sequence
// where it was, and GET by the key (by value or by position) is a read: the sequence goes on from
// the record it read. Before, DUPLICATE and GET by value moved the sequence to where their search
// ended (a later step back behind the last entry read gave 46 on a sound key file), and GET by
// position left it.
TEST_F(FileDriverTest, DuplicateLeavesAKeySequenceAndGetByTheKeyMovesIt) {
  fill(20);
  enum class Between { kDuplicate, kGetByValue, kGetByPosition };
  struct Case {
    const char* what;
    Between between;
    int32_t item;  // the buffer's key value, or the entry's position in the key
    bool forward;
    int32_t expect;
  };
  const Case cases[] = {
      {"DUPLICATE of an earlier item, NEXT", Between::kDuplicate, 3, true, 11},
      {"DUPLICATE of a later item, NEXT", Between::kDuplicate, 17, true, 11},
      {"DUPLICATE of a later item, PREVIOUS", Between::kDuplicate, 17, false, 9},
      {"GET of an earlier item, NEXT", Between::kGetByValue, 3, true, 4},
      {"GET of a later item, NEXT", Between::kGetByValue, 17, true, 18},
      {"GET of an earlier item, PREVIOUS", Between::kGetByValue, 3, false, 2},
      {"GET of the 3rd entry, NEXT", Between::kGetByPosition, 3, true, 4},
      {"GET of the 17th entry, PREVIOUS", Between::kGetByPosition, 17, false, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SET(IVY_ITEMKEY);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(NEXT(IVY_FILE), 0);
    ASSERT_EQ(IVY.ITEM_NO, 10);
    clear_dictionary();
    IVY.ITEM_NO = c.item;
    switch (c.between) {
      case Between::kDuplicate: ASSERT_EQ(DUPLICATE(IVY_ITEMKEY), 40); break;
      case Between::kGetByValue: ASSERT_EQ(GET(IVY_ITEMKEY), 0); break;
      case Between::kGetByPosition:
        ASSERT_EQ(GET(IVY_ITEMKEY, c.item), 0);
        ASSERT_EQ(IVY.ITEM_NO, c.item);
        break;
    }
    ASSERT_EQ(c.forward ? NEXT(IVY_FILE) : PREVIOUS(IVY_FILE), 0) << ERROR();
    EXPECT_EQ(IVY.ITEM_NO, c.expect);
  }
}

TEST_F(FileDriverTest, KeyedReadsAndDuplicates) {
  fill(3);
  clear_dictionary();
  IVY.ITEM_NO = 2;
  ASSERT_EQ(GET(IVY_ITEMKEY), 0) << ERROR();
  EXPECT_EQ(IVY.DESCRIPTION, "item-2");
  EXPECT_EQ(DUPLICATE(IVY_ITEMKEY), 0);  // its own entry
  EXPECT_EQ(DUPLICATE(IVY_DESCKEY), 0);  // DUP key
  IVY.ITEM_NO = 3;
  post_error(35);
  EXPECT_EQ(DUPLICATE(IVY_ITEMKEY), 40);
  EXPECT_EQ(ERRORCODE(), 35);  // DUPLICATE never posts
  EXPECT_EQ(PUT(IVY_FILE), 40);
  EXPECT_EQ(ERROR(), "Creates Duplicate Key");
  EXPECT_EQ(add_item(1, "again"), 40);
  EXPECT_EQ(RECORDS(IVY_FILE), 3);
  EXPECT_EQ(header("IVY.DAT").records, 3u);  // the slot was given back
  // Key order from a value, then the whole key backward.
  clear_dictionary();
  IVY.DESCRIPTION = "item-2";
  SET(IVY_DESCKEY, IVY_DESCKEY);
  ASSERT_EQ(NEXT(IVY_FILE), 0);
  EXPECT_EQ(IVY.ITEM_NO, 2);
  SET(IVY_ITEMKEY);
  std::vector<int> seen;
  while (PREVIOUS(IVY_FILE) == 0) seen.push_back(IVY.ITEM_NO);
  EXPECT_EQ(seen, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(BOF(IVY_FILE), 1);
  EXPECT_EQ(RECORDS(IVY_ITEMKEY), 3);
  ASSERT_EQ(GET(IVY_ITEMKEY, 2), 0);
  EXPECT_EQ(POINTER(IVY_ITEMKEY), 2);
}

TEST_F(FileDriverTest, SendRegisterAndRecoveryWait) {
  fill(0);
  EXPECT_EQ(SEND(IVY_FILE, "register"), "Vantrel");
  EXPECT_EQ(SEND(IVY_FILE, "recover=30"), "");
  EXPECT_EQ(recovery_wait(), 30);
  SEND(IVY_FILE, "RECOVER=0");
  EXPECT_EQ(recovery_wait(), 0);
}

TEST_F(FileDriverTest, LockOnAnUnsharedFileDoesNothing) {
  fill(1);
  EXPECT_EQ(LOCK(IVY_FILE), 0);
  EXPECT_EQ(LOCK(IVY_FILE), 0);
  EXPECT_EQ(header("IVY.DAT").file_flags & kHeaderLocked, 0);
  EXPECT_EQ(EMPTY(IVY_FILE), 0);
  CLOSE(IVY_FILE);
  ASSERT_EQ(OPEN(IVY_FILE, 0x42), 0);
  EXPECT_EQ(EMPTY(IVY_FILE), 63);
  EXPECT_EQ(BUILD(IVY_FILE), 63);
  EXPECT_EQ(LOCK(IVY_FILE), 0);
  EXPECT_TRUE(header("IVY.DAT").file_flags & kHeaderLocked);
  EXPECT_EQ(LOCK(IVY_FILE), 32);
  EXPECT_EQ(BUILD(IVY_FILE), 0) << ERROR();
  EXPECT_EQ(PACK(IVY_FILE), 63);
  EXPECT_EQ(UNLOCK(IVY_FILE), 0);
  EXPECT_EQ(header("IVY.DAT").file_flags & kHeaderLocked, 0);
}

TEST_F(FileDriverTest, ReadOnlyOpenRefusesWrites) {
  fill(1);
  CLOSE(IVY_FILE);
  ASSERT_EQ(OPEN(IVY_FILE, 0x20), 0);
  ASSERT_EQ(GET(IVY_FILE, 1), 0);
  EXPECT_EQ(PUT(IVY_FILE), 5);
  EXPECT_EQ(ADD(IVY_FILE), 5);
  EXPECT_EQ(DELETE(IVY_FILE), 5);
}

TEST_F(FileDriverTest, HeldRecordOfAnotherProgram) {
  fill(2, 0x42);
  CLOSE(IVY_FILE);
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t pid = fork();
  if (pid == 0) {
    int code = 0;
    if (OPEN(IVY_FILE, 0x42) != 0 || HOLD(IVY_FILE) != 0 || GET(IVY_FILE, 1) != 0) code = 1;
    char c = 'r';
    (void)!write(ready[1], &c, 1);
    (void)!read(done[0], &c, 1);
    CLOSE(IVY_FILE);  // releases the hold
    (void)!write(ready[1], &c, 1);
    _exit(code);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(OPEN(IVY_FILE, 0x42), 0);
  EXPECT_TRUE(bytes("IVY.DAT")[297] & kRecordHeld);
  ASSERT_EQ(GET(IVY_FILE, 1), 0);  // a read without a hold takes it as it is
  EXPECT_EQ(PUT(IVY_FILE), 33);
  EXPECT_EQ(DELETE(IVY_FILE), 33);
  EXPECT_EQ(HOLD(IVY_FILE, 2), 0);
  EXPECT_EQ(GET(IVY_FILE, 1), 43);
  EXPECT_EQ(ERROR(), "Record Is Already Held");
  (void)!write(done[1], &c, 1);
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(bytes("IVY.DAT")[297] & kRecordHeld);
  HOLD(IVY_FILE);
  ASSERT_EQ(GET(IVY_FILE, 1), 0);
  EXPECT_TRUE(bytes("IVY.DAT")[297] & kRecordHeld);
  IVY.MARK_UP = 7;
  ASSERT_EQ(PUT(IVY_FILE), 0);  // PUT clears its own hold
  EXPECT_FALSE(bytes("IVY.DAT")[297] & kRecordHeld);
}

// A program that holds a record of a shared file and is killed while it has the header lock too
// leaves the mark on disk; the header lock goes with it, and the next hold takes the record over at
// once (no recovery wait), while a running holder's mark is respected for as long as it lasts,
// recovery wait or not.
// A program that holds the file to itself for a moment (as one writing a stopped program's journal
// again does) turns away no shared OPEN made meanwhile: the OPEN waits for it. One that keeps it
// (a program with sharing off) still gives 5.
TEST_F(FileDriverTest, ASharedOpenWaitsForAProgramThatHoldsTheFileToItselfForAMoment) {
  fill(2, 0x42);
  CLOSE(IVY_FILE);
  struct Case {
    int held_ms;
    int expected;
  } const cases[] = {{300, 0}, {4000, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held_ms);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
      platform::DosHandle h;
      char y = platform::dos_open(dir_ + "/IVY.DAT", 0x12, &h) == platform::DosError::kOk ? 'y' : 'n';
      (void)!write(ready[1], &y, 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(c.held_ms));
      _exit(0);
    }
    char y = 0;
    ASSERT_EQ(read(ready[0], &y, 1), 1);
    ASSERT_EQ(y, 'y');
    EXPECT_EQ(OPEN(IVY_FILE, 0x42), c.expected);
    CLOSE(IVY_FILE);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
  }
}

TEST_F(FileDriverTest, AHoldOfAKilledProgramIsTakenOverAtOnce) {
  fill(2, 0x42);
  CLOSE(IVY_FILE);
  SEND(IVY_FILE, "RECOVER=1");
  int ready[2], told[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(told), 0);
  pid_t pid = fork();
  if (pid == 0) {
    char c = (OPEN(IVY_FILE, 0x42) == 0 && HOLD(IVY_FILE) == 0 && GET(IVY_FILE, 1) == 0) ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(told[0], &c, 1);
    // The header lock, as an operation in the middle of a change has it.
    platform::DosHandle h;
    c = platform::dos_open(dir_ + "/IVY.DAT", 0x42, &h) == platform::DosError::kOk &&
                platform::dos_lock(h, 0, 1, true) == platform::DosError::kOk
            ? 'y'
            : 'n';
    (void)!write(ready[1], &c, 1);
    for (;;) pause();
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  ASSERT_EQ(OPEN(IVY_FILE, 0x42), 0);
  HOLD(IVY_FILE, 20);  // longer than the recovery wait: the running holder keeps it all the same
  EXPECT_EQ(GET(IVY_FILE, 1), 43);
  EXPECT_TRUE(bytes("IVY.DAT")[297] & kRecordHeld);
  ASSERT_EQ(write(told[1], "h", 1), 1);
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_TRUE(bytes("IVY.DAT")[297] & kRecordHeld) << "the mark stays on disk";
  auto before = std::chrono::steady_clock::now();
  HOLD(IVY_FILE, 20);
  ASSERT_EQ(GET(IVY_FILE, 1), 0) << ERROR();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500)) << "taken over without waiting";
  IVY.MARK_UP = 9;
  EXPECT_EQ(PUT(IVY_FILE), 0) << ERROR();
  EXPECT_FALSE(bytes("IVY.DAT")[297] & kRecordHeld);
  SEND(IVY_FILE, "RECOVER=0");
}

// A record that another program rewrote after this one read it is not written over: PUT and
// DELETE give 89 and the other's values stay; read again, the record can be changed.
TEST_F(FileDriverTest, AStoreOverAnotherProgramsChangeGives89) {
  fill(2, 0x42);
  ASSERT_EQ(GET(IVY_FILE, 2), 0);
  const std::string mine = std::string(static_cast<const char*>(IVY_FILE.record_buffer), IVY_FILE.record_length);
  pid_t pid = fork();
  if (pid == 0) {
    IVY_FILE.control_block = nullptr;  // an open of its own
    int code = OPEN(IVY_FILE, 0x42) != 0 || GET(IVY_FILE, 2) != 0;
    IVY.MARK_UP = 55;
    code |= PUT(IVY_FILE) != 0;
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  IVY.MARK_UP = 66;
  EXPECT_EQ(PUT(IVY_FILE), kRecordChangedByAnotherStation);
  EXPECT_EQ(ERROR(), "Record Changed By Another Station");
  EXPECT_EQ(DELETE(IVY_FILE), kRecordChangedByAnotherStation);
  ASSERT_EQ(GET(IVY_FILE, 2), 0);
  EXPECT_EQ(IVY.MARK_UP, 55) << "the other program's change stands";
  EXPECT_NE(std::string(static_cast<const char*>(IVY_FILE.record_buffer), IVY_FILE.record_length), mine);
  IVY.MARK_UP = 66;
  EXPECT_EQ(PUT(IVY_FILE), 0) << ERROR();
  EXPECT_EQ(PUT(IVY_FILE), 0) << "its own change is no other's";
  ASSERT_EQ(GET(IVY_FILE, 2), 0);
  EXPECT_EQ(IVY.MARK_UP, 66);
}

// A shared open keeps what it read in memory from one operation to the next; every change of
// another program is seen at the next read, also one that leaves the header's counts, time and
// date as they were (a PUT of a field that is no key). The span that the caches are trusted for
// is made long here, so that only the header can tell this open of the change.
TEST_F(FileDriverTest, ASharedOpenSeesEveryChangeOfAnotherProgramAtOnce) {
  fill(3, 0x42);
  LongCacheSpan span;
  auto by_description = [](const char* text) {
    clear_dictionary();
    IVY.DESCRIPTION = text;
    return GET(IVY_DESCKEY);
  };
  // What the caches hold: every record, through both keys and by number.
  auto read_everything = [&] {
    for (int32_t n = 1; n <= 3; ++n) {
      (void)item(n);
      (void)GET(IVY_FILE, n);
      (void)by_description(("item-" + std::to_string(n)).c_str());
    }
  };
  auto in_other_program = [this](const std::function<int()>& change) {
    return in_child([&] {
      IVY_FILE.control_block = nullptr;  // an open of its own
      if (OPEN(IVY_FILE, 0x42) != 0) return 10;
      int code = change();
      CLOSE(IVY_FILE);
      return code;
    });
  };
  struct Case {
    const char* change;
    std::function<int()> other;
    std::function<void()> seen;
  };
  const Case cases[] = {
      {"a PUT of a field that is no key",
       [&] {
         if (item(2) != 0) return 1;
         IVY.MARK_UP = 77;
         return PUT(IVY_FILE);
       },
       [&] {
         ASSERT_EQ(item(2), 0);
         EXPECT_EQ(IVY.MARK_UP, 77);
         ASSERT_EQ(GET(IVY_FILE, 2), 0);
         EXPECT_EQ(IVY.MARK_UP, 77);
       }},
      {"a PUT that changes a key",
       [&] {
         if (item(3) != 0) return 1;
         IVY.DESCRIPTION = "renamed";
         return PUT(IVY_FILE);
       },
       [&] {
         EXPECT_EQ(by_description("item-3"), kRecordNotFound);
         ASSERT_EQ(by_description("renamed"), 0);
         EXPECT_EQ(IVY.ITEM_NO, 3);
       }},
      {"an ADD", [&] { return add_item(4, "item-4"); },
       [&] {
         ASSERT_EQ(item(4), 0);
         EXPECT_EQ(RECORDS(IVY_FILE), 4);
       }},
      {"a DELETE",
       [&] {
         if (item(1) != 0) return 1;
         return DELETE(IVY_FILE);
       },
       [&] {
         EXPECT_EQ(item(1), kRecordNotFound);
         EXPECT_EQ(GET(IVY_FILE, 1), kRecordNotFound);
         EXPECT_EQ(by_description("item-1"), kRecordNotFound);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    read_everything();
    ASSERT_EQ(in_other_program(c.other), 0);
    c.seen();
  }
  // And this open's own changes over what it keeps: the other program sees them, and this one
  // reads them back.
  ASSERT_EQ(item(2), 0);
  IVY.MARK_UP = 12;
  ASSERT_EQ(PUT(IVY_FILE), 0) << ERROR();
  EXPECT_EQ(in_other_program([&] { return item(2) != 0 || IVY.MARK_UP != 12; }), 0);
  ASSERT_EQ(item(2), 0);
  EXPECT_EQ(IVY.MARK_UP, 12);
}

// The change count steps one bit at a time, so that a reader meeting its write half done reads the
// old or the new count, and it takes every value once before it comes round.
TEST_F(FileDriverTest, TheChangeCountChangesOneBitAStepRoundEveryValue) {
  std::vector<bool> seen(65536, false);
  uint16_t count = 0;
  for (int step = 0; step < 65536; ++step) {
    ASSERT_FALSE(seen[count]) << "value " << count << " again after " << step << " steps";
    seen[count] = true;
    const uint16_t next = next_change_count(count);
    ASSERT_EQ(__builtin_popcount(unsigned(count ^ next)), 1) << count << " to " << next;
    count = next;
  }
  EXPECT_EQ(count, 0) << "round after 65536 steps";
}

// A GET that finds everything it needs in the caches and the header as it last saw it answers
// without the header lock: another program in the middle of a change (header lock held, record
// written, header not yet) does not make it wait, and it gives the record as it was before that
// change. Once the change has written its header, the next GET sees it. A GET that needs a page
// or block not in the caches waits for the lock and reads what the change left.
TEST_F(FileDriverTest, AGetFromTheCachesNeedsNoLockAndSeesOnlyFinishedChanges) {
  fill(160, 0x42);  // records 1 and 150 lie in different blocks and key pages
  LongCacheSpan span;
  ASSERT_EQ(item(1), 0);
  ASSERT_EQ(IVY.MARK_UP, 1);
  const size_t mark_up_at = static_cast<size_t>(reinterpret_cast<const char*>(&IVY.MARK_UP) -
                                                static_cast<const char*>(IVY_FILE.record_buffer));
  int to_child[2], to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  const std::string path = dir_ + "/IVY.DAT";
  pid_t pid = fork();
  if (pid == 0) {
    // Another program's change by hand: lock, the record, then the header with another count.
    platform::DosHandle h;
    if (platform::dos_open(path, 0x42, &h) != platform::DosError::kOk) _exit(10);
    auto told = [&](char expected) {
      pollfd p{to_child[0], POLLIN, 0};
      char c = 0;
      return poll(&p, 1, 5000) == 1 && read(to_child[0], &c, 1) == 1 && c == expected;
    };
    auto tell = [&](char c) { (void)!write(to_parent[1], &c, 1); };
    size_t moved = 0;
    auto write_mark_up = [&](uint32_t n, int16_t value) {
      return platform::dos_write_at(h, 297 + (n - 1) * 44 + 5 + mark_up_at, &value, 2, &moved) ==
             platform::DosError::kOk;
    };
    auto count_the_change = [&] {
      DataHeader head{};
      if (platform::dos_read_at(h, 0, &head, kHeaderSize, &moved) != platform::DosError::kOk) return false;
      head.reserved1 ^= 0x0100;
      return platform::dos_write_at(h, 0, &head, kHeaderSize, &moved) == platform::DosError::kOk;
    };
    int code = 0;
    if (platform::dos_lock(h, 0, 1, true) != platform::DosError::kOk || !write_mark_up(1, 91)) _exit(11);
    tell('a');
    if (!told('b')) code = 20;  // the parent waited for the lock
    if (!count_the_change() || platform::dos_unlock(h, 0, 1) != platform::DosError::kOk) _exit(12);
    tell('c');
    if (!told('d') || platform::dos_lock(h, 0, 1, true) != platform::DosError::kOk) _exit(13);
    tell('e');
    usleep(200'000);  // the parent's GET is waiting by now
    if (!write_mark_up(150, 92) || !count_the_change() || platform::dos_unlock(h, 0, 1) != platform::DosError::kOk)
      _exit(14);
    _exit(code);
  }
  char c = 0;
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);
  EXPECT_EQ(item(1), 0);
  EXPECT_EQ(IVY.MARK_UP, 1) << "a change whose header is not yet written is not done";
  EXPECT_EQ(GET(IVY_FILE, 1), 0);
  EXPECT_EQ(IVY.MARK_UP, 1);
  ASSERT_EQ(write(to_child[1], "b", 1), 1);
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);
  EXPECT_EQ(item(1), 0);
  EXPECT_EQ(IVY.MARK_UP, 91) << "the change is seen once its header is written";
  ASSERT_EQ(write(to_child[1], "d", 1), 1);
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);
  EXPECT_EQ(item(150), 0) << ERROR();
  EXPECT_EQ(IVY.MARK_UP, 92) << "a GET that reads the file waits for the lock";
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "20: the GET from the caches waited for the header lock";
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) close(fd);
}

TEST_F(FileDriverTest, LockOfAnotherProgramMakesOthersWait) {
  fill(1, 0x42);
  CLOSE(IVY_FILE);
  // The other program LOCKs and says so on `locked`; it UNLOCKs when told on `go` and says so on
  // `locked` again.
  int locked[2], go[2];
  ASSERT_EQ(pipe(locked), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t pid = fork();
  if (pid == 0) {
    int code = OPEN(IVY_FILE, 0x42) != 0 || LOCK(IVY_FILE) != 0;
    char c = 'l';
    (void)!write(locked[1], &c, 1);
    (void)!read(go[0], &c, 1);
    UNLOCK(IVY_FILE);
    CLOSE(IVY_FILE);
    (void)!write(locked[1], &c, 1);
    _exit(code);
  }
  char c = 'g';
  ASSERT_EQ(read(locked[0], &c, 1), 1);
  EXPECT_EQ(OPEN(IVY_FILE, 0x42), kAccessDenied);  // LOCKed by another program
  EXPECT_EQ(OPEN(IVY_FILE, 0x42), kAccessDenied) << "still LOCKed";
  ASSERT_EQ(write(go[1], &c, 1), 1);
  ASSERT_EQ(read(locked[0], &c, 1), 1);
  ASSERT_EQ(OPEN(IVY_FILE, 0x42), 0) << ERROR();  // UNLOCKed now
  EXPECT_EQ(add_item(2, "after"), 0);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(RECORDS(IVY_FILE), 2);
}

TEST_F(FileDriverTest, LockWaitRunsOut) {
  fill(1, 0x42);
  CLOSE(IVY_FILE);
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  ASSERT_EQ(OPEN(IVY_FILE, 0x42), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // A fresh open of its own in the child; the parent's control block is left untouched.
    IVY_FILE.control_block = nullptr;
    int code = OPEN(IVY_FILE, 0x42) != 0 || LOCK(IVY_FILE) != 0;
    char c = 'r';
    (void)!write(ready[1], &c, 1);
    (void)!read(done[0], &c, 1);
    _exit(code);  // dies holding the LOCK flag
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(LOCK(IVY_FILE, 3), 32);
  EXPECT_EQ(ERROR(), "File Is Already Locked");
  (void)!write(done[1], &c, 1);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The LOCK was abandoned: with a recovery wait the next operation clears it and goes on.
  SEND(IVY_FILE, "RECOVER=2");
  EXPECT_EQ(GET(IVY_FILE, 1), 0) << ERROR();
  EXPECT_EQ(header("IVY.DAT").file_flags & kHeaderLocked, 0);
}

TEST_F(FileDriverTest, SeveralProgramsChangeOneSharedFile) {
  create_and_open_ivy(0x42);
  CLOSE(IVY_FILE);
  constexpr int kPrograms = 4, kEach = 30;
  std::vector<pid_t> pids;
  for (int p = 0; p < kPrograms; ++p) {
    pid_t pid = fork();
    if (pid == 0) {
      if (OPEN(IVY_FILE, 0x42) != 0) _exit(10);
      for (int i = 0; i < kEach; ++i) {
        int item = p * 1000 + i + 1;
        if (add_item(item, "p" + std::to_string(p)) != 0) _exit(11);
        if (i % 3 == 1) {  // change it through its key
          IVY.MARK_UP = 77;
          if (PUT(IVY_FILE) != 0) _exit(12);
        }
        if (i % 3 == 2) {
          if (DELETE(IVY_FILE) != 0) _exit(13);
        }
      }
      CLOSE(IVY_FILE);
      _exit(0);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  ASSERT_EQ(OPEN(IVY_FILE, 0x42), 0);
  const int kept = kPrograms * (kEach - kEach / 3);
  EXPECT_EQ(RECORDS(IVY_FILE), kept);
  EXPECT_EQ(RECORDS(IVY_ITEMKEY), kept);
  DataHeader h = header("IVY.DAT");
  // Deletes and reclaiming ADDs interleave: every slot is either kept or on the chain.
  EXPECT_EQ(h.records - h.deleted, static_cast<uint32_t>(kept));
  std::string b = bytes("IVY.DAT");
  EXPECT_EQ(b.size(), 297 + h.records * 44u);
  std::set<uint32_t> chain;
  for (uint32_t n = h.deleted_head; n != 0; n = u32(b, 297 + (n - 1) * 44 + 1)) {
    ASSERT_TRUE(chain.insert(n).second) << "loop in the deleted chain";
    ASSERT_LE(n, h.records);
    EXPECT_TRUE(b[297 + (n - 1) * 44] & kRecordDeleted);
  }
  EXPECT_EQ(chain.size(), h.deleted);
  std::set<int> items;
  SET(IVY_FILE);
  while (NEXT(IVY_FILE) == 0) {
    EXPECT_TRUE(items.insert(IVY.ITEM_NO).second) << "record doubled: " << IVY.ITEM_NO;
    int i = IVY.ITEM_NO % 1000 - 1;
    EXPECT_NE(i % 3, 2);
    EXPECT_EQ(IVY.MARK_UP, i % 3 == 1 ? 77 : IVY.ITEM_NO % 100);
  }
  EXPECT_EQ(items.size(), static_cast<size_t>(kept));
}

TEST_F(FileDriverTest, PackRenumbersAndRebuildsKeys) {
  fill(5);
  for (int n : {2, 4}) {
    ASSERT_EQ(GET(IVY_FILE, n), 0);
    ASSERT_EQ(DELETE(IVY_FILE), 0);
  }
  ASSERT_EQ(PACK(IVY_FILE), 0) << ERROR();
  EXPECT_EQ(bytes("IVY.DAT").size(), 297u + 3 * 44);
  EXPECT_FALSE(exists("IVY.T00"));
  DataHeader h = header("IVY.DAT");
  EXPECT_EQ(h.records, 3u);
  EXPECT_EQ(h.deleted + h.deleted_head, 0u);
  EXPECT_EQ(h.highest, 3u);
  EXPECT_EQ(h.lowest, 1u);
  clear_dictionary();
  IVY.ITEM_NO = 5;
  ASSERT_EQ(GET(IVY_ITEMKEY), 0) << ERROR();
  EXPECT_EQ(POINTER(IVY_FILE), 3);
  EXPECT_EQ(RECORDS(IVY_ITEMKEY), 3);
}

TEST_F(FileDriverTest, OwnerAndEncryptFilesAreScrambled) {
  FileDescriptor secret = IVY_FILE;
  secret.name = "SECRET";
  secret.name_length = 6;
  secret.owner = "pass";
  secret.owner_length = 4;
  secret.attributes = kFileOwner | kFileEncrypt | kFileMayBeCreated | kFileReclaim;
  secret.key_count = 0;
  secret.control_block = nullptr;
  Closer close_secret{secret};
  ASSERT_EQ(CREATE(secret), 0) << ERROR();
  ASSERT_EQ(OPEN(secret), 0) << ERROR();
  clear_dictionary();
  IVY.ITEM_NO = 4242;
  IVY.DESCRIPTION = "plain words here";
  ASSERT_EQ(ADD(secret), 0);
  std::string b = bytes("SECRET.DAT");
  EXPECT_EQ(b.substr(0, 2), "Q5");
  EXPECT_EQ(b.find("IVY:ITEM_NO"), std::string::npos);
  EXPECT_EQ(b.find("plain words"), std::string::npos);
  EXPECT_EQ(static_cast<uint8_t>(b[b.size() - 44]), kRecordAdded);  // the prefix stays clear
  CLOSE(secret);
  clear_dictionary();
  ASSERT_EQ(OPEN(secret), 0) << ERROR();
  ASSERT_EQ(GET(secret, 1), 0);
  EXPECT_EQ(IVY.ITEM_NO, 4242);
  EXPECT_EQ(IVY.DESCRIPTION, "plain words here");
  CLOSE(secret);
  secret.owner = "wrong";
  secret.owner_length = 5;
  EXPECT_EQ(OPEN(secret), 36);
}

TEST_F(FileDriverTest, CopyRenameRemoveActOnEveryFile) {
  fill(2);
  EXPECT_EQ(COPY(IVY_FILE, "BACKUP"), 52);
  CLOSE(IVY_FILE);
  ASSERT_EQ(COPY(IVY_FILE, "BACKUP"), 0) << ERROR();
  for (const char* f : {"BACKUP.DAT", "BACKUP.K01", "BACKUP.K02"}) EXPECT_TRUE(exists(f)) << f;
  EXPECT_EQ(bytes("BACKUP.DAT"), bytes("IVY.DAT"));
  ASSERT_EQ(REMOVE(IVY_FILE), 0) << ERROR();
  for (const char* f : {"IVY.DAT", "IVY.K01", "IVY.K02"}) EXPECT_FALSE(exists(f)) << f;
  EXPECT_EQ(REMOVE(IVY_FILE), 2);
  FileDescriptor backup = IVY_FILE;
  backup.name = "BACKUP";
  backup.name_length = 6;
  ASSERT_EQ(RENAME(backup, "IVY"), 0) << ERROR();
  EXPECT_FALSE(exists("BACKUP.DAT"));
  ASSERT_EQ(OPEN(IVY_FILE), 0) << ERROR();
  EXPECT_EQ(RECORDS(IVY_FILE), 2);
  CLOSE(IVY_FILE);
  write_bytes("TAKEN.DAT", "x");
  EXPECT_EQ(RENAME(IVY_FILE, "TAKEN"), 305);
}

}  // namespace
}  // namespace tolveca::testing
