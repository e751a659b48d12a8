// The server over its store: a restart on the same data folder serves what
// was served before, the simulated past goes only into an empty store, and a
// store that cannot be used stops the program with status 1.

#include <gtest/gtest.h>

#include <httplib.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dashboard_server.hpp"
#include "server_process.h"
#include "store/sqlite.hpp"
#include "store/store.hpp"
#include "support/loopback.h"

namespace qs = quorvane::server;
namespace fs = std::filesystem;
using qs::Json;
using quorvane::test::ServerProcess;
using quorvane::test::TempFolder;

namespace {

constexpr const char* kToken = "store-token";

// The port from the "listening on http://HOST:PORT" line.
int port_of(const std::string& log) {
  const auto at = log.find("listening on http://");
  if (at == std::string::npos) return 0;
  const auto colon = log.find(':', log.find("//", at) + 2);
  return std::stoi(log.substr(colon + 1));
}

Json get(const std::string& host, int port, const std::string& path) {
  httplib::Client client(host, port);
  client.set_read_timeout(10, 0);
  const auto r = client.Get(path.c_str(), {{"Authorization", std::string("Bearer ") + kToken}});
  if (!r || r->status != 200) {
    ADD_FAILURE() << path << ": " << (r ? std::to_string(r->status) : std::string("no answer"));
    return Json();
  }
  return Json::parse(r->body);
}

std::int64_t sum_of_totals(const Json& hourly) {
  std::int64_t sum = 0;
  for (const auto& r : hourly["data"]) sum += r["total"].get<std::int64_t>();
  return sum;
}

}  // namespace

TEST(ServerRestart, ServesTheHistoryItServedBefore) {
  TempFolder tmp;
  const std::string host = quorvane::test::unique_loopback();
  auto run = [&](const char* seed, const char* log) {
    return std::make_unique<ServerProcess>(
        std::vector<std::string>{"--token", kToken, "--host", host, "--port", "0", "--seed", seed,
                                 "--history-seconds", "120", "--data-dir", (tmp.path() / "data").string()},
        tmp.path() / log);
  };
  auto first = run("1", "first.log");
  ASSERT_TRUE(first->wait_listening()) << first->log();
  std::this_thread::sleep_for(std::chrono::milliseconds(2300));  // a few live seconds
  int port = port_of(first->log());
  const Json h1 = get(host, port, "/api/history");
  const Json c1 = get(host, port, "/api/hl_cvd");
  const Json s1 = get(host, port, "/api/stats/hourly_probability?threshold=0.1");
  ASSERT_EQ(first->stop(), 0) << first->log();

  // Another seed: the new market's own past differs from what the store kept.
  auto second = run("2", "second.log");
  ASSERT_TRUE(second->wait_listening()) << second->log();
  port = port_of(second->log());
  const Json h2 = get(host, port, "/api/history");
  const Json c2 = get(host, port, "/api/hl_cvd");
  const Json s2 = get(host, port, "/api/stats/hourly_probability?threshold=0.1");

  for (const char* series : {"spread_history", "depth_history"}) {
    SCOPED_TRACE(series);
    const Json& before = h1[series];
    const Json& after = h2[series];
    ASSERT_GE(before.size(), 60u);
    const auto window_start = after.front()["ts"].get<std::int64_t>();
    std::set<std::string> kept;
    for (const auto& r : after) kept.insert(r.dump());
    std::size_t in_window = 0;
    for (const auto& r : before) {
      if (r["ts"].get<std::int64_t>() < window_start) continue;
      ++in_window;
      EXPECT_TRUE(kept.count(r.dump())) << "served before the restart, not after: " << r.dump();
    }
    EXPECT_GE(in_window + 5, before.size()) << "only the oldest records have left the window";
    EXPECT_TRUE(kept.count(before.back().dump())) << "the newest record survives the restart";
  }
  for (const char* coin : {"BTC", "ETH", "SOL"}) {
    SCOPED_TRACE(coin);
    const Json& after = c2["cvd_data"][coin];
    std::set<std::string> kept;
    for (const auto& p : after) kept.insert(p.dump());
    for (const auto& p : c1["cvd_data"][coin]) {
      if (p["ts"].get<std::int64_t>() >= after.front()["ts"].get<std::int64_t>()) {
        EXPECT_TRUE(kept.count(p.dump())) << p.dump();
      }
    }
  }
  // The simulated past went in once: the restart adds a few minutes, not days.
  EXPECT_EQ(s2["data"].size(), 24u);
  EXPECT_GE(sum_of_totals(s2), sum_of_totals(s1));
  EXPECT_LE(sum_of_totals(s2), sum_of_totals(s1) + 3);
}

TEST(ServerRestart, SimulatedDaysGoOnlyIntoAnEmptyStore) {
  TempFolder tmp;
  constexpr std::int64_t kStart = 1'751'328'000'000;  // 2025-07-01T00:00:00Z
  auto options = [&](std::uint64_t seed, std::int64_t start_ms, int stats_days) {
    qs::ServerOptions o;
    o.host = quorvane::test::unique_loopback();
    o.port = 0;
    o.tokens = {kToken};
    o.seed = seed;
    o.start_ms = start_ms;
    o.manual_clock = true;
    o.history_seconds = 600;
    o.stats_days = stats_days;
    o.data_dir = (tmp.path() / "data").string();
    return o;
  };
  auto totals = [](qs::DashboardServer& s) {
    return sum_of_totals(get(s.host(), s.port(), "/api/stats/hourly_probability?threshold=0.1"));
  };
  std::string error;
  std::int64_t first_total = 0;
  {
    qs::DashboardServer s(options(3, kStart, 7));
    ASSERT_TRUE(s.start(error)) << error;
    first_total = totals(s);
    // Seven days of minutes less the recorder's gaps (three hours nearly
    // empty), and the eleven minutes the market's simulated past touches.
    EXPECT_GT(first_total, 21 * (7 * 60 - 46));
    EXPECT_LE(first_total, 7 * 1440 + 11);
    s.advance(120);
    EXPECT_EQ(totals(s), first_total + 2);
    first_total += 2;
  }
  {
    // Twenty minutes later, with another seed and more days asked for: the
    // store is not empty, so only the minutes of the market's new past are
    // added (minutes 10 to 20; 3 to 9 stay a gap).
    qs::DashboardServer s(options(4, kStart + std::int64_t{20} * 60'000, 30));
    ASSERT_TRUE(s.start(error)) << error;
    EXPECT_EQ(totals(s), first_total + 11);
  }
}

TEST(ServerRestart, AStoreThatCannotBeUsedStopsTheProgramWithStatusOne) {
  TempFolder tmp;
  const std::string host = quorvane::test::unique_loopback();
  const fs::path data = tmp.path() / "data";
  auto args = [&] {
    return std::vector<std::string>{"--token", kToken, "--host",     host,
                                    "--port",  "0",    "--data-dir", data.string()};
  };
  const struct {
    const char* name;
    std::function<std::unique_ptr<ServerProcess>()> prepare;  // what holds the folder meanwhile
    const char* message;
  } cases[] = {
      {"damaged file",
       [&] {
         fs::create_directories(data);
         std::ofstream(data / qs::store::kFileName, std::ios::binary) << std::string(10000, 'x');
         return nullptr;
       },
       "is damaged"},
      {"another program's database at user_version 1",
       [&] {
         fs::remove_all(data);
         fs::create_directories(data);
         qs::store::Database db((data / qs::store::kFileName).string(),
                                SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
         db.exec(
             "CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('mine'); PRAGMA user_version = 1;");
         return nullptr;
       },
       "is not a quorvane-server store"},
      {"another program's database at user_version 2",
       [&] {
         qs::store::Database db((data / qs::store::kFileName).string(), SQLITE_OPEN_READWRITE);
         db.exec("PRAGMA user_version = 2;");
         return nullptr;
       },
       "is not a quorvane-server store"},
      {"a read-only file",
       [&] {
         fs::remove_all(data);
         ServerProcess first(args(), tmp.path() / "first.log");
         EXPECT_TRUE(first.wait_listening()) << first.log();
         EXPECT_EQ(first.stop(), 0);
         fs::permissions(data / qs::store::kFileName, fs::perms::owner_read);
         return nullptr;
       },
       "is read-only"},
      {"folder in use",
       [&] {
         fs::remove_all(data);
         auto holder = std::make_unique<ServerProcess>(args(), tmp.path() / "holder.log");
         EXPECT_TRUE(holder->wait_listening()) << holder->log();
         return holder;
       },
       "in use by another quorvane-server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto holder = c.prepare();
    const std::string before = quorvane::test::slurp(data / qs::store::kFileName);
    ServerProcess server(args(), tmp.path() / "refused.log");
    EXPECT_EQ(server.wait(), 1);
    const std::string log = server.log();
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
    EXPECT_EQ(log.find("listening"), std::string::npos) << log;
    if (!holder) {
      EXPECT_TRUE(quorvane::test::slurp(data / qs::store::kFileName) == before)
          << "the file is left as it was";
      EXPECT_FALSE(fs::exists(data / (std::string(qs::store::kFileName) + "-wal")))
          << "not switched to a log";
    }
    std::error_code ec;
    fs::permissions(data / qs::store::kFileName, fs::perms::owner_read | fs::perms::owner_write, ec);
  }
}

// A start with the market's clock in 2100 (a wrong --start-ms) stores none of
// its seconds and prunes nothing; the next start at the right time goes on
// storing. Before, the first start emptied the store and the second stored
// nothing, its seconds being older than 2100's.
TEST(ServerRestart, AClockInTheFutureCostsNoStoredSeconds) {
  TempFolder tmp;
  const std::string host = quorvane::test::unique_loopback();
  const fs::path data = tmp.path() / "data";
  const fs::path file = data / qs::store::kFileName;
  auto run = [&](std::vector<std::string> more, const char* name, int seconds) {
    std::vector<std::string> a{"--token", kToken, "--host", host, "--port", "0", "--data-dir", data.string()};
    a.insert(a.end(), more.begin(), more.end());
    ServerProcess server(a, tmp.path() / name);
    EXPECT_TRUE(server.wait_listening()) << server.log();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    EXPECT_EQ(server.stop(), 0) << server.log();
    return server.log();
  };
  auto newest = [&] {
    return qs::store::Database(file.string(), SQLITE_OPEN_READONLY).query_int("SELECT max(ts) FROM sample");
  };
  auto count = [&] {
    return qs::store::Database(file.string(), SQLITE_OPEN_READONLY).query_int("SELECT count(*) FROM sample");
  };
  run({}, "first.log", 2);
  const std::int64_t rows = count(), last = newest();
  ASSERT_GT(rows, 0);

  const std::string log = run({"--start-ms", "4102444800000", "--manual-clock"}, "ahead.log", 1);
  EXPECT_NE(log.find("ahead of the clock"), std::string::npos) << log;
  EXPECT_EQ(count(), rows) << "nothing stored, nothing pruned";
  EXPECT_EQ(newest(), last);

  run({}, "again.log", 2);
  EXPECT_GT(newest(), last) << "the seconds of now are stored again";
  EXPECT_GT(count(), rows);
}
