#include "screen/screen_errors.h"

#include "engine/errors.h"

namespace tolveca {

// The engine's fatal stop already writes the report and honours the halt screen's handler.
void screen_fatal_stop(int code, std::string_view text) { engine_fatal_stop(code, text); }

}  // namespace tolveca
