// The owner of one window: the loaded structure a builder made, its window while it is open, and the
// colour table as it was when the window asked to keep it.
//
// A procedure's window is closed and discarded on every way out of the procedure, a HALT that
// unwinds the program through it included. The handle does that when it goes: it puts a kept colour
// table back, CLOSEs the window if it is still open (with any window opened above it) and disposes
// of the structure, in that order.
//
//   WindowHandle window = b.build();
//   window.keep_colour_table();   // before the procedure changes the table for its own colours
//   window.open();
//   ...                           // any way out closes and discards it
#pragma once
#include <optional>

#include "screen/colour_table.h"
#include "screen/structure.h"

namespace tolveca {

class WindowHandle {
 public:
  WindowHandle() = default;
  // Takes a loaded structure (null: owns nothing).
  explicit WindowHandle(ScreenObject* structure) : structure_(structure) {}
  ~WindowHandle() { reset(); }
  WindowHandle(WindowHandle&& other) noexcept;
  WindowHandle& operator=(WindowHandle&& other) noexcept;
  WindowHandle(const WindowHandle&) = delete;
  WindowHandle& operator=(const WindowHandle&) = delete;

  // The structure, for OPEN, CLOSE, SETSTRING and the like.
  ScreenObject* get() const { return structure_; }
  explicit operator bool() const { return structure_ != nullptr; }

  // Saves the colour table as it is now; close() puts it back.
  void keep_colour_table() { kept_colours_ = colour_table(); }
  // OPENs the window: it becomes the current one.
  void open();
  // Whether the structure's window is open now.
  bool is_open() const;
  // Puts a kept colour table back and CLOSEs the window when it is open; the structure stays loaded.
  void close();
  // close(), disposes of the structure and takes `structure` instead.
  void reset(ScreenObject* structure = nullptr);
  // Hands the structure over to the caller: nothing is closed, put back or disposed.
  ScreenObject* release();

 private:
  ScreenObject* structure_ = nullptr;
  std::optional<ColourTable> kept_colours_;
};

}  // namespace tolveca
