// A private tmux server for end-to-end tests: an 80 × 25 window without a status line, extended keys
// and a short escape time, in a temporary directory of its own; killed and removed at the end.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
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

// One cell of a line of `capture-pane -e` output: its character (UTF-8) and the SGR foreground and
// background in force (39 and 49 are the terminal's defaults).
struct Shown {
  std::string glyph;
  int fg = 39, bg = 49;
};

inline std::vector<Shown> decode_line(const std::string& line) {
  std::vector<Shown> cells;
  int fg = 39, bg = 49;
  for (size_t i = 0; i < line.size();) {
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      size_t j = line.find('m', i);
      if (j == std::string::npos) break;
      std::stringstream ss(line.substr(i + 2, j - i - 2));
      for (std::string p; std::getline(ss, p, ';');) {
        int v = p.empty() ? 0 : std::stoi(p);
        if (v == 0) fg = 39, bg = 49;
        else if ((v >= 30 && v <= 39) || (v >= 90 && v <= 97)) fg = v;
        else if ((v >= 40 && v <= 49) || (v >= 100 && v <= 107)) bg = v;
      }
      i = j + 1;
      continue;
    }
    uint8_t b = static_cast<uint8_t>(line[i]);
    size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    cells.push_back(Shown{line.substr(i, n), fg, bg});
    i += n;
  }
  return cells;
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
    // The socket file outlives its server (tmux keeps it in $TMUX_TMPDIR or /tmp, under tmux-UID).
    const char* base = std::getenv("TMUX_TMPDIR");
    std::string socket_path = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/tmux-" +
                              std::to_string(getuid()) + "/" + socket_;
    ::unlink(socket_path.c_str());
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

// A test that runs a probe program in its own tmux session; the probe writes one line per event to
// an output file and starts with `ready_line`.
class ProbeInTmux : public ::testing::Test {
 protected:
  // Starts `program` (a path) with the output file as its argument and waits for its first line.
  void start_probe(const std::string& name, const std::string& program, const std::string& ready_line) {
    if (!tmux_installed()) GTEST_SKIP() << "tmux is not installed: the terminal path is not tested";
    session_ = std::make_unique<TmuxSession>(name, /*mouse=*/true);
    out_ = session_->dir() + "/probe.out";
    session_->start(program + " " + out_);
    ASSERT_TRUE(wait_lines(1)) << "the probe did not start";
    ASSERT_EQ(lines_of(out_)[0], ready_line);
  }
  void TearDown() override { session_.reset(); }
  std::string tmux(const std::string& args) { return session_->tmux(args); }
  bool wait_lines(size_t n) {
    return TmuxSession::wait_until([&] { return lines_of(out_).size() >= n; });
  }

  std::unique_ptr<TmuxSession> session_;
  std::string out_;
};

}  // namespace tolveca::test
