// quorvane-server killed with SIGKILL at random moments while it opens,
// fills and writes its store: the file always opens with integrity_check ok,
// nothing committed is lost, and a kill costs at most the last few seconds.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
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

}  // namespace

TEST(ServerKill, FiftyKillsWhileWritingLeaveAStoreThatOpensClean) {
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
  int checked = 0;
  for (int run = 0; run < 50; ++run) {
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

    st::Database db(file.string(), SQLITE_OPEN_READWRITE);
    ASSERT_EQ(db.query_text("PRAGMA integrity_check"), "ok");
    ++checked;
    const std::int64_t rows = db.query_int("SELECT count(*) FROM sample");
    EXPECT_GE(rows, rows_before) << "a committed second was lost";
    rows_before = rows;
    // A server that ran for a while has committed up to a few seconds ago.
    if (listened && lived > std::chrono::milliseconds(1800)) {
      EXPECT_GE(db.query_int("SELECT max(ts) FROM sample"), killed_at - 3000);
    }
  }
  EXPECT_GE(checked, 40);
  EXPECT_GT(rows_before, 0);

  ServerProcess last({"--token", "kill-token", "--host", host, "--port", "0", "--data-dir", data.string()},
                     tmp.path() / "last.log");
  EXPECT_TRUE(last.wait_listening()) << last.log();
  EXPECT_EQ(last.stop(), 0) << last.log();
}
