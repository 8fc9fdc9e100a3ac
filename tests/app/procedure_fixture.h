// Procedures on the headless console with real files: every test runs in a new empty directory,
// with every global reset, and reads like an operator at work (keys in, screen text and files out).
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/headless_console.h"
#include "platform/console.h"
#include "tests/support/run_state.h"
#include "values/values.h"

namespace tolveca::test {

class ProcedureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tolveca-app-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    reset_run_state();  // (which also lets go of any console)
    console_ = std::make_unique<platform::HeadlessConsole>();
    console_->close();  // once the script is used up the operator has gone, timed waits included
    platform::set_console(console_.get());
    switches().environment = [](const std::string&) { return std::optional<std::string>(); };
    accept_install();
  }
  void TearDown() override {
    reset_run_state();
    switches().environment = nullptr;
    platform::set_console(nullptr);
    std::filesystem::current_path(old_dir_);
    std::error_code ec;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(dir_, ec);
  }

  // --- the operator's keys
  void key(uint16_t bios_word, uint8_t shift = 0) { console_->push_key(bios_word, shift); }
  void type(std::string_view text) { console_->push_text(text); }
  // Runs `look` when the program next waits for input here.
  void look(std::function<void()> look) { console_->push_mark(std::move(look)); }
  // The screen when the program next waits here, kept in `into` (one UTF-8 string per row, 1-based
  // rows at index row - 1).
  void snapshot(std::vector<std::string>* into) {
    look([this, into] { *into = rows(); });
  }

  // --- the screen
  std::vector<std::string> rows() const {
    std::vector<std::string> v;
    for (int r = 0; r < console_->rows(); ++r) v.push_back(console_->row_text(r));
    return v;
  }
  // CP437 text at a 1-based row and column.
  std::string at(int row, int col, size_t n) const { return console_->row_text(row - 1).substr(size_t(col - 1), n); }
  static std::string at(const std::vector<std::string>& screen, int row, int col, size_t n) {
    if (screen.size() < size_t(row)) return {};
    return screen[size_t(row - 1)].substr(size_t(col - 1), n);
  }
  // The three lines of the message window (SHOW_MESSAGE) on a captured screen: rows 11 to 13 from
  // column 18, 45 wide.
  static std::vector<std::string> message(const std::vector<std::string>& screen) {
    return {at(screen, 11, 18, 45), at(screen, 12, 18, 45), at(screen, 13, 18, 45)};
  }
  uint8_t attr(int row, int col) const { return console_->cell(row - 1, col - 1).attr; }
  bool shows(std::string_view text) const { return console_->screen_text().find(text) != std::string::npos; }

  // Runs f as the program would: a HALT ends it (the exit code is returned); -1 when f returned.
  int until_end(const std::function<void()>& f) {
    set_unwind_target(true);
    int code = -1;
    try {
      f();
    } catch (const ProgramUnwind& u) {
      code = u.code;
    }
    set_unwind_target(false);
    reset_program_end();
    return code;
  }

  // The whole program on this console: initialisers, main procedure, exit procedures.
  int run_whole_program() {
    ProgramSetup s;
    s.initialisers = application_initialisers();
    s.main_procedure = main_procedure;
    s.console = console_.get();
    s.program_path = dir_ + "/tolveca";
    const char* argv[] = {"tolveca", nullptr};
    return run_program(1, const_cast<char**>(argv), s);
  }

  // CUS on disk with customers 1 to n ("Customer 1" ...), closed again.
  void make_customers(int n) {
    OPEN_FILE(CUS_FILE);
    for (int i = 1; i <= n; ++i) {
      clear(&CUS, decl::CUS, 0);
      CUS.CUSTOMER_NO = i;
      CUS.NAME = "Customer " + std::to_string(i);
      ASSERT_EQ(ADD(CUS_FILE), 0);
    }
    CLOSE(CUS_FILE);
  }

  bool exists(const std::string& name) const { return std::filesystem::exists(dir_ + "/" + name); }

  std::string dir_;
  std::filesystem::path old_dir_;
  std::unique_ptr<platform::HeadlessConsole> console_;
};

}  // namespace tolveca::test
