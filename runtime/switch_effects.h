// The runtime switches that act on the run time's own services, applied once at start-up.
//
//   VNTBREAK=off     Ctrl+Break is ignored: the terminal's interrupt key (Ctrl+C) no longer ends
//                    the program.
//   VNTMRESET=ON/1   the mouse gets the full reset at start-up, else the software reset.
//   VNTGRAPH         ALLGRAPH / ALLTEXT choose the display of every window (set_graphics_mode);
//                    EGA, VGA and SVGA choose a graphics mode, which the terminal does not have:
//                    accepted and kept in the decoded switches only.
//   VNTSHOWMODE      shown only after a switch to a graphics mode, which the terminal never makes.
//   VNTKEYS          the terminal has no BIOS keyboard services to choose between: accepted.
//   VNTMATHTRAP=OFF  floating_point_error() passes over silently; otherwise it shows its box.
//   VNTMEMTRAP=OFF   see processor_exception.h.
//   VNTSTOP          the attention key (attention_key()) and the STOP window's System button.
//   VNTDEBUG, VNTMEM, VNTVSCREEN, VNTSCROLL, VNTFONTS, VNTSMOOTH: display and debugging options of
//                    a graphics display: accepted and ignored.
#pragma once
#include <cstdint>

namespace tolveca {

void apply_runtime_switch_effects();

// The attention key code in force (0: none), from VNTSTOP.
int attention_key();

// A floating-point error: unless VNTMATHTRAP=OFF, a box with "WARNING! Error In Floating Point
// Value." and "     Press Any Key To Continue." that waits for a key.
void floating_point_error();

}  // namespace tolveca
