#include "app/sharing.h"

#include <vector>

#include "app/dictionary/dictionary.h"
#include "app/procedures.h"
#include "engine/data_file.h"
#include "engine/errors.h"
#include "engine/statements.h"
#include "platform/dos_file.h"
#include "runtime/halt.h"

namespace tolveca {
namespace {

constexpr int16_t kReadWriteDenyNone = 0x42;
constexpr int16_t kReadWriteDenyWrite = 0x22;
constexpr int16_t kReadOnlyDenyNone = 0x40;
// How long a hold waits for another station's (wait units, about a fifth of a second): a record
// held by a running program is reported at once, one whose holder has gone is taken over at once.
constexpr int16_t kHoldWait = 2;

bool g_shared = false;

std::string base_name(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The host path of a closed file; empty when the directory cannot be read.
std::string path_of_closed(FileDescriptor& file) {
  std::string path;
  return data_file_path(file, &path) == 0 ? path : std::string();
}

// Re-reads record n with a hold; the error code stays posted.
int read_held(FileDescriptor& file, int32_t n) {
  HOLD(file, kHoldWait);
  return GET(file, n);
}

}  // namespace

void set_files_shared(bool shared, int32_t recovery_wait_units) {
  g_shared = shared;
  // SEND takes any file, open or not: the recovery wait is the engine's, for every file. It lets
  // the others go on after a program was killed in the middle of a transaction.
  if (shared) SEND(*all_files().front(), "RECOVER=" + std::to_string(recovery_wait_units));
}

bool files_shared() { return g_shared; }

int16_t file_open_mode() { return g_shared ? kReadWriteDenyNone : kReadWriteDenyWrite; }

std::string holder_of_closed(FileDescriptor& file) {
  std::vector<std::string> holders = platform::dos_programs_holding(path_of_closed(file));
  return holders.empty() ? std::string() : holders.front();
}

void refuse_other_sharing(FileDescriptor& file) {
  ErrorState refused = error_state();
  std::string reason;
  if (!g_shared) {
    // Another program shares the file: an open deny-none gets in beside it, one deny-write does not.
    if (OPEN(file, kReadWriteDenyNone) == kNoError) reason = "which shares it: start with SHARING=ON too";
  } else {
    // Deny-write lets a reader in beside it; maintenance (deny-all) does not.
    reason = OPEN(file, kReadOnlyDenyNone) == kNoError ? "which has it to itself (sharing off)"
                                                        : "which has it to itself for maintenance";
  }
  CLOSE(file);
  error_state() = refused;
  if (reason.empty()) return;
  std::string holder = holder_of_closed(file);
  set_message_lines(base_name(path_of_closed(file)) + " is in use by " + (holder.empty() ? "another program" : holder),
                    reason, "Press OK to return to DOS");
  SHOW_MESSAGE();
  HALT(kAccessDenied);
}

bool hold_current_record(FileDescriptor& file) {
  if (!g_shared) return true;
  int32_t n = POINTER(file);
  if (n == 0) return true;
  int r = read_held(file, n);
  if (r == kNoError) return true;
  // The failed read dropped the current record: read it again as it is, so that the list's next
  // try starts from it.
  if (r == kRecordIsAlreadyHeld) {
    ErrorState refused = error_state();
    (void)GET(file, n);
    error_state() = refused;
  }
  if (r == kRecordIsAlreadyHeld)
    set_message_lines("This record is in use at another station", "Try again when the other operator is done",
                      "");
  else
    set_message_lines("This record could not be read again", "Another station may have deleted it",
                      "Code:" + error_code_and_text(": "));
  SHOW_MESSAGE();
  return false;
}

void show_changed_record(FileDescriptor& file) {
  int32_t n = POINTER(file);
  set_message_lines("This record was changed at another station", "Its new values are shown: nothing was stored",
                    "Code:" + error_code_and_text(": "));
  SHOW_MESSAGE();
  if (n != 0) (void)read_held(file, n);
}

}  // namespace tolveca
