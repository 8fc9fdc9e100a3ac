// The text tables of comparison and case conversion, set at start-up from the runtime switches
// VNTCASE, VNTCOLSEQ and VNTDIGRAPH.
#pragma once
#include "runtime/switches.h"

namespace tolveca {

// Resets the text tables to their defaults, then applies the switches:
//   VNTCASE     first item the upper-case letters, second their lower-case partners;
//   VNTCOLSEQ   first item the collating sequence (222 characters); a valid one records "/ISORT";
//   VNTDIGRAPH  the digraphs (each item a character and the two it sorts as).
// Invalid values leave the defaults in force; nothing is reported.
void apply_text_switches(Switches& s);

}  // namespace tolveca
