#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "analytics/live_export.h"
#include "core/paths.h"
#include "core/settings.h"
#include "platform/atomic_file.h"
#include "recording/data_logger.h"
#include "support/temp_home.h"

using namespace quorvane;
namespace fs = std::filesystem;

namespace {

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0xFFFF;
  return st.st_mode & 07777;
}

// With no umask the modes asked for are the modes given, so a wide default
// in the code shows.
class NoUmask {
 public:
  NoUmask() : old_(::umask(0)) {}
  ~NoUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

}  // namespace

TEST(PrivateFiles, EveryWriterMakesPrivateFoldersAndFiles) {
  TempHome home;
  NoUmask no_umask;
  ASSERT_FALSE(fs::exists(DATA_DIR()));

  ASSERT_TRUE(_save_settings(Json::object({{"ui_lang", "en"}})));
  EXPECT_EQ(mode_of(DATA_DIR()), 0700u);
  EXPECT_EQ(mode_of(SETTINGS_FILE()), 0600u);

  ASSERT_TRUE(platform::write_file_atomic(DATA_DIR() / "a" / "b" / "x.json", "{}"));
  EXPECT_EQ(mode_of(DATA_DIR() / "a"), 0700u);
  EXPECT_EQ(mode_of(DATA_DIR() / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(DATA_DIR() / "a" / "b" / "x.json"), 0600u);

  // Replacing a file someone made wide leaves it private.
  { std::ofstream(SIGNALS_FILE()) << "[]"; }
  fs::permissions(SIGNALS_FILE(), fs::perms::all);
  ASSERT_TRUE(platform::write_file_atomic(SIGNALS_FILE(), "[]"));
  EXPECT_EQ(mode_of(SIGNALS_FILE()), 0600u);

  ASSERT_TRUE(write_live_data(Json::object(), Json::object(), Json::object(), Json::object()));
  EXPECT_EQ(mode_of(LIVE_DATA_FILE()), 0600u);

  DataLogger logger;
  EXPECT_EQ(mode_of(logger.history_dir()), 0700u);
  EXPECT_EQ(mode_of(logger.snapshot_dir()), 0700u);
  const SnapshotResult snap = logger.snapshot();
  ASSERT_FALSE(snap.path.empty()) << snap.error;
  EXPECT_EQ(mode_of(snap.path), 0600u);
  const fs::path csv = logger.history_dir() / "day.csv";
  ASSERT_TRUE(append_csv(csv, Json::object()));
  EXPECT_EQ(mode_of(csv), 0600u);
}

TEST(PrivateFiles, StartUpTightensAWideFolderAndWhatIsInIt) {
  TempHome home;
  NoUmask no_umask;
  fs::create_directories(DATA_DIR() / "history_logs");
  { std::ofstream(SETTINGS_FILE()) << "{}"; }
  { std::ofstream(DATA_DIR() / "history_logs" / "d.csv") << "x\n"; }
  // A link out of the folder: its target is not ours to change.
  const fs::path outside = home.path() / "outside.txt";
  { std::ofstream(outside) << "x"; }
  fs::permissions(outside, fs::perms(0644));
  fs::create_symlink(outside, DATA_DIR() / "link");
  fs::permissions(DATA_DIR(), fs::perms(0755));
  fs::permissions(DATA_DIR() / "history_logs", fs::perms(0775));
  fs::permissions(SETTINGS_FILE(), fs::perms(0666));
  fs::permissions(DATA_DIR() / "history_logs" / "d.csv", fs::perms(0644));

  secure_data_dir();

  EXPECT_EQ(mode_of(DATA_DIR()), 0700u);
  EXPECT_EQ(mode_of(DATA_DIR() / "history_logs"), 0700u);
  EXPECT_EQ(mode_of(SETTINGS_FILE()), 0600u);
  EXPECT_EQ(mode_of(DATA_DIR() / "history_logs" / "d.csv"), 0600u);
  EXPECT_EQ(mode_of(outside), 0644u);
  EXPECT_EQ(read_file(SETTINGS_FILE()), "{}");

  // A missing folder is made private.
  fs::remove_all(DATA_DIR());
  secure_data_dir();
  EXPECT_EQ(mode_of(DATA_DIR()), 0700u);
}

TEST(PrivateFiles, StartUpRemovesOnlyTheLeftoversOfWritersThatAreGone) {
  TempHome home;
  fs::create_directories(DATA_DIR());
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone), alive = std::to_string(::getppid());
  const std::string mine = std::to_string(::getpid());

  const std::vector<std::pair<std::string, bool>> files = {
      {"settings.json.tmp." + dead + ".0", false},
      {"live_data.json.tmp." + dead + ".17", false},
      {"signals.json.tmp." + alive + ".2", true},  // another client, still writing
      {"settings.json.tmp." + mine + ".1", true},
      {"settings.json", true},
      {"notes.tmp." + dead + ".x", true},
      {"notes.tmp." + dead, true},
      {"tmp." + dead + ".1", true},
  };
  for (const auto& [name, kept] : files) std::ofstream(DATA_DIR() / name) << "x";

  remove_stale_temp_files();

  for (const auto& [name, kept] : files) EXPECT_EQ(fs::exists(DATA_DIR() / name), kept) << name;
}

// Without HOME and a password-database entry, the data folder must not land in
// a folder another user can make or read beforehand.
TEST(PrivateFiles, FallbackHomeIsAFolderOfTheUsersOwn) {
  TempHome home;
  NoUmask no_umask;
  const uid_t me = ::getuid();
  const fs::path root = home.path() / "tmp";
  fs::create_directories(root);
  const fs::path usual = root / ("quorvane-" + std::to_string(me));
  const auto fresh_beside_usual = [&](const fs::path& got) {
    return got.parent_path() == root && got != usual &&
           got.filename().string().rfind(usual.filename().string() + "-", 0) == 0 && mode_of(got) == 0700;
  };

  // Made anew, private.
  EXPECT_EQ(fallback_home(root, nullptr, me), usual);
  EXPECT_EQ(mode_of(usual), 0700u);
  // Ours already, but open to others: kept and closed.
  ::chmod(usual.c_str(), 0777);
  EXPECT_EQ(fallback_home(root, nullptr, me), usual);
  EXPECT_EQ(mode_of(usual), 0700u);
  // A private runtime folder of ours wins; one open to others does not.
  const fs::path runtime = home.path() / "run";
  fs::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  EXPECT_EQ(fallback_home(root, runtime.c_str(), me), runtime);
  ::chmod(runtime.c_str(), 0755);
  EXPECT_EQ(fallback_home(root, runtime.c_str(), me), usual);
  EXPECT_EQ(fallback_home(root, "relative/run", me), usual);

  // A link planted where the folder would be is never followed.
  fs::remove(usual);
  fs::create_directory_symlink(runtime, usual);
  EXPECT_TRUE(fresh_beside_usual(fallback_home(root, nullptr, me)));
  fs::remove(usual);
  // Another user's folder is refused (only root can make one here).
  if (::geteuid() == 0) {
    fs::create_directory(usual);
    ASSERT_EQ(::chown(usual.c_str(), 65534, 65534), 0);
    const fs::path got = fallback_home(root, nullptr, me);
    EXPECT_TRUE(fresh_beside_usual(got)) << got;
  }
}
