/*
 * Lets a test run against a private HOME and check the files left there. Building a TempHome
 * creates a randomly named folder, saves HOME and replaces it; destroying it deletes the folder.
 * Both then call init_paths(), after HOME has changed. read_file() and write_file() work in binary
 * mode.
 */
#pragma once
// Points HOME at a fresh temporary folder for one test and restores it after.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "core/paths.h"

class TempHome {
 public:
  TempHome() {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() /
           ("quorvane-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    if (const char* old = std::getenv("HOME")) old_home_ = old;
    setenv("HOME", dir_.c_str(), 1);
    quorvane::init_paths();
  }
  ~TempHome() {
    std::error_code ec;
    // A test may have taken rights off the folder, so the owner's are restored before deleting;
    // the error_code overloads report failures without throwing from the destructor.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(dir_, ec);
    if (!old_home_.empty()) setenv("HOME", old_home_.c_str(), 1);
    quorvane::init_paths();
  }
  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::string old_home_;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}
