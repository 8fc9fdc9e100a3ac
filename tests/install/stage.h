// What the install_stage fixture leaves for these tests: the optimised build installed with
// cmake --install into STAGE/prefix, and its Debian package as STAGE/tolveca.deb.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/tmux_session.h"

namespace tolveca::test {

inline const std::string kStage = TOLVECA_STAGE_DIR;
inline const std::string kPrefix = kStage + "/prefix";
inline const std::string kPackage = kStage + "/tolveca.deb";
inline const std::vector<std::string> kPrograms = {"tolveca", "tolveca-data", "tolveca-keys", "tolveca-print"};
inline constexpr bool kManPagesBuilt = TOLVECA_MAN_PAGES_BUILT != 0;

inline bool have_program(const std::string& name) { return !run_command("command -v " + name).empty(); }

// Every file the install puts under a prefix, relative to it: the programs, the style file, the
// manual pages (when scdoc built them), the README, the licence and the screen pictures.
inline std::set<std::string> installed_files() {
  std::set<std::string> files;
  for (const std::string& p : kPrograms) {
    files.insert("bin/" + p);
    if (kManPagesBuilt) files.insert("share/man/man1/" + p + ".1.gz");
  }
  files.insert("share/tolveca/Q5TMPL.STY");
  files.insert("share/doc/tolveca/README.md");
  files.insert("share/doc/tolveca/LICENSE");
  for (const auto& e : std::filesystem::directory_iterator(std::string(TOLVECA_SOURCE_DIR) + "/docs/screens"))
    if (e.path().extension() == ".svg" || e.path().extension() == ".png")
      files.insert("share/doc/tolveca/docs/screens/" + e.path().filename().string());
  return files;
}

// A fresh empty directory under the stage, removed at the end.
class EmptyDirectory {
 public:
  explicit EmptyDirectory(const std::string& name)
      : path_(kStage + "/" + name + "-" + std::to_string(getpid())) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~EmptyDirectory() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::vector<std::string> entries() const {
    std::vector<std::string> v;
    for (const auto& e : std::filesystem::directory_iterator(path_)) v.push_back(e.path().filename().string());
    return v;
  }

 private:
  std::string path_;
};

}  // namespace tolveca::test
