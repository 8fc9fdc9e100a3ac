/*
 * Gives a loaded structure a single owner whose moves and resets see to it that its window is
 * closed before the structure is disposed of.
 */
#include "screen/window_handle.h"

#include <utility>

#include "screen/window.h"

namespace tolveca {

// Exchanging empties the source; a plainly moved optional would still hold a table, which the
// source would put back too.
WindowHandle::WindowHandle(WindowHandle&& other) noexcept
    : structure_(std::exchange(other.structure_, nullptr)), kept_colours_(std::exchange(other.kept_colours_, {})) {}

WindowHandle& WindowHandle::operator=(WindowHandle&& other) noexcept {
  if (this != &other) {
    reset();
    structure_ = std::exchange(other.structure_, nullptr);
    kept_colours_ = std::exchange(other.kept_colours_, {});
  }
  return *this;
}

void WindowHandle::open() {
  if (structure_ != nullptr) OPEN(structure_);
}

bool WindowHandle::is_open() const { return structure_ != nullptr && window_of(structure_) != nullptr; }

void WindowHandle::close() {
  if (kept_colours_) {
    set_colour_table(*kept_colours_);
    kept_colours_.reset();
  }
  if (is_open()) CLOSE(structure_);
}

void WindowHandle::reset(ScreenObject* structure) {
  close();
  // Passing the structure already held only closes its window; disposing of it would leave the
  // handle with a dangling pointer.
  if (structure != structure_) dispose_structure(std::exchange(structure_, structure));
}

ScreenObject* WindowHandle::release() {
  kept_colours_.reset();
  return std::exchange(structure_, nullptr);
}

}  // namespace tolveca
