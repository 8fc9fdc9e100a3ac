// Which other programs have a file open: every process whose descriptor table (/proc/PID/fd) holds
// a descriptor of the file's device and inode. Only asked when an open was refused, so that the
// report can name the program that stands in the way.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos_file.h"

namespace tolveca::platform {
namespace {

bool all_digits(const char* s) {
  if (*s == '\0') return false;
  for (; *s != '\0'; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

bool has_file_open(const std::string& pid, const struct stat& file) {
  std::string dir = "/proc/" + pid + "/fd";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    if (!all_digits(e->d_name)) continue;
    struct stat st;
    if (stat((dir + "/" + e->d_name).c_str(), &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino) {
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

std::string program_name(const std::string& pid) {
  std::ifstream comm("/proc/" + pid + "/comm");
  std::string name;
  std::getline(comm, name);
  return name.empty() ? "a program" : name;
}

}  // namespace

std::vector<std::string> dos_programs_holding(const std::string& path) {
  std::vector<std::string> out;
  struct stat file;
  if (stat(path.c_str(), &file) != 0) return out;
  const std::string self = std::to_string(getpid());
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return out;
  while (dirent* e = readdir(proc)) {
    if (!all_digits(e->d_name) || self == e->d_name) continue;
    if (has_file_open(e->d_name, file)) out.push_back(program_name(e->d_name) + " (pid " + e->d_name + ")");
  }
  closedir(proc);
  return out;
}

}  // namespace tolveca::platform
