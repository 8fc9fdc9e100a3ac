// build and pack: the engine's BUILD(file) and PACK(file) on a closed file.
//
// Both stop the program inside the engine when a record the header promises cannot be read, so
// the data file is looked at first and a damaged one is refused with the engine's code.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/data_file.h"
#include "engine/memo_file.h"
#include "engine/statements.h"
#include "platform/dos_path.h"
#include "tools/tolveca-data/data_tool.h"

namespace tolveca::data_tool {

namespace {

// The one FILE argument of build and pack, checked so that the engine can work on it.
int prepare(const char* command, const Args& args, FileDescriptor** out, bool repairs_count = false) {
  if (args.size() != 1 || (!args[0].empty() && args[0][0] == '-'))
    return command_usage(command, "give one FILE");
  FileDescriptor* file = resolve_file(args[0]);
  if (file == nullptr)
    return command_usage(command, "no file '" + args[0] + "'; the files are " + file_names());
  std::string detail;
  int code = precheck_data_file(*file, &detail, repairs_count);
  if (code != 0) {
    report_engine_error(file->name_text(), code);
    if (!detail.empty()) std::fprintf(stderr, "  %s\n", detail.c_str());
    return kExitEngine;
  }
  *out = file;
  return kExitOk;
}

// Modification time of a file in nanoseconds, -1 when it does not exist.
long long stamp(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// RECORDS(file) of a closed file, opened read-only for the question; -1 when it cannot be opened.
long records_of(FileDescriptor& file) {
  if (OPEN(file, 0x40) != 0) return -1;
  long n = RECORDS(file);
  CLOSE(file);
  return n;
}

}  // namespace

int cmd_build(const Args& args) {
  FileDescriptor* file = nullptr;
  if (int r = prepare("build", args, &file, /*repairs_count=*/true); r != kExitOk) return r;
  std::string path;
  data_file_path(*file, &path);
  const std::string report = platform::dos_with_extension(path, "BLD");
  long long before = stamp(report);
  if (BUILD(*file) != 0) return report_engine_error(file->name_text());
  long n = records_of(*file);
  std::printf("%s: keys rebuilt over %ld record%s\n", std::string(file->name_text()).c_str(), n,
              n == 1 ? "" : "s");
  const std::vector<uint32_t>& emptied = memo_repair_emptied();
  if (!emptied.empty()) {
    std::string list;
    for (uint32_t n : emptied) list += (list.empty() ? "" : ", ") + std::to_string(n);
    std::printf("the memo%s of record%s %s could not be recovered and %s empty now\n", emptied.size() == 1 ? "" : "s",
                emptied.size() == 1 ? "" : "s", list.c_str(), emptied.size() == 1 ? "is" : "are");
  }
  long long after = stamp(report);
  if (after != -1 && after != before)
    std::printf("duplicates in a unique key are listed in %s\n", report.c_str());
  return kExitOk;
}

int cmd_pack(const Args& args) {
  FileDescriptor* file = nullptr;
  if (int r = prepare("pack", args, &file); r != kExitOk) return r;
  std::string path;
  data_file_path(*file, &path);
  struct stat st;
  long long size_before = stat(path.c_str(), &st) == 0 ? st.st_size : -1;
  // PACK needs the file open and to itself.
  if (OPEN(*file, 0x12) != 0) return report_engine_error(file->name_text());
  int r = PACK(*file);
  CLOSE(*file);
  if (r != 0) return report_engine_error(file->name_text(), r);
  long n = records_of(*file);
  long long size_after = stat(path.c_str(), &st) == 0 ? st.st_size : -1;
  std::printf("%s: packed, %ld record%s, %lld bytes (was %lld)\n", std::string(file->name_text()).c_str(),
              n, n == 1 ? "" : "s", size_after, size_before);
  return kExitOk;
}

}  // namespace tolveca::data_tool
