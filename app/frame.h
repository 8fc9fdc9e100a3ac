// The frame of a procedure: what every procedure does at entry and on every way out.
//
// Made at a procedure's entry, it saves CURRENT_PROCEDURE and SELECT_MODE and sets the procedure's
// name. It owns the procedure's window (built from its layout, opened once) and may own a display
// queue. On every way out (a return, an early leave, a HALT that unwinds the program) its destructor
// restores the saved globals, runs the procedure's own leaving steps, closes and discards the window
// and frees the display queue, in that order.
#pragma once
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "engine/descriptors.h"
#include "screen/structure.h"
#include "screen/window_handle.h"
#include "values/field_types.h"

namespace tolveca {

class ProcedureFrame {
 public:
  explicit ProcedureFrame(std::string_view name);
  ~ProcedureFrame() noexcept(false);
  ProcedureFrame(const ProcedureFrame&) = delete;
  ProcedureFrame& operator=(const ProcedureFrame&) = delete;

  // Takes ownership of a built window (not yet open).
  void own_window(WindowHandle window) { window_ = std::move(window); }
  // OPENs the owned window (once; later calls do nothing).
  void open_window();
  ScreenObject* window() const { return window_.get(); }
  bool window_open() const { return window_.is_open(); }

  // The display queue that the frame frees on the way out.
  void own_queue(QueueDescriptor* queue) { queue_ = queue; }

  // The procedure's own leaving steps: run after the globals are restored, before the window closes.
  void on_leave(std::function<void()> steps) { leaving_ = std::move(steps); }

  std::string_view saved_procedure() const { return saved_procedure_.view(); }
  uint8_t saved_select_mode() const { return saved_select_mode_; }

 private:
  Str<20> saved_procedure_;
  uint8_t saved_select_mode_ = 0;
  WindowHandle window_;
  bool opened_ = false;
  QueueDescriptor* queue_ = nullptr;
  std::function<void()> leaving_;
};

}  // namespace tolveca
