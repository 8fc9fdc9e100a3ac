// Shared fixture of the file-service tests: a fresh temporary directory per test, the test seams
// reset, and a way to run a piece of code in a child process and read its answer.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>

#include "platform/dos_file.h"
#include "platform/fault_injection.h"

namespace tolveca::platform {
// Failed expectations show the DOS error's number.
inline void PrintTo(DosError e, std::ostream* os) { *os << "DOS error " << dos_error_number(e); }
}  // namespace tolveca::platform

namespace tolveca::platform::testing {

class DosFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tolveca-dosfile-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    clear_faults();
    set_critical_error_handler({});
    set_force_read_only_descriptor(false);
  }
  void TearDown() override {
    clear_faults();
    set_critical_error_handler({});
    set_force_read_only_descriptor(false);
    for (DosHandle h : handles_) dos_close(h);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  void write_file(const std::string& name, const std::string& data) {
    std::ofstream(path(name), std::ios::binary) << data;
  }
  std::string read_file(const std::string& name) {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Opens and remembers the handle so that TearDown closes it; returns the DOS result.
  DosError open(const std::string& name, int mode, DosHandle* h) {
    DosError r = dos_open(path(name), mode, h);
    if (r == DosError::kOk) handles_.push_back(*h);
    return r;
  }
  void forget(DosHandle h) { std::erase(handles_, h); }

  // Runs body in a forked child and returns its exit code (the child's answer, an int or a DOS
  // error), or -1 as that type when it did not exit normally.
  template <class Body>
  static auto in_child(Body body) -> decltype(body()) {
    using Answer = decltype(body());
    pid_t pid = fork();
    if (pid == 0) _exit(static_cast<int>(body()));
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return static_cast<Answer>(-1);
    return static_cast<Answer>(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }

  std::string dir_;
  std::vector<DosHandle> handles_;
};

}  // namespace tolveca::platform::testing
