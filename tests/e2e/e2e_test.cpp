// The real programs end to end: quorvane-server with a simulated market, and
// the quorvane client, offscreen, with HOME in a temporary folder.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "support/child_process.h"
#include "support/loopback.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using quorvane::test::Child;

bool wait_for(const std::function<bool()>& cond, int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return cond();
}

int count_tick_zero(const std::string& log) {
  std::regex head(R"(\] tick=0\n)");
  return static_cast<int>(
      std::distance(std::sregex_iterator(log.begin(), log.end(), head), std::sregex_iterator()));
}

const fs::path kServer = fs::path(QUORVANE_BINARY_DIR) / "server" / "quorvane-server";
const fs::path kClient = fs::path(QUORVANE_BINARY_DIR) / "src" / "quorvane";

void run_session(const std::string& host, const std::vector<std::string>& server_faults, int want_logins) {
  TempHome home;
  const std::string token = "e2e-token-5f1c";
  write_file(
      home.path() / ".quorvane" / "settings.json",
      "{\n  \"ui_lang\": \"en\",\n  \"disclaimer_agreed\": true,\n  \"last_token\": \"" + token + "\"\n}");
  const fs::path token_file = home.path() / "token";
  write_file(token_file, token + "\n");
  fs::permissions(token_file, fs::perms::owner_read | fs::perms::owner_write);
  std::vector<std::string> server_args{kServer.string(),    "--host", host, "--port", "8080", "--token-file",
                                       token_file.string(), "--seed", "7"};
  // The server's store stays in the temporary home.
  server_args.insert(server_args.end(), {"--data-dir", (home.path() / "server-data").string()});
  server_args.insert(server_args.end(), server_faults.begin(), server_faults.end());
  Child server(server_args, {}, home.path() / "server.log");
  ASSERT_TRUE(wait_for(
      [&] { return read_file(home.path() / "server.log").find("listening") != std::string::npos; }, 10))
      << read_file(home.path() / "server.log");

  Child client({kClient.string()},
               {"HOME=" + home.path().string(), "QT_QPA_PLATFORM=offscreen",
                "QUORVANE_DISCOVERY_URL=http://" + host + ":8080/discovery", "QUORVANE_AUTOCONNECT=1"},
               home.path() / "client.log");
  const fs::path debug_log = home.path() / ".quorvane" / "debug.log";
  // Every window that logs in starts a fetcher whose first successful tick
  // writes a "tick=0" block.
  EXPECT_TRUE(wait_for([&] { return count_tick_zero(read_file(debug_log)) >= want_logins; }, 40))
      << "client log:\n"
      << read_file(home.path() / "client.log") << "\ndebug.log:\n"
      << read_file(debug_log);
  EXPECT_TRUE(client.alive());

  const std::string settings = read_file(home.path() / ".quorvane" / "settings.json");
  EXPECT_EQ(settings.find("last_token"), std::string::npos) << settings;
  EXPECT_NE(settings.find("\"disclaimer_agreed_at\": \""), std::string::npos) << settings;
  for (const auto& entry : fs::recursive_directory_iterator(home.path() / ".quorvane")) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(read_file(entry.path()).find(token), std::string::npos) << entry.path() << " holds the token";
    }
  }
  EXPECT_EQ(read_file(home.path() / "client.log").find(token), std::string::npos);
}

}  // namespace

TEST(EndToEnd, LogsInAndPolls) { run_session(quorvane::test::unique_loopback(), {}, 1); }

// The server rejects the token for a while: the client goes back to the login
// dialog, logs in again with the same token and polls with a new window.
TEST(EndToEnd, LogsInAgainAfterRejectedToken) {
  // Two calls: the fetcher's one-shot requests (feeds, CVD, history) fall
  // between dashboard requests, and a 401 to one of them changes nothing, so
  // a window of two always holds a dashboard request.
  run_session(quorvane::test::unique_loopback(), {"--unauthorized-after", "4", "--unauthorized-for", "2"}, 2);
}
