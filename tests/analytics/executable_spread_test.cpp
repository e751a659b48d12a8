#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "analytics/executable_spread.h"
#include "analytics/orderbook_metrics.h"
#include "core/settings.h"

using namespace quorvane;

namespace {

class ExecSpread : public ::testing::Test {
 protected:
  void SetUp() override { SETTINGS() = Json::object(); }
  void TearDown() override { SETTINGS() = Json::object(); }
};

Json side(const std::vector<std::pair<double, double>>& levels) {
  Json out = Json::array();
  for (const auto& [p, q] : levels) out.push_back(Json::array({p, q}));
  return out;
}

Json book(const std::vector<std::pair<double, double>>& bids,
          const std::vector<std::pair<double, double>>& asks) {
  return Json{{"bids", side(bids)}, {"asks", side(asks)}};
}

constexpr double EPS = 1e-12;

struct Case {
  const char* name;
  Json buy_book;   // its asks are walked
  Json sell_book;  // its bids are walked
  double size, buy_fee, sell_fee;
  bool has_result;
  // Expected, computed by hand in the case.
  double filled = 0;
  bool partial = false;
  double buy_cost = 0, sell_proceeds = 0;  // USD for the filled size, before fees
};

}  // namespace

// Every value is derived from the buy cost and sell proceeds worked out by hand
// per case: the VWAPs, the gross and net percents of the buy cost, the USD result.
TEST_F(ExecSpread, WalksBothBooksForTheSize) {
  const std::vector<Case> cases = {
      // 0.5 of one level each side: 0.5 x 100 against 0.5 x 101.
      {"one level", book({}, {{100, 1}}), book({{101, 1}}, {}), 0.5, 0.1, 0.1, true, 0.5, false, 50.0, 50.5},
      // Asks 0.5@100 + 0.5@102 + 0.5 of the 1.0@104 level = 50 + 51 + 52.
      {"levels, partial last level", book({}, {{100, 0.5}, {102, 0.5}, {104, 1}}), book({{110, 2}}, {}), 1.5,
       0, 0, true, 1.5, false, 153.0, 165.0},
      // 0.04@100 + 0.06@101 is exactly 0.1 (up to rounding of 0.04 + 0.06).
      {"book exactly as deep as the size", book({}, {{100, 0.04}, {101, 0.06}}), book({{102, 0.1}}, {}), 0.1,
       0, 0, true, 0.1, false, 4.0 + 6.06, 10.2},
      // Only 0.06 on the asks: both sides fill 0.06.
      {"ask side too thin", book({}, {{100, 0.06}}), book({{101, 1}}, {}), 0.1, 0, 0, true, 0.06, true, 6.0,
       6.06},
      // Only 0.03 on the bids: the asks give back all but 0.02@100 + 0.01@100.5.
      {"bid side too thin", book({}, {{100, 0.02}, {100.5, 1}}), book({{101, 0.03}}, {}), 0.1, 0, 0, true,
       0.03, true, 2.0 + 1.005, 3.03},
      // A gross +0.15 % eaten by 0.1 % on each side.
      {"fees turn a gain into a loss", book({}, {{100, 1}}), book({{100.15, 1}}, {}), 1, 0.1, 0.1, true, 1,
       false, 100.0, 100.15},
      {"empty asks", book({{99, 1}}, {}), book({{101, 1}}, {}), 0.1, 0, 0, false},
      {"empty bids", book({}, {{100, 1}}), book({}, {{102, 1}}), 0.1, 0, 0, false},
      {"no book at all", Json(), Json::object(), 0.1, 0, 0, false},
      // Levels that are not a positive price and quantity are skipped.
      {"bad levels skipped",
       Json{{"asks", Json::array({"x", Json::array({0, 1}), Json::array({100, -1}), Json::array({100, 1})})}},
       book({{101, 1}}, {}), 0.5, 0, 0, true, 0.5, false, 50.0, 50.5},
      {"smallest size", book({}, {{100, 1}}), book({{101, 1}}, {}), TRADE_SIZE_MIN, 0, 0, true,
       TRADE_SIZE_MIN, false, 0.01, 0.0101},
      // 600@100 + 400@110 against 1000@120.
      {"largest size", book({}, {{100, 600}, {110, 400}, {111, 5}}), book({{120, 1000}}, {}), TRADE_SIZE_MAX,
       0, 0, true, 1000, false, 104000.0, 120000.0},
      {"size zero", book({}, {{100, 1}}), book({{101, 1}}, {}), 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<ExecFill> f =
        executable_spread(c.buy_book, c.sell_book, c.size, c.buy_fee, c.sell_fee);
    ASSERT_EQ(f.has_value(), c.has_result);
    if (!f) continue;
    const double net_usd = c.sell_proceeds * (1 - c.sell_fee / 100) - c.buy_cost * (1 + c.buy_fee / 100);
    EXPECT_NEAR(f->filled, c.filled, EPS);
    EXPECT_EQ(f->size, c.size);
    EXPECT_EQ(f->partial, c.partial);
    EXPECT_NEAR(f->buy_vwap, c.buy_cost / c.filled, 1e-9);
    EXPECT_NEAR(f->sell_vwap, c.sell_proceeds / c.filled, 1e-9);
    EXPECT_NEAR(f->gross_pct, (c.sell_proceeds - c.buy_cost) / c.buy_cost * 100, 1e-9);
    EXPECT_NEAR(f->net_usd, net_usd, 1e-9);
    EXPECT_NEAR(f->net_pct, net_usd / c.buy_cost * 100, 1e-9);
  }
}

// The same figures spelled out, so the formula above is not only checked against itself.
TEST_F(ExecSpread, HandWorkedFigures) {
  auto f = executable_spread(book({}, {{100, 1}}), book({{101, 1}}, {}), 0.5, 0.1, 0.1);
  ASSERT_TRUE(f);
  EXPECT_NEAR(f->gross_pct, 1.0, EPS);
  EXPECT_NEAR(f->net_usd, 0.3995, EPS);  // 50.5 x 0.999 - 50 x 1.001 = 50.4495 - 50.05
  EXPECT_NEAR(f->net_pct, 0.799, EPS);
  f = executable_spread(book({}, {{100, 1}}), book({{100.15, 1}}, {}), 1, 0.1, 0.1);
  ASSERT_TRUE(f);
  EXPECT_NEAR(f->gross_pct, 0.15, 1e-9);
  EXPECT_NEAR(f->net_usd, -0.05015, 1e-9);  // 100.04985 - 100.1
  EXPECT_LT(f->net_pct, 0);
  f = executable_spread(book({}, {{100, 0.5}, {102, 0.5}, {104, 1}}), book({{110, 2}}, {}), 1.5, 0, 0);
  ASSERT_TRUE(f);
  EXPECT_NEAR(f->buy_vwap, 102.0, EPS);
  EXPECT_NEAR(f->net_usd, 12.0, EPS);
}

namespace {

Json snapshot_with(const Json& books, const std::vector<std::string>& tickers) {
  Json ex = Json::object();
  for (const auto& t : tickers) ex[t] = Json{{"last", 100}};
  return Json{{"prices", {{"exchanges", ex}, {"spreads", Json::object()}}}, {"orderbooks", books}};
}

}  // namespace

// Both directions of each pair are tried and the better kept; a venue without
// a ticker or a book this tick takes its pairs out.
TEST_F(ExecSpread, EveryPairKeepsItsBetterDirection) {
  Json books = Json::object();
  books["binance"] = book({{101, 1}}, {{101.5, 1}});
  books["kraken"] = book({{99, 1}}, {{99.5, 1}});
  books["bybit"] = book({{100, 1}}, {{100.2, 1}});
  ExecParams p;
  p.size = 1;
  p.fee_pct = {0.1, 0.1, 0.26};
  ExecSpreads all = executable_spreads(snapshot_with(books, {"binance", "bybit", "kraken"}), p);
  ASSERT_EQ(all.size(), 3u);
  const ExecFill& bk = all.at("binance_vs_kraken");
  // Buy on Kraken at 99.5 (fee 0.26 %), sell on Binance at 101 (fee 0.1 %).
  EXPECT_EQ(bk.buy_ex, "kraken");
  EXPECT_EQ(bk.sell_ex, "binance");
  EXPECT_NEAR(bk.net_usd, 101 * 0.999 - 99.5 * 1.0026, 1e-9);
  EXPECT_NEAR(bk.gross_pct, 1.5 / 99.5 * 100, 1e-9);
  // Binance against Bybit: 100.2 -> 101 beats 101.5 -> 100.
  EXPECT_EQ(all.at("binance_vs_bybit").buy_ex, "bybit");
  // Bybit against Kraken: 99.5 -> 100 beats 100.2 -> 99.
  EXPECT_EQ(all.at("bybit_vs_kraken").buy_ex, "kraken");
  EXPECT_NEAR(all.at("bybit_vs_kraken").net_usd, 100 * 0.999 - 99.5 * 1.0026, 1e-9);

  // Kraken without a ticker this tick: its two pairs go, the third stays.
  all = executable_spreads(snapshot_with(books, {"binance", "bybit"}), p);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(all.count("binance_vs_bybit"));
  // Kraken without a book: the same.
  books.erase("kraken");
  all = executable_spreads(snapshot_with(books, {"binance", "bybit", "kraken"}), p);
  EXPECT_EQ(all.size(), 1u);
  EXPECT_TRUE(executable_spreads(Json::object(), p).empty());
}

TEST_F(ExecSpread, ParamsFromSettingsClampedToTheirBounds) {
  ExecParams p = exec_params_from_settings();
  EXPECT_EQ(p.size, 0.1);
  EXPECT_EQ(p.fee_pct[0], 0.1);
  EXPECT_EQ(p.fee_pct[1], 0.1);
  EXPECT_EQ(p.fee_pct[2], 0.26);
  SETTINGS() = Json{
      {"trade_size_btc", 0}, {"taker_fee_binance", 2}, {"taker_fee_bybit", -1}, {"taker_fee_kraken", "0.3"}};
  p = exec_params_from_settings();
  EXPECT_EQ(p.size, TRADE_SIZE_MIN);
  EXPECT_EQ(p.fee_pct[0], 1.0);
  EXPECT_EQ(p.fee_pct[1], 0.0);
  EXPECT_EQ(p.fee_pct[2], 0.26);  // a text is not a number: the default
  SETTINGS() = Json{{"trade_size_btc", 5000}, {"taker_fee_kraken", 0.4}};
  p = exec_params_from_settings();
  EXPECT_EQ(p.size, TRADE_SIZE_MAX);
  EXPECT_EQ(p.fee_pct[2], 0.4);
}

// entry_uses_net swaps what spread_ok compares; off, the net map is not read.
TEST_F(ExecSpread, EntryOnNetSpread) {
  Json books = Json::object();
  books["binance"] = book({{101, 1}}, {{101.5, 1}});
  books["kraken"] = book({{99, 1}}, {{99.5, 1}});
  const Json spreads = Json{{"binance_vs_kraken", 0.05}};
  ExecSpreads net;
  ExecFill f;
  f.net_pct = 0.2;
  net["binance_vs_kraken"] = f;

  EXPECT_FALSE(build_pair_signals(books, spreads, &net)["binance_vs_kraken"]["spread_ok"]);
  SETTINGS()["entry_uses_net"] = true;
  EXPECT_TRUE(build_pair_signals(books, spreads, &net)["binance_vs_kraken"]["spread_ok"]);
  SETTINGS()["spread_threshold"] = 0.2;  // equality meets it
  EXPECT_TRUE(build_pair_signals(books, spreads, &net)["binance_vs_kraken"]["spread_ok"]);
  SETTINGS()["spread_threshold"] = 0.21;
  EXPECT_FALSE(build_pair_signals(books, spreads, &net)["binance_vs_kraken"]["spread_ok"]);
  SETTINGS()["spread_threshold"] = 0.1;
  net["binance_vs_kraken"].partial = true;  // a size the books cannot fill never enters
  EXPECT_FALSE(build_pair_signals(books, spreads, &net)["binance_vs_kraken"]["spread_ok"]);
  EXPECT_FALSE(build_pair_signals(books, spreads, nullptr)["binance_vs_kraken"]["spread_ok"]);
  // The record keeps its fields and the last-price spread.
  const Json rec = build_pair_signals(books, spreads, &net)["binance_vs_kraken"];
  EXPECT_EQ(rec.size(), 11u);
  EXPECT_EQ(rec["spread_pct"], 0.05);

  // Through the tick's path: computed from the snapshot with the settings' size and fees.
  Json snap = snapshot_with(books, {"binance", "kraken"});
  ExecSpreads out;
  const Json sigs = enrich_and_build(snap, &out);
  ASSERT_TRUE(out.count("binance_vs_kraken"));
  // 0.1 BTC: buy Kraken 99.5, sell Binance 101, fees 0.26 % and 0.1 %: about +1.24 %.
  EXPECT_NEAR(out.at("binance_vs_kraken").net_pct, (10.1 * 0.999 - 9.95 * 1.0026) / 9.95 * 100, 1e-9);
  EXPECT_TRUE(sigs["binance_vs_kraken"]["spread_ok"]);
}

// Off (the default), computing the executable spreads changes nothing the
// pair signals, and so the export, carry.
TEST_F(ExecSpread, OffByDefaultThePairSignalsAreUnchanged) {
  Json books = Json::object();
  books["binance"] = book({{101, 1}}, {{101.5, 1}});
  books["bybit"] = book({{100, 1}}, {{100.2, 1}});
  books["kraken"] = book({{99, 1}}, {{99.5, 1}});
  Json a = snapshot_with(books, {"binance", "bybit", "kraken"});
  a["prices"]["spreads"] =
      Json{{"binance_vs_bybit", 0.01}, {"binance_vs_kraken", 0.02}, {"bybit_vs_kraken", 0.3}};
  Json b = a;
  ExecSpreads net;
  const Json with_net = enrich_and_build(a, &net);
  EXPECT_EQ(net.size(), 3u);
  EXPECT_EQ(with_net.dump(), enrich_and_build(b).dump());
  EXPECT_EQ(a.dump(), b.dump());                             // the snapshot gains nothing
  EXPECT_FALSE(with_net["binance_vs_kraken"]["spread_ok"]);  // last price: 0.02 < 0.1
  SETTINGS()["entry_uses_net"] = true;
  EXPECT_TRUE(enrich_and_build(b)["binance_vs_kraken"]["spread_ok"]);  // net: above 1 %
}
