#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "analytics/live_export.h"
#include "core/paths.h"
#include "core/settings.h"
#include "platform/atomic_file.h"
#include "recording/data_logger.h"
#include "signals/signal_engine.h"
#include "support/temp_home.h"

using namespace quorvane;
namespace fs = std::filesystem;

namespace {

// Two versions of each document, large enough that writing one takes many
// pages, so a kill often lands in the middle of a write.
Json settings_version(int v) {
  Json m = Json::object();
  m["ui_lang"] = v ? "en" : "ja";
  m["filler"] = std::string(200000 + v * 1000, v ? 'b' : 'a');
  return m;
}

std::vector<CustomSignal> signals_version(int v) {
  std::vector<CustomSignal> out;
  const int count = 500 + v * 50;
  out.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i)
    out.push_back(Json::object({{"id", "sig" + std::to_string(i)},
                                {"name", std::string(100, v ? 'y' : 'x')},
                                {"webhook_url", "https://hooks.example/" + std::to_string(i)}}));
  return out;
}

Json books_version(int v) {
  Json books = Json::object();
  for (int e = 0; e < 3; ++e) {
    Json bids = Json::array();
    for (int i = 0; i < 2000; ++i) bids.push_back(Json::array({60000.0 - i - v, 1.0 + i}));
    books["ex" + std::to_string(e)] = Json::object({{"bids", bids}, {"asks", Json::array()}});
  }
  return books;
}

fs::path daily_csv() { return DATA_DIR() / "daily.csv"; }

// Everything is built before the fork, so the child writes from its first moment.
[[noreturn]] void write_forever(const Json* settings, const std::string* sig_text, const Json* books,
                                const Json* row) {
  for (int i = 0;; ++i) {
    const int v = i % 2;
    _save_settings(settings[v]);
    platform::write_file_atomic(SIGNALS_FILE(), sig_text[v]);
    write_live_data(Json::object(), books[v], Json::object(), Json::object());
    for (int r = 0; r < 20; ++r) append_csv(daily_csv(), *row);
  }
}

// Every row that has its line end has every column: a row is never glued onto
// one a killed writer tore (a torn last row is cut off by the next append).
void expect_whole_rows(int round) {
  if (!fs::exists(daily_csv())) return;
  const std::string s = read_file(daily_csv());
  size_t start = 0;
  for (size_t end; (end = s.find('\n', start)) != std::string::npos; start = end + 1) {
    const auto commas =
        std::count(s.begin() + static_cast<long>(start), s.begin() + static_cast<long>(end), ',');
    ASSERT_EQ(commas, static_cast<long>(FIXED_COLS.size() - 1))
        << "daily CSV, round " << round << ": " << s.substr(start, end - start);
  }
}

// A file that exists is one of the whole versions: never empty, never cut.
void expect_whole(const fs::path& settings, const fs::path& signals, const fs::path& live,
                  const std::string* settings_text, const std::string* sig_text, int round) {
  if (fs::exists(settings)) {
    const std::string s = read_file(settings);
    EXPECT_TRUE(s == settings_text[0] || s == settings_text[1])
        << "settings.json, round " << round << ", " << s.size() << " bytes";
  }
  if (fs::exists(signals)) {
    const std::string s = read_file(signals);
    EXPECT_TRUE(s == sig_text[0] || s == sig_text[1])
        << "signals.json, round " << round << ", " << s.size() << " bytes";
  }
  expect_whole_rows(round);
  if (fs::exists(live)) {
    Json doc;
    const std::string s = read_file(live);
    ASSERT_TRUE(decode_json(s, &doc)) << "live_data.json, round " << round << ", " << s.size() << " bytes";
    EXPECT_EQ(jobj(doc, "orderbooks").size(), 3u);
  }
}

}  // namespace

// A writer killed with SIGKILL at random moments, a hundred times: readers
// during and after each run only ever meet whole files.
TEST(KillTest, ReadersNeverSeeAPartialFile) {
  TempHome home;
  std::string settings_text[2], sig_text[2];
  const Json settings[2] = {settings_version(0), settings_version(1)};
  const Json books[2] = {books_version(0), books_version(1)};
  Json row = {{"ts", "2024-03-01T12:00:00Z"}};
  for (size_t i = 1; i < FIXED_COLS.size(); ++i) row[FIXED_COLS[i]] = 60000.0 + static_cast<double>(i) / 8;
  {
    // The exact bytes each version is saved as.
    for (int v = 0; v < 2; ++v) {
      ASSERT_TRUE(_save_settings(settings_version(v)));
      settings_text[v] = read_file(SETTINGS_FILE());
      sig_text[v] = signals_text(signals_version(v));
    }
    fs::remove(SETTINGS_FILE());
  }
  std::mt19937 rng(20261215);
  std::uniform_int_distribution<int> delay_us(0, 40000);
  int files_seen = 0;
  for (int round = 0; round < 100; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) write_forever(settings, sig_text, books, &row);

    if (round == 0) {
      // A writer's first whole files can take longer than the kill window on
      // a loaded machine (the documents are large and each write is synced):
      // wait for them once, reading all the while, so later rounds have
      // files to check.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!(fs::exists(SETTINGS_FILE()) && fs::exists(SIGNALS_FILE()) && fs::exists(LIVE_DATA_FILE())) &&
             std::chrono::steady_clock::now() < give_up)
        expect_whole(SETTINGS_FILE(), SIGNALS_FILE(), LIVE_DATA_FILE(), settings_text, sig_text, round);
    }
    const auto kill_at = std::chrono::steady_clock::now() + std::chrono::microseconds(delay_us(rng));
    do {
      expect_whole(SETTINGS_FILE(), SIGNALS_FILE(), LIVE_DATA_FILE(), settings_text, sig_text, round);
    } while (std::chrono::steady_clock::now() < kill_at);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    expect_whole(SETTINGS_FILE(), SIGNALS_FILE(), LIVE_DATA_FILE(), settings_text, sig_text, round);
    if (::testing::Test::HasFailure()) return;
    files_seen += fs::exists(SETTINGS_FILE()) + fs::exists(SIGNALS_FILE()) + fs::exists(LIVE_DATA_FILE());
  }
  // The writers did run: rounds left files behind to check.
  EXPECT_GT(files_seen, 30);
}
