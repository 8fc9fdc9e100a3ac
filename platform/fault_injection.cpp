/*
 * Keeps a list of armed faults that file operations consult before each call, and a record of file
 * changes not yet committed, from which a crash can be simulated. A fault is matched by operation
 * and optional path, counts its matching calls and yields its errno when its turn comes. While
 * recording, the first change to a file captures its content as a base, later writes and
 * truncations queue up behind it, and a commit drops the entry. A crash rebuilds each pending file
 * from its base and a seeded random choice of those changes.
 */
#include "platform/fault_injection.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <random>
#include <utility>
#include <vector>

#ifdef TOLVECA_TEST_SEAMS

namespace tolveca::platform {
namespace detail {
// Counts the faults in the list, spent ones included, so it falls back to zero only through
// clear_faults. injected_fault tests it first and skips the list entirely when it is 0.
int g_armed_faults = 0;
bool g_recording = false;
}

namespace {
struct Fault {
  FileOp op;
  int nth;
  int err;
  bool every_after;
  std::string path;
  int calls = 0;
  bool spent = false;
};

// The list is a function-local static, so it is constructed on first use and can be armed even
// during static initialization.
std::vector<Fault>& faults() {
  static std::vector<Fault> f;
  return f;
}

bool g_force_read_only = false;
}  // namespace

void inject_fault(FileOp op, int nth, int err, bool every_after, const std::string& path) {
  faults().push_back(Fault{op, nth < 1 ? 1 : nth, err, every_after, path});
  detail::g_armed_faults = static_cast<int>(faults().size());
}

void clear_faults() {
  faults().clear();
  detail::g_armed_faults = 0;
}

// Takes the maximum because faults on one operation can differ in count: one armed later or
// restricted to a path sees fewer calls, and a spent fault stops counting.
int fault_calls_seen(FileOp op) {
  int most = 0;
  for (const Fault& f : faults())
    if (f.op == op) most = std::max(most, f.calls);
  return most;
}

// Parses everything before arming anything. For "write:3:ENOSPC" the colons are at 5 and 7, giving
// the operation "write", the count 3 and the error ENOSPC. Empty items are skipped, so an empty
// text or a trailing comma is accepted.
bool arm_faults_from_text(const std::string& text) {
  struct Armed { FileOp op; int nth; int err; };
  std::vector<Armed> armed;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(at, end - at);
    at = end + 1;
    if (item.empty()) continue;
    // With no first colon, c2 also becomes npos, so the single test below covers both missing
    // separators.
    size_t c1 = item.find(':'), c2 = c1 == std::string::npos ? c1 : item.find(':', c1 + 1);
    if (c2 == std::string::npos) return false;
    std::string op = item.substr(0, c1), what = item.substr(c2 + 1);
    int nth = std::atoi(item.substr(c1 + 1, c2 - c1 - 1).c_str());
    int k = -1;
    for (int i = 0; i < static_cast<int>(FileOp::kCount); ++i)
      if (op == file_op_name(static_cast<FileOp>(i))) k = i;
    static const std::pair<const char*, int> kErrors[] = {
        {"kill", detail::kKillHere}, {"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT},
        {"EROFS", EROFS}, {"EACCES", EACCES}};
    int err = 0;
    for (const auto& [name, value] : kErrors)
      if (what == name) err = value;
    // atoi gives 0 for text that is not a number, so nth < 1 rejects that as well as zero and
    // negative counts; err is still 0 when the name matched nothing.
    if (k < 0 || err == 0 || nth < 1) return false;
    armed.push_back({static_cast<FileOp>(k), nth, err});
  }
  for (const Armed& a : armed) inject_fault(a.op, a.nth, a.err);
  return true;
}

void set_force_read_only_descriptor(bool on) { g_force_read_only = on; }
bool force_read_only_descriptor() { return g_force_read_only; }

int detail::take_fault(FileOp op, const std::string& path) {
  int err = 0;
  for (Fault& f : faults()) {
    if (f.op != op || f.spent) continue;
    if (!f.path.empty() && f.path != path) continue;
    // Counting comes before the check for an earlier winner. With faults armed at calls 1 and 2 of
    // the same operation, call 1 fires the first and still advances the second, which then fires
    // on call 2.
    ++f.calls;
    if (err != 0) continue;  // the first fault that fires wins; the others still count the call
    if (f.calls == f.nth || (f.every_after && f.calls > f.nth)) {
      err = f.err;
      if (!f.every_after) f.spent = true;
    }
  }
  return err;
}

// The kill is stored as an ordinary fault with kKillHere in the errno's place; take_fault hands it
// back like any other error.
void inject_kill(FileOp op, int nth, const std::string& path) {
  inject_fault(op, nth, detail::kKillHere, false, path);
}

// ---- Crash recording ---------------------------------------------------------------------------

namespace {

struct Change {
  bool truncate = false;
  int64_t offset = 0;  // a write's offset, or a truncation's new size
  std::vector<uint8_t> bytes;
};

// One file (by device and inode) changed since its last commit.
struct Pending {
  std::string path;             // its name now
  std::vector<uint8_t> base;    // its content at the last commit
  std::vector<Change> changes;  // in the order they were made
};

using FileKey = std::pair<dev_t, ino_t>;
// Keyed by device and inode so that an entry follows its file through a rename. An entry lives
// from the first noted change until a commit, a delete, a crash, or the start or end of recording.
std::map<FileKey, Pending> g_pending;
std::mt19937_64 g_rng;

bool key_of_fd(int fd, FileKey* key) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  *key = {st.st_dev, st.st_ino};
  return true;
}

bool key_of_path(const std::string& path, FileKey* key) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  *key = {st.st_dev, st.st_ino};
  return true;
}

// A write past the end fills the gap with zeros, as a sparse file reads: 5 bytes at offset 20 of a
// 10-byte image make it 25 bytes long, with 10 to 19 zero.
void apply_write(std::vector<uint8_t>& image, int64_t offset, const uint8_t* data, size_t size) {
  if (size == 0) return;
  size_t at = static_cast<size_t>(offset);
  if (image.size() < at + size) image.resize(at + size, 0);
  std::copy(data, data + size, image.begin() + static_cast<std::ptrdiff_t>(at));
}

// What the disk keeps of one file: its base with a random subset of the changes, some torn.
std::vector<uint8_t> surviving_image(const Pending& p) {
  std::vector<uint8_t> image = p.base;
  for (const Change& c : p.changes) {
    // A write is lost, torn, or kept whole in 1, 1 and 2 of the 4 draws. A truncation cannot be
    // torn, so its draw of 1 falls through and it is kept in 3 of 4.
    switch (g_rng() % 4) {
      case 0: break;  // lost
      case 1:
        if (!c.truncate) {
          // Torn: the sectors before a boundary inside the write reach the disk.
          int64_t end = c.offset + int64_t(c.bytes.size());
          // The first sector boundary strictly after the offset. A write of 1000 bytes at 100 ends
          // at 1100, so first is 512, boundaries is 2 and the cut falls at 512 or 1024. A write
          // that crosses no boundary is lost whole.
          int64_t first = (c.offset / 512 + 1) * 512;
          if (first < end) {
            int64_t boundaries = (end - 1 - first) / 512 + 1;
            int64_t cut = first + 512 * int64_t(g_rng() % uint64_t(boundaries));
            apply_write(image, c.offset, c.bytes.data(), size_t(cut - c.offset));
          }
          break;
        }
        [[fallthrough]];
      default:
        if (c.truncate) image.resize(static_cast<size_t>(c.offset), 0);
        else apply_write(image, c.offset, c.bytes.data(), c.bytes.size());
    }
  }
  return image;
}

}  // namespace

void crash_recording_begin(uint64_t seed) {
  g_pending.clear();
  g_rng.seed(seed);
  detail::g_recording = true;
}

void crash_recording_end() {
  g_pending.clear();
  detail::g_recording = false;
}

bool crash_recording() { return detail::g_recording; }

void apply_crash() {
  // Visited by path, not by (device, inode): the random draws of surviving_image go file by file,
  // and inode numbers differ from run to run, so the same seed gives the same crash only in an
  // order of the files' own names.
  std::vector<std::pair<const FileKey*, const Pending*>> files;
  for (const auto& [key, p] : g_pending) files.emplace_back(&key, &p);
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.second->path < b.second->path; });
  for (const auto& [key_ptr, p_ptr] : files) {
    const FileKey& key = *key_ptr;
    const Pending& p = *p_ptr;
    FileKey now;
    if (!key_of_path(p.path, &now) || now != key) continue;  // deleted or replaced meanwhile
    std::vector<uint8_t> image = surviving_image(p);
    // Rewrites the existing file in place, so its inode stays the same.
    int fd = open(p.path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) continue;
    size_t done = 0;
    while (done < image.size()) {
      ssize_t n = write(fd, image.data() + done, image.size() - done);
      if (n <= 0) break;
      done += size_t(n);
    }
    close(fd);
  }
  g_pending.clear();
}

void detail::kill_here() {
  if (g_recording) apply_crash();
  raise(SIGKILL);
  // Reached only if raise returns; it keeps the [[noreturn]] promise, with the status a shell
  // shows for SIGKILL (128 + 9).
  _exit(137);
}

// Must run before the change reaches the file, since the base is read from the file itself. Only
// the first call after a commit reads it; later ones just refresh the path.
void detail::note_change(int fd, const std::string& path) {
  FileKey key;
  if (!key_of_fd(fd, &key)) return;
  auto [it, fresh] = g_pending.try_emplace(key);
  it->second.path = path;
  if (!fresh) return;
  // The file as it stands now is what its last commit (or its creation) left on the disk.
  struct stat st {};
  if (fstat(fd, &st) != 0) return;
  it->second.base.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < it->second.base.size()) {
    ssize_t n = pread(fd, it->second.base.data() + done, it->second.base.size() - done, off_t(done));
    if (n <= 0) break;
    done += size_t(n);
  }
  it->second.base.resize(done);
}

void detail::note_write(int fd, int64_t offset, const void* data, size_t size) {
  FileKey key;
  if (!key_of_fd(fd, &key)) return;
  auto it = g_pending.find(key);
  if (it == g_pending.end()) return;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // The bytes are copied because they are needed at crash time, long after the caller's buffer may
  // have been reused.
  it->second.changes.push_back(Change{false, offset, std::vector<uint8_t>(p, p + size)});
}

void detail::note_truncate(int fd, int64_t size) {
  FileKey key;
  if (!key_of_fd(fd, &key)) return;
  auto it = g_pending.find(key);
  if (it == g_pending.end()) return;
  it->second.changes.push_back(Change{true, size, {}});
}

void detail::note_commit(int fd) {
  FileKey key;
  // With the entry gone, the next note_change reads a new base that includes everything just
  // committed.
  if (key_of_fd(fd, &key)) g_pending.erase(key);
}

void detail::note_delete(const std::string& path) {
  FileKey key;
  if (key_of_path(path, &key)) g_pending.erase(key);
}

void detail::note_rename(const std::string& from, const std::string& to) {
  FileKey key;
  // Looks up the new name, so it must run after the rename has taken place.
  if (!key_of_path(to, &key)) return;
  auto it = g_pending.find(key);
  if (it != g_pending.end()) it->second.path = to;
  (void)from;
}

}  // namespace tolveca::platform

#endif  // TOLVECA_TEST_SEAMS
