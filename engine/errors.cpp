/*
 * Keeps the pending error of the run time and turns error numbers into text. Posting clears the
 * shared state, stores the code, looks up its message in a table built on first use and copies it
 * into a fixed buffer, which the readers return as a view. A DOS error is first mapped to an
 * engine code, and its own number is noted beside it. A second table holds the DOS texts padded to
 * one width. The fatal stop posts its code, gives an installed handler the first turn, then writes
 * to standard error and exits. The state has no lock, so one thread must own it.
 */
#include "engine/errors.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tolveca {
namespace {

// The code is used directly as the index into MessageTable::text, so it must lie in 0 to 299;
// nothing checks it while the table is filled.
struct Message {
  int code;
  const char* text;
};

// The message table; every code from 0 to 299 that is not listed is a gap.
constexpr Message kMessages[] = {
    {2, "File Not Found"},
    {3, "Path Not Found"},
    {4, "Too Many Open Files"},
    {5, "Access Denied"},
    {7, "Memory Corrupted"},
    {8, "Insufficient Memory"},
    {30, "Entry Not Found"},
    {32, "File Is Already Locked"},
    {33, "Record Not Available"},
    {35, "Record Not Found"},
    {36, "Invalid Data File"},
    {37, "File Not Open"},
    {38, "Invalid Key File"},
    {40, "Creates Duplicate Key"},
    {43, "Record Is Already Held"},
    {45, "Invalid Filename"},
    {46, "Key File Must Be Rebuilt"},
    {47, "Invalid Record Declaration"},
    {48, "Unable To Log Transaction"},
    {52, "File Already Open"},
    {53, "Invalid Vantrel File"},
    {54, "No Create Attribute"},
    {55, "File Must Be Shared"},
    {56, "LOGOUT Already Active"},
    {57, "Invalid Memo File"},
    {63, "Exclusive Access Required"},
    {64, "Sharing Violation"},
    {65, "Unable To ROLLBACK Transaction"},
    {73, "Memo File Missing"},
    {75, "Invalid Field Type Descriptor"},
    {76, "Invalid Index String"},
    {77, "Unable To Access Index"},
    {78, "Invalid Number Of Parameters "},
    {79, "Unsupported Data Type In File"},
    {80, "Unsupported File Driver Function"},
    {81, "Unknown Error Posted"},
    {82, "USE Must Be Dimensioned For REPEAT"},
    {83, "Corrupt Screen Structure"},
    {84, "Graphics Window Larger Than 25x80"},
    {85, "Invalid ROW In Screen Structure"},
    {86, "Invalid COL In Screen Structure"},
    {87, "Attempt to SETAREA Larger Than 64K"},
    {88, "Invalid Key Length"},
    {89, "Record Changed By Another Station"},
    // Memory manager.
    {100, "Virtual Memory Blocks corrupted."},
    {101, "No Memory To Save VM Mapping."},
    {102, "Pointer Dereferenced To Invalid Location."},
    {103, "Could Not Retrieve A Required Block."},
    {104, "Could Not Create A New Swap Unit."},
    {105, "Could Not Free A Specified Swap Unit."},
    {106, "Accessing A Pointer In Invalid Memory Area"},
    {107, "Attempt To Exceed Tracking Tables."},
    {108, "Read Failure Retrieving Data."},
    {109, "Write Failure Saving Data."},
    {110, "Illegal Type For Operation."},
    {111, "Illegal Location For Operation."},
    {112, "Conventional Memory Exhausted For VM."},
    {113, "No External Device Allowed For Swapping."},
    {114, "Swap Device Currently Unavailable."},
    {115, "Virtual Handle Pointing Wild."},
    {116, "Swap Device Attained Maximum Capacity."},
    {117, "Exceeding Tracking Tables, Increase Meg."},
    {118, "Oversized VM Allocation, Increase Lot Size."},
    {225, "Unkown EMS Error"},
    {226, "EMS Hardware error"},
    {227, "Illegal Logical EMS Reference"},
    {228, "Illegal EMS Function"},
    {229, "Too Many Logical EMS Allocations"},
    {230, "EMS Context Save/Restore Buffer Corrupt."},
    {231, "EMS Exhausted"},
    {232, "Too Many Logical Pages To Track Internally"},
    {233, "Process Requested Allocation Of Zero Pages"},
    {234, "EMS Handle Has No Logical Pages Allocated"},
    {235, "Invalid Physical Page Reference."},
    {236, "No Space To Save Mapping."},
    {237, "Multiple Saves To EMS Handles' Map."},
    {238, "Mapping Never Saved For This EMS Handle."},
    {239, "Invalid Subfunction In Get/Set EMS Page Map."},
    {240, "Virtual Control Program Intfc. Error"},
    // 241 to 260 are made by the table below: "Application Error Number : 1" to ": 20".
    {270, "XMS Function Not Implemented"},
    {271, "VDISK Device Driver Detected"},
    {272, "A20 Error (Memory Wrap Around)"},
    {273, "General XMS Driver Error"},
    {274, "Fatal XMS Driver Error"},
    {275, "High Memory Not Available"},
    {276, "/HMAMIN=?? Parameter Conflict"},
    {277, "No HMA Allocated"},
    {278, "A20 Line Still Enabled"},
    {279, "XMS Exhausted"},
    {280, "Invalid XMS Handle"},
    {281, "Invalid XMS Source Handle"},
    {282, "Invalid XMS Source Offset"},
    {283, "Invalid XMS Destination Handle"},
    {284, "Invalid XMS Destination Offset"},
    {285, "Invalid XMS Length"},
    {286, "XMS Move Causes Overlap"},
    {287, "XMS Parity Error Detected"},
    {288, "XMS Block Not Locked"},
    {289, "XMS Block Is Locked"},
    {290, "XMS Lock Count Overflowed"},
    {291, "XMS Lock Failed"},
    {292, "Smaller UMB Is Available"},
    {293, "No UMBs Are Available"},
    {294, "Invalid UMB Segment Number"},
};

// Both ends are inclusive. The generated texts are written after the listed ones, so an entry of
// kMessages in this range would be overwritten.
constexpr int kFirstApplicationError = 241;
constexpr int kLastApplicationError = 260;

// Owns the message strings. Views returned by error_message point into them, so the table must not
// change once it is built.
struct MessageTable {
  std::array<std::string, kMessageTableSize> text;  // empty: a gap
};

// Built on the first call and constant from then on. The strings have to be made at run time,
// because the application messages are put together from numbers.
const MessageTable& message_table() {
  static const MessageTable table = [] {
    MessageTable t;
    for (const Message& m : kMessages) t.text[m.code] = m.text;
    // The number shown counts from 1 within the range: code 250 gives 250 - 241 + 1, so its text
    // ends in 10.
    for (int c = kFirstApplicationError; c <= kLastApplicationError; ++c)
      t.text[c] = "Application Error Number : " + std::to_string(c - kFirstApplicationError + 1);
    return t;
  }();
  return table;
}

// DOS error names by number; numbers without a name of their own are reserved.
constexpr const char* kDosErrors[kDosErrorTableSize] = {
    "No error",                        // 0
    "Invalid function",                // 1
    "File not found",                  // 2
    "Path not found",                  // 3
    "Too many open files",             // 4
    "Access denied",                   // 5
    "Invalid handle",                  // 6
    "Memory control block destroyed",  // 7
    "Insufficient memory",             // 8
    "Invalid memory block address",    // 9
    "Invalid environment",             // 10
    "Invalid format",                  // 11
    "Invalid access code",             // 12
    "Invalid data",                    // 13
    "Reserved",                        // 14
    "Invalid drive",                   // 15
    "Can't remove current directory",  // 16
    "Not same device",                 // 17
    "No more files",                   // 18
    "Disk write-protected",            // 19
    "Unknown unit",                    // 20
    "Drive not ready",                 // 21
    "Unknown command",                 // 22
    "Data error (CRC)",                // 23
    "Bad request structure length",    // 24
    "Seek error",                      // 25
    "Unknown media type",              // 26
    "Sector not found",                // 27
    "Printer out of paper",            // 28
    "Write fault",                     // 29
    "Read fault",                      // 30
    "General failure",                 // 31
    "Sharing violation",               // 32
    "Lock violation",                  // 33
    "Invalid disk change",             // 34
    "FCB unavailable",                 // 35
    "Sharing buffer overflow",         // 36
    "Code page mismatch",              // 37
    "Handle end of file",              // 38
    "Handle disk full",                // 39
    "Reserved", "Reserved", "Reserved", "Reserved", "Reserved",  // 40-44
    "Reserved", "Reserved", "Reserved", "Reserved", "Reserved",  // 45-49
    "Network request not supported",   // 50
    "Remote computer not listening",   // 51
    "Duplicate name on network",       // 52
    "Network name not found",          // 53
    "Network busy",                    // 54
    "Network device does not exist",   // 55
    "NetBIOS command limit exceeded",  // 56
    "Network adapter hardware error",  // 57
    "Bad response from network",       // 58
    "Unexpected network error",        // 59
    "Incompatible remote adapter",     // 60
    "Print queue full",                // 61
    "No space for print file",         // 62
    "Print file deleted",              // 63
    "Network name deleted",            // 64
    "Network access denied",           // 65
    "Network device type incorrect",   // 66
    "Network name not found",          // 67
    "Network name limit exceeded",     // 68
    "NetBIOS session limit exceeded",  // 69
    "Temporarily paused",              // 70
    "Network request not accepted",    // 71
    "Redirection paused",              // 72
    "Reserved", "Reserved", "Reserved", "Reserved", "Reserved",  // 73-77
    "Reserved", "Reserved",            // 78-79
    "File exists",                     // 80
    "Reserved",                        // 81
    "Cannot make directory entry",     // 82
    "Fail on critical error",          // 83
    "Too many redirections",           // 84
    "Duplicate redirection",           // 85
    "Invalid password",                // 86
    "Invalid parameter",               // 87
    "Network data fault",              // 88
    "Function not supported",          // 89
    "System component not installed",  // 90
    "Reserved", "Reserved", "Reserved", "Reserved", "Reserved",  // 91-95
    "Reserved", "Reserved", "Reserved", "Reserved",              // 96-99
};

// Evaluated by the compiler for the assertion below, so a text that pad_into would cut stops the
// build. A text of exactly 30 characters, such as "Can't remove current directory", still fits,
// because the rows hold no terminating NUL.
constexpr bool dos_texts_fit() {
  for (const char* t : kDosErrors)
    if (std::string_view(t).size() > size_t(kDosErrorTextSize)) return false;
  return true;
}
static_assert(dos_texts_fit(), "every DOS error text fits its 30 characters");

// One row for each number from 0 to 99 plus row 100 as the fallback. The rows are not
// NUL-terminated and must be read with their fixed length.
struct DosTable {
  char text[kDosErrorTableSize + 1][kDosErrorTextSize];  // the last row: an unknown number
};

// Writes exactly 30 bytes to out: the text, cut if it is longer, then blanks. "Seek error" gives
// 10 characters and 20 blanks.
void pad_into(char* out, std::string_view s) {
  size_t n = s.size() < size_t(kDosErrorTextSize) ? s.size() : size_t(kDosErrorTextSize);
  std::memcpy(out, s.data(), n);
  std::memset(out + n, ' ', kDosErrorTextSize - n);
}

// The local table starts uninitialised, which is sound because the loop and the fallback line
// together fill all 30 bytes of all 101 rows.
const DosTable& dos_table() {
  static const DosTable table = [] {
    DosTable t;
    for (int i = 0; i < kDosErrorTableSize; ++i) pad_into(t.text[i], kDosErrors[i]);
    pad_into(t.text[kDosErrorTableSize], "Unknown error");
    return t;
  }();
  return table;
}

ErrorState& make_state() { return error_state(); }

// Null means that no handler is installed, and engine_fatal_stop goes straight to its
// standard-error report.
FatalStopHandler g_fatal_handler = nullptr;

}  // namespace

namespace errors_detail {
// With constinit the build fails if the constructor ever needs run-time work, so code that runs
// during static initialisation can already post errors.
constinit ErrorState g_state;

// The slow half of clear_error, reached when a code or a text is posted. It leaves dos_error and
// string_result as they are.
void clear_posted() {
  ErrorState& s = g_state;
  s.code = 0;
  // Only post_error writes the text, and only its first text_length bytes: the rest is blank
  // already, so a clear state (the usual case, on every operation) costs no fill.
  if (s.text_length > 0) std::memset(s.text, ' ', s.text_length);
  // Reset only after the fill above, which takes its byte count from it.
  s.text_length = 0;
}

}  // namespace errors_detail

// The clear comes first because the copy below writes only the message's own bytes and relies on
// blanks behind them. The DOS number is stored before the test for code 0, so even a post of 0
// replaces the number noted earlier.
void post_error(int code, platform::DosError dos_error) {
  clear_error();
  ErrorState& s = make_state();
  s.dos_error = static_cast<uint16_t>(platform::dos_error_number(dos_error));
  if (code == 0) return;
  s.code = static_cast<uint16_t>(code);
  // The code is kept as given even when the text is a substitute: posting 305 leaves code 305 with
  // "Unknown Error Posted" and a text_length of 20.
  std::string_view m = error_message(code);
  size_t n = m.size() < size_t(kErrorTextLimit) ? m.size() : size_t(kErrorTextLimit);
  std::memcpy(s.text, m.data(), n);
  s.text_length = static_cast<uint8_t>(n);
}

// File not found (2) stays 2, while a sharing violation (32) becomes 5. Numbers such as 6 or 15
// pass through unchanged, but the message table has a gap there, so posting them shows the text of
// code 81.
int dos_error_code(platform::DosError dos_error) {
  // Below 19 the DOS numbers and the engine codes of the message table coincide (2 to 8).
  int number = platform::dos_error_number(dos_error);
  return number >= platform::dos_error_number(platform::DosError::kWriteProtect) ? kAccessDenied : number;
}

void post_dos_error(platform::DosError dos_error) { post_error(dos_error_code(dos_error), dos_error); }

int ERRORCODE() { return make_state().code; }

// The view points into the shared state, so the next post or clear changes what it shows. Copy the
// text to keep it.
std::string_view ERROR() {
  const ErrorState& s = make_state();
  return std::string_view(s.text, s.text_length);
}

// The range test must come before the lookup, since the array index is not checked. Code 0 has no
// entry and gives false.
bool has_error_message(int code) {
  return code >= 0 && code < kMessageTableSize && !message_table().text[code].empty();
}

// The fallback relies on code 81 having an entry of its own in kMessages. The view stays valid
// while the program runs, unlike the one from ERROR().
std::string_view error_message(int code) {
  const MessageTable& t = message_table();
  if (!has_error_message(code)) return t.text[kUnknownErrorCode];
  return t.text[code];
}

// Numbers below 0 and above 99 share row 100, so -1 and 100 both give "Unknown error". The view is
// 30 characters long and includes the trailing blanks.
std::string_view dos_error_text(int dos_error) {
  const DosTable& t = dos_table();
  int row = dos_error >= 0 && dos_error < kDosErrorTableSize ? dos_error : kDosErrorTableSize;
  return std::string_view(t.text[row], kDosErrorTextSize);
}

void set_fatal_stop_handler(FatalStopHandler handler) { g_fatal_handler = handler; }

// The code is posted before the handler runs, so the handler can read it with ERRORCODE(). The
// text passed in may differ from ERROR(), which holds the code's own message.
void engine_fatal_stop(int code, std::string_view text) {
  post_error(code);
  // A handler that returns does not prevent the stop: the report and the exit below still follow.
  if (g_fatal_handler != nullptr) g_fatal_handler(code, text);
  // The precision is needed because a string_view need not end in a NUL.
  std::fprintf(stderr, "%d %.*s\n", code, static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  std::exit(255);
}

void engine_fatal_stop(int code) {
  post_error(code);
  // ERROR() is a view of the state, which the call below clears and posts again and which a
  // handler may change. The copy keeps the text steady until it is printed.
  std::string text(ERROR());
  engine_fatal_stop(code, text);
}

}  // namespace tolveca
