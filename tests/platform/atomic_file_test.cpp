/*
 * Runs write_file_atomic in a temporary home, once to success and once to failure, and counts
 * directory entries afterwards to catch leftovers.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/atomic_file.h"
#include "support/temp_home.h"

using namespace quorvane::platform;

TEST(AtomicFile, WritesWholeAndLeavesNoTemporaryFile) {
  TempHome home;
  // Neither parent directory exists yet, so the first write has to create both.
  auto target = home.path() / "a" / "b" / "file.json";
  ASSERT_TRUE(write_file_atomic(target, "first"));
  ASSERT_TRUE(write_file_atomic(target, "second, longer"));
  EXPECT_EQ(read_file(target), "second, longer");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(target.parent_path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(AtomicFile, FailureLeavesTargetUnchanged) {
  TempHome home;
  auto target = home.path() / "dir-as-target";
  // A file can't replace a non-empty directory, which forces the failure.
  std::filesystem::create_directories(target / "inside");
  std::string error;
  EXPECT_FALSE(write_file_atomic(target, "x", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
  // The one entry expected is the target directory itself.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(home.path())) ++entries;
  EXPECT_EQ(entries, 1) << "temporary file left behind";
}
