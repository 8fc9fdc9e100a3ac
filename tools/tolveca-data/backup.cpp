// backup and restore: every data, key and memo file of the directory in one compressed tar file.
//
// Backup takes each file while the program may be running. The program opens its files for
// reading and writing and lets others read them, so the backup opens them for reading, denying
// nothing, and copies each file with its key and memo files between two changes: every change of
// the engine is bracketed by the change mark in the data file's header (set and put on disk before
// the first write of the change, cleared after the last), a program sharing the file takes the
// header lock for each change, and a program that LOCKs the file or runs a transaction marks the
// header too. The copy is taken under the header lock, read twice, and kept only when both reads
// agree byte for byte and the header shows no change under way; otherwise it is tried again a
// moment later, until --wait runs out. A mark that stays while no program has the file open for
// writing is one that a stopped program left: the file is archived as it is, and says so.
//
// The archive (tar, gzip-compressed, written through libarchive) holds the files under their
// stored names and, last, a list of them with sizes and CRC-32 values. It is written under a
// temporary name and takes its own name when complete.
//
// Restore reads the whole archive into a scratch directory inside the target first: an archive
// that is damaged, cut short, of something else, or holding any name that is not a file of the
// application is refused there, and nothing in the directory is touched. Only then do the files
// take their names, each in one rename, and check runs on every file restored.
#include <archive.h>
#include <archive_entry.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/dictionary/dictionary.h"
#include "engine/errors.h"
#include "engine/file_control_block.h"
#include "platform/dos_file.h"
#include "tools/tolveca-data/data_tool.h"

namespace tolveca::data_tool {

namespace {

using namespace platform;

constexpr const char* kManifestName = "tolveca-backup.txt";
constexpr const char* kManifestTitle = "tolveca-data backup 1";
constexpr size_t kManifestLimit = 1 << 16;

std::string base_name(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k)
        c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (size_t i = 0; i < size; ++i)
    crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::string hex32(uint32_t v) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

// Closes the handles it holds on every way out.
struct Handles {
  std::vector<DosHandle> list;
  ~Handles() {
    for (DosHandle h : list)
      dos_close(h);
  }
};

struct StoredFile {
  std::string name;  // stored name: CUS.DAT, CUS.K01
  std::vector<uint8_t> bytes;
};

DosError read_whole(DosHandle h, std::vector<uint8_t>* out) {
  int64_t size = 0;
  DosError e = dos_file_size(h, &size);
  if (e != DosError::kOk) return e;
  out->resize(size_t(size));
  size_t moved = 0;
  if (size > 0 && (e = dos_read_at(h, 0, out->data(), out->size(), &moved)) != DosError::kOk) return e;
  out->resize(moved);
  return DosError::kOk;
}

// Whether the header shows a change, a LOCK or a transaction under way.
bool header_busy(const std::vector<uint8_t>& data) {
  if (data.size() < kHeaderSize) return false;
  DataHeader h;
  std::memcpy(&h, data.data(), kHeaderSize);
  return (h.file_flags & (kHeaderChanging | kHeaderLocked)) != 0 || h.reserved2 != 0;
}

// The stored files of one dictionary file, taken between two changes. 0, or the exit code after a
// report. A file without a data file gives nothing.
int take_copy(FileDescriptor& file, double wait_seconds, std::vector<StoredFile>* out) {
  const std::string name(file.name_text());
  std::vector<std::string> paths;
  for (const std::string& p : stored_paths(file))
    if (dos_find_first(p) == DosError::kOk) paths.push_back(p);
  if (paths.empty() || stored_paths(file).front() != paths.front()) {
    std::printf("%s: no data file, not in the archive\n", name.c_str());
    return 0;
  }
  Handles handles;
  for (const std::string& p : paths) {
    DosHandle h = kNoHandle;
    DosError e = dos_open(p, kAccessRead | kDenyNone, &h);
    if (e != DosError::kOk) {
      std::fprintf(stderr, "%s: error %d: %s\n", base_name(p).c_str(), dos_error_code(e),
                   std::string(error_message(dos_error_code(e))).c_str());
      return kExitEngine;
    }
    handles.list.push_back(h);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(wait_seconds);
  std::vector<std::vector<uint8_t>> first(paths.size()), second(paths.size());
  for (;;) {
    // Programs that share the file change it only under the header lock.
    const bool locked = dos_lock(handles.list[0], 0, 1, true) == DosError::kOk;
    DosError e = DosError::kOk;
    for (size_t i = 0; i < paths.size() && e == DosError::kOk; ++i)
      e = read_whole(handles.list[i], &first[i]);
    for (size_t i = 0; i < paths.size() && e == DosError::kOk; ++i)
      e = read_whole(handles.list[i], &second[i]);
    if (locked) dos_unlock(handles.list[0], 0, 1);
    if (e != DosError::kOk) {
      std::fprintf(stderr, "%s: error %d: %s\n", name.c_str(), dos_error_code(e),
                   std::string(error_message(dos_error_code(e))).c_str());
      return kExitEngine;
    }
    const bool steady = first == second;
    const bool busy = header_busy(first[0]);
    if (steady && !busy) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      if (steady && !dos_written_elsewhere(handles.list[0])) {
        std::printf(
            "%s: note: its header is marked by a change that did not finish; it is archived as it is "
            "(build repairs it after the restore)\n",
            name.c_str());
        break;
      }
      std::fprintf(stderr,
                   "%s: the file was being changed all the time; no copy between two changes was "
                   "taken in %g seconds (a longer --wait may find one)\n",
                   name.c_str(), wait_seconds);
      return kExitEngine;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (size_t i = 0; i < paths.size(); ++i)
    out->push_back({base_name(paths[i]), std::move(first[i])});
  return 0;
}

// libarchive's text for its last error.
std::string archive_text(archive* a) {
  const char* s = archive_error_string(a);
  return s != nullptr ? s : "unknown error";
}

bool write_member(archive* a, const std::string& name, const void* data, size_t size) {
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, name.c_str());
  archive_entry_set_size(entry, la_int64_t(size));
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  archive_entry_set_mtime(entry, time(nullptr), 0);
  bool ok = archive_write_header(a, entry) == ARCHIVE_OK &&
            (size == 0 || archive_write_data(a, data, size) == la_ssize_t(size));
  archive_entry_free(entry);
  return ok;
}

// The stored names of every dictionary file, with the file each belongs to.
std::map<std::string, FileDescriptor*> application_names() {
  std::map<std::string, FileDescriptor*> names;
  for (FileDescriptor* f : all_files())
    for (const std::string& p : stored_paths(*f))
      names[base_name(p)] = f;
  return names;
}

}  // namespace

int cmd_backup(const Args& args) {
  std::string target;
  bool force = false;
  double wait_seconds = 10;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--force") {
      force = true;
    } else if (a == "--wait" || a.rfind("--wait=", 0) == 0) {
      std::string v = a == "--wait" ? (i + 1 < args.size() ? args[++i] : "") : a.substr(7);
      char* end = nullptr;
      wait_seconds = std::strtod(v.c_str(), &end);
      if (v.empty() || *end != '\0' || !(wait_seconds >= 0) || wait_seconds > 3600)
        return command_usage("backup", "--wait takes a number of seconds from 0 to 3600");
    } else if (!a.empty() && a[0] == '-') {
      return command_usage("backup", "unknown option '" + a + "'");
    } else if (target.empty()) {
      target = a;
    } else {
      return command_usage("backup", "give one ARCHIVE");
    }
  }
  if (target.empty()) return command_usage("backup", "give the ARCHIVE to write");
  if (!force && dos_find_first(target) == DosError::kOk) {
    std::fprintf(stderr, "tolveca-data backup: %s exists; give --force to replace it\n", target.c_str());
    return kExitEngine;
  }
  std::vector<StoredFile> files;
  for (FileDescriptor* file : all_files()) {
    set_report_context(file->name_text());
    if (int r = take_copy(*file, wait_seconds, &files); r != 0) return r;
  }
  if (files.empty()) {
    std::fprintf(stderr, "tolveca-data backup: no data file of the application in this directory\n");
    return kExitEngine;
  }

  TemporaryFile output(target);
  const std::string& temporary = output.path();
  archive* a = archive_write_new();
  std::string manifest = std::string(kManifestTitle) + "\n";
  bool ok = a != nullptr && archive_write_add_filter_gzip(a) == ARCHIVE_OK &&
            archive_write_set_format_pax_restricted(a) == ARCHIVE_OK &&
            archive_write_open_filename(a, temporary.c_str()) == ARCHIVE_OK;
  for (size_t i = 0; ok && i < files.size(); ++i) {
    const StoredFile& f = files[i];
    ok = write_member(a, f.name, f.bytes.data(), f.bytes.size());
    manifest +=
        f.name + " " + std::to_string(f.bytes.size()) + " " + hex32(crc32(f.bytes.data(), f.bytes.size())) + "\n";
  }
  ok = ok && write_member(a, kManifestName, manifest.data(), manifest.size());
  std::string why = a != nullptr ? archive_text(a) : "out of memory";
  ok = a != nullptr && archive_write_close(a) == ARCHIVE_OK && ok;
  if (a != nullptr && why == "unknown error") why = archive_text(a);
  if (a != nullptr) archive_write_free(a);
  if (!ok) {
    std::fprintf(stderr, "tolveca-data backup: %s: %s\n", target.c_str(), why.c_str());
    return kExitEngine;
  }
  if (!output.install(&why)) {
    std::fprintf(stderr, "tolveca-data backup: %s\n", why.c_str());
    return kExitEngine;
  }
  size_t bytes = 0;
  for (const StoredFile& f : files)
    bytes += f.bytes.size();
  std::printf("%zu files, %zu bytes, written to %s\n", files.size(), bytes, target.c_str());
  return kExitOk;
}

namespace {

// A member of the archive as staged: its size and CRC-32.
struct Staged {
  uint64_t size = 0;
  uint32_t crc = 0;
};

// Reads the archive into `dir`; empty when it is a sound backup, else why it is refused.
std::string stage(const std::string& path, const std::string& dir, const std::map<std::string, FileDescriptor*>& names,
                  std::map<std::string, Staged>* staged) {
  archive* a = archive_read_new();
  if (a == nullptr) return "out of memory";
  struct Free {
    archive* a;
    ~Free() { archive_read_free(a); }
  } free_archive{a};
  archive_read_support_filter_all(a);
  archive_read_support_format_tar(a);
  if (archive_read_open_filename(a, path.c_str(), 1 << 16) != ARCHIVE_OK)
    return "damaged or not a backup archive (" + archive_text(a) + ")";
  std::string manifest;
  bool manifest_seen = false;
  std::vector<uint8_t> buffer(1 << 16);
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return "damaged or not a backup archive (" + archive_text(a) + ")";
    const std::string name = archive_entry_pathname(entry) != nullptr ? archive_entry_pathname(entry) : "";
    const bool is_manifest = name == kManifestName;
    if (archive_entry_filetype(entry) != AE_IFREG || (!is_manifest && names.count(name) == 0))
      return "it holds '" + name + "', which is no file of the application: not a backup of this tool";
    if ((is_manifest && manifest_seen) || staged->count(name)) return "it holds '" + name + "' twice";
    FILE* out = nullptr;
    if (!is_manifest && (out = std::fopen((dir + "/" + name).c_str(), "wb")) == nullptr)
      return dir + "/" + name + ": " + host_cause_text(errno);
    Staged s;
    for (;;) {
      la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
      if (n == 0) break;
      if (n < 0) {
        if (out != nullptr) std::fclose(out);
        return "damaged (" + archive_text(a) + ")";
      }
      s.size += uint64_t(n);
      s.crc = crc32(buffer.data(), size_t(n), s.crc);
      if (is_manifest) {
        if (manifest.size() + size_t(n) > kManifestLimit) return "its list of files is too long: not a backup";
        manifest.append(reinterpret_cast<const char*>(buffer.data()), size_t(n));
      } else if (std::fwrite(buffer.data(), 1, size_t(n), out) != size_t(n)) {
        std::fclose(out);
        return dir + "/" + name + ": " + host_cause_text(errno);
      }
    }
    if (out != nullptr && std::fclose(out) != 0) return dir + "/" + name + ": " + host_cause_text(errno);
    if (is_manifest)
      manifest_seen = true;
    else
      (*staged)[name] = s;
  }
  if (!manifest_seen) return "it has no list of files (" + std::string(kManifestName) + "): not a backup of this tool";
  // The list names exactly the files staged, with their sizes and CRC-32 values.
  size_t end = manifest.find('\n');
  if (end == std::string::npos || manifest.substr(0, end) != kManifestTitle)
    return "its list of files is not one this tool writes";
  std::set<std::string> listed;
  for (size_t at = end + 1; at < manifest.size();) {
    size_t eol = manifest.find('\n', at);
    if (eol == std::string::npos) return "its list of files is cut short";
    char name[64] = {};
    unsigned long long size = 0;
    unsigned crc = 0;
    std::string line = manifest.substr(at, eol - at);
    if (line.size() >= 100 || std::sscanf(line.c_str(), "%63s %llu %x", name, &size, &crc) != 3)
      return "its list of files is damaged";
    auto it = staged->find(name);
    if (it == staged->end()) return std::string(name) + " is listed but missing: the archive is incomplete";
    if (it->second.size != size || it->second.crc != crc)
      return std::string(name) + " is damaged (its size or CRC-32 differs from the list)";
    listed.insert(name);
    at = eol + 1;
  }
  for (const auto& [name, s] : *staged)
    if (!listed.count(name)) return name + " is not in the archive's list of files";
  if (staged->empty()) return "it holds no file";
  return {};
}

}  // namespace

int cmd_restore(const Args& args) {
  std::string source;
  bool force = false;
  for (const std::string& a : args) {
    if (a == "--force")
      force = true;
    else if (!a.empty() && a[0] == '-')
      return command_usage("restore", "unknown option '" + a + "'");
    else if (source.empty())
      source = a;
    else
      return command_usage("restore", "give one ARCHIVE");
  }
  if (source.empty()) return command_usage("restore", "give the ARCHIVE to restore");
  if (dos_find_first(source) != DosError::kOk) {
    std::fprintf(stderr, "%s: error 2: %s\n", source.c_str(), std::string(error_message(2)).c_str());
    return kExitEngine;
  }
  const std::map<std::string, FileDescriptor*> names = application_names();
  if (!force) {
    std::string present;
    for (const auto& [name, f] : names)
      if (dos_find_first(name) == DosError::kOk) present += (present.empty() ? "" : ", ") + name;
    if (!present.empty()) {
      std::fprintf(stderr,
                   "tolveca-data restore: the directory holds files of the application already (%s); restore "
                   "into an empty directory, or give --force to replace them\n",
                   present.c_str());
      return kExitEngine;
    }
  }

  char scratch[] = ".tolveca-restore-XXXXXX";
  if (mkdtemp(scratch) == nullptr) {
    std::fprintf(stderr, "tolveca-data restore: cannot make a scratch directory here: %s\n",
                 host_cause_text(errno).c_str());
    return kExitEngine;
  }
  const std::string dir = scratch;
  struct RemoveDir {
    const std::string& d;
    ~RemoveDir() {
      std::error_code ec;
      std::filesystem::remove_all(d, ec);
    }
  } remove_scratch{dir};

  std::map<std::string, Staged> staged;
  std::string refused = stage(source, dir, names, &staged);
  if (!refused.empty()) {
    std::fprintf(stderr, "%s: refused, nothing restored: %s\n", source.c_str(), refused.c_str());
    return kExitEngine;
  }

  // The dictionary files restored; each gets exactly the stored files the archive holds of it.
  std::vector<FileDescriptor*> restored;
  for (FileDescriptor* f : all_files()) {
    bool has = false;
    for (const std::string& p : stored_paths(*f))
      has = has || staged.count(base_name(p));
    if (has) restored.push_back(f);
  }
  for (FileDescriptor* f : restored) {
    std::string line = in_use_text(*f);
    if (!line.empty()) {
      std::fprintf(stderr, "%s: error 5: %s\n  %s\nnothing restored\n", std::string(f->name_text()).c_str(),
                   std::string(error_message(kAccessDenied)).c_str(), line.c_str());
      return kExitEngine;
    }
  }
  for (const auto& [name, s] : staged) {
    if (!commit_file(dir + "/" + name)) {
      std::fprintf(stderr, "tolveca-data restore: %s cannot be put on disk; nothing restored\n", name.c_str());
      return kExitEngine;
    }
  }
  size_t count = 0;
  for (FileDescriptor* f : restored) {
    for (const std::string& p : stored_paths(*f)) {
      const std::string name = base_name(p);
      DosError e = staged.count(name)                      ? dos_replace(dir + "/" + name, name)
                   : dos_find_first(name) == DosError::kOk ? dos_delete(name)
                                                           : DosError::kOk;
      if (e != DosError::kOk) {
        std::fprintf(stderr, "%s: error %d: %s (%zu files restored before it)\n", name.c_str(), dos_error_code(e),
                     std::string(error_message(dos_error_code(e))).c_str(), count);
        return kExitEngine;
      }
      if (staged.count(name)) ++count;
    }
  }
  std::printf("%zu files restored from %s; checking them:\n", count, source.c_str());
  for (FileDescriptor* f : all_files()) {
    const std::string data = base_name(stored_paths(*f).front());
    if (std::find(restored.begin(), restored.end(), f) == restored.end() && dos_find_first(data) == DosError::kOk)
      std::printf("%s: not in the archive, left as it was\n", std::string(f->name_text()).c_str());
  }
  int worst = kExitOk;
  for (FileDescriptor* f : restored) {
    int r = check_file(*f);
    if (r == kExitEngine || (r == kExitProblems && worst == kExitOk)) worst = r;
  }
  if (worst != kExitOk)
    std::printf("the restored files have problems (see above); tolveca-data build FILE repairs the keys\n");
  return worst;
}

}  // namespace tolveca::data_tool
