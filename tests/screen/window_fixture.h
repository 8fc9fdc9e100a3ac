// A headless 80 x 25 console, the identity colour table and no open windows, for each test.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/headless_console.h"
#include "screen/builder.h"
#include "screen/colour_table.h"
#include "screen/structure.h"
#include "screen/window.h"

namespace tolveca::test {

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { use_console(25, 80); }
  void TearDown() override {
    close_all_windows();
    for (ScreenObject* s : loaded_) dispose_structure(s);
    set_window_hooks({});
    set_graphics_mode(false);
    reset_colour_table();
    platform::set_console(nullptr);
  }
  void use_console(int rows, int cols) {
    close_all_windows();
    con_ = std::make_unique<platform::HeadlessConsole>(rows, cols);
    platform::set_console(con_.get());
    reset_colour_table();
  }
  // Loads a built structure; disposed at the end of the test.
  ScreenObject* load(const std::vector<uint8_t>& stored) {
    ScreenObject* s = load_structure(stored);
    if (s != nullptr) loaded_.push_back(s);
    return s;
  }
  // Builds a structure with the variables its builder recorded; disposed at the end of the test.
  ScreenObject* load(ScreenBuilder& b) {
    ScreenObject* s = b.build().release();
    loaded_.push_back(s);
    return s;
  }
  ScreenObject* load(ScreenBuilder&& b) { return load(b); }
  // Fills the screen with a pattern that differs cell by cell.
  void pattern() {
    for (int r = 0; r < con_->rows(); ++r)
      for (int c = 0; c < con_->cols(); ++c)
        con_->put_cell(r, c, static_cast<uint8_t>('a' + (r * 7 + c) % 26), static_cast<uint8_t>((r + c) % 127 + 1));
  }
  std::vector<platform::Cell> snapshot() const {
    std::vector<platform::Cell> v;
    for (int r = 0; r < con_->rows(); ++r)
      for (int c = 0; c < con_->cols(); ++c) v.push_back(con_->cell(r, c));
    return v;
  }
  // Screen text of one row (1-based), columns first..first+n-1 (1-based).
  std::string text(int row, int col, int n) const { return con_->row_text(row - 1).substr(size_t(col - 1), size_t(n)); }
  uint8_t attr(int row, int col) const { return con_->cell(row - 1, col - 1).attr; }
  uint8_t ch(int row, int col) const { return con_->cell(row - 1, col - 1).ch; }

  std::unique_ptr<platform::HeadlessConsole> con_;
  std::vector<ScreenObject*> loaded_;
};

}  // namespace tolveca::test
