/*
 * Carries out the switch settings that need a call at start-up, and answers for the attention key
 * and the floating-point error box, which look up their switch anew on each call.
 */
#include "runtime/switch_effects.h"

#include <signal.h>

#include "platform/console.h"
#include "runtime/runtime_window.h"
#include "runtime/switches.h"
#include "screen/window.h"

namespace tolveca {

void apply_runtime_switch_effects() {
  RuntimeSwitches r = decode_runtime_switches(switches());
  // Only the whole word OFF, in any letter case, sets ignore_break; otherwise the handling of
  // SIGINT is not touched.
  if (r.ignore_break) signal(SIGINT, SIG_IGN);
  platform::Console& c = platform::console();
  if (c.mouse_present()) c.reset_mouse(r.mouse_full_reset);
  if (r.window_display == WindowDisplay::AllGraph) set_graphics_mode(true);
  if (r.window_display == WindowDisplay::AllText) set_graphics_mode(false);
}

int attention_key() { return attention_key_from(lookup_switch("VNTSTOP")); }

void floating_point_error() {
  // An unset switch does not count as off, so the box shows by default.
  if (switch_is_off(lookup_switch("VNTMATHTRAP"))) return;
  namespace rw = runtime_window;
  ScreenBuilder b;
  b.screen(6, 44).centre().shadow().colour(0x4F);
  b.at(2, 3).string("WARNING! Error In Floating Point Value.").colour(0x4F);
  b.at(4, 3).string("     Press Any Key To Continue.").colour(0x4F);
  rw::Dialog d(b);
  platform::Console& c = platform::console();
  c.flush();
  platform::KeyEvent k;
  c.read_key(k, -1);
}

}  // namespace tolveca
