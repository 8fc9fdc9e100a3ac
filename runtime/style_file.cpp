/*
 * Finds the screen style file on a case-sensitive host from a DOS name and loads it into the
 * colour table. prepare_screen works out the program's directory and the share directory, and
 * load_style_file hands both with PATH to find_style_file, which returns the first match as a host
 * path. A file found nowhere is no error: the empty path comes back and the table stays as it is.
 */
#include "runtime/style_file.h"
#include "platform/ascii.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/console.h"
#include "runtime/startup.h"
#include "screen/colour_table.h"

#ifndef TOLVECA_SHARE_FROM_BIN
// Used only when the build gives no value; it is relative to the program's directory, not to the
// current one.
#define TOLVECA_SHARE_FROM_BIN "../share/tolveca"
#endif

namespace tolveca {
namespace {

// The install's share directory relative to its bin directory (set by the build from the install
// layout).
constexpr const char kShareFromProgram[] = TOLVECA_SHARE_FROM_BIN;

// Follows symbolic links, so a link to a regular file counts, while a directory of the same name
// does not.
bool is_file(const std::string& path) {
  struct stat sb{};
  return ::stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

bool same_letters(std::string_view a, std::string_view b) { return equal_nocase(a, b); }

// A file of that name in the directory, its letter case ignored.
std::string find_in_directory(const std::string& directory, const std::string& name) {
  // The exact spelling is tried first, so it wins over a name differing only in case and saves
  // reading the directory. Otherwise the first match in directory order is taken.
  std::string dir = directory.empty() ? "." : directory;
  std::string exact = dir + "/" + name;
  if (is_file(exact)) return exact;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return {};
  std::string found;
  while (dirent* e = ::readdir(d)) {
    if (same_letters(e->d_name, name) && is_file(dir + "/" + e->d_name)) {
      found = dir + "/" + e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

// The DOS name as a host path: no drive, "/" for "\".
std::string host_form(std::string_view dos_name) {
  // "C:\VANTREL3\X.STY" becomes "/VANTREL3/X.STY", an absolute path, while "C:X.STY" becomes the
  // relative "X.STY".
  if (dos_name.size() >= 2 && dos_name[1] == ':') dos_name.remove_prefix(2);
  std::string p(dos_name);
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

// The path with each part matched without regard to case, from the root or the current directory.
std::string find_path(const std::string& path) {
  if (is_file(path)) return path;
  // An empty `dir` stands for the root, so that joining with "/" gives "/name" and not "//name";
  // opendir gets "/" in its place through `base`.
  std::string dir = !path.empty() && path[0] == '/' ? "" : ".";
  size_t pos = path[0] == '/' ? 1 : 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    std::string part = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    // After the last part the position is set past the end, which stops the loop.
    pos = slash == std::string::npos ? path.size() + 1 : slash + 1;
    if (part.empty()) continue;
    std::string base = dir.empty() ? "/" : dir;
    std::string exact = (dir.empty() ? "" : dir) + "/" + part;
    struct stat sb{};
    // A part that exists as spelled is taken without a search. The walk does not go back: of two
    // directories differing only in case, just the chosen one is followed.
    if (::stat(exact.c_str(), &sb) == 0) {
      dir = exact;
      continue;
    }
    DIR* d = ::opendir(base.c_str());
    if (d == nullptr) return {};
    std::string next;
    while (dirent* e = ::readdir(d)) {
      if (same_letters(e->d_name, part)) {
        next = (dir.empty() ? "" : dir) + "/" + e->d_name;
        break;
      }
    }
    ::closedir(d);
    if (next.empty()) return {};
    dir = next;
  }
  // The last part may have matched a directory, which is not a result.
  return is_file(dir) ? dir : std::string();
}

}  // namespace

std::string installed_share_directory(std::string_view program_directory) {
  if (program_directory.empty()) return {};
  std::string path = std::string(program_directory) + "/" + kShareFromProgram;
  // Resolves ".." in the text alone, without looking at the disk: with the default setting
  // "/opt/app/bin" gives "/opt/app/share/tolveca".
  return std::filesystem::path(path).lexically_normal().string();
}

// Tries the full path, then the bare name in the current directory, the PATH directories, and last
// the program's and the share directory. The first hit ends the search, so this order decides
// which of several copies is used.
std::string find_style_file(std::string_view dos_name, std::string_view path_variable,
                            std::string_view program_directory, std::string_view share_directory) {
  std::string host = host_form(dos_name);
  if (host.empty()) return {};
  std::string found = find_path(host);
  if (!found.empty()) return found;
  size_t slash = host.rfind('/');
  std::string name = slash == std::string::npos ? host : host.substr(slash + 1);
  // A name that ends in a separator has no file part to look for.
  if (name.empty()) return {};
  found = find_in_directory(".", name);
  if (!found.empty()) return found;
  size_t start = 0;
  while (start <= path_variable.size()) {
    size_t end = path_variable.find_first_of(";:", start);
    if (end == std::string_view::npos) end = path_variable.size();
    std::string dir = host_form(path_variable.substr(start, end - start));
    // Empty pieces, as from two separators in a row or an empty PATH, are skipped; the current
    // directory has had its turn already.
    if (!dir.empty()) {
      found = find_in_directory(dir, name);
      if (!found.empty()) return found;
    }
    start = end + 1;
  }
  for (std::string_view dir : {program_directory, share_directory}) {
    if (dir.empty()) continue;
    found = find_in_directory(std::string(dir), name);
    if (!found.empty()) return found;
  }
  return {};
}

std::string load_style_file(std::string_view dos_name, bool monochrome, std::string_view program_directory,
                            std::string_view share_directory) {
  if (dos_name.empty()) {
    reset_colour_table();
    return {};
  }
  const char* path = std::getenv("PATH");
  std::string found = find_style_file(dos_name, path ? path : "", program_directory, share_directory);
  if (found.empty()) return {};
  std::FILE* f = std::fopen(found.c_str(), "rb");
  if (f == nullptr) return {};
  // The whole file is gathered before apply_style_text is called, so the table is not touched
  // while reading is under way.
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  std::fclose(f);
  apply_style_text(text, monochrome);
  return found;
}

void prepare_screen(std::string_view style_file) {
  platform::Console& c = platform::console();
  c.restore_palette();
  c.set_blink(false);
  std::string program = running_program_path();
  size_t slash = program.rfind('/');
  std::string directory = slash == std::string::npos ? std::string() : program.substr(0, slash);
  // For a program directly in the root the part before the slash is empty, which would read as "no
  // directory" further on. Without any slash it stays empty, and the program's and share
  // directories are then passed over.
  if (slash == 0) directory = "/";
  load_style_file(style_file, !c.colour(), directory, installed_share_directory(directory));
  if (c.mouse_present()) {
    c.set_mouse_position(0, 0);
    c.show_mouse(true);
  }
  c.fill(0, 0, c.rows() - 1, c.cols() - 1, ' ', 0x07);
  c.set_cursor(0, 0);
}

}  // namespace tolveca
