// The plain file operations: create, read, write, seek, truncate, access enforcement, temporary
// names, delete, rename, find first, current directory and program path.
#include <sys/stat.h>

#include "tests/platform/dos_file_fixture.h"

namespace tolveca::platform::testing {
namespace {

using OpsTest = DosFileTest;

// Runs the file calls on real files in the test's temporary directory and checks the returned DOS
// error together with its effect: the byte count, the position, the size or the contents read back
// through a separate stream. Handles that stay open are recorded in the fixture, which closes them
// before it removes the directory. Steps within a test build on each other, since a handle's
// position and the files left by earlier calls decide the later results.
TEST_F(OpsTest, CreateWriteSeekReadTruncate) {
  write_file("F.DAT", "old contents that must go");
  DosHandle h;
  ASSERT_EQ(dos_create(path("F.DAT"), &h), DosError::kOk);
  // dos_create bypasses the fixture's open, so the handle is recorded by hand for TearDown.
  handles_.push_back(h);
  int64_t size = -1;
  ASSERT_EQ(dos_file_size(h, &size), DosError::kOk);
  EXPECT_EQ(size, 0) << "create replaces the old file by an empty one";

  size_t n = 0;
  ASSERT_EQ(dos_write(h, "HEADERrecord1record2", 20, &n), DosError::kOk);
  EXPECT_EQ(n, 20u);
  int64_t pos = -1;
  ASSERT_EQ(dos_seek(h, 6, 0, &pos), DosError::kOk);
  EXPECT_EQ(pos, 6);
  ASSERT_EQ(dos_write(h, "RECORD", 6, &n), DosError::kOk);
  // The third argument is the origin: 0 the start, 1 the current position, 2 the end. Here 20 - 7
  // gives 13, and the next seek gives 13 - 1 = 12.
  ASSERT_EQ(dos_seek(h, -7, 2, &pos), DosError::kOk);
  EXPECT_EQ(pos, 13);
  ASSERT_EQ(dos_seek(h, -1, 1, &pos), DosError::kOk);
  EXPECT_EQ(pos, 12);
  char buf[32] = {};
  // The file now holds HEADERRECORD1record2, so 8 of the 32 bytes asked for remain from position
  // 12. Reading again at the end succeeds with a count of 0.
  ASSERT_EQ(dos_read(h, buf, sizeof buf, &n), DosError::kOk);
  EXPECT_EQ(std::string(buf, n), "1record2") << "a short read at the end of the file";
  ASSERT_EQ(dos_read(h, buf, sizeof buf, &n), DosError::kOk);
  EXPECT_EQ(n, 0u);

  // Truncation cuts at the current position, so seeking to 12 keeps HEADERRECORD. The new position
  // may be left unrequested by passing null.
  ASSERT_EQ(dos_seek(h, 12, 0, nullptr), DosError::kOk);
  ASSERT_EQ(dos_truncate(h), DosError::kOk);
  ASSERT_EQ(dos_file_size(h, &size), DosError::kOk);
  EXPECT_EQ(size, 12);
  EXPECT_EQ(dos_write(h, buf, 0, &n), DosError::kOk);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(dos_file_size(h, &size), DosError::kOk);
  EXPECT_EQ(size, 12) << "a write of zero bytes does not cut the file";
  ASSERT_EQ(dos_commit(h), DosError::kOk);
  EXPECT_EQ(read_file("F.DAT"), "HEADERRECORD");
  EXPECT_EQ(dos_seek(h, 0, 3, &pos), DosError::kInvalidFunction);
}

TEST_F(OpsTest, AccessModeIsEnforced) {
  write_file("F.DAT", "abc");
  DosHandle r, w;
  ASSERT_EQ(open("F.DAT", kDenyNone | kAccessRead, &r), DosError::kOk);
  ASSERT_EQ(open("F.DAT", kDenyNone | kAccessWrite, &w), DosError::kOk);
  char b[3];
  // Starts at a nonzero value to prove that a refused write sets the count to 0.
  size_t n = 7;
  EXPECT_EQ(dos_write(r, "x", 1, &n), DosError::kAccessDenied);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(dos_truncate(r), DosError::kAccessDenied);
  EXPECT_EQ(dos_read(w, b, 3, &n), DosError::kAccessDenied);
  EXPECT_EQ(dos_write(w, "X", 1, &n), DosError::kOk);
  // Each handle has its own position: the write through w moved only w, so r still reads from byte
  // 0 and sees the new X.
  ASSERT_EQ(dos_read(r, b, 3, &n), DosError::kOk);
  EXPECT_EQ(std::string(b, n), "Xbc");
  // A read-only descriptor enforces the same.
  set_force_read_only_descriptor(true);
  DosHandle ro;
  ASSERT_EQ(open("F.DAT", kDenyNone | kAccessRead, &ro), DosError::kOk);
  EXPECT_EQ(dos_write(ro, "y", 1, &n), DosError::kAccessDenied);
  ASSERT_EQ(dos_read(ro, b, 3, &n), DosError::kOk);
  EXPECT_EQ(std::string(b, n), "Xbc");
}

TEST_F(OpsTest, CreateNewAndTemporaryNames) {
  DosHandle h;
  ASSERT_EQ(dos_create_new(path("N.DAT"), &h), DosError::kOk);
  // Closed first, so that the refusal below comes from the existing name and not from an open
  // handle.
  dos_close(h);
  EXPECT_EQ(dos_create_new(path("N.DAT"), &h), DosError::kFileExists);
  // Occupies the first number, so the two temporary files get 0002 and 0003. The second call also
  // shows that a trailing slash on the directory is not doubled.
  write_file("TEMP0001.$$$", "taken");
  std::string t1, t2;
  DosHandle a, b;
  ASSERT_EQ(dos_create_temp(dir_, &t1, &a), DosError::kOk);
  handles_.push_back(a);
  ASSERT_EQ(dos_create_temp(dir_ + "/", &t2, &b), DosError::kOk);
  handles_.push_back(b);
  EXPECT_EQ(t1, path("TEMP0002.$$$"));
  EXPECT_EQ(t2, path("TEMP0003.$$$"));
  EXPECT_EQ(read_file("TEMP0001.$$$"), "taken");
  EXPECT_EQ(dos_create_temp(path("NODIR"), &t1, &a), DosError::kPathNotFound);
}

TEST_F(OpsTest, RenameDeleteFindFirst) {
  write_file("A.DAT", "a");
  write_file("B.DAT", "b");
  int64_t size = -1;
  EXPECT_EQ(dos_find_first(path("A.DAT"), &size), DosError::kOk);
  EXPECT_EQ(size, 1);
  EXPECT_EQ(dos_find_first(dir_), DosError::kFileNotFound) << "a directory is not a file";
  // Unlike the POSIX rename, which would replace B.DAT, this one refuses an existing target and
  // leaves both files as they were.
  EXPECT_EQ(dos_rename(path("A.DAT"), path("B.DAT")), DosError::kAccessDenied) << "the new name exists";
  EXPECT_EQ(read_file("B.DAT"), "b");
  ASSERT_EQ(mkdir(path("SUB").c_str(), 0755), 0);
  EXPECT_EQ(dos_rename(path("A.DAT"), path("SUB/C.DAT")), DosError::kOk) << "to another directory";
  EXPECT_EQ(dos_find_first(path("A.DAT")), DosError::kFileNotFound);
  EXPECT_EQ(dos_find_first(path("SUB/C.DAT")), DosError::kOk);
  EXPECT_EQ(dos_delete(path("SUB")), DosError::kAccessDenied);
  EXPECT_EQ(dos_delete(path("SUB/C.DAT")), DosError::kOk);
  EXPECT_EQ(dos_find_first(path("SUB/C.DAT")), DosError::kFileNotFound);
}

TEST_F(OpsTest, CurrentDirectoryDriveAndProgramPath) {
  // DOS counts drives from 0 for A, so 2 is C.
  EXPECT_EQ(dos_current_drive(), 2);
  std::string cwd;
  ASSERT_EQ(dos_current_directory(&cwd), DosError::kOk);
  EXPECT_EQ(cwd, std::filesystem::current_path().string());
  std::string exe;
  ASSERT_EQ(dos_program_path(&exe), DosError::kOk);
  EXPECT_EQ(exe, std::filesystem::canonical("/proc/self/exe").string());
  EXPECT_EQ(dos_find_first(exe), DosError::kOk);
}

TEST_F(OpsTest, HandlePathIsTheOpenedPath) {
  write_file("F.DAT", "");
  DosHandle h;
  ASSERT_EQ(open("F.DAT", kDenyNone | kAccessRead, &h), DosError::kOk);
  EXPECT_EQ(dos_handle_path(h), path("F.DAT"));
  // An unknown handle yields an empty string, since this call has no error result.
  EXPECT_EQ(dos_handle_path(999), "");
}

}  // namespace
}  // namespace tolveca::platform::testing
