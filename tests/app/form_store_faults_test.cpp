// Every form that stores, driven on the headless console through its own procedure, in a child
// process that is killed at its nth write, commit, truncation, create, rename or delete (the kill
// sweep), or whose nth write or commit fails with ENOSPC or EIO while the operator answers Fail or
// Abort in the hardware-problem window (the device-error sweep). The parent then starts as the
// program does (an unfinished transaction rolled back, every file opened with its repairs, finished
// logs removed) and checks the outcome only, not the engine's steps: `tolveca-data check --all`
// finds every file sound, the directory holds the same files as before, and the records are exactly
// those from before the store or exactly those after it, with no reservation left behind. A failure
// that the operator was told of leaves the change absent; one he was not told of leaves it whole.
//
// The default run tries a spread of the call numbers; TOLVECA_FULL_SWEEP=1 tries every one.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "app/dictionary/dictionary.h"
#include "app/procedures.h"
#include "app/record_links.h"
#include "engine/statements.h"
#include "platform/clock.h"
#include "platform/fault_injection.h"
#include "runtime/critical_error.h"
#include "runtime/halt.h"
#include "screen/accept.h"
#include "tests/app/procedure_fixture.h"
#include "values/values.h"

namespace tolveca::test {
namespace {

namespace b = platform::bios;
using platform::FileOp;
using platform::kShiftAlt;

constexpr uint16_t kAltO = 0x1800;  // the customer form's Ok button

// One key of an operator's script: a key word, or text typed when `text` is set.
struct Stroke {
  uint16_t word = 0;
  uint8_t shift = 0;
  const char* text = nullptr;
};
Stroke typed(const char* text) { return {0, 0, text}; }

// A store of one form: where it starts (the record handed over, the list geometry) and the keys.
struct FormStore {
  const char* what;
  void (*procedure)();
  uint16_t last_key;           // Ins, Enter or Del: the action
  void (*hand_over)();         // the caller's buffers and current record; null: none
  std::vector<Stroke> keys;
};

void customer(int32_t n) {
  CUS.CUSTOMER_NO = n;
  GET(CUS_CUSNOKEY);
}
void stock_item(int32_t n) {
  LIST_ROW = 5, LIST_ROWS = 10, LIST_COL = 10, LIST_CHOICE = 3;
  CURRENT_PROCEDURE = "Q5B_INVENTORY";
  SELECT_MODE = 2;
  clear(&IVY, decl::IVY, 0);
  if (n == 0) return;
  IVY.ITEM_NO = n;
  GET(IVY_ITEMKEY);
}
void invoice(int32_t n) {
  INV.INVOICE_NO = n;
  GET(INV_INVNOKEY);
  CUS.CUSTOMER_NO = INV.CUSTOMER_NO;
  GET(CUS_CUSNOKEY);
}
// Line `item` of invoice 1 (0: none, for an add).
void line_of_invoice_1(int32_t item) {
  invoice(1);
  LIST_ROW = 10, LIST_ROWS = 9, LIST_COL = 3, LIST_CHOICE = 1;
  clear(&ITM, decl::ITM, 0);
  if (item == 0) return;
  ITM.INVOICE_NO = 1;
  ITM.ITEM_NO = item;
  SET(ITM_ITMINVKEY, ITM_ITMINVKEY);
  while (NEXT(ITM_FILE) == 0 && ITM.ITEM_NO != item) {
  }
}
void saved_set(int32_t n) {
  LIST_ROW = 8, LIST_ROWS = 6, LIST_COL = 19, LIST_CHOICE = 2;
  CURRENT_USE_FILE = "IVY";
  CURRENT_PROCEDURE = "FLAG_BRW";
  clear(&FLAG_HEADER, decl::FLAG_HEADER, 0);
  if (n == 0) return;
  FLAG_HEADER.SYS_ID = n;
  GET(FGH_K_SYS_ID);
}

// The stores: each form, each action it stores with. Customer 3 and stock item 4 are named by
// nothing (so they may go), saved set 2 has two members.
const std::vector<FormStore>& form_stores() {
  static const std::vector<FormStore> stores = {
      {"customer add", F_CUSTOMER, key::kIns, [] { clear(&CUS, decl::CUS, 0); },
       {typed("Dan"), {b::kEnter}, typed("Fox"), {b::kEnter}, {b::kEnter}, typed("9 Quay"), {kAltO, kShiftAlt}}},
      {"customer change", F_CUSTOMER, key::kEnter, [] { customer(2); },
       {{b::kEnter}, {b::kEnter}, {b::kEnter}, typed("4 Dock Rd"), {kAltO, kShiftAlt}}},
      {"customer delete", F_CUSTOMER, key::kDel, [] { customer(3); }, {{b::kEnter}}},
      {"stock item add", F21_INVENTORY, key::kIns, [] { stock_item(0); },
       {{b::kEnter}, typed("Hinge"), {b::kEnter}, typed("1.25"), {b::kEnter}, typed("40"), {b::kEnter}}},
      {"stock item change", F21_INVENTORY, key::kEnter, [] { stock_item(2); },
       {{b::kEnter}, typed("Big "), {b::kCtrlEnter}}},
      {"stock item delete", F21_INVENTORY, key::kDel, [] { stock_item(4); }, {{b::kEnter}}},
      {"invoice header add", F21_INVOICE, key::kIns, [] { invoice(2); },
       {{b::kTab}, {b::kTab}, typed("New order"), {b::kCtrlEnter}}},
      {"invoice header change", F21_INVOICE, key::kEnter, [] { invoice(2); },
       {{b::kTab}, {b::kTab}, typed("Paid "), {b::kCtrlEnter}}},
      {"line item add", LE_ITEMS, key::kIns, [] { line_of_invoice_1(0); },
       {typed("3"), {b::kEnter}, typed("4"), {b::kEnter}, {b::kCtrlEnter}}},
      {"line item change", LE_ITEMS, key::kEnter, [] { line_of_invoice_1(2); },
       {{b::kTab}, typed("9"), {b::kCtrlEnter}}},
      {"line item delete", LE_ITEMS, key::kDel, [] { line_of_invoice_1(1); }, {{b::kEnter}}},
      {"saved set add", FLAG_FORM, key::kIns, [] { saved_set(0); }, {typed("Hinges"), {b::kCtrlEnter}}},
      {"saved set change", FLAG_FORM, key::kEnter, [] { saved_set(1); }, {typed("Old "), {b::kCtrlEnter}}},
      {"saved set delete", FLAG_FORM, key::kDel, [] { saved_set(2); }, {{b::kCtrlEnter}}},
  };
  return stores;
}

// What the operator is shown when a store fails: the form's message, or the STOP window's cause.
constexpr std::string_view kFailureTexts[] = {"Error attempting to", "could not be", "Could not READ",
                                              "Unable to READ", "cannot be repaired"};

// The headless console that also notes, each time the program waits for a key, whether the screen
// tells of a failure; the note goes to the parent through `report_fd` at once.
class WatchingConsole : public platform::HeadlessConsole {
 public:
  platform::KeyStatus read_key(platform::KeyEvent& key, int timeout_ms) override {
    if (report_fd >= 0 && !told_) {
      const std::string screen = screen_text();
      for (std::string_view t : kFailureTexts)
        if (screen.find(t) != std::string::npos) told_ = true;
      if (told_) (void)!::write(report_fd, "T", 1);
    }
    return HeadlessConsole::read_key(key, timeout_ms);
  }
  int report_fd = -1;

 private:
  bool told_ = false;
};

// The exit status of a child whose form returned (the program goes on).
constexpr int kWentOn = 222;

enum class Answer { kFail, kAbort };

class FormStoreFaults : public ProcedureTest {
 protected:
  void SetUp() override {
    ProcedureTest::SetUp();
    console_ = std::make_unique<WatchingConsole>();
    console_->close();
    fresh_state();
    // Every store of a run and of the run without faults dates its records on the same day.
    platform::set_local_time_source([] {
      platform::LocalDateTime t;
      t.year = 2027, t.month = 1, t.day = 3;
      return t;
    });
    make_files();
    start_ = snapshot();
    ASSERT_NO_FATAL_FAILURE(before_ = records_after_start());
  }
  void TearDown() override {
    platform::set_local_time_source({});
    ProcedureTest::TearDown();
  }
  // Every global as at a program's start, on this console.
  void fresh_state() {
    reset_run_state();
    platform::set_console(console_.get());
    switches().environment = [](const std::string&) { return std::optional<std::string>(); };
    accept_install();
  }

  // Adds one record to `file`: its buffer cleared, then filled by `fill`.
  template <class Fill>
  static void add(FileDescriptor& file, Fill fill) {
    clear(file.record_buffer, file.record_declaration, 0);
    fill();
    ASSERT_EQ(ADD(file), 0) << file.name_text();
  }

  void make_files() {
    for (FileDescriptor* f : all_files()) OPEN_FILE(*f);
    const char* names[] = {"Ann Lee", "Bob Ray", "Cy Dee"};
    for (int i = 1; i <= 3; ++i) {
      add(CUS_FILE, [&] {
        CUS.CUSTOMER_NO = i;
        CUS.NAME = names[i - 1];
      });
    }
    const char* items[] = {"Bolt", "Nut", "Washer", "Spare"};
    for (int i = 1; i <= 4; ++i) {
      add(IVY_FILE, [&] {
        IVY.ITEM_NO = i;
        IVY.DESCRIPTION = items[i - 1];
        IVY.SELL_PRICE = 0.25 * i;
        IVY.ONHAND = 10;
      });
    }
    for (int i = 1; i <= 2; ++i) {
      add(INV_FILE, [&] {
        INV.INVOICE_NO = INV.CUSTOMER_NO = i;
        INV.INVOICE_DATE = 20000 + i;
        INV.COMMENT = "Invoice " + std::to_string(i);
      });
    }
    for (auto [inv, item, quantity] : {std::tuple{1, 1, 2}, {1, 2, 5}, {2, 3, 1}}) {
      add(ITM_FILE, [&] {
        ITM.INVOICE_NO = inv;
        ITM.ITEM_NO = item;
        ITM.QUANTITY = int16_t(quantity);
        ITM.SOLD_FOR = 25 * item;
        ITM.EXTENDED = 0.25 * item * quantity;
      });
    }
    for (int i = 1; i <= 2; ++i) {
      add(FLAG_HEADER_FILE, [&] {
        FLAG_HEADER.SYS_ID = i;
        FLAG_HEADER.LAST_UPD = 1000;
        FLAG_HEADER.USE_FILE = "IVY";
        FLAG_HEADER.DESC = i == 1 ? "Bolts" : "Nuts";
      });
    }
    for (int record : {2, 3}) {
      add(FLAG_ITEMS_FILE, [&] {
        FLAG_ITEMS.FGH_SYS_ID = 2;
        FLAG_ITEMS.Long_ = record;
      });
    }
    fresh_state();
  }

  // Every file of the directory, by name.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      std::ifstream in(e.path(), std::ios::binary);
      files[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
  }
  void restore() const {
    for (const auto& e : std::filesystem::directory_iterator(dir_)) std::filesystem::remove_all(e.path());
    for (const auto& [name, bytes] : start_) std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
  }
  std::set<std::string> file_names() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  }

  // The program's start: a transaction left unfinished rolled back, every file opened as the
  // forms open them (the key repair and the removal of reservations included), finished logs
  // removed. It must go on (no HALT).
  void start_again() {
    fresh_state();
    int code = until_end([] {
      recover_interrupted_delete();
      for (FileDescriptor* f : all_files()) OPEN_FILE(*f);
      remove_finished_logs();
    });
    EXPECT_EQ(code, -1) << "the next start ended the program";
    fresh_state();
  }

  // The live records of every file, each file's in byte order (so that a record in another slot
  // compares equal), read after a start.
  std::string records_after_start() {
    start_again();
    std::ostringstream out;
    for (FileDescriptor* f : all_files()) {
      EXPECT_EQ(OPEN(*f, 0x40), 0) << f->name_text();
      std::vector<std::string> rows;
      SET(*f);
      while (NEXT(*f) == 0) rows.emplace_back(static_cast<const char*>(f->record_buffer), f->record_length);
      std::sort(rows.begin(), rows.end());
      out << f->name_text() << ":";
      for (const std::string& r : rows) {
        out << ' ';
        for (unsigned char c : r) out << "0123456789abcdef"[c >> 4] << "0123456789abcdef"[c & 15];
      }
      out << "\n";
      CLOSE(*f);
    }
    return out.str();
  }

  // `tolveca-data check --all` on the directory: its exit code, and its output in `out`.
  int check_all(std::string* out) const {
    std::string command = std::string("cd '") + dir_ + "' && '" TOLVECA_BINARY_DIR "/tolveca-data' check --all 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return -1;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out->append(buf, n);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The fault of a run: the nth call of op is killed (err 0) or fails with err.
  struct Fault {
    FileOp op = FileOp::kWrite;
    int n = 0;
    int err = 0;
  };
  struct Run {
    bool reached = false; // the fault's call came
    bool killed = false;
    int code = 0;         // the child's exit status (kWentOn: the form returned)
    bool faulted = false; // the device error came
    bool told = false;    // the operator saw a failure message
  };

  // One store in a child from the starting files, the fault armed once the caller's buffers are
  // set, just before the procedure runs. Device errors go to `answer` in place of the
  // hardware-problem window, which reports back when it is asked.
  Run run_store(const FormStore& s, const Fault& fault, Answer answer) {
    restore();
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(p[0]);
      const int report = p[1];
      static_cast<WatchingConsole*>(console_.get())->report_fd = report;
      platform::set_critical_error_handler([report, answer](const platform::CriticalError&) {
        (void)!::write(report, "H", 1);
        // Abort ends the program as the window's Abort does.
        if (answer == Answer::kAbort) end_program(kCriticalAbortExitCode, false);
        return platform::CriticalAction::kFail;
      });
      int code = until_end([&] {
        for (FileDescriptor* f : all_files()) OPEN_FILE(*f);
        if (s.hand_over != nullptr) s.hand_over();
        for (const Stroke& k : s.keys) {
          if (k.text != nullptr) type(k.text);
          else key(k.word, k.shift);
        }
        if (fault.n > 0 && fault.err == 0) platform::inject_kill(fault.op, fault.n);
        if (fault.n > 0 && fault.err != 0) platform::inject_fault(fault.op, fault.n, fault.err);
        SETKEYCODE(s.last_key);
        s.procedure();
      });
      if (fault.n > 0 && platform::fault_calls_seen(fault.op) >= fault.n) (void)!::write(report, "F", 1);
      platform::clear_faults();
      if (code == -1) {
        for (FileDescriptor* f : all_files()) CLOSE(*f);
      }
      _exit(code == -1 ? kWentOn : code);
    }
    close(p[1]);
    Run r;
    char c;
    while (::read(p[0], &c, 1) == 1) {
      r.faulted |= c == 'H';
      r.told |= c == 'T';
      r.reached |= c == 'F' || c == 'H';
    }
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // A program that ended at once (a fatal stop) could not report the call; it came all the same.
    r.reached |= fault.n > 0 && r.code != kWentOn;
    EXPECT_TRUE(r.killed || WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    return r;
  }

  // After a run: the start repairs what must be, every file is sound, no file is left that was
  // not there before, and the records are one of `allowed`. The records, for the caller.
  std::string after_run(const std::vector<const std::string*>& allowed) {
    std::string now = records_after_start();
    std::string report;
    EXPECT_EQ(check_all(&report), 0) << report;
    EXPECT_EQ(file_names(), start_names());
    bool one_of = false;
    for (const std::string* a : allowed) one_of |= now == *a;
    EXPECT_TRUE(one_of) << "records after the start:\n" << now << "before:\n" << before_;
    return now;
  }
  std::set<std::string> start_names() const {
    std::set<std::string> names;
    for (const auto& [name, bytes] : start_) names.insert(name);
    return names;
  }

  // The records once the store has run without a fault (and the form returned).
  std::string records_of_the_store(const FormStore& s) {
    Run r = run_store(s, Fault{}, Answer::kFail);
    EXPECT_EQ(r.code, kWentOn);
    EXPECT_FALSE(r.told);
    std::string after = records_after_start();
    EXPECT_NE(after, before_) << "the store changed nothing";
    return after;
  }

  static bool full_sweep() { return std::getenv("TOLVECA_FULL_SWEEP") != nullptr; }
  // The next call number of a sweep: every one in the full sweep, else a spread.
  static int next_n(int n) { return full_sweep() ? n + 1 : n + 1 + n / 3; }

  void device_error_sweep(bool kept_is_wrong);

  std::map<std::string, std::string> start_;
  std::string before_;
};

TEST_F(FormStoreFaults, KilledAtEveryStepOfAStoreTheChangeIsWholeOrAbsent) {
  int runs = 0, kills = 0, whole = 0, absent = 0;
  for (const FormStore& s : form_stores()) {
    SCOPED_TRACE(s.what);
    const std::string after = records_of_the_store(s);
    if (::testing::Test::HasFailure()) return;
    for (FileOp op : {FileOp::kWrite, FileOp::kCommit, FileOp::kTruncate, FileOp::kCreate, FileOp::kRename,
                      FileOp::kDelete}) {
      bool finished = false;
      for (int n = 1; !finished && n < 2000; n = next_n(n)) {
        SCOPED_TRACE(std::string("killed at ") + platform::file_op_name(op) + " " + std::to_string(n));
        Run r = run_store(s, Fault{op, n, 0}, Answer::kFail);
        ++runs;
        finished = !r.killed;
        if (finished) {
          EXPECT_EQ(r.code, kWentOn);
        }
        std::string now = after_run({&before_, &after});
        if (r.killed) {
          ++kills;
          (now == after ? whole : absent) += 1;
        } else {
          EXPECT_EQ(now, after) << "the store ran to its end";
        }
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
  std::cout << "form store kill runs: " << runs << " (" << kills << " killed: " << whole << " whole, " << absent
            << " absent after the start)\n";
  EXPECT_GT(whole, 0);
  EXPECT_GT(absent, 0);
}

// The device-error sweep. `kept_is_wrong`: a store that the operator was told failed must not be on
// file after the start either.
void FormStoreFaults::device_error_sweep(bool kept_is_wrong) {
  int runs = 0, faults = 0, went_on = 0, ended = 0, kept = 0, committed_before_the_failure = 0;
  for (const FormStore& s : form_stores()) {
    SCOPED_TRACE(s.what);
    const std::string after = records_of_the_store(s);
    if (::testing::Test::HasFailure()) return;
    for (FileOp op : {FileOp::kWrite, FileOp::kCommit}) {
      for (Answer answer : {Answer::kFail, Answer::kAbort}) {
        bool finished = false;
        for (int n = 1; !finished && n < 2000; n = next_n(n)) {
          const int err = n % 2 ? ENOSPC : EIO;
          SCOPED_TRACE(std::string(platform::file_op_name(op)) + " " + std::to_string(n) + " fails with " +
                       (err == EIO ? "EIO" : "ENOSPC") + ", answered " + (answer == Answer::kFail ? "Fail" : "Abort"));
          Run r = run_store(s, Fault{op, n, err}, answer);
          ++runs;
          EXPECT_FALSE(r.killed);
          finished = !r.reached;
          std::string now = after_run({&before_, &after});
          if (!r.reached) {
            EXPECT_EQ(r.code, kWentOn);
            EXPECT_EQ(now, after) << "the store ran to its end";
          } else {
            ++faults;
            if (r.faulted && answer == Answer::kAbort) {
              EXPECT_EQ(r.code, kCriticalAbortExitCode);
            } else {
              // Failed (Fail, or a failure that asks no question): the form says so and goes on,
              // the STOP window ends the program with the failure's code, or the halt screen
              // with 255.
              EXPECT_TRUE(r.code == kWentOn || (r.code >= 2 && r.code <= 255)) << r.code;
              r.told |= r.code == 255;  // the halt screen of a fatal stop (a log that cannot start)
              // A write in place that fails after the journal committed the change fails nothing:
              // the change is on file, whole, and the form goes on without a question.
              const bool committed = !r.told && r.code == kWentOn && now == after;
              committed_before_the_failure += committed;
              EXPECT_TRUE(r.told || committed) << "a failed store was not reported";
            }
            (r.code == kWentOn ? went_on : ended) += 1;
            // Told of the failure (by the window itself when the operator aborted).
            const bool told = r.told || (r.faulted && answer == Answer::kAbort);
            kept += told && now != before_;
            if (kept_is_wrong && told) {
              EXPECT_EQ(now, before_) << "reported as failed, yet on file";
            }
          }
          if (::testing::Test::HasFailure()) return;
        }
      }
    }
  }
  std::cout << "form store device-error runs: " << runs << " (" << faults << " with the error: " << went_on
            << " went on, " << ended << " ended with their code; reported as failed yet on file: " << kept
            << "; failed after the commit, kept unasked: " << committed_before_the_failure << ")\n";
  EXPECT_GT(faults, 0);
}

TEST_F(FormStoreFaults, ADeviceErrorInAStoreIsToldAndLeavesEveryFileSound) { device_error_sweep(false); }

// A store reported as failed is not on file after the next start: nothing of a change is written in
// place before the journal commits it, so a failure the operator is told of leaves the files as
// they were.
TEST_F(FormStoreFaults, AStoreReportedAsFailedIsNotOnFileAfterTheNextStart) { device_error_sweep(true); }

}  // namespace
}  // namespace tolveca::test
