// Files written whole and jobs sent to the system's print service. lp is started with posix_spawnp
// and an argument vector, never through a shell, so no queue name or file name is ever read as a
// command.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "print/invoice_print.h"

// Handed to posix_spawnp, so that lp runs with this program's own environment.
extern char** environ;

namespace tolveca::print {
namespace {

std::string system_error(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// One write may take only part of the bytes, so the loop goes on from `done`. A result of 0 counts
// as failure, since repeating it could go on forever.
bool write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

// The order matters: contents, mode and sync come before the rename, so the name never points to a
// half-written file. After the first failure `ok` skips the later steps, and `err` keeps that
// failure's errno.
bool write_file_whole(const std::string& path, const std::string& bytes, std::string* error) {
  std::string dir = ".";
  // Needed only for the directory sync at the end: "1005.pdf" gives ".", "/a.pdf" gives "/",
  // "invoices/1005.pdf" gives "invoices".
  if (size_t slash = path.rfind('/'); slash != std::string::npos) dir = slash == 0 ? "/" : path.substr(0, slash);
  // The temporary file lies in the target's directory because rename cannot cross file systems.
  std::string tmp = path + ".XXXXXX";
  // mkstemp writes the chosen name over the X's, so it needs a writable buffer with its own
  // terminating null.
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) {
    *error = system_error(path, errno);
    return false;
  }
  bool ok = write_all(fd, bytes);
  int err = errno;
  // mkstemp creates the file readable by its owner only; this opens it for reading by others.
  if (ok && ::fchmod(fd, 0644) != 0) ok = false, err = errno;
  if (ok && ::fsync(fd) != 0) ok = false, err = errno;
  // The descriptor is closed even after a failure, but an error here counts only if nothing failed
  // earlier.
  if (::close(fd) != 0 && ok) ok = false, err = errno;
  if (ok && ::rename(name.data(), path.c_str()) != 0) ok = false, err = errno;
  if (!ok) {
    ::unlink(name.data());
    *error = system_error(path, err);
    return false;
  }
  // Syncing the directory makes the new name itself last through a crash. A failure is ignored, as
  // the file is already in place.
  if (int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
    ::fsync(d);
    ::close(d);
  }
  return true;
}

bool valid_queue_name(const std::string& queue) {
  if (queue.empty() || queue.size() > 127 || queue[0] == '-') return false;
  // As unsigned char, the bytes of non-ASCII characters are 128 or more and are refused by the
  // upper bound.
  for (unsigned char c : queue)
    if (c <= ' ' || c >= 127 || c == '/' || c == '#' || c == '\\') return false;
  return true;
}

bool send_to_queue(const std::string& path, const std::string& queue, const std::string& title,
                   std::string* message) {
  if (!queue.empty() && !valid_queue_name(queue)) {
    *message = "\"" + queue + "\" is no print queue name";
    return false;
  }
  std::vector<std::string> args{"lp"};
  if (!queue.empty()) args.insert(args.end(), {"-d", queue});
  if (!title.empty()) args.insert(args.end(), {"-t", title});
  // "--" ends the options, so a path starting with "-" is still taken as a file.
  args.insert(args.end(), {"--", path});
  std::vector<char*> argv;
  // argv points into the strings of args, which must not be changed or destroyed before the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // lp's standard output and error both come back through one pipe: its answer or its complaint.
  int pipe_fds[2];
  // Close-on-exec drops both original ends in lp, while the copies made by dup2 as 1 and 2 stay
  // open.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    *message = system_error("the print service", errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  // posix_spawnp returns the error number itself and need not set errno.
  int spawned = ::posix_spawnp(&pid, "lp", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    *message = spawned == ENOENT ? "no print service: the command lp is not installed (package cups-client)"
                                 : system_error("lp", spawned);
    return false;
  }
  // The pipe is read to its end before waiting: lp could block on a full pipe, and waitpid would
  // then never return. The end comes only because the parent has closed its own write end.
  std::string said;
  char buf[512];
  for (;;) {
    ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Beyond about 4 KB the output is still read, so that lp can finish, but no longer kept.
    if (said.size() < 4096) said.append(buf, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  said = trimmed(said);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    *message = said;
    return true;
  }
  if (said.empty()) said = WIFEXITED(status) ? "lp ended with exit code " + std::to_string(WEXITSTATUS(status))
                                             : "lp was stopped by a signal";
  *message = "not printed: " + said;
  return false;
}

}  // namespace tolveca::print
