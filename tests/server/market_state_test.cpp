// The one market state: what its documents show from scripted events.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "market/market_state.hpp"

namespace qs = quorvane::server;
namespace fd = quorvane::server::feeds;
using qs::Json;

namespace {

constexpr std::int64_t kT0 = 1'750'000'000'000;

void feed_exchange(qs::MarketState& s, fd::Exchange ex, double mid, std::int64_t now) {
  s.on_book(ex, {{{mid - 0.5, 1.0}, {mid - 1, 3.0}}, {{mid + 0.5, 1.0}}}, now);
  s.on_ticker(ex, {mid, 1e9}, now);
}

}  // namespace

// A venue silent for more than 5 s leaves the tickers, books and its spreads
// until it speaks again; a book that lost sync leaves at once.
TEST(MarketState, StaleOrUnsyncedExchangesLeaveTheDashboard) {
  qs::MarketState s;
  feed_exchange(s, fd::Exchange::binance, 100'000, kT0);
  feed_exchange(s, fd::Exchange::bybit, 100'100, kT0);
  feed_exchange(s, fd::Exchange::kraken, 99'900, kT0);
  struct Case {
    std::int64_t at;
    std::vector<std::string> exchanges;
    std::vector<std::string> pairs;
  };
  s.on_alive(fd::Exchange::binance, kT0 + 4000);
  s.on_alive(fd::Exchange::bybit, kT0 + 4000);
  const std::vector<Case> cases = {
      {kT0 + 5000,
       {"binance", "bybit", "kraken"},
       {"binance_vs_bybit", "binance_vs_kraken", "bybit_vs_kraken"}},
      {kT0 + 5001, {"binance", "bybit"}, {"binance_vs_bybit"}},
      {kT0 + 9001, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    const Json doc = s.dashboard(c.at);
    std::vector<std::string> exchanges, books, pairs;
    for (const auto& [k, v] : doc["prices"]["exchanges"].items()) exchanges.push_back(k);
    for (const auto& [k, v] : doc["orderbooks"].items()) books.push_back(k);
    for (const auto& [k, v] : doc["prices"]["spreads"].items()) pairs.push_back(k);
    EXPECT_EQ(exchanges, c.exchanges);
    EXPECT_EQ(books, c.exchanges);
    EXPECT_EQ(pairs, c.pairs);
  }
  // Kraken returns; Bybit's book desynchronises.
  feed_exchange(s, fd::Exchange::kraken, 99'900, kT0 + 9000);
  s.on_alive(fd::Exchange::binance, kT0 + 9000);
  s.on_alive(fd::Exchange::bybit, kT0 + 9000);
  s.drop_book(fd::Exchange::bybit);
  const Json doc = s.dashboard(kT0 + 9001);
  EXPECT_EQ(doc["prices"]["spreads"].size(), 1u);
  EXPECT_EQ(doc["prices"]["spreads"]["binance_vs_kraken"], -0.1);
  EXPECT_EQ(doc["prices"]["exchanges"]["binance"]["bid"], 99'999.5);
  EXPECT_EQ(doc["orderbooks"]["binance"]["obi"], 0.6);  // (4 - 1) / 5
  EXPECT_FALSE(doc["orderbooks"].contains("bybit"));

  // Tickers that keep coming do not keep a silent book current.
  s.on_ticker(fd::Exchange::binance, {100'000, 1e9}, kT0 + 14'000);
  EXPECT_FALSE(s.dashboard(kT0 + 14'001)["prices"]["exchanges"].contains("binance"));
}

TEST(MarketState, FundingRowsJoinCoinsAndNullWhereNotListed) {
  qs::MarketState s;
  std::vector<fd::HlAsset> assets(4);
  assets[0] = {"BTC", 0.0000125, 0.0003, 100, 100'100.0, 5e9, false};
  assets[1] = {"kPEPE", 0.00002, -0.0001, 1e9, 0.02, 6e7, false};
  assets[2] = {"HYPE", -0.00001, 0.0, 1e6, 30.0, 1e8, false};
  assets[3] = {"GONE", 0.0, std::nullopt, 0, std::nullopt, 0, true};
  s.on_hl_assets(assets, kT0);
  s.on_funding(qs::FundingVenue::binance,
               {{"BTCUSDT", 0.0001, 100'000.0},
                {"1000PEPEUSDT", 0.0002, 0.0201},
                {"BTCUSDT_250328", std::nullopt, 1.0}},
               kT0);
  s.on_funding(qs::FundingVenue::bybit, {{"BTCUSDT", std::nullopt, 99'900.0}, {"HYPEUSDT", -0.0003, 29.0}},
               kT0);
  feed_exchange(s, fd::Exchange::binance, 100'000, kT0);

  const Json meta = s.dashboard(kT0 + 1000)["hl"]["meta"];
  EXPECT_EQ(meta["ts"], kT0);
  const Json& fr = meta["fr_list"];
  ASSERT_EQ(fr.size(), 3u) << "the delisted coin has no price and no row";
  // Ranked by open interest in dollars: BTC 10.0 M, kPEPE 20 M, HYPE 30 M.
  EXPECT_EQ(fr[0]["coin"], "HYPE");
  EXPECT_EQ(fr[1]["coin"], "kPEPE");
  EXPECT_EQ(fr[2]["coin"], "BTC");
  EXPECT_TRUE(fr[0]["bnc_8h_pct"].is_null());
  EXPECT_EQ(fr[0]["bbt_8h_pct"], -0.03);
  EXPECT_EQ(fr[1]["bnc_8h_pct"], 0.02) << "kPEPE joins 1000PEPEUSDT";
  EXPECT_TRUE(fr[1]["bbt_8h_pct"].is_null());
  EXPECT_EQ(fr[2]["hl_fr_1h_pct"], 0.00125);
  EXPECT_EQ(fr[2]["hl_fr_8h_pct"], 0.01);
  EXPECT_TRUE(fr[2]["bbt_8h_pct"].is_null()) << "an empty rate string is no rate";
  EXPECT_EQ(fr[2]["premium_pct"], 0.03);
  EXPECT_EQ(fr[2]["price_div_pct"], 0.1) << "BTC against the books' mean mid";
  EXPECT_NEAR(fr[0]["price_div_pct"].get<double>(), (30.0 - 29.0) / 29.0 * 100, 1e-4);
  const Json& arb = meta["arb_list"];
  ASSERT_EQ(arb.size(), 3u);
  EXPECT_EQ(arb[0]["coin"], "HYPE");
  EXPECT_EQ(arb[0]["exchange"], "Bybit");
  EXPECT_EQ(arb[0]["diff_pct"], -0.008 + 0.03);
  EXPECT_EQ(arb[0]["direction"], "Short HL / Long Bybit");

  // Funding polled long ago counts as absent.
  const Json later = s.dashboard(kT0 + 10 * 60'000)["hl"]["meta"]["fr_list"];
  EXPECT_TRUE(later[0]["bbt_8h_pct"].is_null());
}

TEST(MarketState, LargeTradesAndCvdFromAScriptedTradeList) {
  qs::MarketStateConfig config;
  config.large_trade_usd = 100'000;
  config.max_trades = 3;
  config.cvd_points = 2;
  qs::MarketState s(config);
  const std::vector<fd::Trade> trades = {
      {"BTC", true, 100'000, 1.0, kT0 + 1, 1},    // exactly the threshold: listed
      {"BTC", false, 100'000, 0.5, kT0 + 2, 2},   // small: CVD only
      {"ETH", false, 4'000, 30, kT0 + 3, 3},      // 120 k
      {"DOGE", true, 0.3, 1e6, kT0 + 4, 4},       // 300 k, no CVD series
      {"SOL", true, 200, 1000, kT0 + 0, 5},       // late, older than the others
      {"BTC", true, 99'999.99, 1.0, kT0 + 5, 6},  // just under
  };
  s.on_trade(trades[0]);
  s.on_trade(trades[1]);
  s.record_cvd_point(kT0 + 10'000);
  for (std::size_t i = 2; i < trades.size(); ++i) s.on_trade(trades[i]);
  s.record_cvd_point(kT0 + 20'000);
  s.record_cvd_point(kT0 + 30'000);

  const Json hl = s.dashboard(kT0 + 30'000)["hl"];
  const Json& large = hl["large_trades"];
  ASSERT_EQ(large.size(), 3u);
  EXPECT_EQ(large[0]["coin"], "DOGE");
  EXPECT_EQ(large[1]["coin"], "ETH");
  EXPECT_EQ(large[1]["side"], "A");
  EXPECT_EQ(large[1]["usd"], 120'000);
  EXPECT_EQ(large[2]["coin"], "BTC") << "the late SOL trade is older than the three kept";

  const Json& cvd = hl["cvd_data"];
  EXPECT_EQ(cvd, s.cvd_document()["cvd_data"]);
  ASSERT_EQ(cvd["BTC"].size(), 2u) << "only the latest points are kept";
  EXPECT_EQ(cvd["BTC"][0]["ts"], kT0 + 20'000);
  EXPECT_EQ(cvd["BTC"][1]["cvd"], 1.0 - 0.5 + 1.0);
  EXPECT_EQ(cvd["ETH"][1]["cvd"], -30);
  EXPECT_EQ(cvd["SOL"][1]["cvd"], 1000);
}

// Venues quote funding per interval; the columns and the arbitrage rows are
// per 8 h, and a rate whose interval is unknown is not shown at all.
TEST(MarketState, FundingIsNormalisedToEightHoursPerSymbol) {
  qs::MarketState s;
  std::vector<fd::HlAsset> assets = {{"BTC", 0.00001, 0.0, 100, 100'000.0, 0, false},
                                     {"ETH", 0.00001, 0.0, 1000, 3'000.0, 0, false},
                                     {"SOL", 0.00001, 0.0, 10'000, 200.0, 0, false},
                                     {"DOGE", 0.00001, 0.0, 1e7, 0.2, 0, false},
                                     {"LUNA", 0.00001, 0.0, 1e9, 1.0, 0, true}};
  s.on_hl_assets(assets, kT0);
  struct Case {
    const char* symbol;
    std::optional<double> interval_hours;
    double rate;  // per interval
    const char* coin;
    Json bnc_8h_pct;
  };
  const std::vector<Case> cases = {
      {"BTCUSDT", 8.0, 0.0001, "BTC", 0.01},     {"ETHUSDT", 4.0, 0.0001, "ETH", 0.02},
      {"SOLUSDT", 1.0, -0.00005, "SOL", -0.04},  {"DOGEUSDT", std::nullopt, 0.0001, "DOGE", nullptr},
      {"LUNAUSDT", 8.0, 0.001, "LUNA", nullptr},
  };
  std::vector<fd::FundingRow> rows;
  for (const auto& c : cases) rows.push_back({c.symbol, c.rate, 1.0, c.interval_hours});
  s.on_funding(qs::FundingVenue::binance, rows, kT0);
  const Json meta = s.dashboard(kT0 + 1000)["hl"]["meta"];
  std::map<std::string, Json> by_coin;
  for (const auto& r : meta["fr_list"]) by_coin[r["coin"]] = r;
  EXPECT_FALSE(by_coin.count("LUNA")) << "a delisted coin has no row, even with a price";
  for (const auto& c : cases) {
    if (std::string(c.coin) == "LUNA") continue;
    SCOPED_TRACE(c.symbol);
    EXPECT_EQ(by_coin[c.coin]["bnc_8h_pct"], c.bnc_8h_pct);
  }
  // HL pays 0.008 % per 8 h; SOL's Binance rate is -0.04 % per 8 h (not
  // -0.005 %), so the difference and its APR follow the normalised rate.
  const Json& arb = meta["arb_list"];
  ASSERT_EQ(arb.size(), 3u);
  EXPECT_EQ(arb[0]["coin"], "SOL");
  EXPECT_EQ(arb[0]["cex_8h_pct"], -0.04);
  EXPECT_EQ(arb[0]["diff_pct"], 0.048);
  EXPECT_EQ(arb[0]["apr_pct"], 52.56);
  EXPECT_EQ(arb[0]["direction"], "Short HL / Long Binance");
  EXPECT_EQ(arb[1]["coin"], "ETH");
  EXPECT_EQ(arb[1]["diff_pct"], -0.012);
  EXPECT_EQ(arb[1]["direction"], "Long HL / Short Binance");
}
