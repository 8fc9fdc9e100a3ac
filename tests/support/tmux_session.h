// A private tmux server for end-to-end tests: an 80 × 25 window without a status line, extended keys
// and a short escape time, in a temporary directory of its own; killed and removed at the end.
#pragma once
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace tolveca::test {

// Runs a shell command and returns what it wrote on its standard output.
inline std::string run_command(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The lines of a text file (none when it cannot be read).
inline std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> v;
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

inline bool tmux_installed() { return !run_command("command -v tmux").empty(); }

class TmuxSession {
 public:
  // `name` tells the tests' servers and directories apart; `mouse` passes mouse reports through.
  TmuxSession(const std::string& name, bool mouse) {
    dir_ = "/tmp/tolveca-" + name + "-" + std::to_string(getpid());
    socket_ = "tolveca-" + name + "-" + std::to_string(getpid());
    run_command("rm -rf " + dir_ + " && mkdir -p " + dir_);
    std::ofstream conf(dir_ + "/tmux.conf");
    conf << "set -g extended-keys on\nset -sg escape-time 10\nset -g status off\n";
    if (mouse) conf << "set -g mouse on\n";
  }
  ~TmuxSession() {
    tmux("kill-server");
    run_command("rm -rf " + dir_);
  }
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Starts `command` (a shell command line) in a new 80 × 25 session.
  void start(const std::string& command) {
    tmux("-f " + dir_ + "/tmux.conf new-session -d -x 80 -y 25 '" + command + "'");
  }
  // Runs a tmux command against this server and returns its output.
  std::string tmux(const std::string& args) const {
    return run_command("tmux -L " + socket_ + " " + args + " 2>&1");
  }
  // Waits up to `ms` milliseconds for `ready()` to hold.
  template <class Ready>
  static bool wait_until(Ready ready, int ms = 3000) {
    for (int waited = 0; waited < ms; waited += 10) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ready();
  }

  const std::string& dir() const { return dir_; }
  const std::string& socket() const { return socket_; }

 private:
  std::string dir_, socket_;
};

}  // namespace tolveca::test
