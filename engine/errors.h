// The error state of the run time: the current error code and its text, read by the application
// with ERRORCODE() and ERROR(), the message table behind the texts, the DOS error texts and the
// fatal stop.
//
// Posting a code clears the state, makes the code current and copies its message, cut to 79
// characters, into the error text. A code without a message (a gap of the table, or any code outside
// 0 to 299) takes the message of code 81, "Unknown Error Posted".
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos_file.h"

namespace tolveca {

inline constexpr int kErrorTextSize = 80;      // bytes of the error text, blank-filled
inline constexpr int kErrorTextLimit = 79;     // significant characters at most
inline constexpr int kMessageTableSize = 300;  // the message table covers codes 0 to 299
inline constexpr int kUnknownErrorCode = 81;   // its text stands in for a gap or an unknown code
inline constexpr int kDosErrorTextSize = 30;   // each DOS error text is blank-padded to this
inline constexpr int kDosErrorTableSize = 100; // DOS error numbers 0 to 99

// Error codes of the message table by name; procedures test ERRORCODE() against these.
inline constexpr int kNoError = 0;
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kMemoryCorrupted = 7;
inline constexpr int kInsufficientMemory = 8;
inline constexpr int kEntryNotFound = 30;
inline constexpr int kFileIsAlreadyLocked = 32;
inline constexpr int kRecordNotAvailable = 33;
inline constexpr int kRecordNotFound = 35;
inline constexpr int kInvalidDataFile = 36;
inline constexpr int kFileNotOpen = 37;
inline constexpr int kInvalidKeyFile = 38;
inline constexpr int kCreatesDuplicateKey = 40;
inline constexpr int kRecordIsAlreadyHeld = 43;
inline constexpr int kInvalidFilename = 45;
inline constexpr int kKeyFileMustBeRebuilt = 46;
inline constexpr int kInvalidRecordDeclaration = 47;
inline constexpr int kUnableToLogTransaction = 48;
inline constexpr int kFileAlreadyOpen = 52;
inline constexpr int kInvalidVantrelFile = 53;
inline constexpr int kNoCreateAttribute = 54;
inline constexpr int kFileMustBeShared = 55;
inline constexpr int kLogoutAlreadyActive = 56;
inline constexpr int kInvalidMemoFile = 57;
inline constexpr int kExclusiveAccessRequired = 63;
inline constexpr int kSharingViolation = 64;
inline constexpr int kUnableToRollbackTransaction = 65;
inline constexpr int kMemoFileMissing = 73;
inline constexpr int kInvalidFieldTypeDescriptor = 75;
inline constexpr int kInvalidIndexString = 76;
inline constexpr int kUnableToAccessIndex = 77;
inline constexpr int kInvalidNumberOfParameters = 78;
inline constexpr int kUnsupportedDataTypeInFile = 79;
inline constexpr int kUnsupportedFileDriverFunction = 80;
inline constexpr int kUnknownErrorPosted = 81;
inline constexpr int kUseMustBeDimensionedForRepeat = 82;
inline constexpr int kCorruptScreenStructure = 83;
inline constexpr int kInvalidKeyLength = 88;
inline constexpr int kRecordChangedByAnotherStation = 89;

// COPY and RENAME post a failing DOS call as this plus the DOS error number.
inline constexpr int kCopyDosErrorBase = 300;

// Process-wide; one thread runs everything.
struct ErrorState {
  constexpr ErrorState() {
    for (char& c : text) c = ' ';
  }
  // code and text_length side by side: whether anything is posted is one load (error_posted).
  uint16_t code = 0;                // 0 when there is no error
  uint16_t text_length = 0;         // characters of text that were posted (at most 79)
  char text[kErrorTextSize];        // the message as posted, then blanks; all blanks when cleared
  uint16_t dos_error = 0;           // number of the DOS error noted by the last post (0 for other
                                    // posts), as the reports show it
  std::string string_result;        // the text NAME, POSITION and SEND hand back
};

// The state itself is made before any code runs, so asking for it costs no guard.
namespace errors_detail {
extern constinit ErrorState g_state;
void clear_posted();
}  // namespace errors_detail
inline ErrorState& error_state() { return errors_detail::g_state; }

// The pending error as one word: 0 when nothing is posted, so that a caller can fold the test into
// one of its own.
inline uint32_t error_word(const ErrorState& s) { return uint32_t(s.code) | uint32_t(s.text_length) << 16; }
inline bool error_posted(const ErrorState& s) { return error_word(s) != 0; }

// Code 0 and a blank text. The DOS error noted by the last post is kept for the status windows.
// Every operation starts with it; a clear state (the usual case) is left as it is.
inline void clear_error() {
  if (error_posted(errors_detail::g_state)) errors_detail::clear_posted();
}

// Posts `code` (0 clears). `dos_error` is the DOS error behind the code, if any.
void post_error(int code, platform::DosError dos_error = platform::DosError::kOk);

// Posts a failing DOS call's error: numbers 19 and above are posted as 5 "Access Denied", the
// others as the engine code of the same number. The DOS error itself is noted in the state.
void post_dos_error(platform::DosError dos_error);

// The engine code a DOS error is posted as (19 and above become kAccessDenied); 0 for kOk.
int dos_error_code(platform::DosError dos_error);

// ERRORCODE: the current error code.
int ERRORCODE();
// ERROR: the current error text as posted, without the blank fill (empty after a clear).
std::string_view ERROR();

// The message of a code from the table; a gap or an unknown code gives code 81's message.
std::string_view error_message(int code);
// True when the table holds a message of its own for the code.
bool has_error_message(int code);

// The DOS error text of a DOS error number, blank-padded to 30 characters; numbers outside 0 to 99
// give the text of an unknown error.
std::string_view dos_error_text(int dos_error);
inline std::string_view dos_error_text(platform::DosError dos_error) {
  return dos_error_text(platform::dos_error_number(dos_error));
}

// Fatal stop: posts the code and ends the program with exit code 255. Until a halt screen is
// installed it writes the code and its text to standard error. The second form shows a fixed text
// in place of the code's message (such as "DOS ERROR LOCKING readfhead").
[[noreturn]] void engine_fatal_stop(int code);
[[noreturn]] void engine_fatal_stop(int code, std::string_view text);

// The halt screen of the run time takes over the fatal stop by installing a handler; null brings
// back the standard-error report. The program still ends with exit code 255 if the handler returns.
using FatalStopHandler = void (*)(int code, std::string_view text);
void set_fatal_stop_handler(FatalStopHandler handler);

}  // namespace tolveca
