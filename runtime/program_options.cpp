/*
 * Sorts a program's own options out of its command line and acts on them before the program proper
 * starts. Parsing only records: parse_program_options fills a ProgramOptions without printing or
 * changing directory, and answer_program_options then does the output or the directory change. Its
 * result is an exit code when the program should end, or -1 when it should go on with the
 * remaining arguments.
 */
#include "runtime/program_options.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifndef TOLVECA_VERSION
#define TOLVECA_VERSION "unknown"
#endif

namespace tolveca {
namespace {

// The standard output written by --help and --version: a failed write (a full disk, a closed pipe)
// is reported, not passed off as success.
int flush_output(const std::string& program) {
  // ferror also catches a write that failed before this flush.
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  int error = errno;
  std::fprintf(stderr, "%s: cannot write the output: %s\n", program.c_str(), std::strerror(error));
  return kUsageExitCode;
}

}  // namespace

const char* program_version() { return TOLVECA_VERSION; }

int print_program_version(std::string_view program) {
  std::string name(program);
  std::printf("%s %s\nCopyright (c) the tolveca authors. Released under the MIT licence.\n", name.c_str(),
              program_version());
  return flush_output(name);
}

ProgramOptions parse_program_options(int argc, char** argv, bool data_directory_option) {
  ProgramOptions o;
  o.arguments.push_back(argc > 0 && argv[0] != nullptr ? argv[0] : const_cast<char*>("tolveca"));
  auto fail = [&](std::string text) {
    // The first error is kept; parsing goes on and later ones are dropped.
    if (o.error.empty()) o.error = std::move(text);
  };
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i] != nullptr ? std::string_view(argv[i]) : std::string_view();
    if (options_ended || a.empty() || a[0] != '-') {
      o.arguments.push_back(argv[i]);
      continue;
    }
    if (a == "--") {
      options_ended = true;
    } else if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (data_directory_option && (a == "-C" || a == "--data")) {
      // The next argument is taken whatever it looks like, so "-C --help" names a directory called
      // --help.
      const char* dir = i + 1 < argc ? argv[++i] : nullptr;
      if (dir == nullptr || *dir == '\0') fail(std::string(a) + " needs a directory");
      else o.data_directory = dir;
    } else if (data_directory_option && a.size() > 2 && a.substr(0, 2) == "-C") {
      // The bare -C was matched above, so a name follows here: -Cdata gives data.
      o.data_directory = std::string(a.substr(2));
    } else if (data_directory_option && a.substr(0, 7) == "--data=") {
      if (a.size() == 7) fail("--data needs a directory");
      else o.data_directory = std::string(a.substr(7));
    } else {
      fail("unknown option '" + std::string(a) + "'");
    }
  }
  // Ends the list as argv ends; argc() subtracts one to leave it out.
  o.arguments.push_back(nullptr);
  return o;
}

int answer_program_options(const ProgramOptions& options, std::string_view program, std::string_view usage) {
  std::string name(program);
  // A usage error outranks --help, which outranks --version; none of the three enters the data
  // directory.
  if (!options.error.empty()) {
    std::fprintf(stderr, "%s: %s\n(%s --help tells how to use it)\n", name.c_str(), options.error.c_str(),
                 name.c_str());
    return kUsageExitCode;
  }
  if (options.help) {
    std::fwrite(usage.data(), 1, usage.size(), stdout);
    return flush_output(name);
  }
  if (options.version) return print_program_version(program);
  if (!options.data_directory.empty() && ::chdir(options.data_directory.c_str()) != 0) {
    int error = errno;
    std::fprintf(stderr, "%s: cannot use the data directory %s: %s\n", name.c_str(),
                 options.data_directory.c_str(), std::strerror(error));
    return kUsageExitCode;
  }
  return -1;
}

}  // namespace tolveca
