#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/settings.h"
#include "platform/atomic_file.h"
#include "support/temp_home.h"

using namespace quorvane;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { SETTINGS() = Json::object(); }
  TempHome home;
};

TEST_F(SettingsTest, UnusableFilesLoadAsEmptyMap) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"array", "[1, 2, 3]"}, {"plain string", "\"hello\""},
      {"number", "42"},       {"not json", "{\"a\": "},
      {"empty file", ""},     {"invalid utf-8 in a string", "{\"a\": \"\xff\xfe\"}"},
  };
  for (const auto& [name, bytes] : cases) {
    write_file(SETTINGS_FILE(), bytes);
    Json loaded = _load_settings();
    EXPECT_TRUE(loaded.is_object()) << name;
    EXPECT_TRUE(loaded.empty()) << name;
  }
  std::filesystem::remove(SETTINGS_FILE());
  EXPECT_TRUE(_load_settings().empty());
}

TEST_F(SettingsTest, FileFormatIsByteExact) {
  Json map = Json::object();
  map["ui_lang"] = "ja";
  map["spread_threshold"] = 0.15;
  map["sound_alert"] = false;
  map["heatmap_alpha"] = 220;
  map["heatmap_colors"] = {{"binance", "#00b0ff"}, {"bybit", "#ff9100"}};
  map["note"] = "板の厚み ✓";
  ASSERT_TRUE(_save_settings(map));
  const std::string expected =
      "{\n"
      "  \"ui_lang\": \"ja\",\n"
      "  \"spread_threshold\": 0.15,\n"
      "  \"sound_alert\": false,\n"
      "  \"heatmap_alpha\": 220,\n"
      "  \"heatmap_colors\": {\n"
      "    \"binance\": \"#00b0ff\",\n"
      "    \"bybit\": \"#ff9100\"\n"
      "  },\n"
      "  \"note\": \"板の厚み ✓\"\n"
      "}";
  EXPECT_EQ(read_file(SETTINGS_FILE()), expected);
  EXPECT_EQ(_load_settings(), map);
}

TEST_F(SettingsTest, SaveCreatesMissingDataFolder) {
  ASSERT_FALSE(std::filesystem::exists(DATA_DIR()));
  ASSERT_TRUE(_save_settings(Json{{"a", 1}}));
  EXPECT_EQ(read_file(SETTINGS_FILE()), "{\n  \"a\": 1\n}");
}

// Both writers re-read the file, set their own keys, write and merge.
TEST_F(SettingsTest, WritersKeepUnknownAndNonAsciiKeys) {
  write_file(
      SETTINGS_FILE(),
      "{\n  \"my_note\": \"メモ: 注文は慎重に\",\n  \"ui_lang\": \"en\",\n  \"last_token\": \"abc\"\n}");
  SETTINGS() = _load_settings();
  SETTINGS()["only_in_memory"] = 1;

  // Login: write, then merge.
  Json file = _load_settings();
  file["ui_lang"] = "es";
  file["disclaimer_agreed"] = true;
  file.erase("last_token");
  ASSERT_TRUE(_save_settings(file));
  merge_settings(file);
  SETTINGS().erase("last_token");

  // Settings tab: merge, then write.
  Json file2 = _load_settings();
  file2["spread_threshold"] = 0.2;
  merge_settings(file2);
  ASSERT_TRUE(_save_settings(file2));

  EXPECT_EQ(read_file(SETTINGS_FILE()),
            "{\n  \"my_note\": \"メモ: 注文は慎重に\",\n  \"ui_lang\": \"es\",\n"
            "  \"disclaimer_agreed\": true,\n  \"spread_threshold\": 0.2\n}");
  EXPECT_EQ(setting_string("ui_lang", "ja"), "es");
  EXPECT_EQ(setting_int("only_in_memory", 0), 1);
  EXPECT_FALSE(SETTINGS().contains("last_token"));
}

TEST_F(SettingsTest, WrongTypesReadAsAbsent) {
  SETTINGS() = Json::parse(R"({"spread_threshold": "0.3", "sound_alert": 1, "ui_lang": 5,
                               "heatmap_alpha": 200.0, "price_round": true, "heatmap_colors": []})");
  EXPECT_EQ(setting_number("spread_threshold", 0.1), 0.1);
  EXPECT_TRUE(setting_bool("sound_alert", true));
  EXPECT_EQ(setting_string("ui_lang", "ja"), "ja");
  EXPECT_EQ(setting_int("heatmap_alpha", 220), 200);
  EXPECT_EQ(setting_int("price_round", 5), 5);
  EXPECT_TRUE(setting_object("heatmap_colors").empty());
  EXPECT_EQ(setting_number("missing", 0.6), 0.6);
}

// A crash between writing the new bytes and replacing the file must leave the
// previous settings intact, never a truncated file.
TEST_F(SettingsTest, InterruptedWriteLeavesPreviousFileWhole) {
  const std::string before = "{\n  \"ui_lang\": \"en\",\n  \"spread_threshold\": 0.1\n}";
  write_file(SETTINGS_FILE(), before);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    platform::set_before_rename_hook([](const std::filesystem::path&) { _exit(7); });
    Json map = Json::object();
    map["ui_lang"] = "ja";
    map["big"] = std::string(1 << 20, 'x');
    _save_settings(map);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 7);  // died at the hook, after the temp file was complete
  EXPECT_EQ(read_file(SETTINGS_FILE()), before);
  EXPECT_EQ(_load_settings()["ui_lang"], "en");
}

TEST_F(SettingsTest, UnwritableDataFolderReportsFailure) {
  // A plain file where the data folder should be: no folder can be made there.
  write_file(DATA_DIR(), "not a folder");
  std::string error;
  EXPECT_FALSE(_save_settings(Json{{"a", 1}}, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(read_file(DATA_DIR()), "not a folder");
  EXPECT_TRUE(_load_settings().empty());
}

// Without HOME the data folder is the user's home from the password
// database, never the directory the program happens to start in.
TEST(DataFolder, FollowsHomeAndFallsBackToThePasswordDatabase) {
  const char* old = std::getenv("HOME");
  const std::string saved = old ? old : "";
  setenv("HOME", "/some/home", 1);
  init_paths();
  EXPECT_EQ(DATA_DIR(), std::filesystem::path("/some/home/.quorvane"));

  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_TRUE(pw && pw->pw_dir);
  for (bool empty : {false, true}) {
    if (empty)
      setenv("HOME", "", 1);
    else
      unsetenv("HOME");
    init_paths();
    EXPECT_EQ(DATA_DIR(), std::filesystem::path(pw->pw_dir) / ".quorvane") << (empty ? "empty" : "unset");
    EXPECT_EQ(SETTINGS_FILE(), std::filesystem::path(pw->pw_dir) / ".quorvane" / "settings.json");
  }
  if (old)
    setenv("HOME", saved.c_str(), 1);
  else
    unsetenv("HOME");
  init_paths();
}
