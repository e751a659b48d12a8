#include <gtest/gtest.h>

#include <string>

#include "analytics/orderbook_metrics.h"
#include "analytics/tick.h"
#include "net/discovery.h"
#include "support/temp_home.h"
#include "views/market/heatmap_model.h"
#include "views/market/market_format.h"

using namespace quorvane;

namespace {

// A side of `n` levels whose quantities grow away from the top, so that any
// level read past the bound would change what is shown.
Json side(int n, double top, double step) {
  Json levels = Json::array();
  for (int i = 0; i < n; ++i) levels.push_back(Json::array({top + step * i, 1.0 + i}));
  return levels;
}

Json book(int n) {
  Json b = Json::object();
  b["bids"] = side(n, 60000, -0.5);
  b["asks"] = side(n, 60001, 0.5);
  return b;
}

Json snapshot_with(int n) {
  Json s = Json::object();
  s["orderbooks"]["binance"] = book(n);
  return s;
}

}  // namespace

// With 10^5 levels per side the ladder and the heatmap show exactly what the
// first five and first hundred levels give; the metrics still read them all.
TEST(BigBook, ViewsReadOnlyTheirBoundedTop) {
  TempHome home;
  const Tick big(snapshot_with(100000));
  const Tick top(snapshot_with(100));

  const Json& big_book = jobj(big.orderbooks(), "binance");
  Json top5 = jobj(top.orderbooks(), "binance");
  // The ladder marks walls, which come from all levels: give both the same.
  top5["wall_bid"] = big_book["wall_bid"];
  top5["wall_ask"] = big_book["wall_ask"];
  EXPECT_EQ(ladder_text(big_book), ladder_text(top5));

  HeatmapModel hm_big, hm_top;
  hm_big.update_data(big.orderbooks(), 1.0);
  hm_top.update_data(top.orderbooks(), 1.0);
  ASSERT_EQ(hm_big.history().size(), 1u);
  const HmBook& a = hm_big.history()[0].books.at(0);
  const HmBook& b = hm_top.history()[0].books.at(0);
  ASSERT_EQ(a.bid.buckets.size(), b.bid.buckets.size());
  ASSERT_EQ(a.ask.buckets.size(), b.ask.buckets.size());
  for (size_t i = 0; i < a.bid.buckets.size(); ++i) EXPECT_EQ(a.bid.buckets[i].qty, b.bid.buckets[i].qty);
  for (size_t i = 0; i < a.ask.buckets.size(); ++i) EXPECT_EQ(a.ask.buckets[i].qty, b.ask.buckets[i].qty);
  EXPECT_EQ(hm_big.get_max_vol(), hm_top.get_max_vol());

  // The wall is the deepest level: every level was read.
  EXPECT_EQ(jnum(jobj(big_book, "wall_bid"), "vol"), 100000.0);
}

// Pairs grow with the square of the books, so only the first books in sorted
// order form them; three books make their three pairs as before.
TEST(BigBook, PairsAreBoundedByBookCount) {
  TempHome home;
  Json books = Json::object();
  for (int i = 0; i < 5000; ++i) books["ex" + std::to_string(100000 + i)] = Json::object();
  const Json pairs = build_pair_signals(books, Json::object());
  EXPECT_EQ(pairs.size(), MAX_PAIR_BOOKS * (MAX_PAIR_BOOKS - 1) / 2);
  EXPECT_TRUE(pairs.contains("ex100000_vs_ex100031"));
  EXPECT_FALSE(pairs.contains("ex100000_vs_ex100032"));

  Json three = Json::object();
  for (const char* ex : {"kraken", "binance", "bybit"}) three[ex] = Json::object();
  const Json p3 = build_pair_signals(three, Json::object());
  ASSERT_EQ(p3.size(), 3u);
  EXPECT_EQ(p3.begin().key(), "binance_vs_bybit");
}

// Found by fuzzing the discovery body: an address followed by a NUL passed
// the check on the part before the NUL.
TEST(DiscoveryBody, EmbeddedNulIsNotAHost) {
  using namespace std::string_literals;
  for (const std::string& body : {"::1\0#"s, "127.0.0.1\0/x"s, "example.com\0"s, "\0"s})
    EXPECT_FALSE(net::is_valid_host(body)) << body.size();
  EXPECT_TRUE(net::is_valid_host("::1"));
  EXPECT_TRUE(net::is_valid_host("127.0.0.1"));
}
