// OPEN_FILE: makes sure a file is open read/write, deny-write for this program alone or deny-none
// when the files are shared (app/sharing.h), creating it when it is missing, rebuilding its keys
// when they are invalid, and ending the program when it cannot be used. A file that this call
// opened deny-write has the reservations of killed programs removed (app/reservations.h).
#include <chrono>
#include <string>
#include <thread>

#include "app/dictionary/dictionary.h"
#include "app/procedures.h"
#include "app/reservations.h"
#include "app/sharing.h"
#include "engine/errors.h"
#include "engine/statements.h"
#include "runtime/halt.h"

namespace tolveca {
namespace {

constexpr int16_t kReadWriteDenyAll = 0x12;

// The name the engine reports for the file; the pending error stays as it was.
std::string file_name(FileDescriptor& file) {
  ErrorState saved = error_state();
  std::string name = NAME(file);
  error_state() = saved;
  return name;
}

// Final check: any other failure is reported through STOP; continuing still ends the program, and
// with the error code: the program could not do its work (Halt there gives the same code).
void final_check(FileDescriptor& file) {
  if (FILE_ERROR(file_name(file) + std::string(text::FILE_COULD_NOT_BE_OPENED)) == 1)
    HALT(error_exit_code(ERRORCODE()));
}

// Programs that share the files may start together in an empty directory: while one creates a
// file, another's CREATE is refused, and its OPEN finds the file missing or, while the creator
// still holds the new files to itself, denied. Once the first has it in place the others open it:
// true then.
bool created_by_another(FileDescriptor& file) {
  if (!files_shared()) return false;
  ErrorState failed = error_state();
  for (int attempt = 0; attempt < 40; ++attempt) {
    int r = OPEN(file, file_open_mode());
    if (r == kNoError) return true;
    if (r != kFileNotFound && r != kAccessDenied) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  error_state() = failed;
  return false;
}

void create(FileDescriptor& file) {
  CREATE(file);
  if (ERRORCODE() != kNoError && created_by_another(file)) return;
  if (ERRORCODE() != kNoError) {
    set_message_lines(std::string(text::CREATION_OF) + file_name(file), text::CREATION_FAILED,
                      error_code_and_text(text::CODE_DASH));
    SHOW_MESSAGE();
  }
  OPEN(file, file_open_mode());
  if (ERRORCODE() != kNoError && ERRORCODE() != kFileAlreadyOpen) HALT(error_exit_code(ERRORCODE()));
}

void repair(FileDescriptor& file) {
  set_message_lines(file_name(file) + std::string(text::KEY_FILE_INVALID), "", text::PRESS_OK_TO_REBUILD);
  SHOW_MESSAGE();
  // The keys are rebuilt only with the file to itself: when another program has it open (the
  // exclusive open meets its sharing), rebuilding would rewrite key files under its feet, so that
  // counts as the rebuild's failure.
  OPEN(file, kReadWriteDenyAll);
  if (ERRORCODE() != kAccessDenied) BUILD(file);
  if (ERRORCODE() != kNoError) {
    // The program that stands in the way is named where the host can tell.
    std::string holder = ERRORCODE() == kAccessDenied ? holder_of_closed(file) : std::string();
    set_message_lines(file_name(file) + std::string(text::CANNOT_BE_REPAIRED),
                      holder.empty() ? std::string(text::OTHER_STATIONS_USING) : holder + " is using it",
                      text::PRESS_OK_TO_RETURN_TO_DOS);
    SHOW_MESSAGE();
    HALT(kKeyFileMustBeRebuilt);
  }
  CLOSE(file);
  OPEN(file, file_open_mode());
  final_check(file);
  remove_stale_reservations(file, file_open_mode());
}

void wrong_layout(FileDescriptor& file) {
  set_message_lines(std::string(text::ERROR_ACCESSING) + file_name(file),
                    std::string(text::CODE_LABEL) + error_code_and_text(" "), text::PRESS_OK_TO_RETURN_TO_DOS);
  SHOW_MESSAGE();
  HALT(kInvalidRecordDeclaration);
}

}  // namespace

void OPEN_FILE(FileDescriptor& file) {
  OPEN(file, file_open_mode());
  switch (ERRORCODE()) {
    case kNoError:
      return remove_stale_reservations(file, file_open_mode());
    case kFileAlreadyOpen:
      return;
    case kFileNotFound:
      return create(file);
    // A key file that is not one of this key (stray bytes, another key's file) is made anew from
    // the records as a damaged one is.
    case kKeyFileMustBeRebuilt:
    case kInvalidKeyFile:
      return repair(file);
    case kInvalidRecordDeclaration:
      return wrong_layout(file);
    case kAccessDenied:
      refuse_other_sharing(file);
      return final_check(file);
    default:
      return final_check(file);
  }
}

}  // namespace tolveca
