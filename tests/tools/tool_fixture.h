// Fixture of the data-file tool tests: a fresh directory that is also the test process's current
// directory (so the engine in the test sees the same files), every dictionary file closed before
// the tool runs and afterwards, and a runner that starts the tool as a child process.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "app/dictionary/dictionary.h"
#include "engine/errors.h"
#include "engine/file_control_block.h"
#include "engine/statements.h"

namespace tolveca::testing {

struct ToolResult {
  int code = -1;  // exit code; -1 when the tool did not exit normally (a crash)
  std::string out;
  std::string err;
};

// Runs a shell command; its standard output, and its exit code in `code`.
inline std::string shell(const std::string& command, int* code = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int status = pclose(p);
  if (code != nullptr) *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tolveca-tool-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    clear_error();
  }
  void TearDown() override {
    close_all();
    std::filesystem::current_path(old_dir_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  static void close_all() {
    for (FileDescriptor* f : all_files()) CLOSE(*f);
  }

  // Runs the tool with `args` in `cwd` (the test directory when empty).
  ToolResult run(const std::vector<std::string>& args, const std::string& cwd = "") {
    if (!keep_open_) close_all();
    ToolResult result;
    const std::string out_path = dir_ + "/.tool-out", err_path = dir_ + "/.tool-err";
    const std::string where = cwd.empty() ? dir_ : cwd;
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(where.c_str()) != 0) _exit(126);
      int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (o < 0 || e < 0) _exit(126);
      dup2(o, 1);
      dup2(e, 2);
      for (const auto& [name, value] : env_) setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> argv;
      const std::string& tool = tool_;
      argv.push_back(const_cast<char*>(tool.c_str()));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(tool.c_str(), argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read(out_path);
    result.err = read(err_path);
    std::filesystem::remove(out_path);
    std::filesystem::remove(err_path);
    return result;
  }

  std::string read(const std::string& path) const {
    std::ifstream in(path.front() == '/' ? path : dir_ + "/" + path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void write(const std::string& name, const std::string& data) const {
    std::ofstream(dir_ + "/" + name, std::ios::binary | std::ios::trunc) << data;
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(dir_ + "/" + name); }

  // Overwrites bytes of a stored file in place.
  void patch(const std::string& name, size_t at, const std::string& bytes) const {
    std::fstream f(dir_ + "/" + name, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(at));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  static std::string u32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
  }

  // The stored header of a data file.
  DataHeader header(const std::string& name) const {
    DataHeader h{};
    std::string b = read(name);
    if (b.size() >= kHeaderSize) std::memcpy(&h, b.data(), kHeaderSize);
    return h;
  }

  // Adds customers through the engine: number and name each.
  void add_customers(const std::vector<std::pair<int32_t, std::string>>& customers) {
    ASSERT_EQ(exists("CUS.DAT") ? 0 : CREATE(CUS_FILE), 0);
    ASSERT_EQ(OPEN(CUS_FILE, 0x22), 0);
    for (const auto& [no, name] : customers) {
      clear_dictionary();
      CUS.CUSTOMER_NO = no;
      CUS.NAME = name;
      ASSERT_EQ(ADD(CUS_FILE), 0) << no;
    }
    CLOSE(CUS_FILE);
  }

  // Deletes customers through the engine by number.
  void delete_customers(const std::vector<int32_t>& numbers) {
    ASSERT_EQ(OPEN(CUS_FILE, 0x22), 0);
    for (int32_t no : numbers) {
      CUS.CUSTOMER_NO = no;
      ASSERT_EQ(GET(CUS_CUSNOKEY), 0) << no;
      ASSERT_EQ(DELETE(CUS_FILE), 0) << no;
    }
    CLOSE(CUS_FILE);
  }

  std::string dir_;
  std::filesystem::path old_dir_;
  bool keep_open_ = false;  // run() leaves the test's open files open
  std::string tool_ = TOLVECA_BINARY_DIR "/tolveca-data";  // the tool that run() starts
  std::vector<std::pair<std::string, std::string>> env_;  // set in its environment
};

}  // namespace tolveca::testing
