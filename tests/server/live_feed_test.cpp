// The live source against fake venues on loopback: the connectors' protocols
// (subscriptions, snapshots, resubscription, reconnection) end to end, and
// what reaches the market state.

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fake_venue/fake_venue.hpp"
#include "fake_venue/scripted_venues.hpp"
#include "feeds/kraken.hpp"
#include "feeds/live_feed.hpp"
#include "feeds/transport.hpp"
#include "support/loopback.h"

namespace qs = quorvane::server;
namespace fd = quorvane::server::feeds;
using qs::Json;
using quorvane::test::FakeVenue;

namespace {

using namespace std::chrono_literals;

// Documents as the feed publishes them, read from the test's thread.
struct Seen {
  std::mutex m;
  Json dashboard;
  Json cvd;
  void take(const qs::MarketState& s, std::int64_t now) {
    Json d = s.dashboard(now);
    Json c = s.cvd_document();
    std::lock_guard lock(m);
    dashboard = std::move(d);
    cvd = std::move(c);
  }
  Json get() {
    std::lock_guard lock(m);
    return dashboard;
  }
};

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

std::string kraken_book_message(const char* type, const fd::LocalBook& book, std::uint32_t checksum) {
  Json bids = Json::array(), asks = Json::array();
  for (const auto& [p, q] : book.bids()) bids.push_back({{"price", p}, {"qty", q}});
  for (const auto& [p, q] : book.asks()) asks.push_back({{"price", p}, {"qty", q}});
  return Json{
      {"channel", "book"},
      {"type", type},
      {"data",
       Json::array({{{"symbol", "BTC/USD"}, {"bids", bids}, {"asks", asks}, {"checksum", checksum}}})}}
      .dump();
}

struct Venues {
  FakeVenue binance{"127.0.0.1"}, bybit{"127.0.0.1"}, kraken{"127.0.0.1"}, hl{"127.0.0.1"};

  qs::LiveFeedConfig config() const {
    qs::LiveFeedConfig c;
    c.endpoints = {{"binance.rest", binance.http_url()},
                   {"binance.ws", binance.ws_url()},
                   {"binance.futures", binance.http_url()},
                   {"bybit.rest", bybit.http_url()},
                   {"bybit.ws", bybit.ws_url()},
                   {"kraken.ws", kraken.ws_url()},
                   {"hyperliquid.rest", hl.http_url()},
                   {"hyperliquid.ws", hl.ws_url()}};
    c.publish_ms = 100;
    c.cvd_interval_ms = 200;
    c.backoff_min_ms = 200;
    c.backoff_max_ms = 400;
    c.snapshot_spacing_ms = 200;
    return c;
  }
};

}  // namespace

TEST(LiveFeed, FourFakeVenuesFillTheDashboard) {
  Venues v;
  // Binance: diffs around a snapshot that ends exactly where an event starts,
  // one message that is not JSON, and the ticker.
  v.binance.on_open = [](const FakeVenue::ConnPtr& c) {
    EXPECT_EQ(c->target(), "/stream?streams=btcusdt@depth@100ms/btcusdt@ticker");
    c->send("not json");
    c->send(
        R"({"stream":"btcusdt@depth@100ms","data":{"e":"depthUpdate","U":95,"u":100,"b":[["90000.0","9"]],"a":[]}})");
    c->send(R"({"stream":"btcusdt@depth@100ms","data":{"e":"depthUpdate","U":101,"u":104,)"
            R"("b":[["100000.00","2.5"]],"a":[["100001.00","0"]]}})");
    c->send(R"({"stream":"btcusdt@ticker","data":{"e":"24hrTicker","c":"100000.50","q":"1500000000"}})");
  };
  v.binance.on_http = [](const std::string&, const std::string& target, const std::string&) {
    if (target == "/api/v3/depth?symbol=BTCUSDT&limit=1000") {
      return FakeVenue::HttpAnswer{
          200,
          R"({"lastUpdateId":100,"bids":[["99999.00","1"]],"asks":[["100001.00","1"],["100002.00","2"]]})",
          {}};
    }
    if (target == "/fapi/v1/fundingInfo") return FakeVenue::HttpAnswer{200, "[]", {}};
    if (target == "/fapi/v1/premiumIndex") {
      return FakeVenue::HttpAnswer{200,
                                   R"([{"symbol":"BTCUSDT","markPrice":"100000","lastFundingRate":"0.0001"},)"
                                   R"({"symbol":"ETHUSDT","markPrice":"3000","lastFundingRate":"0.0002"}])",
                                   {}};
    }
    return FakeVenue::HttpAnswer{404, "{}", {}};
  };
  // Bybit: snapshot and delta after the subscription, then the ticker.
  v.bybit.on_message = [](const FakeVenue::ConnPtr& c, const std::string& text) {
    if (text.find(R"("op":"subscribe")") == std::string::npos) return;
    c->send(R"({"success":true,"ret_msg":"","op":"subscribe"})");
    c->send(R"({"topic":"orderbook.50.BTCUSDT","type":"snapshot","ts":1,"data":{"s":"BTCUSDT",)"
            R"("b":[["100010.0","1"]],"a":[["100011.0","1"]],"u":10,"seq":1}})");
    c->send(R"({"topic":"orderbook.50.BTCUSDT","type":"delta","ts":2,"data":{"s":"BTCUSDT",)"
            R"("b":[["100010.5","2"]],"a":[],"u":11,"seq":2}})");
    c->send(R"({"topic":"tickers.BTCUSDT","ts":3,"type":"snapshot","data":{"symbol":"BTCUSDT",)"
            R"("lastPrice":"100010.5","turnover24h":"800000000"}})");
  };
  v.bybit.on_http = [](const std::string&, const std::string& target, const std::string&) {
    if (target.rfind("/v5/market/instruments-info", 0) == 0) {
      return FakeVenue::HttpAnswer{
          200,
          R"({"retCode":0,"result":{"list":[{"symbol":"BTCUSDT","fundingInterval":480}],"nextPageCursor":""}})",
          {}};
    }
    EXPECT_EQ(target, "/v5/market/tickers?category=linear");
    return FakeVenue::HttpAnswer{200,
                                 R"({"retCode":0,"retMsg":"OK","result":{"category":"linear","list":[)"
                                 R"({"symbol":"BTCUSDT","lastPrice":"100000","fundingRate":"-0.0001"}]}})",
                                 {}};
  };
  // Kraken: the first book snapshot carries a wrong checksum; the feed must
  // unsubscribe and subscribe again, and the second one is right.
  fd::LocalBook kbook;
  kbook.set(true, 99990.0, 0.5);
  kbook.set(false, 99991.0, 0.25);
  const std::uint32_t good = fd::kraken::checksum(kbook, 1, 8);
  std::atomic<int> book_subscriptions{0};
  v.kraken.on_message = [&](const FakeVenue::ConnPtr& c, const std::string& text) {
    const Json m = Json::parse(text);
    const std::string method = m.value("method", "");
    const std::string channel = m["params"].value("channel", "");
    if (method == "unsubscribe") {
      c->send(R"({"method":"unsubscribe","success":true,"result":{"channel":"book"}})");
    } else if (method == "subscribe" && channel == "book") {
      EXPECT_EQ(m["params"]["depth"], 100);
      c->send(kraken_book_message("snapshot", kbook, ++book_subscriptions == 1 ? good + 1 : good));
    } else if (method == "subscribe" && channel == "ticker") {
      c->send(R"({"channel":"ticker","type":"snapshot","data":[{"symbol":"BTC/USD","last":99990.5,)"
              R"("volume":10,"vwap":100000}]})");
    }
  };
  // Hyperliquid: the universe over POST /info; trades, one of them twice.
  v.hl.on_http = [](const std::string& method, const std::string& target, const std::string& body) {
    EXPECT_EQ(method, "POST");
    EXPECT_EQ(target, "/info");
    EXPECT_EQ(body, R"({"type":"metaAndAssetCtxs"})");
    return FakeVenue::HttpAnswer{
        200,
        R"([{"universe":[{"name":"BTC","szDecimals":5},{"name":"ETH","szDecimals":4}]},)"
        R"([{"funding":"0.0000125","openInterest":"1000","premium":"0.0001","markPx":"100100","dayNtlVlm":"1e9"},)"
        R"({"funding":"0.00003","openInterest":"1000","premium":"0.0","markPx":"3000","dayNtlVlm":"1e8"}]])",
        {}};
  };
  v.hl.on_message = [](const FakeVenue::ConnPtr& c, const std::string& text) {
    const Json m = Json::parse(text);
    if (m.value("method", "") != "subscribe" || m["subscription"]["coin"] != "BTC") return;
    const std::string trade =
        R"({"channel":"trades","data":[{"coin":"BTC","side":"B","px":"100000","sz":"2","time":1700000000000,)"
        R"("hash":"0x1","tid":7,"users":["a","b"]}]})";
    c->send(trade);
    c->send(trade);
    c->send(R"({"channel":"trades","data":[{"coin":"BTC","side":"A","px":"100000","sz":"0.5",)"
            R"("time":1700000000001,"hash":"0x2","tid":8,"users":["a","b"]}]})");
  };

  Seen seen;
  qs::LiveFeed feed(v.config(), [&](const qs::MarketState& s, std::int64_t now) { seen.take(s, now); });
  feed.start();
  ASSERT_TRUE(wait_for([&] {
    const Json d = seen.get();
    return d.contains("prices") && d["prices"]["exchanges"].size() == 3 &&
           d["hl"]["large_trades"].size() == 1 && !d["hl"]["meta"]["fr_list"].empty() &&
           !d["hl"]["meta"]["fr_list"][0]["bnc_8h_pct"].is_null() &&
           !d["hl"]["meta"]["fr_list"][0]["bbt_8h_pct"].is_null();
  })) << seen.get().dump().substr(0, 2000)
      << "\n"
      << feed.status().dump();
  const Json d = seen.get();
  const Json& ex = d["prices"]["exchanges"];
  EXPECT_EQ(ex["binance"]["bid"], 100000.0) << "the buffered event after the snapshot was applied";
  EXPECT_EQ(ex["binance"]["ask"], 100002.0) << "quantity 0 removed a level";
  EXPECT_EQ(ex["binance"]["last"], 100000.5);
  EXPECT_EQ(ex["bybit"]["bid"], 100010.5);
  EXPECT_EQ(ex["kraken"]["bid"], 99990.0);
  EXPECT_EQ(ex["kraken"]["volume"], 1'000'000);
  EXPECT_EQ(d["prices"]["spreads"].size(), 3u);
  EXPECT_FALSE(d["orderbooks"]["binance"]["bids"].empty());

  const Json& fr = d["hl"]["meta"]["fr_list"];
  ASSERT_EQ(fr.size(), 2u);
  EXPECT_EQ(fr[0]["coin"], "BTC");
  EXPECT_EQ(fr[0]["bnc_8h_pct"], 0.01);
  EXPECT_EQ(fr[0]["bbt_8h_pct"], -0.01);
  EXPECT_EQ(fr[1]["coin"], "ETH");
  EXPECT_TRUE(fr[1]["bbt_8h_pct"].is_null()) << "not listed on the fake Bybit";
  EXPECT_EQ(d["hl"]["large_trades"][0]["usd"], 200'000);

  const Json st = feed.status()["feeds"];
  EXPECT_EQ(st["kraken"]["checksum_failures"], 1);
  EXPECT_EQ(st["kraken"]["resyncs"], 1);
  EXPECT_EQ(book_subscriptions.load(), 2);
  EXPECT_EQ(st["binance"]["skipped_messages"], 1);
  EXPECT_EQ(st["binance"]["state"], "live");
  EXPECT_EQ(st["hyperliquid"]["state"], "live");
  // Subscriptions as each venue documents them.
  const auto bybit_sent = v.bybit.received();
  ASSERT_FALSE(bybit_sent.empty());
  EXPECT_EQ(Json::parse(bybit_sent[0])["args"], Json({"orderbook.50.BTCUSDT", "tickers.BTCUSDT"}));

  // The repeated trade counted once: 2 - 0.5.
  ASSERT_TRUE(wait_for(
      [&] {
        const Json c = seen.get()["hl"]["cvd_data"]["BTC"];
        return !c.empty() && c.back()["cvd"] == 1.5;
      },
      5s))
      << seen.get()["hl"]["cvd_data"].dump();

  feed.stop();
}

// A venue that falls silent leaves the dashboard once its data is older than
// the staleness limit; its connection is dropped for silence, reopened after
// a back-off, resynchronised, and the venue returns.
TEST(LiveFeed, SilentVenueGoesStaleReconnectsAndReturns) {
  Venues v;
  std::atomic<int> bybit_sessions{0};
  v.bybit.on_message = [&](const FakeVenue::ConnPtr& c, const std::string& text) {
    if (text.find(R"("op":"subscribe")") == std::string::npos) return;
    ++bybit_sessions;
    c->send(R"({"topic":"orderbook.50.BTCUSDT","type":"snapshot","ts":1,"data":{"s":"BTCUSDT",)"
            R"("b":[["100010.0","1"]],"a":[["100011.0","1"]],"u":1,"seq":1}})");
    c->send(R"({"topic":"tickers.BTCUSDT","ts":3,"type":"snapshot","data":{"symbol":"BTCUSDT",)"
            R"("lastPrice":"100010.5","turnover24h":"800000000"}})");
    // ...and then nothing at all.
  };
  // Kraken drops the first connection as soon as it has sent its book.
  v.kraken.on_open = [&](const FakeVenue::ConnPtr& c) {
    if (v.kraken.ws_opened() == 1) c->close();
  };
  auto config = v.config();
  config.market.stale_ms = 600;
  config.silence_ms = 1000;
  config.bybit_ping_ms = 500;  // silent for longer than ping + silence: dropped
  Seen seen;
  qs::LiveFeed feed(config, [&](const qs::MarketState& s, std::int64_t now) { seen.take(s, now); });
  feed.start();
  auto has_bybit = [&] { return seen.get()["prices"]["exchanges"].contains("bybit"); };
  ASSERT_TRUE(wait_for(has_bybit, 10s));
  ASSERT_TRUE(wait_for([&] { return !has_bybit(); }, 3s)) << "a silent venue must leave the dashboard";
  EXPECT_EQ(feed.status()["feeds"]["bybit"]["state"], "stale");
  ASSERT_TRUE(wait_for([&] { return bybit_sessions.load() >= 2 && has_bybit(); }, 10s))
      << "dropped for silence, reopened and resubscribed";
  EXPECT_GE(feed.status()["feeds"]["bybit"]["reconnects"].get<int>(), 1);
  ASSERT_TRUE(wait_for([&] { return v.kraken.ws_opened() >= 2; }, 5s)) << "a dropped connection reconnects";
  EXPECT_GE(feed.status()["feeds"]["kraken"]["reconnects"].get<int>(), 1);
  feed.stop();
}

namespace {

using quorvane::test::ScriptedVenues;
using quorvane::test::VenueFaults;

std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The documents of a feed on the scripted venues, and how long Binance was
// missing from them once it had shown up.
struct Watched {
  std::mutex m;
  Json dashboard;
  bool binance_seen = false;
  int binance_missing_ms = 0;
  int publish_ms = 100;
  void take(const qs::MarketState& s, std::int64_t now) {
    Json d = s.dashboard(now);
    std::lock_guard lock(m);
    const bool has = d["prices"]["exchanges"].contains("binance");
    if (has) binance_seen = true;
    if (binance_seen && !has) binance_missing_ms += publish_ms;
    dashboard = std::move(d);
  }
  Json get() {
    std::lock_guard lock(m);
    return dashboard;
  }
  int missing() {
    std::lock_guard lock(m);
    return binance_missing_ms;
  }
};

// The feed's timings a tenth of the real ones, so a test of 30 s of venue
// trouble takes 3 s: back-off 0.1 .. 3 s, healthy after 6 s, sync deadline 1.5 s.
qs::LiveFeedConfig scaled(const ScriptedVenues& venues) {
  qs::LiveFeedConfig c;
  c.endpoints = venues.endpoints();
  c.publish_ms = 100;
  c.backoff_min_ms = 100;
  c.backoff_max_ms = 3000;
  c.healthy_ms = 6000;
  c.sync_timeout_ms = 1500;
  c.silence_ms = 1000;
  c.bybit_ping_ms = 300;
  c.hl_ping_ms = 300;
  c.snapshot_spacing_ms = 200;
  c.rate_limit_default_ms = 1500;
  return c;
}

}  // namespace

// Rates per funding interval become rates per 8 h, symbol by symbol: 8 h, 4 h
// and 1 h symbols on both venues, with Bybit's list over two pages.
TEST(LiveFeed, FundingPerEightHoursForEverySymbol) {
  ScriptedVenues venues(quorvane::test::unique_loopback());
  Watched seen;
  qs::LiveFeed feed(scaled(venues), [&](const qs::MarketState& s, std::int64_t now) { seen.take(s, now); });
  feed.start();
  std::map<std::string, Json> rows;
  ASSERT_TRUE(wait_for([&] {
    rows.clear();
    const Json d = seen.get();
    if (!d.is_object()) return false;
    for (const auto& r : d["hl"]["meta"]["fr_list"]) rows[r["coin"].get<std::string>()] = r;
    return rows.size() == 3 && !rows["SOL"]["bnc_8h_pct"].is_null() && !rows["SOL"]["bbt_8h_pct"].is_null();
  })) << seen.get()["hl"]["meta"].dump()
      << "\n"
      << feed.status().dump();
  EXPECT_FALSE(rows.count("LUNA")) << "a delisted coin has no row";
  struct Case {
    const char* coin;
    double bnc, bbt;
  };
  for (const Case& c : {Case{"BTC", 0.01, -0.01}, Case{"ETH", 0.02, -0.02}, Case{"SOL", 0.08, -0.08}}) {
    SCOPED_TRACE(c.coin);
    EXPECT_EQ(rows[c.coin]["bnc_8h_pct"], c.bnc);
    EXPECT_EQ(rows[c.coin]["bbt_8h_pct"], c.bbt);
  }
  // SOL pays 0.001 % an hour on Hyperliquid, 0.008 % per 8 h, against 0.08 %
  // and -0.08 % per 8 h: the widest rows.
  const Json arb = seen.get()["hl"]["meta"]["arb_list"];
  ASSERT_GE(arb.size(), 2u);
  EXPECT_EQ(arb[0]["coin"], "SOL");
  EXPECT_EQ(arb[0]["exchange"], "Bybit");
  EXPECT_EQ(arb[0]["diff_pct"], 0.088);
  EXPECT_EQ(arb[0]["apr_pct"], 96.36);
  EXPECT_EQ(arb[1]["coin"], "SOL");
  EXPECT_EQ(arb[1]["diff_pct"], -0.072);
  EXPECT_EQ(arb[1]["direction"], "Long HL / Short Binance");
  const auto bnc_targets = venues.venue("binance").http_targets();
  EXPECT_NE(std::find(bnc_targets.begin(), bnc_targets.end(), "/fapi/v1/fundingInfo"), bnc_targets.end());
  feed.stop();
  std::cout << "[ FIGURES  ] fr_list of a 4 h symbol: " << rows["ETH"].dump() << "\n";
}

// Each fault of a venue's bad day, and what the feed does about it, measured
// as a count of connections or requests or as a time.
TEST(LiveFeed, VenueFaultsBackOffAndRecover) {
  struct Case {
    const char* name;
    VenueFaults faults;
    std::function<void(qs::LiveFeedConfig&)> tune;
    // Runs the feed for the case and returns the figure checked.
    std::function<double(ScriptedVenues&, qs::LiveFeed&, Watched&)> measure;
    double at_most;
    double at_least;
  };
  auto opened_in = [](const char* venue, int window_ms) {
    return [venue, window_ms](ScriptedVenues& v, qs::LiveFeed&, Watched&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(window_ms));
      return static_cast<double>(v.venue(venue).ws_opened());
    };
  };
  auto book_subscriptions_in = [](const char* venue, int window_ms) {
    return [venue, window_ms](ScriptedVenues& v, qs::LiveFeed&, Watched&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(window_ms));
      int n = 0;
      for (const auto& text : v.venue(venue).received()) {
        if (text.find("subscribe") != std::string::npos && text.find("unsubscribe") == std::string::npos &&
            (text.find("book") != std::string::npos)) {
          ++n;
        }
      }
      return static_cast<double>(n);
    };
  };
  // ms from the refused snapshot request to the next request to that host
  // that was not already under way (the start's requests go out together).
  auto quiet_after_429 = [](ScriptedVenues& v, qs::LiveFeed& feed, Watched&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const auto times = v.venue("binance").http_times();
    const auto targets = v.venue("binance").http_targets();
    EXPECT_EQ(feed.status()["feeds"]["binance"]["rate_limited"], 1);
    const auto refused = std::find_if(targets.begin(), targets.end(),
                                      [](const std::string& t) { return t.rfind("/api/v3/depth", 0) == 0; });
    if (refused == targets.end()) return -1.0;
    const auto t429 = times[static_cast<std::size_t>(refused - targets.begin())];
    for (const auto t : times) {
      if (t - t429 > 50) return static_cast<double>(t - t429);
    }
    return 1e9;
  };
  const std::vector<Case> cases = {
      // 30 s of a venue that accepts and closes at once, at a tenth of the time.
      {"accepts and closes at once: connections in 3 s",
       {.close_after_first = true},
       nullptr,
       opened_in("binance", 3000),
       8,
       3},
      {"refuses every Bybit subscription: connections in 3 s",
       {.refuse_subscription = true},
       nullptr,
       opened_in("bybit", 3000),
       8,
       3},
      {"refuses every Kraken subscription: connections in 3 s",
       {.refuse_subscription = true},
       nullptr,
       opened_in("kraken", 3000),
       8,
       3},
      {"never answers a Kraken unsubscribe: connections in 2.5 s",
       {.ignore_unsubscribe = true},
       nullptr,
       opened_in("kraken", 2500),
       3,
       2},
      {"never answers a Bybit unsubscribe: connections in 2.5 s",
       {.ignore_unsubscribe = true},
       nullptr,
       opened_in("bybit", 2500),
       3,
       2},
      {"every Kraken checksum wrong: book subscriptions in 3 s",
       {.bad_checksums = true},
       nullptr,
       book_subscriptions_in("kraken", 3000),
       9,
       2},
      {"429 with Retry-After 1: ms until the next request",
       {.rest_429 = 1, .retry_after_s = 1},
       nullptr,
       quiet_after_429,
       1300,
       950},
      {"429 without Retry-After (1.5 s scaled): ms until the next request",
       {.rest_429 = 1},
       nullptr,
       quiet_after_429,
       1800,
       1450},
      {"serverShutdown: ms Binance was off the dashboard",
       {.server_shutdown = true},
       nullptr,
       [](ScriptedVenues& v, qs::LiveFeed& feed, Watched& w) {
         std::this_thread::sleep_for(std::chrono::milliseconds(3000));
         EXPECT_EQ(v.venue("binance").ws_opened(), 2) << "the next connection, opened at the notice";
         EXPECT_EQ(feed.status()["feeds"]["binance"]["reconnects"], 0) << "a planned move is no failure";
         return static_cast<double>(w.missing());
       },
       0,
       0},
      {"own schedule before the 24 h close (1 s here): ms Binance was off the dashboard",
       {},
       [](qs::LiveFeedConfig& c) { c.binance_rotate_ms = 1000; },
       [](ScriptedVenues& v, qs::LiveFeed&, Watched& w) {
         std::this_thread::sleep_for(std::chrono::milliseconds(3500));
         EXPECT_GE(v.venue("binance").ws_opened(), 3);
         return static_cast<double>(w.missing());
       },
       0,
       0},
      {"quiet trade stream with pongs: Hyperliquid connections in 3 s",
       {.quiet_trades = true},
       nullptr,
       opened_in("hyperliquid", 3000),
       1,
       1},
      {"frozen book while tickers flow: ms until Binance is stale",
       {.freeze_books = true},
       [](qs::LiveFeedConfig& c) { c.market.stale_ms = 1000; },
       [](ScriptedVenues&, qs::LiveFeed& feed, Watched& w) {
         const auto has = [&] { return w.get()["prices"]["exchanges"].contains("binance"); };
         EXPECT_TRUE(wait_for(has, 5s));
         const auto t0 = steady_ms();
         EXPECT_TRUE(wait_for([&] { return !has(); }, 5s));
         const double ms = static_cast<double>(steady_ms() - t0);
         EXPECT_EQ(feed.status()["feeds"]["binance"]["state"], "stale");
         return ms;
       },
       1300,
       300},
      {"metaAndAssetCtxs unanswered (3 s scaled): ms until hyperliquid is stale",
       {.info_fails = true},
       [](qs::LiveFeedConfig& c) {
         c.hl_poll_ms = 200;
         c.hl_stale_ms = 3000;
       },
       [](ScriptedVenues&, qs::LiveFeed& feed, Watched& w) {
         const auto state = [&] { return feed.status()["feeds"]["hyperliquid"]["state"]; };
         EXPECT_TRUE(wait_for([&] { return state() == "live"; }, 5s));
         const auto t0 = steady_ms();
         EXPECT_TRUE(wait_for([&] { return state() == "stale"; }, 6s));
         const double ms = static_cast<double>(steady_ms() - t0);
         // The rows stay, with the time they are from.
         const Json meta = w.get()["hl"]["meta"];
         EXPECT_FALSE(meta["fr_list"].empty());
         EXPECT_LT(meta["ts"].get<std::int64_t>(), w.get()["ts"].get<std::int64_t>() - 2500);
         return ms;
       },
       3400,
       2500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedVenues venues(quorvane::test::unique_loopback(), {}, c.faults);
    auto config = scaled(venues);
    if (c.tune) c.tune(config);
    Watched seen;
    seen.publish_ms = config.publish_ms;
    qs::LiveFeed feed(config, [&](const qs::MarketState& s, std::int64_t now) { seen.take(s, now); });
    feed.start();
    const double figure = c.measure(venues, feed, seen);
    std::cout << "[ FIGURES  ] " << c.name << ": " << figure << "\n";
    EXPECT_LE(figure, c.at_most) << feed.status().dump();
    EXPECT_GE(figure, c.at_least) << feed.status().dump();
    feed.stop();
  }
}

// A handler that throws is reported and the loop goes on serving.
TEST(EventLoop, AThrowingHandlerDoesNotEndTheLoop) {
  fd::EventLoop loop;
  std::atomic<bool> after{false};
  loop.post([] { throw std::runtime_error("a venue's surprise"); });
  loop.post([&] { after = true; });
  loop.start();
  EXPECT_TRUE(wait_for([&] { return after.load(); }, 5s));
  loop.stop();
}

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;

// Hyperliquid's info endpoint over TLS with a certificate for "localhost"
// from a test CA, on 127.0.0.1.
class TlsInfoVenue {
 public:
  TlsInfoVenue(const std::string& cert, const std::string& key) {
    ctx_.use_certificate_chain_file(cert);
    ctx_.use_private_key_file(key, ssl::context::pem);
    const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(ep.protocol());
    acceptor_.bind(ep);
    acceptor_.listen();
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~TlsInfoVenue() {
    io_.stop();
    thread_.join();
  }
  int port() const { return acceptor_.local_endpoint().port(); }
  int answered() const { return answered_.load(); }

 private:
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket s) {
      if (ec) return;
      auto stream = std::make_shared<beast::ssl_stream<beast::tcp_stream>>(std::move(s), ctx_);
      stream->async_handshake(ssl::stream_base::server, [this, stream](boost::system::error_code e) {
        if (e) return;
        auto buf = std::make_shared<beast::flat_buffer>();
        auto req = std::make_shared<bhttp::request<bhttp::string_body>>();
        bhttp::async_read(
            *stream, *buf, *req, [this, stream, buf, req](boost::system::error_code e2, std::size_t) {
              if (e2) return;
              auto res = std::make_shared<bhttp::response<bhttp::string_body>>(bhttp::status::ok, 11);
              res->body() =
                  R"([{"universe":[{"name":"BTC","szDecimals":5}]},)"
                  R"([{"funding":"0.0000125","openInterest":"1000","premium":"0.0001","markPx":"100100","dayNtlVlm":"1e9"}]])";
              res->keep_alive(false);
              res->prepare_payload();
              ++answered_;
              bhttp::async_write(*stream, *res, [stream, res](boost::system::error_code, std::size_t) {});
            });
      });
      accept();
    });
  }

  asio::io_context io_{1};
  ssl::context ctx_{ssl::context::tls_server};
  tcp::acceptor acceptor_{io_};
  std::atomic<int> answered_{0};
  std::thread thread_;
};

// A test CA with a server certificate for "localhost", and a second CA that
// signed nothing, made by the openssl tool in a fresh folder.
struct TestCerts {
  std::filesystem::path dir;
  bool ok = false;
  TestCerts() {
    dir = std::filesystem::temp_directory_path() /
          ("quorvane-tls-" + std::to_string(::getpid()) + "-" + std::to_string(steady_ms()));
    std::filesystem::create_directories(dir);
    const std::string d = dir.string();
    const std::string q = " >/dev/null 2>&1";
    ok = std::system(("cd '" + d + "' && printf 'subjectAltName=DNS:localhost\\n' > ext.cnf" + q +
                      " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2"
                      " -subj /CN=QuorvaneTestCA" +
                      q +
                      " && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr"
                      " -subj /CN=localhost" +
                      q +
                      " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
                      " -out server.pem -days 2 -extfile ext.cnf" +
                      q +
                      " && openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem -days 2"
                      " -subj /CN=OtherCA" +
                      q)
                         .c_str()) == 0;
  }
  ~TestCerts() { std::filesystem::remove_all(dir); }
  std::string file(const char* name) const { return (dir / name).string(); }
};

}  // namespace

// The certificate is checked: the right host name under the trusted CA
// connects; a wrong host name or an unknown CA is refused, and /api/feeds
// says why.
TEST(LiveFeed, TlsNeedsTheRightHostAndATrustedCa) {
  TestCerts certs;
  ASSERT_TRUE(certs.ok) << "openssl could not make the test certificates";
  TlsInfoVenue venue(certs.file("server.pem"), certs.file("server.key"));
  ScriptedVenues others(quorvane::test::unique_loopback());
  struct Case {
    const char* name;
    std::string host;
    const char* ca;
    bool connects;
  };
  for (const Case& c : {Case{"right host, test CA", "localhost", "ca.pem", true},
                        Case{"wrong host", "127.0.0.1", "ca.pem", false},
                        Case{"unknown CA", "localhost", "other.pem", false}}) {
    SCOPED_TRACE(c.name);
    auto config = scaled(others);
    config.endpoints["hyperliquid.rest"] = "https://" + c.host + ":" + std::to_string(venue.port());
    config.test_ca_file = certs.file(c.ca);
    config.hl_poll_ms = 200;
    const int before = venue.answered();
    qs::LiveFeed feed(config, nullptr);
    feed.start();
    const auto row = [&] { return feed.status()["feeds"]["hyperliquid"]; };
    if (c.connects) {
      EXPECT_TRUE(wait_for([&] { return row()["state"] == "live"; }, 10s)) << row().dump();
    } else {
      EXPECT_TRUE(wait_for([&] { return row()["last_error"].is_string(); }, 10s)) << row().dump();
      EXPECT_NE(row()["state"], "live");
      EXPECT_NE(row()["last_error"].get<std::string>().find("handshake"), std::string::npos) << row().dump();
      EXPECT_EQ(venue.answered(), before) << "nothing was asked over a refused connection";
    }
    feed.stop();
  }
}
