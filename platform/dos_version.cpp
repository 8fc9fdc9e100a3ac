/*
 * Reports a default-constructed DosVersion unless an override is set; clearing the flag alone
 * makes the stored override irrelevant.
 */
#include "platform/dos_version.h"

namespace tolveca::platform {
namespace {
bool g_overridden = false;
DosVersion g_override;
}  // namespace

DosVersion dos_version() { return g_overridden ? g_override : DosVersion{}; }

void set_dos_version_override(DosVersion v) {
  g_override = v;
  g_overridden = true;
}

void clear_dos_version_override() { g_overridden = false; }

}  // namespace tolveca::platform
