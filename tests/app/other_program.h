// Another program on the same files: a child process that opens one file with a DOS open mode and
// keeps it open until it is released (at the latest when this goes out of scope).
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/dos_file.h"

namespace tolveca::test {

class OtherProgram {
 public:
  OtherProgram(const std::string& path, int16_t mode) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(release_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      platform::DosHandle h;
      char c = platform::dos_open(path, mode, &h) == platform::DosError::kOk ? 'y' : 'n';
      (void)!write(ready[1], &c, 1);
      (void)!read(release_[0], &c, 1);
      _exit(0);
    }
    char c = 0;
    ok_ = read(ready[0], &c, 1) == 1 && c == 'y';
    close(ready[0]);
    close(ready[1]);
  }
  ~OtherProgram() { release(); }
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;

  // Whether its open succeeded.
  bool ok() const { return ok_; }
  // The child's process id (-1 once released).
  pid_t pid() const { return pid_; }
  // Closes the file and ends the child.
  void release() {
    if (pid_ <= 0) return;
    (void)!write(release_[1], "x", 1);
    int status = 0;
    waitpid(pid_, &status, 0);
    close(release_[0]);
    close(release_[1]);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
  bool ok_ = false;
};

}  // namespace tolveca::test
