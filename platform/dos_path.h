// DOS file names on the host file system.
//
// A declared name such as "FLAG_HEADER", "C:\X\Y.STY" or "sub\cus.k01" becomes a host path:
// - trailing blanks are dropped; backslashes and slashes both separate directories;
// - a drive letter ("C:") has no host meaning and is dropped: "C:\X\Y.STY" is "/X/Y.STY", and a
//   relative "C:NAME" is NAME in the current directory;
// - a relative name (with or without directories) is completed with the process's current directory;
// - the last part, the file name, is upper-cased (a to z only), gets the default extension when it
//   has none ("NAME." has an explicitly empty one and keeps it empty), and is cut as DOS cuts it:
//   8 characters of name, 3 of extension, the extension ending at a further dot
//   (FLAG_HEADER -> FLAG_HEA.DAT);
// - directory parts are kept as written: on the host they are real directories whose case matters
//   and whose names need not fit 8.3 (a temporary directory, a home directory).
#pragma once
#include <string>
#include <string_view>

#include "platform/dos_file.h"

namespace tolveca::platform {

struct DosPath {
  std::string host;         // the file the system calls act on (the name cut to 8.3)
  std::string unshortened;  // the same path with the file name upper-cased and extended, not cut:
                            // the path as built, which NAME(file) reports
};

// default_extension is given with or without its dot (".DAT", "DAT") or empty for none.
// Returns kOk, or kPathNotFound when there is no file name or the current directory cannot be read.
DosError dos_host_path(std::string_view declared, std::string_view default_extension, DosPath* out);

// The same path with another extension (the key, memo and log files of a data file): the
// extension of the host path's file name is replaced, cut to 3 characters and upper-cased.
std::string dos_with_extension(std::string_view host_path, std::string_view extension);

}  // namespace tolveca::platform
