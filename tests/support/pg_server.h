// A private PostgreSQL server for tests: initdb and pg_ctl of the Debian package into a temporary
// directory, listening on a Unix socket in that directory and on a free port of 127.0.0.1 only,
// trust authentication for one role, stopped and removed at the end.
//
// The server refuses to run as root, so a test run by root runs initdb, pg_ctl and the server as
// the unprivileged user `nobody` (the directory is handed to it). A machine without the package,
// or where the server does not come up, gives the reason in one line: the test skips with it.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tolveca::testing {

class PgTestServer {
 public:
  PgTestServer() = default;
  PgTestServer(const PgTestServer&) = delete;
  PgTestServer& operator=(const PgTestServer&) = delete;
  ~PgTestServer() { stop(); }

  // Starts the server; false with why() saying in one line what went wrong.
  bool start() {
    bin_ = find_bin();
    if (bin_.empty()) return fail("initdb and pg_ctl not found (Debian package postgresql)");
    if (geteuid() == 0) {
      const passwd* pw = getpwnam("nobody");
      if (pw == nullptr) return fail("no user \"nobody\" to run the server as");
      uid_ = pw->pw_uid;
      gid_ = pw->pw_gid;
    }
    char dir[] = "/tmp/tolveca-pg-XXXXXX";
    if (mkdtemp(dir) == nullptr) return fail("cannot make a temporary directory");
    dir_ = dir;
    if (uid_ != 0 && chown(dir, uid_, gid_) != 0) return fail("cannot hand the directory to nobody");
    std::string data = dir_ + "/data";
    if (run({bin_ + "/initdb", "-D", data, "-U", kRole, "--auth=trust", "-E", "UTF8",
             "--locale=C", "-N"}) != 0)
      return fail("initdb failed: " + last_line(dir_ + "/initdb.log"));
    // A port that was free a moment ago; another process may take it first, so a few tries.
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = free_port();
      if (port_ == 0) return fail("no free port on 127.0.0.1");
      if (start_again()) return true;
    }
    return fail("the server did not start: " + last_line(dir_ + "/server.log"));
  }

  // Stops the server at once (nothing of it needs to be kept) and removes its directory.
  void stop() {
    if (running_) run({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-m", "immediate", "-w", "stop"});
    running_ = false;
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
      dir_.clear();
    }
  }

  // Stops the server as a crash or a power cut stops it, keeping its data, so that start_again()
  // brings it back on the same port (the clients' connections are cut off meanwhile).
  bool stop_for_now() {
    if (!running_) return false;
    running_ = run({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-m", "immediate", "-w", "stop"}) != 0;
    return !running_;
  }
  bool start_again() {
    if (running_) return true;
    std::string options = "-c listen_addresses=127.0.0.1 -c unix_socket_directories=" + dir_ + " -p " +
                          std::to_string(port_) + " -c fsync=off";
    running_ = run({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-l", dir_ + "/server.log", "-o", options, "-w",
                    "-t", "60", "start"}) == 0;
    return running_;
  }
  bool running() const { return running_; }

  const std::string& why() const { return why_; }
  const std::string& directory() const { return dir_; }
  int port() const { return port_; }
  // libpq connection strings over the Unix socket and over TCP.
  std::string socket_connection() const {
    return "host=" + dir_ + " port=" + std::to_string(port_) + " user=" + kRole + " dbname=postgres";
  }
  std::string tcp_connection() const {
    return "host=127.0.0.1 port=" + std::to_string(port_) + " user=" + kRole + " dbname=postgres";
  }

  static constexpr const char* kRole = "tolveca";

 private:
  bool fail(std::string why) {
    why_ = std::move(why);
    stop();
    return false;
  }

  // The Debian package's programs: on PATH, else the newest /usr/lib/postgresql/N/bin.
  static std::string find_bin() {
    if (const char* path = std::getenv("PATH")) {
      std::string p = path;
      for (size_t at = 0; at <= p.size();) {
        size_t end = p.find(':', at);
        if (end == std::string::npos) end = p.size();
        std::string d = p.substr(at, end - at);
        if (!d.empty() && access((d + "/initdb").c_str(), X_OK) == 0 &&
            access((d + "/pg_ctl").c_str(), X_OK) == 0)
          return d;
        at = end + 1;
      }
    }
    std::string best;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
      std::string d = e.path().string() + "/bin";
      if (access((d + "/initdb").c_str(), X_OK) == 0 && (best.empty() || d > best)) best = d;
    }
    return best;
  }

  static int free_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    close(s);
    return port;
  }

  static std::string last_line(const std::string& path) {
    std::string text, line;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
      char buf[4096];
      for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
      close(fd);
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    size_t at = text.rfind('\n');
    return at == std::string::npos ? text : text.substr(at + 1);
  }

  // Runs a program of the package as the server's user, its output into the directory's
  // initdb.log; the exit code, or -1.
  int run(const std::vector<std::string>& argv) const {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
      if (uid_ != 0 && (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0)) _exit(126);
      int log = open((dir_ + "/initdb.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      int null = open("/dev/null", O_RDONLY);
      if (null >= 0) dup2(null, 0);
      if (log >= 0) dup2(log, 1), dup2(log, 2);
      if (chdir(dir_.c_str()) != 0) _exit(126);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string bin_;
  std::string dir_;
  std::string why_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  int port_ = 0;
  bool running_ = false;
};

// The test program's one server (started by the first test that needs it, stopped at exit); null
// with the reason when it could not be started.
inline PgTestServer* shared_pg_server(std::string* why) {
  static std::unique_ptr<PgTestServer> server;
  static std::string reason;
  static bool tried = false;
  if (!tried) {
    tried = true;
    auto s = std::make_unique<PgTestServer>();
    if (s->start()) server = std::move(s);
    else reason = s->why();
  }
  *why = reason;
  return server.get();
}

}  // namespace tolveca::testing
