// The real programs on the live feed: quorvane-server with --feed live, fed
// by fake venues running in this process, and the quorvane client polling it
// offscreen with HOME in a temporary folder. What the client exports for
// trading bots (live_data.json) must carry the venues' best prices.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "fake_venue/scripted_venues.hpp"
#include "support/child_process.h"
#include "support/loopback.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using quorvane::test::Child;

bool wait_for(const std::function<bool()>& cond, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return cond();
}

const fs::path kServer = fs::path(QUORVANE_BINARY_DIR) / "server" / "quorvane-server";
const fs::path kClient = fs::path(QUORVANE_BINARY_DIR) / "src" / "quorvane";

}  // namespace

TEST(LiveEndToEnd, ClientExportsTheFakeVenuesBestPrices) {
  quorvane::test::ScriptedVenues venues(quorvane::test::unique_loopback());
  TempHome home;
  const std::string host = quorvane::test::unique_loopback();
  const std::string token = "e2e-live-token-3a9d";
  write_file(
      home.path() / ".quorvane" / "settings.json",
      "{\n  \"ui_lang\": \"en\",\n  \"disclaimer_agreed\": true,\n  \"last_token\": \"" + token + "\"\n}");
  std::vector<std::string> server_args{kServer.string(),
                                       "--host",
                                       host,
                                       "--port",
                                       "8080",
                                       "--token",
                                       token,
                                       "--feed",
                                       "live",
                                       "--data-dir",
                                       (home.path() / "server-data").string()};
  const auto endpoints = venues.endpoint_args();
  server_args.insert(server_args.end(), endpoints.begin(), endpoints.end());
  Child server(server_args, {}, home.path() / "server.log");
  ASSERT_TRUE(wait_for(
      [&] { return read_file(home.path() / "server.log").find("listening") != std::string::npos; }, 10))
      << read_file(home.path() / "server.log");

  Child client({kClient.string()},
               {"HOME=" + home.path().string(), "QT_QPA_PLATFORM=offscreen",
                "QUORVANE_DISCOVERY_URL=http://" + host + ":8080/discovery", "QUORVANE_AUTOCONNECT=1"},
               home.path() / "client.log");
  const fs::path live_data = home.path() / ".quorvane" / "live_data.json";
  const auto& p = venues.prices();
  nlohmann::json doc;
  // The first ticks may come before every venue is in sync; wait for all three.
  const bool seen = wait_for(
      [&] {
        doc = nlohmann::json::parse(read_file(live_data), nullptr, false);
        return doc.is_object() && doc.contains("prices") && doc["prices"].size() == 3;
      },
      60);
  ASSERT_TRUE(seen) << "live_data.json: " << read_file(live_data) << "\nclient log:\n"
                    << read_file(home.path() / "client.log") << "\nserver log:\n"
                    << read_file(home.path() / "server.log");
  const auto& prices = doc["prices"];
  EXPECT_EQ(prices["binance"]["bid"], p.binance_bid);
  EXPECT_EQ(prices["binance"]["ask"], p.binance_ask);
  EXPECT_EQ(prices["bybit"]["bid"], p.bybit_bid);
  EXPECT_EQ(prices["bybit"]["ask"], p.bybit_ask);
  EXPECT_EQ(prices["kraken"]["bid"], p.kraken_bid);
  EXPECT_EQ(prices["kraken"]["ask"], p.kraken_ask);
  EXPECT_TRUE(client.alive());
  EXPECT_TRUE(server.alive());
}
