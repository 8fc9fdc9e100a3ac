/*
 * Saves two globals at entry and, on destruction, puts them back before running the leaving steps,
 * so those steps already see the caller's procedure name and SELECT_MODE.
 */
#include "app/frame.h"

#include <exception>

#include "app/dictionary/dictionary.h"
#include "engine/queue.h"
#include "runtime/halt.h"
#include "screen/accept.h"
#include "screen/window.h"

namespace tolveca {

ProcedureFrame::ProcedureFrame(std::string_view name)
    : saved_procedure_(CURRENT_PROCEDURE), saved_select_mode_(SELECT_MODE) {
  CURRENT_PROCEDURE = name;
  accept_install();
}

void ProcedureFrame::open_window() {
  if (window_ == nullptr || opened_) return;
  OPEN(window_);
  opened_ = true;
}

bool ProcedureFrame::window_open() const { return window_ != nullptr && window_of(window_) != nullptr; }

// Destructors are noexcept by default, so without noexcept(false) a HALT thrown from the leaving
// steps would terminate the process instead of unwinding to its handler.
ProcedureFrame::~ProcedureFrame() noexcept(false) {
  CURRENT_PROCEDURE = saved_procedure_;
  SELECT_MODE = saved_select_mode_;
  if (leaving_) {
    if (std::uncaught_exceptions() == 0) {
      leaving_();
    } else {
      // The program is being unwound by a HALT: a second end inside the steps must not escape.
      try {
        leaving_();
      } catch (const ProgramUnwind&) {
      }
    }
  }
  if (window_ != nullptr) {
    if (window_of(window_) != nullptr) CLOSE(window_);
    dispose_structure(window_);
  }
  if (queue_ != nullptr) FREE(*queue_);
}

}  // namespace tolveca
