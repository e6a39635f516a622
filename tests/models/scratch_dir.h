// A fresh temporary working directory for the life of the object, for tests
// whose models write their trace files into the working directory.
#pragma once

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

class ScratchDir {
 public:
  ScratchDir() {
    char here[PATH_MAX];
    if (getcwd(here, sizeof here) == nullptr) {
      ADD_FAILURE() << "getcwd";
      return;
    }
    char dir[] = "/tmp/rx_scratch_XXXXXX";
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0) {
      ADD_FAILURE() << "no scratch directory";
      return;
    }
    home_ = here;
    dir_ = dir;
  }
  ~ScratchDir() {
    if (dir_.empty()) return;
    EXPECT_EQ(chdir(home_.c_str()), 0);
    std::filesystem::remove_all(dir_);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  bool ok() const { return !dir_.empty(); }
  // Names of the files in it.
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      names.insert(e.path().filename().string());
    return names;
  }

 private:
  std::string home_;
  std::string dir_;
};
