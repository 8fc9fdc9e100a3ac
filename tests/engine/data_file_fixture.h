// Fixture of the data file and dispatcher tests: a fresh current directory per test, every
// dictionary file closed afterwards, and helpers to read the stored bytes.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/dictionary/dictionary.h"
#include "engine/data_file.h"
#include "engine/errors.h"
#include "engine/file_control_block.h"
#include "engine/file_driver.h"
#include "engine/statements.h"

namespace tolveca::testing {

// Closes a test's own file descriptor on every way out of the test.
struct Closer {
  FileDescriptor& file;
  ~Closer() { CLOSE(file); }
};

class EngineFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tolveca-engine-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    set_recovery_wait(0);
    clear_error();
  }
  void TearDown() override {
    for (FileDescriptor* f : all_files()) CLOSE(*f);
    set_recovery_wait(0);
    std::filesystem::current_path(old_dir_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }


  std::string bytes(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void write_bytes(const std::string& name, const std::string& data) const {
    std::ofstream(dir_ + "/" + name, std::ios::binary | std::ios::trunc) << data;
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(dir_ + "/" + name); }

  // The stored header of a file (not scrambled).
  DataHeader header(const std::string& name) const {
    DataHeader h{};
    std::string b = bytes(name);
    EXPECT_GE(b.size(), kHeaderSize);
    if (b.size() >= kHeaderSize) std::memcpy(&h, b.data(), kHeaderSize);
    return h;
  }
  static uint32_t u32(const std::string& b, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  }
  static uint16_t u16(const std::string& b, size_t at) {
    uint16_t v = 0;
    std::memcpy(&v, b.data() + at, 2);
    return v;
  }

  // Creates IVY and opens it with `mode`.
  void create_and_open_ivy(int mode = 0x22) {
    ASSERT_EQ(CREATE(IVY_FILE), 0) << ERROR();
    ASSERT_EQ(OPEN(IVY_FILE, static_cast<int16_t>(mode)), 0) << ERROR();
  }
  // Fills the IVY buffer and ADDs it; returns the error code.
  static int add_item(int32_t item_no, std::string_view description) {
    clear_dictionary();
    IVY.ITEM_NO = item_no;
    IVY.DESCRIPTION = description;
    IVY.MARK_UP = static_cast<int16_t>(item_no % 100);
    return ADD(IVY_FILE);
  }

  // Runs body in a forked child and returns its exit code, -1 when it did not exit normally.
  static int in_child(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
      int code = body();
      std::fflush(nullptr);
      _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string dir_;
  std::filesystem::path old_dir_;
};

}  // namespace tolveca::testing
