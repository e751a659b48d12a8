// The simulated market and the hourly statistics, driven directly.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "hourly_stats.hpp"
#include "market.hpp"

namespace qs = quorvane::server;
using qs::Json;

namespace {

qs::MarketConfig config(std::uint64_t seed, int history_seconds = 600) {
  qs::MarketConfig c;
  c.seed = seed;
  c.start_ms = 1'750'000'000'000;
  c.history_seconds = history_seconds;
  return c;
}

double sum_qty(const Json& side) {
  double s = 0;
  for (const auto& l : side) s += l[1].get<double>();
  return s;
}

}  // namespace

// Every published snapshot over two simulated hours must be internally
// consistent: books sorted best first and matching the ticker, the server's
// imbalance equal to the one the client computes from the same levels, and
// spreads following the last prices.
TEST(MarketSnapshots, StayConsistentOverTwoHours) {
  qs::Market market(config(42));
  for (int s = 0; s < 7200; ++s) {
    market.step();
    if (s % 10 != 0) continue;
    const Json doc = market.dashboard();
    SCOPED_TRACE("step " + std::to_string(s));
    ASSERT_EQ(doc["ts"], market.now_ms());
    std::map<std::string, double> last;
    for (const char* ex : qs::kExchangeKeys) {
      const Json& t = doc["prices"]["exchanges"][ex];
      const Json& b = doc["orderbooks"][ex];
      const Json& bids = b["bids"];
      const Json& asks = b["asks"];
      ASSERT_GE(bids.size(), 100u) << ex;
      ASSERT_GE(asks.size(), 100u) << ex;
      for (std::size_t i = 1; i < bids.size(); ++i)
        ASSERT_LT(bids[i][0], bids[i - 1][0]) << ex << " bid " << i;
      for (std::size_t i = 1; i < asks.size(); ++i)
        ASSERT_GT(asks[i][0], asks[i - 1][0]) << ex << " ask " << i;
      for (const auto* side : {&bids, &asks}) {
        for (const auto& l : *side) ASSERT_GT(l[1].get<double>(), 0) << ex;
      }
      ASSERT_LT(bids[0][0], asks[0][0]) << ex;
      ASSERT_EQ(t["bid"], bids[0][0]) << ex;
      ASSERT_EQ(t["ask"], asks[0][0]) << ex;
      ASSERT_TRUE(t["last"] == t["bid"] || t["last"] == t["ask"]) << ex;
      ASSERT_GT(t["volume"].get<double>(), 1e7) << ex;

      const double bv = sum_qty(bids), av = sum_qty(asks);
      ASSERT_NEAR(b["bid_vol"].get<double>(), bv, 1e-6) << ex;
      ASSERT_NEAR(b["ask_vol"].get<double>(), av, 1e-6) << ex;
      ASSERT_NEAR(b["obi"].get<double>(), (bv - av) / (bv + av), 5.1e-5) << ex;
      last[ex] = t["last"].get<double>();
      ASSERT_GT(last[ex], 40'000) << ex;
      ASSERT_LT(last[ex], 250'000) << ex;
    }
    for (int p = 0; p < 3; ++p) {
      const double a = last[qs::kExchangeKeys[qs::kPairs[p].first]];
      const double b = last[qs::kExchangeKeys[qs::kPairs[p].second]];
      ASSERT_NEAR(doc["prices"]["spreads"][qs::kPairKeys[p]].get<double>(), (b - a) / a * 100, 5.1e-5)
          << qs::kPairKeys[p];
    }
  }
}

// What makes the dashboard worth watching: prices that move, spreads that are
// mostly small but now and then pass the client's default 0.1 % threshold on
// every pair, imbalances that sometimes reach the entry threshold, and walls
// that come and go.
TEST(MarketSnapshots, LookLikeALiveMarket) {
  qs::Market market(config(7));
  std::map<std::string, std::vector<double>> spreads;
  std::vector<double> prices;
  double max_abs_obi = 0;
  // Walls: levels far above the side's mean; remembered by exchange and price.
  std::set<std::pair<std::string, double>> walls_seen;
  std::set<std::pair<std::string, double>> walls_gone;
  std::set<std::pair<std::string, double>> walls_now;
  for (int s = 0; s < 3 * 3600; ++s) {
    market.step();
    if (s % 5 != 0) continue;
    const Json doc = market.dashboard();
    for (const char* pair : qs::kPairKeys)
      spreads[pair].push_back(doc["prices"]["spreads"][pair].get<double>());
    prices.push_back(doc["prices"]["exchanges"]["binance"]["last"].get<double>());
    std::set<std::pair<std::string, double>> current;
    for (const char* ex : qs::kExchangeKeys) {
      const Json& b = doc["orderbooks"][ex];
      max_abs_obi = std::max(max_abs_obi, std::fabs(b["obi"].get<double>()));
      for (const char* side : {"bids", "asks"}) {
        const double mean = sum_qty(b[side]) / static_cast<double>(b[side].size());
        for (const auto& l : b[side]) {
          if (l[1].get<double>() > 10 * mean) current.insert({ex, l[0].get<double>()});
        }
      }
    }
    for (const auto& w : walls_now) {
      if (!current.count(w)) walls_gone.insert(w);
    }
    walls_seen.insert(current.begin(), current.end());
    walls_now = current;
  }

  for (const auto& [pair, values] : spreads) {
    SCOPED_TRACE(pair);
    std::vector<double> abs_values;
    for (double v : values) abs_values.push_back(std::fabs(v));
    std::sort(abs_values.begin(), abs_values.end());
    const double median = abs_values[abs_values.size() / 2];
    const double crossing =
        static_cast<double>(std::count_if(values.begin(), values.end(), [](double v) { return v >= 0.1; })) /
        static_cast<double>(values.size());
    EXPECT_GT(median, 0.002);
    EXPECT_LT(median, 0.08);
    EXPECT_GT(crossing, 0.0) << "the pair never reaches +0.1 %";
    EXPECT_LT(crossing, 0.15) << "the pair is above +0.1 % too often";
    EXPECT_LT(abs_values.back(), 1.5);
  }
  const auto [lo, hi] = std::minmax_element(prices.begin(), prices.end());
  EXPECT_GT(*hi / *lo, 1.002) << "the price hardly moves";
  EXPECT_LT(*hi / *lo, 1.3);
  EXPECT_GE(max_abs_obi, 0.6) << "imbalance never reaches the entry threshold";
  EXPECT_GE(walls_seen.size(), 10u);
  EXPECT_GE(walls_gone.size(), 5u) << "walls never vanish";
}

TEST(MarketSnapshots, HyperliquidBlockHasTheVarietyTheTablesShow) {
  qs::Market market(config(3));
  bool divergence_over_threshold = false;
  for (int s = 0; s < 600; ++s) {
    market.step();
    if (s % 30 != 0) continue;
    const Json hl = market.dashboard()["hl"];
    const Json& fr = hl["meta"]["fr_list"];
    ASSERT_GE(fr.size(), 20u);
    std::set<std::string> coins;
    int null_bnc = 0, null_bbt = 0, null_div = 0;
    for (const auto& row : fr) {
      coins.insert(row["coin"].get<std::string>());
      null_bnc += row["bnc_8h_pct"].is_null();
      null_bbt += row["bbt_8h_pct"].is_null();
      null_div += row["price_div_pct"].is_null();
      if (!row["price_div_pct"].is_null() && std::fabs(row["price_div_pct"].get<double>()) >= 0.1) {
        divergence_over_threshold = true;
      }
      // The 8 h rate is the hourly one over eight hours.
      EXPECT_NEAR(row["hl_fr_8h_pct"].get<double>(), 8 * row["hl_fr_1h_pct"].get<double>(), 1e-5);
    }
    EXPECT_EQ(coins.size(), fr.size()) << "a coin appears twice";
    for (const char* c : {"BTC", "ETH", "SOL"}) EXPECT_TRUE(coins.count(c)) << c;
    EXPECT_GT(null_bnc, 0);
    EXPECT_GT(null_bbt, 0);
    EXPECT_GT(null_div, 0);
    EXPECT_LT(null_bnc + null_bbt, static_cast<int>(fr.size()));

    const Json& oi = hl["meta"]["oi_list"];
    for (std::size_t i = 1; i < oi.size(); ++i)
      EXPECT_GE(oi[i - 1]["oi_usd"], oi[i]["oi_usd"]) << "ranking order";
    for (const auto& row : oi) {
      EXPECT_NEAR(row["oi_usd"].get<double>(), row["oi_tok"].get<double>() * row["mark_px"].get<double>(),
                  row["oi_usd"].get<double>() * 1e-3);
    }
    const Json& arb = hl["meta"]["arb_list"];
    ASSERT_FALSE(arb.empty());
    for (const auto& row : arb) {
      EXPECT_NEAR(row["diff_pct"].get<double>(),
                  row["hl_8h_pct"].get<double>() - row["cex_8h_pct"].get<double>(), 2e-6);
      EXPECT_NEAR(row["apr_pct"].get<double>(), std::fabs(row["diff_pct"].get<double>()) * 3 * 365, 0.006);
      const std::string expected = row["diff_pct"].get<double>() > 0 ? "Short HL" : "Long HL";
      EXPECT_EQ(row["direction"].get<std::string>().rfind(expected, 0), 0u) << row.dump();
    }
  }
  EXPECT_TRUE(divergence_over_threshold) << "no price divergence ever reaches 0.1 %";
}

TEST(MarketSnapshots, LargeTradesAndCvdSeries) {
  qs::Market market(config(5, 3600));
  const Json hl = market.dashboard()["hl"];
  const Json& trades = hl["large_trades"];
  ASSERT_GE(trades.size(), 20u);
  int near_half = 0, near_one = 0, buys = 0, sells = 0;
  for (std::size_t i = 0; i < trades.size(); ++i) {
    const Json& t = trades[i];
    if (i > 0) {
      EXPECT_GE(trades[i - 1]["time"], t["time"]) << "newest first";
    }
    EXPECT_LE(t["time"].get<std::int64_t>(), market.now_ms());
    const double usd = t["usd"].get<double>();
    EXPECT_GT(usd, 150e3);
    EXPECT_NEAR(usd, t["px"].get<double>() * t["sz"].get<double>(), usd * 0.01);
    near_half += usd >= 300e3 && usd < 800e3;
    near_one += usd >= 800e3 && usd < 1.5e6;
    (t["side"] == "B" ? buys : sells)++;
    EXPECT_TRUE(t["side"] == "B" || t["side"] == "A");
  }
  EXPECT_GT(near_half, 0);
  EXPECT_GT(near_one, 0);
  EXPECT_GT(buys, 0);
  EXPECT_GT(sells, 0);

  EXPECT_EQ(hl["cvd_data"], market.cvd_document()["cvd_data"]) << "both feeds of the CVD chart agree";
  for (const char* coin : {"BTC", "ETH", "SOL"}) {
    const Json& series = hl["cvd_data"][coin];
    ASSERT_GE(series.size(), 100u) << coin;
    for (std::size_t i = 1; i < series.size(); ++i) {
      EXPECT_GT(series[i]["ts"], series[i - 1]["ts"]) << coin;
    }
    EXPECT_LE(series.back()["ts"].get<std::int64_t>(), market.now_ms());
  }
}

TEST(MarketHistory, CoversTheConfiguredWindowAndMovesOn) {
  qs::Market market(config(9, 3600));
  auto check = [&](const Json& h) {
    for (const char* key : {"spread_history", "depth_history"}) {
      SCOPED_TRACE(key);
      const Json& records = h[key];
      ASSERT_EQ(records.size(), 1800u);  // an hour, one record per two seconds
      for (std::size_t i = 1; i < records.size(); ++i)
        ASSERT_EQ(records[i]["ts"].get<std::int64_t>() - records[i - 1]["ts"].get<std::int64_t>(), 2000);
      EXPECT_GT(records.back()["ts"].get<std::int64_t>(), market.now_ms() - 2000);
      EXPECT_LE(records.back()["ts"].get<std::int64_t>(), market.now_ms());
    }
    for (const char* pair : qs::kPairKeys) EXPECT_TRUE(h["spread_history"][0].contains(pair)) << pair;
    for (const char* ex : qs::kExchangeKeys)
      EXPECT_TRUE(h["depth_history"][0].contains(std::string(ex) + "_obi")) << ex;
  };
  const Json before = Json::parse(market.history_body());
  check(before);
  EXPECT_EQ(before["spread_history"].back()["ts"], market.now_ms());
  // The newest record matches the live document of the same second.
  const Json doc = market.dashboard();
  for (const char* pair : qs::kPairKeys)
    EXPECT_EQ(before["spread_history"].back()[pair], doc["prices"]["spreads"][pair]);
  EXPECT_EQ(before["depth_history"].back()["kraken_obi"], doc["orderbooks"]["kraken"]["obi"]);

  for (int i = 0; i < 10; ++i) market.step();
  const Json after = Json::parse(market.history_body());
  check(after);
  EXPECT_EQ(after["spread_history"][0]["ts"].get<std::int64_t>() -
                before["spread_history"][0]["ts"].get<std::int64_t>(),
            10'000);
}

TEST(MarketHistory, EachSecondWithBuiltBooksIsHandedOnWithWhatItsRecordHolds) {
  std::vector<std::pair<std::int64_t, qs::MarketState::HistoryPoint>> seconds;
  auto c = config(5, 600);
  c.on_second = [&](const qs::MarketState& state, std::int64_t now) {
    seconds.emplace_back(now, state.history_point(now));
  };
  qs::Market market(c);
  ASSERT_EQ(seconds.size(), 300u) << "warm-up: one a history record";
  for (std::size_t i = 1; i < seconds.size(); ++i) ASSERT_EQ(seconds[i].first - seconds[i - 1].first, 2000);
  for (int i = 0; i < 4; ++i) market.step();
  ASSERT_EQ(seconds.size(), 304u) << "live: one a second";
  EXPECT_EQ(seconds.back().first, market.now_ms());
  EXPECT_EQ(seconds.back().first - seconds[300].first, 3000);

  const Json h = Json::parse(market.history_body());
  const Json& spread = h["spread_history"].back();
  const Json& depth = h["depth_history"].back();
  const auto& [ts, point] = seconds.back();
  ASSERT_EQ(spread["ts"], ts);
  for (int p = 0; p < 3; ++p) EXPECT_EQ(spread[qs::kPairKeys[p]], point.spreads[p].value()) << p;
  for (int ex = 0; ex < qs::kExchangeCount; ++ex) {
    EXPECT_EQ(depth[std::string(qs::kExchangeKeys[ex]) + "_obi"], point.obi[ex].value()) << ex;
  }
  const auto cvd = market.state().last_cvd_points();
  const Json doc = market.cvd_document()["cvd_data"];
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(cvd[k]);
    EXPECT_EQ(doc[qs::kCvdCoins[k]].back()["ts"], cvd[k]->first);
    EXPECT_EQ(doc[qs::kCvdCoins[k]].back()["cvd"], cvd[k]->second);
  }
}

TEST(MarketDeterminism, SameSeedAndStartGiveTheSameDocuments) {
  qs::Market a(config(123)), b(config(123)), other(config(124));
  for (int i = 0; i < 30; ++i) {
    a.step();
    b.step();
    other.step();
  }
  EXPECT_EQ(a.dashboard().dump(), b.dashboard().dump());
  EXPECT_EQ(a.history_body(), b.history_body());
  EXPECT_EQ(a.cvd_document().dump(), b.cvd_document().dump());
  EXPECT_NE(a.dashboard().dump(), other.dashboard().dump());
}

TEST(HourlyStats, ProbabilityFallsWithTheThresholdAndSparseHoursAreUnreliable) {
  std::string error;
  const auto stats = qs::store::Store::open({}, error);  // in memory
  ASSERT_TRUE(stats) << error;
  stats->add_minutes(qs::simulated_minutes(11, 7, 1'751'328'000'000 / 60'000));
  const double thresholds[] = {0.0, 0.03, 0.05, 0.1, 0.15, 0.2, 0.5, 1.0, 100.0};
  std::vector<Json> docs;
  for (double t : thresholds) docs.push_back(stats->hourly_document(t));
  int reliable = 0, unreliable = 0;
  for (int h = 0; h < 24; ++h) {
    SCOPED_TRACE("hour " + std::to_string(h));
    const Json& rec = docs[0]["data"][h];
    ASSERT_EQ(rec["hour"], h);
    const int total = rec["total"].get<int>();
    EXPECT_EQ(rec["reliable"].get<bool>(), total >= qs::store::HourlyHistogram::kMinReliableSamples);
    (rec["reliable"].get<bool>() ? reliable : unreliable)++;
    EXPECT_LE(total, 7 * 60);
    EXPECT_EQ(rec["probability"], 1.0);
    for (std::size_t i = 1; i < docs.size(); ++i) {
      EXPECT_LE(docs[i]["data"][h]["probability"].get<double>(),
                docs[i - 1]["data"][h]["probability"].get<double>());
      EXPECT_EQ(docs[i]["data"][h]["total"], total);
    }
    EXPECT_EQ(docs.back()["data"][h]["probability"], 0.0);
  }
  EXPECT_GT(reliable, 12);
  EXPECT_GT(unreliable, 0);
  EXPECT_EQ(docs[3]["threshold_pct"], 0.1);
  // At the default threshold the busiest hour is clearly likelier than the calmest.
  double lo = 1, hi = 0;
  for (const auto& rec : docs[3]["data"]) {
    if (!rec["reliable"].get<bool>()) continue;
    lo = std::min(lo, rec["probability"].get<double>());
    hi = std::max(hi, rec["probability"].get<double>());
  }
  EXPECT_GT(lo, 0.0);
  EXPECT_GT(hi, 1.5 * lo);
  EXPECT_LT(hi, 0.8);
}
