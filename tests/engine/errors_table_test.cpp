/*
 * Checks how the engine turns error numbers into codes and texts and how it stops on a fatal one.
 * Lookups by code are compared with listed texts, then codes are posted and read back through
 * ERRORCODE() and ERROR(). DOS errors take one more step, since they are converted to an engine
 * code before being posted. The posted error lives in one state shared by the whole process, so
 * the tests that post one leave it cleared. The fatal stops run in child processes, because they
 * end the process.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/errors.h"

namespace tolveca {
namespace {

// Each code goes two ways, by direct lookup and through the posted error state, and both must give
// the same text.
TEST(ErrorTable, MessagesAsListed) {
  struct Case {
    int code;
    const char* text;
  };
  const Case cases[] = {
      {2, "File Not Found"},
      {5, "Access Denied"},
      {8, "Insufficient Memory"},
      {30, "Entry Not Found"},
      {33, "Record Not Available"},
      {37, "File Not Open"},
      {40, "Creates Duplicate Key"},
      {53, "Invalid Vantrel File"},
      {65, "Unable To ROLLBACK Transaction"},
      {75, "Invalid Field Type Descriptor"},
      {78, "Invalid Number Of Parameters "},  // the trailing blank is part of the text
      {81, "Unknown Error Posted"},
      {87, "Attempt to SETAREA Larger Than 64K"},
      {89, "Record Changed By Another Station"},
      {100, "Virtual Memory Blocks corrupted."},
      {118, "Oversized VM Allocation, Increase Lot Size."},
      {225, "Unkown EMS Error"},
      {237, "Multiple Saves To EMS Handles' Map."},
      {240, "Virtual Control Program Intfc. Error"},
      {241, "Application Error Number : 1"},
      {250, "Application Error Number : 10"},
      {260, "Application Error Number : 20"},
      {270, "XMS Function Not Implemented"},
      {276, "/HMAMIN=?? Parameter Conflict"},
      {294, "Invalid UMB Segment Number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Needed beside the text check: a code without an entry gets the text of code 81, so for 81
    // itself the text alone would not show that the entry exists.
    EXPECT_TRUE(has_error_message(c.code));
    EXPECT_EQ(error_message(c.code), c.text);
    post_error(c.code);
    EXPECT_EQ(ERRORCODE(), c.code);
    EXPECT_EQ(ERROR(), c.text);
  }
  clear_error();
}

// The names procedures test ERRORCODE() against, each with the text its number has in the table.
TEST(ErrorTable, NamedCodesCarryTheirMessages) {
  struct Case {
    int code;
    const char* text;
  };
  const Case cases[] = {
      {kFileNotFound, "File Not Found"},
      {kPathNotFound, "Path Not Found"},
      {kTooManyOpenFiles, "Too Many Open Files"},
      {kAccessDenied, "Access Denied"},
      {kMemoryCorrupted, "Memory Corrupted"},
      {kInsufficientMemory, "Insufficient Memory"},
      {kEntryNotFound, "Entry Not Found"},
      {kFileIsAlreadyLocked, "File Is Already Locked"},
      {kRecordNotAvailable, "Record Not Available"},
      {kRecordNotFound, "Record Not Found"},
      {kInvalidDataFile, "Invalid Data File"},
      {kFileNotOpen, "File Not Open"},
      {kInvalidKeyFile, "Invalid Key File"},
      {kCreatesDuplicateKey, "Creates Duplicate Key"},
      {kRecordIsAlreadyHeld, "Record Is Already Held"},
      {kInvalidFilename, "Invalid Filename"},
      {kKeyFileMustBeRebuilt, "Key File Must Be Rebuilt"},
      {kInvalidRecordDeclaration, "Invalid Record Declaration"},
      {kUnableToLogTransaction, "Unable To Log Transaction"},
      {kFileAlreadyOpen, "File Already Open"},
      {kInvalidVantrelFile, "Invalid Vantrel File"},
      {kNoCreateAttribute, "No Create Attribute"},
      {kFileMustBeShared, "File Must Be Shared"},
      {kLogoutAlreadyActive, "LOGOUT Already Active"},
      {kInvalidMemoFile, "Invalid Memo File"},
      {kExclusiveAccessRequired, "Exclusive Access Required"},
      {kSharingViolation, "Sharing Violation"},
      {kUnableToRollbackTransaction, "Unable To ROLLBACK Transaction"},
      {kMemoFileMissing, "Memo File Missing"},
      {kInvalidFieldTypeDescriptor, "Invalid Field Type Descriptor"},
      {kInvalidIndexString, "Invalid Index String"},
      {kUnableToAccessIndex, "Unable To Access Index"},
      {kInvalidNumberOfParameters, "Invalid Number Of Parameters "},
      {kUnsupportedDataTypeInFile, "Unsupported Data Type In File"},
      {kUnsupportedFileDriverFunction, "Unsupported File Driver Function"},
      {kUnknownErrorPosted, "Unknown Error Posted"},
      {kUseMustBeDimensionedForRepeat, "USE Must Be Dimensioned For REPEAT"},
      {kCorruptScreenStructure, "Corrupt Screen Structure"},
      {kInvalidKeyLength, "Invalid Key Length"},
      {kRecordChangedByAnotherStation, "Record Changed By Another Station"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_message(c.code), c.text) << c.code;
  // 0 means that no error is posted, so it has no entry of its own.
  EXPECT_FALSE(has_error_message(kNoError));
}

// DOS errors by name: each name is the number whose DOS text it stands for, and converts to the
// engine code it is posted as.
TEST(DosErrorTable, NamedDosErrorsAndTheCodesTheyArePostedAs) {
  using platform::DosError;
  struct Case {
    DosError dos;
    int number;
    const char* text;
    // The engine code the DOS error becomes. Numbers below 19 stay as they are, even those without
    // a message such as 6 or 12; from 19 up the code is 5.
    int posted;
  };
  const Case cases[] = {
      {DosError::kOk, 0, "No error", kNoError},
      {DosError::kInvalidFunction, 1, "Invalid function", 1},
      {DosError::kFileNotFound, 2, "File not found", kFileNotFound},
      {DosError::kPathNotFound, 3, "Path not found", kPathNotFound},
      {DosError::kTooManyOpenFiles, 4, "Too many open files", kTooManyOpenFiles},
      {DosError::kAccessDenied, 5, "Access denied", kAccessDenied},
      {DosError::kInvalidHandle, 6, "Invalid handle", 6},
      {DosError::kInsufficientMemory, 8, "Insufficient memory", kInsufficientMemory},
      {DosError::kInvalidAccessCode, 12, "Invalid access code", 12},
      {DosError::kNotSameDevice, 17, "Not same device", 17},
      {DosError::kWriteProtect, 19, "Disk write-protected", kAccessDenied},
      {DosError::kDriveNotReady, 21, "Drive not ready", kAccessDenied},
      {DosError::kWriteFault, 29, "Write fault", kAccessDenied},
      {DosError::kReadFault, 30, "Read fault", kAccessDenied},
      {DosError::kGeneralFailure, 31, "General failure", kAccessDenied},
      {DosError::kLockViolation, 33, "Lock violation", kAccessDenied},  // not 33 Record Not Available
      {DosError::kInvalidDiskChange, 34, "Invalid disk change", kAccessDenied},
      {DosError::kSharingBufferExceeded, 36, "Sharing buffer overflow", kAccessDenied},
      {DosError::kDiskFull, 39, "Handle disk full", kAccessDenied},
      {DosError::kFileExists, 80, "File exists", kAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(platform::dos_error_number(c.dos), c.number);
    std::string expected = c.text;
    // DOS texts come back at a fixed width, so the expected text is filled with blanks to the same
    // length before comparing.
    expected.resize(kDosErrorTextSize, ' ');
    EXPECT_EQ(dos_error_text(c.dos), expected);
    EXPECT_EQ(dos_error_code(c.dos), c.posted);
  }
}

TEST(ErrorTable, GapsAndUnknownCodesTakeCode81Text) {
  // Most of these lie in or at the edges of the gaps between the groups of messages: 119 follows
  // the group ending at 118, and 224 comes just before the one starting at 225. With -1 and 70000
  // the lookup must also cope with numbers outside any table.
  for (int code : {0, 1, 6, 9, 29, 31, 34, 39, 90, 99, 119, 224, 261, 269, 295, 299, 300, 305, -1, 70000}) {
    SCOPED_TRACE(code);
    EXPECT_FALSE(has_error_message(code));
    EXPECT_EQ(error_message(code), "Unknown Error Posted");
  }
  post_error(305);  // COPY/RENAME post 300 plus the DOS error number
  // Only the text falls back; the code stays 305, so a caller can still take off 300 and find DOS
  // error 5.
  EXPECT_EQ(ERRORCODE(), 305);
  EXPECT_EQ(ERROR(), "Unknown Error Posted");
  clear_error();
}

// Walks the whole table, skipping the gaps, to check that each text fits the space the error state
// has for it.
TEST(ErrorTable, EveryMessageFitsTheErrorText) {
  int with_text = 0;
  for (int code = 0; code < kMessageTableSize; ++code) {
    if (!has_error_message(code)) continue;
    ++with_text;
    EXPECT_LE(error_message(code).size(), size_t(kErrorTextLimit)) << code;
  }
  // 44 codes from 2 to 89, 19 from 100 to 118, 16 from 225 to 240, 20 application, 25 from 270 to 294.
  EXPECT_EQ(with_text, 44 + 19 + 16 + 20 + 25);
}

TEST(ErrorState, PostFillsWithBlanksAndClearBlanksAll) {
  post_error(37);
  // A reference to the live state, not a copy, so the checks below see each later post and clear
  // through it.
  const ErrorState& s = error_state();
  EXPECT_EQ(std::string(s.text, 13), "File Not Open");
  // "File Not Open" has 13 characters; the rest of the field, up to its full size, must be blank.
  // The strings are built with explicit lengths because the whole field is compared.
  EXPECT_EQ(std::string(s.text + 13, kErrorTextSize - 13), std::string(kErrorTextSize - 13, ' '));
  post_error(2);  // a shorter text after a longer one leaves no remains
  EXPECT_EQ(std::string(s.text, kErrorTextSize), "File Not Found" + std::string(kErrorTextSize - 14, ' '));
  clear_error();
  EXPECT_EQ(ERRORCODE(), 0);
  EXPECT_EQ(ERROR(), "");
  // ERROR() being empty is not enough: the stored field itself must be blank from end to end.
  EXPECT_EQ(std::string(s.text, kErrorTextSize), std::string(kErrorTextSize, ' '));
  post_error(0);  // posting 0 is a clear
  EXPECT_EQ(ERRORCODE(), 0);
}

// 18 and 19 mark the border: 18 is posted unchanged and, having no message, reads as code 81's
// text, while 19 becomes 5. The rule goes by number alone, so 83 becomes 5 as well.
TEST(ErrorState, DosErrorsFromNineteenUpArePostedAsAccessDenied) {
  struct Case {
    int dos;
    int posted;
    const char* text;
  };
  const Case cases[] = {
      {2, 2, "File Not Found"},      {3, 3, "Path Not Found"}, {4, 4, "Too Many Open Files"},
      {5, 5, "Access Denied"},       {8, 8, "Insufficient Memory"},
      {18, 18, "Unknown Error Posted"},
      {19, 5, "Access Denied"},      {32, 5, "Access Denied"}, {33, 5, "Access Denied"},
      {36, 5, "Access Denied"},      {83, 5, "Access Denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos);
    const auto dos = static_cast<platform::DosError>(c.dos);  // numbers the services never return too
    post_dos_error(dos);
    EXPECT_EQ(dos_error_code(dos), c.posted);
    EXPECT_EQ(ERRORCODE(), c.posted);
    EXPECT_EQ(ERROR(), c.text);
    // Sharing violation (32) and lock violation (33) are both posted as 5, and only this field
    // still tells them apart.
    EXPECT_EQ(error_state().dos_error, c.dos);  // the DOS number itself is noted
  }
  // An engine error that did not come from DOS must reset the noted number, or the earlier DOS
  // error would seem to belong to it.
  post_error(35);
  EXPECT_EQ(error_state().dos_error, 0);
  clear_error();
}

TEST(DosErrorTable, ThirtyCharacterTexts) {
  struct Case {
    int dos;
    const char* text;
  };
  // 100 and -3 stand for numbers without a text of their own, above and below the listed ones;
  // they get a common text at the same fixed width.
  const Case cases[] = {{2, "File not found"},  {5, "Access denied"},     {6, "Invalid handle"},
                        {19, "Disk write-protected"}, {32, "Sharing violation"}, {33, "Lock violation"},
                        {36, "Sharing buffer overflow"}, {80, "File exists"}, {100, "Unknown error"},
                        {-3, "Unknown error"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos);
    std::string expected = c.text;
    expected.resize(kDosErrorTextSize, ' ');
    EXPECT_EQ(dos_error_text(c.dos), expected);
  }
  // Covers the table entries not listed above: each must have the full width and begin with a
  // character other than a blank, so none may be left empty.
  for (int i = 0; i < kDosErrorTableSize; ++i) {
    std::string_view t = dos_error_text(i);
    EXPECT_EQ(t.size(), size_t(kDosErrorTextSize)) << i;
    EXPECT_NE(t[0], ' ') << i;
  }
}

TEST(FatalStop, ReportsCodeAndTextAndExitsWith255) {
  // In this style the child runs the test program anew instead of going on from a plain fork,
  // which is more reliable when threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(engine_fatal_stop(75), testing::ExitedWithCode(255), "75 Invalid Field Type Descriptor");
  // A text passed in takes the place of the table's message; code 6 has none, so the lookup would
  // give only code 81's text.
  EXPECT_EXIT(engine_fatal_stop(6, "DOS ERROR LOCKING readfhead"), testing::ExitedWithCode(255),
              "6 DOS ERROR LOCKING readfhead");
}

// Writes to stderr because EXPECT_EXIT matches its pattern against that output. ERRORCODE() is
// printed next to the argument to show whether the code was already posted when the handler ran.
void report_to_halt_screen(int code, std::string_view text) {
  std::fprintf(stderr, "halt screen: %d [%.*s] error state %d\n", code, int(text.size()), text.data(),
               ERRORCODE());
}

TEST(FatalStop, InstalledHandlerSeesThePostedCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The handler is installed inside the statement, so it exists only in the child and does not
  // affect other tests. It simply returns, and the exit code of 255 shows that engine_fatal_stop
  // still ends the process afterwards.
  EXPECT_EXIT(
      {
        set_fatal_stop_handler(report_to_halt_screen);
        engine_fatal_stop(79);
      },
      testing::ExitedWithCode(255), "halt screen: 79 \\[Unsupported Data Type In File\\] error state 79");
}

}  // namespace
}  // namespace tolveca
