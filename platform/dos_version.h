// The DOS version the platform reports. The host has no DOS; the platform answers 6.22, the version
// the program was built for. Tests set another one to reach the start-up refusal of an old DOS.
#pragma once

namespace tolveca::platform {

struct DosVersion {
  int major = 6;
  int minor = 22;  // as DOS reports it: 30 for version 3.30, 10 for 3.10
};

DosVersion dos_version();

// Makes dos_version() report `v` until clear_dos_version_override().
void set_dos_version_override(DosVersion v);
void clear_dos_version_override();

}  // namespace tolveca::platform
