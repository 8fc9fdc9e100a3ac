#include "app/frame.h"

#include <exception>

#include "app/dictionary/dictionary.h"
#include "engine/queue.h"
#include "runtime/halt.h"
#include "screen/accept.h"

namespace tolveca {

ProcedureFrame::ProcedureFrame(std::string_view name)
    : saved_procedure_(CURRENT_PROCEDURE), saved_select_mode_(SELECT_MODE) {
  CURRENT_PROCEDURE = name;
  accept_install();
}

void ProcedureFrame::open_window() {
  if (!window_ || opened_) return;
  window_.open();
  opened_ = true;
}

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
  window_.reset();
  if (queue_ != nullptr) FREE(*queue_);
}

}  // namespace tolveca
