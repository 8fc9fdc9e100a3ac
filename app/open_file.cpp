// OPEN_FILE: makes sure a file is open read/write deny-write, creating it when it is missing,
// rebuilding its keys when they are invalid, and ending the program when it cannot be used. A file
// that this call opened has the reservations of killed programs removed (app/reservations.h).
#include <string>

#include "app/dictionary/dictionary.h"
#include "app/procedures.h"
#include "app/reservations.h"
#include "engine/errors.h"
#include "engine/statements.h"
#include "runtime/halt.h"

namespace tolveca {
namespace {

constexpr int16_t kReadWriteDenyWrite = 0x22;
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

void create(FileDescriptor& file) {
  CREATE(file);
  if (ERRORCODE() != kNoError) {
    set_message_lines(std::string(text::CREATION_OF) + file_name(file), text::CREATION_FAILED,
                      error_code_and_text(text::CODE_DASH));
    SHOW_MESSAGE();
  }
  OPEN(file, kReadWriteDenyWrite);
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
    set_message_lines(file_name(file) + std::string(text::CANNOT_BE_REPAIRED), text::OTHER_STATIONS_USING,
                      text::PRESS_OK_TO_RETURN_TO_DOS);
    SHOW_MESSAGE();
    HALT(kKeyFileMustBeRebuilt);
  }
  CLOSE(file);
  OPEN(file, kReadWriteDenyWrite);
  final_check(file);
  remove_stale_reservations(file, kReadWriteDenyWrite);
}

void wrong_layout(FileDescriptor& file) {
  set_message_lines(std::string(text::ERROR_ACCESSING) + file_name(file),
                    std::string(text::CODE_LABEL) + error_code_and_text(" "), text::PRESS_OK_TO_RETURN_TO_DOS);
  SHOW_MESSAGE();
  HALT(kInvalidRecordDeclaration);
}

}  // namespace

void OPEN_FILE(FileDescriptor& file) {
  OPEN(file, kReadWriteDenyWrite);
  switch (ERRORCODE()) {
    case kNoError:
      return remove_stale_reservations(file, kReadWriteDenyWrite);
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
    default:
      return final_check(file);
  }
}

}  // namespace tolveca
