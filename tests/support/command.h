// Runs another program (a PDF reader, the print service's tools) with an argument vector and
// gives back its exit code and output; no shell.
#pragma once
#include <fcntl.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace tolveca::testing {

struct CommandResult {
  int code = -1;       // exit code; -1 when it did not start or did not exit normally
  std::string out;     // standard output
  std::string err;     // standard error
};

inline CommandResult run_command(const std::vector<std::string>& argv,
                                 const std::vector<std::pair<std::string, std::string>>& env = {}) {
  CommandResult r;
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0) return r;
  if (pipe(err_pipe) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]), close(out_pipe[1]), close(err_pipe[0]), close(err_pipe[1]);
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  // Both pipes are read in turn until both close; the outputs here are small.
  char buf[4096];
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    fd_set set;
    FD_ZERO(&set);
    if (out_open) FD_SET(out_pipe[0], &set);
    if (err_open) FD_SET(err_pipe[0], &set);
    if (select(std::max(out_pipe[0], err_pipe[0]) + 1, &set, nullptr, nullptr, nullptr) < 0) break;
    for (auto [fd, open, text] : {std::tuple{out_pipe[0], &out_open, &r.out}, std::tuple{err_pipe[0], &err_open, &r.err}}) {
      if (!*open || !FD_ISSET(fd, &set)) continue;
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) *open = false;
      else text->append(buf, static_cast<size_t>(n));
    }
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The text of a PDF as pdftotext reads it, laid out as on the page, runs of blanks made one, so
// that a table row reads "101 Widget 2 1.50 3.00". Pages are separated by form feeds.
inline std::string pdf_text(const std::string& path) {
  std::string raw = run_command({"pdftotext", "-layout", path, "-"}).out;
  std::string out;
  for (char c : raw)
    if (c != ' ' || (!out.empty() && out.back() != ' ' && out.back() != '\n' && out.back() != '\f')) out += c;
  std::string cleaned;  // no blank before a line end
  for (char c : out) {
    if ((c == '\n' || c == '\f') && !cleaned.empty() && cleaned.back() == ' ') cleaned.pop_back();
    cleaned += c;
  }
  return cleaned;
}

// The value of one line of pdfinfo ("Pages", "Page size").
inline std::string pdf_info(const std::string& path, const std::string& field) {
  std::string info = run_command({"pdfinfo", path}).out;
  size_t at = info.find(field + ":");
  if (at == std::string::npos) return {};
  size_t b = info.find_first_not_of(' ', at + field.size() + 1);
  return info.substr(b, info.find('\n', b) - b);
}

}  // namespace tolveca::testing
