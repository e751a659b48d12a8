// quorvane-server killed with SIGKILL 50 times at random moments while it
// opens, fills and writes its store, and reopened each time by the server
// itself before anything else touches the file: the server recovers it, the
// file then passes integrity_check, a commit is whole or absent, nothing
// committed is lost, and a kill costs at most the last few seconds.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "server_process.h"
#include "store/sqlite.hpp"
#include "store/store.hpp"
#include "support/loopback.h"

namespace st = quorvane::server::store;
namespace fs = std::filesystem;
using quorvane::test::ServerProcess;
using quorvane::test::TempFolder;

namespace {

std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The server itself opens a killed folder first, as it would after a crash:
// it recovers the log and checks the file, then stops cleanly. Whether the
// full check ran to its end.
bool reopen_with_server(const std::string& host, const fs::path& data, std::int64_t start_ms,
                        const fs::path& log_file) {
  ServerProcess reopen({"--token", "kill-token", "--host", host, "--port", "0", "--manual-clock",
                        "--start-ms", std::to_string(start_ms), "--stats-days", "0", "--retention-days",
                        "365", "--history-seconds", "600", "--data-dir", data.string()},
                       log_file);
  EXPECT_TRUE(reopen.wait_listening()) << reopen.log();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (reopen.log().find("checked in") == std::string::npos && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(reopen.stop(), 0) << reopen.log();
  const std::string log = reopen.log();
  EXPECT_EQ(log.find("damaged"), std::string::npos) << log;
  return log.find("checked in") != std::string::npos;
}

}  // namespace

// Thirty kills of a server that starts again on the same folder each time.
TEST(ServerKill, KillsOfARunningServerLeaveAStoreThatOpensClean) {
  TempFolder tmp;
  const fs::path data = tmp.path() / "data";
  const fs::path file = data / st::kFileName;
  const std::string host = quorvane::test::unique_loopback();
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("kill times drawn with seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  // From the start (opening, checking and seeding the file, writing the
  // market's past) to a couple of seconds of one commit a second.
  std::uniform_int_distribution<int> delay_ms(0, 2500);

  std::int64_t rows_before = 0;
  int checked = 0, before_listening = 0, recent_checked = 0, reopened = 0;
  for (int run = 0; run < 30; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const int delay = delay_ms(rng);
    ServerProcess server({"--token", "kill-token", "--host", host, "--port", "0", "--history-seconds", "600",
                          "--data-dir", data.string()},
                         tmp.path() / "server.log");
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    const bool listened = server.log().find("listening") != std::string::npos;
    const std::int64_t killed_at = wall_ms();
    server.stop(SIGKILL);
    const auto lived = std::chrono::steady_clock::now() - started;
    if (!fs::exists(file)) continue;  // killed before the file was made
    before_listening += listened ? 0 : 1;

    // Its own market starts well before the kill, so it adds no newer seconds.
    reopened += reopen_with_server(host, data, killed_at - 700'000, tmp.path() / "reopen.log") ? 1 : 0;
    st::Database db(file.string(), SQLITE_OPEN_READWRITE);
    ASSERT_EQ(db.query_text("PRAGMA integrity_check"), "ok");
    ++checked;
    const std::int64_t rows = db.query_int("SELECT count(*) FROM sample");
    EXPECT_GE(rows, rows_before) << "a committed second was lost";
    rows_before = rows;
    // A server that ran for a while has committed up to a few seconds ago.
    if (listened && lived > std::chrono::milliseconds(1800)) {
      EXPECT_GE(db.query_int("SELECT max(ts) FROM sample"), killed_at - 3000);
      ++recent_checked;
    }
  }
  std::printf(
      "%d kills with a file to check (%d before the server listened), reopened by the server (%d checked "
      "in full), integrity_check ok each time; %d runs of over 1.8 s had committed up to 3 s before their "
      "kill; %lld samples kept\n",
      checked, before_listening, reopened, recent_checked, static_cast<long long>(rows_before));
  EXPECT_GE(checked, 24);
  EXPECT_GT(rows_before, 0);

  ServerProcess last({"--token", "kill-token", "--host", host, "--port", "0", "--data-dir", data.string()},
                     tmp.path() / "last.log");
  EXPECT_TRUE(last.wait_listening()) << last.log();
  EXPECT_EQ(last.stop(), 0) << last.log();
}

// Twenty kills of a first start that writes 300 days of simulated minutes in
// one commit, which takes a few tenths of a second: many kills land inside it.
TEST(ServerKill, KillsDuringALargeCommitLeaveItWholeOrAbsent) {
  TempFolder tmp;
  const std::string host = quorvane::test::unique_loopback();
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("kill times drawn with seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> delay_ms(900, 1800);
  constexpr std::int64_t kStartMs = 1'751'328'000'000;
  // The simulated minutes end where the market's own ten minutes begin.
  const std::string simulated =
      "SELECT count(*) FROM minute_widest WHERE minute < " + std::to_string((kStartMs - 600'000) / 60'000);
  std::int64_t all_minutes = -1;
  int absent = 0, whole = 0;
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const fs::path data = tmp.path() / ("data" + std::to_string(run));
    ServerProcess server({"--token", "kill-token", "--host", host, "--port", "0", "--manual-clock", "--seed",
                          "5", "--start-ms", std::to_string(kStartMs), "--history-seconds", "600",
                          "--stats-days", "300", "--retention-days", "365", "--data-dir", data.string()},
                         tmp.path() / "server.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(rng)));
    server.stop(SIGKILL);
    if (!fs::exists(data / st::kFileName)) continue;
    reopen_with_server(host, data, kStartMs, tmp.path() / "reopen.log");

    st::Database db((data / st::kFileName).string(), SQLITE_OPEN_READWRITE);
    ASSERT_EQ(db.query_text("PRAGMA integrity_check"), "ok");
    const std::int64_t minutes = db.query_int(simulated);
    if (minutes == 0) {
      ++absent;
      continue;
    }
    ++whole;
    // The same seed: every commit of the simulated days holds all of them.
    if (all_minutes < 0) all_minutes = minutes;
    EXPECT_EQ(minutes, all_minutes) << "a commit is whole or absent";
  }
  std::printf(
      "20 kills of a first start writing 300 days of minutes: %d before or inside its commit, %d after\n",
      absent, whole);
  if (whole > 0) {
    EXPECT_GT(all_minutes, 300 * 1000);
  }
}
