// A fresh temporary working directory for the life of the object, for tests
// whose models write their trace files into the working directory.
#pragma once

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

class ScratchDir {
 public:
  ScratchDir() {
    namespace fs = std::filesystem;
    std::error_code error;
    home_ = fs::current_path(error);
    if (error) {
      ADD_FAILURE() << "no current directory: " << error.message();
      return;
    }
    for (int attempt = 0; dir_.empty() && attempt < 100; ++attempt) {
      const fs::path candidate =
          fs::temp_directory_path() / ("rx_scratch_" + std::to_string(std::random_device{}()));
      if (fs::create_directory(candidate, error)) dir_ = candidate;
    }
    if (dir_.empty() || (fs::current_path(dir_, error), error)) {
      ADD_FAILURE() << "no scratch directory";
      dir_.clear();
    }
  }
  ~ScratchDir() {
    if (dir_.empty()) return;
    std::error_code error;
    std::filesystem::current_path(home_, error);
    EXPECT_FALSE(error) << error.message();
    std::filesystem::remove_all(dir_, error);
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
  std::filesystem::path home_;
  std::filesystem::path dir_;
};
