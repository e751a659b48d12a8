// A --feed live server fed by fake venues on loopback: the venues' best
// prices reach /api/dashboard through the same store and publishing as the
// simulation, and /api/feeds tells how each connection is doing.

#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "dashboard_server.hpp"
#include "fake_venue/scripted_venues.hpp"
#include "support/loopback.h"

namespace qs = quorvane::server;
using qs::Json;
using quorvane::test::ScriptedVenues;

namespace {

using namespace std::chrono_literals;
constexpr const char* kToken = "live-token";

Json get_json(httplib::Client& client, const char* path, int* status = nullptr) {
  const auto res = client.Get(path, {{"Authorization", std::string("Bearer ") + kToken}});
  if (status) *status = res ? res->status : 0;
  if (!res || res->status != 200) return Json();
  return Json::parse(res->body, nullptr, false);
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

qs::ServerOptions server_options() {
  qs::ServerOptions o;
  o.host = quorvane::test::unique_loopback();
  o.port = 0;
  o.tokens = {kToken};
  o.history_seconds = 600;
  return o;
}

}  // namespace

TEST(LiveServer, FakeVenuesBestPricesReachTheDashboardAndFeedsReportThem) {
  ScriptedVenues venues(quorvane::test::unique_loopback());
  qs::ServerOptions o = server_options();
  o.feed = qs::ServerOptions::Feed::live;
  o.endpoints = venues.endpoints();
  o.large_trade_usd = 150'000;  // the fake Hyperliquid's one trade is 200 000 USD
  qs::DashboardServer server(o);
  std::string error;
  ASSERT_TRUE(server.start(error)) << error;
  httplib::Client client(server.host(), server.port());
  client.set_read_timeout(10, 0);

  const auto& p = venues.prices();
  Json d;
  ASSERT_TRUE(wait_for(
      [&] {
        d = get_json(client, "/api/dashboard");
        return d.is_object() && d["prices"]["exchanges"].size() == 3 && !d["hl"]["large_trades"].empty();
      },
      20s))
      << d.dump().substr(0, 2000) << "\n"
      << get_json(client, "/api/feeds").dump();
  const Json& ex = d["prices"]["exchanges"];
  EXPECT_EQ(ex["binance"]["bid"], p.binance_bid);
  EXPECT_EQ(ex["binance"]["ask"], p.binance_ask);
  EXPECT_EQ(ex["bybit"]["bid"], p.bybit_bid);
  EXPECT_EQ(ex["bybit"]["ask"], p.bybit_ask);
  EXPECT_EQ(ex["kraken"]["bid"], p.kraken_bid);
  EXPECT_EQ(ex["kraken"]["ask"], p.kraken_ask);
  EXPECT_EQ(d["hl"]["large_trades"][0]["usd"], 200'000) << "--large-trade-usd reaches the market";

  const Json feeds = get_json(client, "/api/feeds");
  EXPECT_EQ(feeds["source"], "live");
  for (const char* venue : {"binance", "bybit", "kraken", "hyperliquid"}) {
    SCOPED_TRACE(venue);
    const Json& f = feeds["feeds"][venue];
    EXPECT_EQ(f["state"], "live");
    EXPECT_TRUE(f["last_message_age_ms"].is_number());
    for (const char* counter : {"reconnects", "resyncs", "checksum_failures", "skipped_messages"}) {
      EXPECT_EQ(f[counter], 0) << counter;
    }
  }

  // Each second went into the store, which answers /api/history.
  ASSERT_TRUE(wait_for(
      [&] {
        const Json h = get_json(client, "/api/history");
        return h.is_object() && h.contains("spread_history") && h["spread_history"].size() >= 2;
      },
      10s))
      << get_json(client, "/api/history").dump().substr(0, 500);
  Json hourly = get_json(client, "/api/stats/hourly_probability?threshold=0.001");
  EXPECT_TRUE(hourly.is_object()) << hourly.dump();

  int status = 0;
  const auto anonymous = client.Get("/api/feeds");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401) << "/api/feeds needs a token like every /api call";
  get_json(client, "/api/hl_cvd", &status);
  EXPECT_EQ(status, 200);
  server.stop();
}

TEST(LiveServer, SimulationReportsItselfAsOneLiveSource) {
  qs::ServerOptions o = server_options();
  o.manual_clock = true;
  o.seed = 7;
  o.start_ms = 1'751'328'000'000;
  qs::DashboardServer server(o);
  std::string error;
  ASSERT_TRUE(server.start(error)) << error;
  httplib::Client client(server.host(), server.port());
  const Json feeds = get_json(client, "/api/feeds");
  EXPECT_EQ(feeds["source"], "sim");
  ASSERT_EQ(feeds["feeds"].size(), 1u) << feeds.dump();
  EXPECT_EQ(feeds["feeds"]["simulation"]["state"], "live");
}
