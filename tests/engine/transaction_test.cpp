// The transaction log: LOGOUT, COMMIT and ROLLBACK, the stored transaction file and logs, recovery
// of a transaction left behind by another program, damaged logs, and a kill at every write.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <sstream>

#include "platform/fault_injection.h"
#include "tests/engine/memo_fixture.h"

namespace tolveca::testing {
namespace {

using platform::FileOp;

const char* const kNotesFiles[] = {"NOTES.DAT", "NOTES.MEM", "NOTES.K01", "NOTES.K02"};

class TransactionTest : public MemoTest {
 protected:
  void SetUp() override {
    MemoTest::SetUp();
    set_transaction_directory("");
    ASSERT_EQ(CREATE(IVY_FILE), 0);  // the recovering program's own file
    ASSERT_EQ(CREATE(NOTES_FILE), 0);
    ASSERT_EQ(OPEN(NOTES_FILE), 0);
    ASSERT_EQ(add_note(1, "alpha", std::string(300, 'a')), 0);
    ASSERT_EQ(add_note(2, "bravo", "b"), 0);
    ASSERT_EQ(add_note(3, "charlie", ""), 0);
    ASSERT_EQ(add_note(4, "delta", std::string(600, 'd')), 0);
    ASSERT_EQ(CLOSE(NOTES_FILE), 0);
    before_ = files();
  }
  void TearDown() override {
    platform::clear_faults();
    platform::set_critical_error_handler({});
    set_transaction_directory("");
    MemoTest::TearDown();
  }

  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> f;
    for (const char* name : kNotesFiles) f[name] = bytes(name);
    return f;
  }
  void restore(const std::map<std::string, std::string>& f) const {
    for (const auto& [name, data] : f) write_bytes(name, data);
    for (const char* name : {"NOTES.LOG", "TEST_ENG.TR$"}) std::filesystem::remove(dir_ + "/" + name);
  }
  std::string tr_name() const {
    std::string p = transaction_file_path();
    return p.substr(p.find_last_of('/') + 1);
  }

  // A transaction touching every kind of write: an ADD at the end with a memo, a PUT that changes
  // both keys and grows the memo, a DELETE that frees a chain, and an ADD that reuses its slot.
  static void transaction_body() {
    ASSERT_EQ(add_note(10, "echo", std::string(400, 'e')), 0) << ERROR();
    ASSERT_EQ(GET(NOTES_FILE, 2), 0);
    NOTES.ITEM_NO = 20;
    NOTES.DESCRIPTION = "bravo changed";
    set_memo(NOTES_MEMO, std::string(500, 'B'));
    ASSERT_EQ(PUT(NOTES_FILE), 0) << ERROR();
    ASSERT_EQ(GET(NOTES_FILE, 1), 0);
    ASSERT_EQ(DELETE(NOTES_FILE), 0) << ERROR();
    ASSERT_EQ(add_note(11, "foxtrot", "reuses one"), 0) << ERROR();
  }

  // What the engine shows of NOTES (opened here): header counts, every record with its memo, each
  // key's order and the key checker's verdict.
  static std::string logical_state() {
    std::ostringstream out;
    const DataHeader& h = NOTES_FILE.control_block->header;
    out << "records " << RECORDS(NOTES_FILE) << " header " << h.records << ' ' << h.deleted << ' '
        << h.deleted_head << ' ' << h.highest << ' ' << h.lowest << '\n';
    for (uint32_t n = 1; n <= h.records; ++n) {
      int r = GET(NOTES_FILE, static_cast<int32_t>(n));
      out << n << ':' << r;
      if (r == 0) out << ' ' << NOTES.ITEM_NO << ' ' << std::string(reinterpret_cast<const char*>(&NOTES.DESCRIPTION), 20) << " [" << memo_text(NOTES_MEMO) << ']';
      out << '\n';
    }
    for (KeyDescriptor* k : NOTES_FILE.keys()) {
      out << k->name_text() << " " << RECORDS(*k) << ':';
      SET(*k);
      while (NEXT(NOTES_FILE) == 0) out << ' ' << POINTER(NOTES_FILE);
      KeyCheckReport report;
      EXPECT_EQ(check_key_file(*k->control_block, &report), 0);
      for (const std::string& p : report.problems) out << " problem: " << p;
      out << '\n';
    }
    return out.str();
  }
  std::string logical_state_of_files() {
    EXPECT_EQ(OPEN(NOTES_FILE), 0) << ERROR();
    std::string s = logical_state();
    CLOSE(NOTES_FILE);
    return s;
  }

  // Recovery as another program does it: ROLLBACK with no transaction of its own, on its own file.
  void recover_here() {
    ASSERT_EQ(OPEN(IVY_FILE), 0);
    EXPECT_EQ(ROLLBACK(IVY_FILE), 0) << ERROR();
    CLOSE(IVY_FILE);
    EXPECT_FALSE(exists(tr_name()));
  }

  std::map<std::string, std::string> before_;
};

TEST_F(TransactionTest, LogoutStoresTheTransactionFileAndLogsAndCommitRemovesThem) {
  std::filesystem::create_directory(dir_ + "/tmp");
  set_transaction_directory(dir_ + "/tmp");
  ASSERT_EQ(OPEN(NOTES_FILE), 0);
  ASSERT_EQ(LOGOUT(NOTES_FILE), 0);
  const std::string tr = dir_ + "/tmp/" + tr_name();
  EXPECT_EQ(tr_name(), "TEST_ENG.TR$");
  EXPECT_TRUE(std::filesystem::exists(tr));
  EXPECT_FALSE(exists("NOTES.LOG"));  // logs start with the first write
  EXPECT_EQ(BUILD(NOTES_FILE), 56);
  EXPECT_EQ(PACK(NOTES_FILE), 56);
  EXPECT_EQ(EMPTY(NOTES_FILE), 56);
  EXPECT_EQ(ERROR(), "LOGOUT Already Active");

  ASSERT_EQ(add_note(10, "echo", std::string(300, 'e')), 0) << ERROR();
  std::string log = bytes("NOTES.LOG");
  ASSERT_GE(log.size(), 87u);
  std::string path_field = tr;
  path_field.resize(79, '\0');
  EXPECT_EQ(log.substr(0, 79), path_field);
  EXPECT_EQ(u32(log, 79), 0u);
  EXPECT_EQ(u16(log, 83), 79);
  EXPECT_EQ(u16(log, 85), 0);

  // The transaction file names the data file first (its own log), then the files logged into it.
  std::ifstream in(tr, std::ios::binary);
  std::string entries((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(entries.size() % 83, 0u);
  std::map<std::string, std::pair<int, int>> named;
  for (size_t at = 0; at < entries.size(); at += 83) {
    std::string p = entries.substr(at + 4, 79);
    p.erase(p.find('\0'));
    named[p.substr(p.find_last_of('/') + 1)] = {u16(entries, at), u16(entries, at + 2)};
  }
  ASSERT_EQ(named.size(), 4u);
  EXPECT_EQ(named["NOTES.DAT"], std::make_pair(1, 0));
  for (const char* name : {"NOTES.MEM", "NOTES.K01", "NOTES.K02"}) {
    EXPECT_GT(named[name].first, 1) << name;
    EXPECT_EQ(named[name].second, 1) << name;
  }

  // The memo's blocks were appended: their record is a trailer of length 0 at the old end.
  bool cut_of_memo = false;
  for (size_t end = log.size(); end > 87;) {
    uint16_t length = u16(log, end - 4), number = u16(log, end - 2);
    if (number == named["NOTES.MEM"].first && length == 0 && u32(log, end - 8) == before_["NOTES.MEM"].size())
      cut_of_memo = true;
    end -= 8 + length;
  }
  EXPECT_TRUE(cut_of_memo);

  ASSERT_EQ(COMMIT(NOTES_FILE), 0);
  EXPECT_FALSE(std::filesystem::exists(tr));
  EXPECT_FALSE(exists("NOTES.LOG"));
  EXPECT_EQ(RECORDS(NOTES_FILE), 5);
  EXPECT_EQ(BUILD(NOTES_FILE), 0) << ERROR();
  NOTES.ITEM_NO = 10;
  ASSERT_EQ(GET(NOTES_NOKEY), 0);
  EXPECT_EQ(memo_text(NOTES_MEMO), padded(std::string(300, 'e'), 600));
}

// ROLLBACK puts every file back byte for byte: an ADD at the end is cut off, a PUT's record, header,
// memo and keys are restored; the open file sees the restored state at once.
TEST_F(TransactionTest, RollbackRestoresTheFilesByteForByte) {
  struct Case {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"ADD at the end", [] { ASSERT_EQ(add_note(10, "echo", std::string(300, 'e')), 0); }},
      {"PUT of a record, its keys and memo",
       [] {
         ASSERT_EQ(GET(NOTES_FILE, 2), 0);
         NOTES.ITEM_NO = 22;
         NOTES.DESCRIPTION = "zulu";
         set_memo(NOTES_MEMO, std::string(520, 'z'));
         ASSERT_EQ(PUT(NOTES_FILE), 0);
       }},
      {"the whole transaction", [] { transaction_body(); }},
      {"nothing written", [] {}},
  };
  const std::string before_state = logical_state_of_files();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(OPEN(NOTES_FILE), 0);
    ASSERT_EQ(LOGOUT(NOTES_FILE), 0);
    c.change();
    ASSERT_EQ(ROLLBACK(NOTES_FILE), 0) << ERROR();
    EXPECT_FALSE(transaction_active());
    EXPECT_FALSE(exists(tr_name()));
    EXPECT_FALSE(exists("NOTES.LOG"));
    EXPECT_EQ(logical_state(), before_state);
    NOTES.ITEM_NO = 10;
    EXPECT_EQ(GET(NOTES_NOKEY), 35);
    CLOSE(NOTES_FILE);
    for (const char* name : kNotesFiles) EXPECT_EQ(bytes(name), before_[name]) << name;
  }
}

// After a rollback the open file reads its header, memo header and key headers again. A read that
// fails is reported by ROLLBACK, and the open then refuses every change (its image is from before
// the rollback); the files on disk are as before the transaction and open as usual afterwards.
TEST_F(TransactionTest, ARollbackThatCannotReadItsFileAgainSaysSoAndRefusesChanges) {
  for (const char* name : {"NOTES.DAT", "NOTES.MEM", "NOTES.K01"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(OPEN(NOTES_FILE), 0);
    ASSERT_EQ(LOGOUT(NOTES_FILE), 0);
    ASSERT_EQ(add_note(10, "echo", "e"), 0) << ERROR();
    platform::set_critical_error_handler([](const platform::CriticalError&) { return platform::CriticalAction::kFail; });
    platform::inject_fault(FileOp::kRead, 1, EIO, false, dir_ + "/" + name);
    EXPECT_NE(ROLLBACK(NOTES_FILE), 0);
    EXPECT_EQ(platform::fault_calls_seen(FileOp::kRead), 1);
    platform::clear_faults();
    platform::set_critical_error_handler({});
    EXPECT_FALSE(transaction_active());
    EXPECT_EQ(add_note(11, "foxtrot", "f"), kKeyFileMustBeRebuilt);
    CLOSE(NOTES_FILE);
    for (const char* f : kNotesFiles) EXPECT_EQ(bytes(f), before_[f]) << f;
    ASSERT_EQ(OPEN(NOTES_FILE), 0);
    EXPECT_EQ(RECORDS(NOTES_FILE), 4u);
    CLOSE(NOTES_FILE);
  }
}

TEST_F(TransactionTest, LogoutWithATransactionFileLeftBehindStopsWith48) {
  write_bytes(tr_name(), "");
  ASSERT_EQ(OPEN(NOTES_FILE), 0);
  EXPECT_EXIT(LOGOUT(NOTES_FILE), ::testing::ExitedWithCode(255), "48 Unable To Log Transaction");
}

// Another program finds the transaction file locked while its owner runs (56), and rolls the
// transaction back once the owner is gone.
TEST_F(TransactionTest, RecoveryWaitsForTheOwnerThenRollsBack) {
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t pid = fork();
  if (pid == 0) {
    OPEN(NOTES_FILE);
    LOGOUT(NOTES_FILE);
    transaction_body();
    char c = 'r';
    (void)!write(ready[1], &c, 1);
    (void)!read(done[0], &c, 1);
    raise(SIGKILL);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(OPEN(IVY_FILE), 0);
  EXPECT_EQ(ROLLBACK(IVY_FILE), 56);
  EXPECT_EQ(ERROR(), "LOGOUT Already Active");
  EXPECT_TRUE(exists(tr_name()));
  (void)!write(done[1], &c, 1);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  CLOSE(IVY_FILE);
  recover_here();
  for (const char* name : kNotesFiles) EXPECT_EQ(bytes(name), before_[name]) << name;
  EXPECT_FALSE(exists("NOTES.LOG"));
}

// A shared file LOCKed inside a transaction whose program died: a program with a recovery wait
// waits, finds the log, rolls the transaction back and goes ahead.
TEST_F(TransactionTest, RecoveryWaitRollsBackAnAbandonedSharedTransaction) {
  int code = in_child([] {
    if (SHARE(NOTES_FILE, 0x42) != 0 || LOGOUT(NOTES_FILE) != 0 || LOCK(NOTES_FILE) != 0) return 1;
    transaction_body();
    raise(SIGKILL);
    return 2;
  });
  ASSERT_EQ(code, -1);
  EXPECT_TRUE(header("NOTES.DAT").file_flags & kHeaderLocked);
  EXPECT_EQ(SHARE(NOTES_FILE, 0x42), 5);  // LOCKed by another program, no recovery wait
  SEND(NOTES_FILE, "RECOVER=1");
  ASSERT_EQ(SHARE(NOTES_FILE, 0x42), 0) << ERROR();
  EXPECT_FALSE(exists("NOTES.LOG"));
  EXPECT_FALSE(exists(tr_name()));
  EXPECT_EQ(RECORDS(NOTES_FILE), 4);
  CLOSE(NOTES_FILE);
  for (const char* name : kNotesFiles) EXPECT_EQ(bytes(name), before_[name]) << name;
}

// Logs cut short or damaged: recovery either has nothing to undo or stops with 65, never crashes.
TEST_F(TransactionTest, DamagedLogs) {
  // A transaction file that names NOTES.DAT, and a log made by hand.
  auto entry = [&](uint16_t number, uint16_t data_number, const std::string& name) {
    std::string e(83, '\0');
    e[0] = char(number);
    e[2] = char(data_number);
    std::string p = dir_ + "/" + name;
    e.replace(4, p.size(), p);
    return e;
  };
  auto log_header = [&] {
    std::string h(87, '\0');
    std::string p = dir_ + "/" + tr_name();
    h.replace(0, p.size(), p);
    h[83] = 79;
    return h;
  };
  auto trailer = [](uint32_t position, uint16_t length, uint16_t number) {
    std::string t(8, '\0');
    std::memcpy(&t[0], &position, 4);
    std::memcpy(&t[4], &length, 2);
    std::memcpy(&t[6], &number, 2);
    return t;
  };

  // Only the first trailer: nothing changes, both files go.
  write_bytes(tr_name(), entry(1, 0, "NOTES.DAT"));
  write_bytes("NOTES.LOG", log_header());
  recover_here();
  EXPECT_FALSE(exists("NOTES.LOG"));
  for (const char* name : kNotesFiles) EXPECT_EQ(bytes(name), before_[name]) << name;

  // A well-formed record is undone: here it cuts the data file back to 100 bytes.
  write_bytes(tr_name(), entry(1, 0, "NOTES.DAT"));
  write_bytes("NOTES.LOG", log_header() + trailer(100, 0, 1));
  recover_here();
  EXPECT_EQ(bytes("NOTES.DAT"), before_["NOTES.DAT"].substr(0, 100));
  restore(before_);

  struct Case {
    const char* what;
    std::string log;
  } fatal[] = {
      {"before-image longer than the log", log_header() + std::string(10, 'x') + trailer(0, 500, 1)},
      {"unknown file number", log_header() + trailer(0, 0, 7)},
      {"log cut inside its header", log_header().substr(0, 50)},
  };
  for (const Case& c : fatal) {
    SCOPED_TRACE(c.what);
    write_bytes(tr_name(), entry(1, 0, "NOTES.DAT"));
    write_bytes("NOTES.LOG", c.log);
    EXPECT_EXIT(
        {
          OPEN(IVY_FILE);
          ROLLBACK(IVY_FILE);
          _exit(0);
        },
        ::testing::ExitedWithCode(255), "65 ERROR FROM ROLLBACK");
    EXPECT_EQ(bytes("NOTES.DAT"), before_["NOTES.DAT"]);
  }
  restore(before_);

  // Through the recovery wait, a log whose header was never completed is no log: the LOCK flag is
  // cleared and the unusable log removed.
  std::string dat = before_["NOTES.DAT"];
  dat[2] |= char(kHeaderLocked);
  write_bytes("NOTES.DAT", dat);
  write_bytes("NOTES.LOG", log_header().substr(0, 40));
  SEND(NOTES_FILE, "RECOVER=1");
  ASSERT_EQ(SHARE(NOTES_FILE, 0x42), 0) << ERROR();
  EXPECT_FALSE(header("NOTES.DAT").file_flags & kHeaderLocked);
  EXPECT_FALSE(exists("NOTES.LOG"));
  EXPECT_EQ(RECORDS(NOTES_FILE), 4);
}

// The all-or-nothing test: a child runs the transaction and is killed just before its n-th write
// (every n until it completes), or before its n-th delete (the commit); the parent then recovers as
// another program and finds the files exactly as before the transaction or, once COMMIT has begun,
// possibly as after it, keys and memos included.
TEST_F(TransactionTest, KilledAtEveryWriteTheTransactionIsAllOrNothing) {
  const std::string before_state = logical_state_of_files();
  ASSERT_EQ(OPEN(NOTES_FILE), 0);
  ASSERT_EQ(LOGOUT(NOTES_FILE), 0);
  transaction_body();
  ASSERT_EQ(COMMIT(NOTES_FILE), 0);
  CLOSE(NOTES_FILE);
  const std::string after_state = logical_state_of_files();
  ASSERT_NE(before_state, after_state);
  restore(before_);

  int kills = 0, before_seen = 0, after_seen = 0;
  for (FileOp op : {FileOp::kWrite, FileOp::kDelete}) {
    bool completed = false;
    for (int n = 1; !completed && n < 1000; ++n) {
      SCOPED_TRACE(std::string(op == FileOp::kWrite ? "write " : "delete ") + std::to_string(n));
      restore(before_);
      int commit_pipe[2];
      ASSERT_EQ(pipe(commit_pipe), 0);
      pid_t pid = fork();
      if (pid == 0) {
        close(commit_pipe[0]);
        platform::set_critical_error_handler([](const platform::CriticalError&) {
          raise(SIGKILL);
          return platform::CriticalAction::kFail;
        });
        if (OPEN(NOTES_FILE) != 0 || LOGOUT(NOTES_FILE) != 0) _exit(1);
        platform::inject_fault(op, n, EIO);
        transaction_body();
        char c = 'c';
        (void)!write(commit_pipe[1], &c, 1);
        COMMIT(NOTES_FILE);
        platform::clear_faults();
        CLOSE(NOTES_FILE);
        _exit(::testing::Test::HasFailure() ? 3 : 0);
      }
      close(commit_pipe[1]);
      int status = 0;
      waitpid(pid, &status, 0);
      char c = 0;
      bool reached_commit = read(commit_pipe[0], &c, 1) == 1;
      close(commit_pipe[0]);
      if (WIFEXITED(status)) {
        ASSERT_EQ(WEXITSTATUS(status), 0);
        completed = true;
      } else {
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        ++kills;
      }
      recover_here();
      bool unchanged = files() == before_;
      std::string state = logical_state_of_files();
      if (completed) {
        EXPECT_EQ(state, after_state);
      } else if (!reached_commit) {
        EXPECT_TRUE(unchanged);
        EXPECT_EQ(state, before_state);
      } else {
        EXPECT_TRUE(unchanged ? state == before_state : state == after_state) << state;
      }
      (unchanged ? before_seen : after_seen) += completed ? 0 : 1;
    }
    EXPECT_TRUE(completed);
  }
  std::cout << "kill points: " << kills << " (recovered to the state before: " << before_seen
            << ", after: " << after_seen << ")\n";
  EXPECT_GT(kills, 20);
  EXPECT_GT(after_seen, 0);  // a kill after the commit point keeps the transaction
}

// A recovery that is itself killed at any of its writes can simply be run again.
TEST_F(TransactionTest, RecoveryKilledAtEveryWriteIsRunAgain) {
  // The transaction, abandoned just before COMMIT, with everything logged.
  auto abandon = [] {
    return in_child([] {
      if (OPEN(NOTES_FILE) != 0 || LOGOUT(NOTES_FILE) != 0) return 1;
      transaction_body();
      raise(SIGKILL);
      return 2;
    });
  };
  bool completed = false;
  int kills = 0;
  for (int n = 1; !completed && n < 1000; ++n) {
    SCOPED_TRACE("recovery write " + std::to_string(n));
    restore(before_);
    ASSERT_EQ(abandon(), -1);
    int code = in_child([n] {
      platform::set_critical_error_handler([](const platform::CriticalError&) {
        raise(SIGKILL);
        return platform::CriticalAction::kFail;
      });
      if (OPEN(IVY_FILE) != 0) return 1;
      platform::inject_fault(FileOp::kWrite, n, EIO);
      return ROLLBACK(IVY_FILE) == 0 ? 0 : 2;
    });
    if (code == 0) completed = true;
    else ASSERT_EQ(code, -1);
    kills += code == -1;
    recover_here();
    for (const char* name : kNotesFiles) EXPECT_EQ(bytes(name), before_[name]) << name;
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(kills, 5);
  std::cout << "recovery kill points: " << kills << "\n";
}

}  // namespace
}  // namespace tolveca::testing
