/*
 * Builds absolute host paths from DOS names by text alone; getcwd is the one system call, so the
 * result need not name an existing file. dos_host_path strips blanks and drive, parts directory
 * from file name, and puts the name together again from what split_name yields, once whole and
 * once cut. dos_with_extension starts from a finished path instead. No state is kept between
 * calls.
 */
#include "platform/dos_path.h"
#include "platform/ascii.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace tolveca::platform {
namespace {

std::string upper(std::string_view s) { return ascii_upper(s); }

std::string_view bare_extension(std::string_view ext) {
  if (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
  return ext;
}

// Splits a file name at its first dot into name and extension (has_dot tells "NAME." from "NAME").
struct NameParts {
  std::string name, ext;
  bool has_dot = false;
};

NameParts split_name(std::string_view file) {
  NameParts p;
  size_t dot = file.find('.');
  if (dot == std::string_view::npos) {
    p.name = std::string(file);
    return p;
  }
  p.has_dot = true;
  p.name = std::string(file.substr(0, dot));
  std::string_view ext = file.substr(dot + 1);
  size_t more = ext.find('.');
  if (more != std::string_view::npos) ext = ext.substr(0, more);
  p.ext = std::string(ext);
  return p;
}

// The dot flag matters when ext is empty: "NAME." keeps its dot, while "NAME" without an extension
// gets none.
std::string join(std::string_view name, std::string_view ext, bool dot) {
  std::string r(name);
  if (dot || !ext.empty()) {
    r += '.';
    r += ext;
  }
  return r;
}

bool current_directory(std::string* out) {
  std::vector<char> buf(256);
  for (;;) {
    if (getcwd(buf.data(), buf.size()) != nullptr) {
      *out = buf.data();
      return true;
    }
    // ERANGE means the buffer was too small; it doubles from 256 bytes, and the last attempt is
    // made with 2 MiB.
    if (errno != ERANGE || buf.size() > (1u << 20)) return false;
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

DosError dos_host_path(std::string_view declared, std::string_view default_extension, DosPath* out) {
  *out = DosPath{};
  while (!declared.empty() && declared.back() == ' ') declared.remove_suffix(1);
  if (declared.size() >= 2 && declared[1] == ':' &&
      ((declared[0] >= 'A' && declared[0] <= 'Z') || (declared[0] >= 'a' && declared[0] <= 'z')))
    declared.remove_prefix(2);

  std::string path(declared);
  for (char& c : path)
    if (c == '\\') c = '/';
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  // A name ending in a separator, such as "C:\DIR\", leaves file empty here.
  if (file.empty() || file == "." || file == "..") return DosError::kPathNotFound;

  NameParts parts = split_name(upper(file));
  if (parts.name.empty()) return DosError::kPathNotFound;
  if (!parts.has_dot) parts.ext = upper(bare_extension(default_extension));

  if (dir.empty() || dir.front() != '/') {
    std::string cwd;
    if (!current_directory(&cwd)) return DosError::kPathNotFound;
    // In the root directory cwd is already "/", so adding another slash would give "//".
    if (cwd.empty() || cwd.back() != '/') cwd += '/';
    dir = cwd + dir;
  }
  out->unshortened = dir + join(parts.name, parts.ext, parts.has_dot);
  // has_dot is false for a defaulted extension; join still writes the dot because ext is not
  // empty.
  out->host = dir + join(std::string_view(parts.name).substr(0, 8),
                         std::string_view(parts.ext).substr(0, 3), parts.has_dot);
  return DosError::kOk;
}

std::string dos_with_extension(std::string_view host_path, std::string_view extension) {
  size_t slash = host_path.rfind('/');
  size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  // Searching from the file name on keeps directory dots out of it: "/a.b/FILE" has no dot after
  // start, so the whole path is the stem.
  size_t dot = host_path.find('.', start);
  std::string_view stem = host_path.substr(0, dot == std::string_view::npos ? host_path.size() : dot);
  std::string ext = upper(bare_extension(extension).substr(0, 3));
  return join(stem, ext, false);
}

}  // namespace tolveca::platform
