// The heatmap's rules without painting: buckets, the window and its maximum,
// best-price records, band and column geometry, opacities and colours.

#include <gtest/gtest.h>

#include <cmath>

#include "core/settings.h"
#include "views/market/heatmap_model.h"

using namespace quorvane;

namespace {

Json side(std::initializer_list<std::pair<double, double>> l) {
  Json a = Json::array();
  for (auto [p, q] : l) a.push_back({p, q});
  return a;
}

Json one_book(const char* ex, Json bids, Json asks) { return {{ex, {{"bids", bids}, {"asks", asks}}}}; }

const HmBook* find_book(const HmSnapshot& s, const std::string& ex) {
  for (const HmBook& b : s.books)
    if (b.ex == ex) return &b;
  return nullptr;
}

class HeatmapModelTest : public ::testing::Test {
 protected:
  void SetUp() override { SETTINGS() = Json::object(); }
  HeatmapModel m;
};

TEST_F(HeatmapModelTest, BucketsRoundTiesToEven) {
  struct Case {
    double price, size, bucket;
  };
  const Case cases[] = {{11.3, 5, 10}, {9.9, 5, 10},  {7.5, 5, 10},         {12.5, 5, 10},
                        {17.5, 5, 20}, {22.5, 5, 20}, {97123.4, 25, 97125}, {0.5, 1, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(bucket_price(c.price, c.size), c.bucket) << c.price << " / " << c.size;

  // Levels of one side add up in their bucket; the setting picks the size.
  SETTINGS()["price_round"] = 5;
  m.update_data(one_book("binance", side({{12.5, 1.0}, {11.0, 2.0}, {17.5, 4.0}}), Json::array()), 100);
  const HmBook* b = find_book(m.history().at(0), "binance");
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->bid.buckets.size(), 2u);
  EXPECT_EQ(b->bid.buckets[0].price, 10);
  EXPECT_EQ(b->bid.buckets[0].qty, 3.0);
  EXPECT_EQ(b->bid.buckets[1].price, 20);
  EXPECT_TRUE(b->ask.buckets.empty());
}

TEST_F(HeatmapModelTest, MaximumGrowsWhileFillingThenFollowsTheWindow) {
  auto tick = [&](double qty, double t) {
    m.update_data(one_book("binance", side({{100, qty}}), side({{110, qty / 2}})), t);
  };
  EXPECT_EQ(m.get_max_vol(), 1.0);
  tick(0.4, 0);
  EXPECT_EQ(m.get_max_vol(), 1.0);  // never below the start while filling
  tick(50, 1);
  for (int i = 2; i < 119; ++i) tick(0.4, i);
  ASSERT_EQ(m.history().size(), 119u);
  EXPECT_EQ(m.get_max_vol(), 50);
  tick(0.3, 119);  // the 120th: the window's own maximum, still holding 50
  ASSERT_EQ(m.history().size(), 120u);
  EXPECT_EQ(m.get_max_vol(), 50);
  tick(0.3, 120);  // the 0.4 leaves
  EXPECT_EQ(m.get_max_vol(), 50);
  tick(0.3, 121);  // the 50 leaves: below 1.0 now
  EXPECT_EQ(m.history().size(), 120u);
  EXPECT_DOUBLE_EQ(m.get_max_vol(), 0.4);
  for (int i = 0; i < 500; ++i) tick(0.3, 122 + i);
  EXPECT_DOUBLE_EQ(m.get_max_vol(), 0.3);
  EXPECT_EQ(m.history().size(), HeatmapModel::MAX_HISTORY);  // bounded
  EXPECT_EQ(m.spread_hist().size(), HeatmapModel::MAX_HISTORY);
}

TEST_F(HeatmapModelTest, BestPriceRecords) {
  // All-zero books: no depth snapshot, maximum unchanged, yet a record.
  m.update_data(one_book("bybit", side({{100, 0}}), side({{101, 0}})), 5);
  EXPECT_TRUE(m.history().empty());
  EXPECT_EQ(m.get_max_vol(), 1.0);
  ASSERT_EQ(m.spread_hist().size(), 1u);
  EXPECT_EQ(m.spread_hist()[0].time, 5);
  EXPECT_EQ(m.spread_hist()[0].prices.at(0).ex, "bybit");
  EXPECT_EQ(m.spread_hist()[0].prices.at(0).bid, 100);
  EXPECT_EQ(m.spread_hist()[0].prices.at(0).ask, 101);

  // Bids without asks: depth but no record; a first price given as a numeric
  // text still counts; a switched-off exchange still records its prices.
  m.set_enabled("kraken", false);
  Json books = {
      {"binance", {{"bids", side({{100, 1}})}, {"asks", Json::array()}}},
      {"bybit", {{"bids", Json::array({Json::array({" 99.5", "2"})})}, {"asks", side({{100.5, 1}})}}},
      {"kraken", {{"bids", side({{98, 1}})}, {"asks", side({{99, 1}})}}}};
  m.update_data(books, 6);
  ASSERT_EQ(m.history().size(), 1u);
  EXPECT_NE(find_book(m.history()[0], "binance"), nullptr);
  EXPECT_EQ(find_book(m.history()[0], "bybit")->bid.buckets.at(0).qty, 2.0);
  EXPECT_EQ(find_book(m.history()[0], "kraken"), nullptr);
  const SpreadRecord& r = m.spread_hist().back();
  ASSERT_EQ(r.prices.size(), 2u);
  EXPECT_EQ(r.prices[0].ex, "bybit");
  EXPECT_EQ(r.prices[0].bid, 99.5);
  EXPECT_EQ(r.prices[1].ex, "kraken");

  // No book at all: nothing recorded.
  m.update_data(Json::object(), 7);
  EXPECT_EQ(m.spread_hist().size(), 2u);
  EXPECT_EQ(m.history().size(), 1u);
}

TEST_F(HeatmapModelTest, MalformedLevelsAreSkipped) {
  Json bids = Json::array({Json::array({100}), Json::array({"abc", 1}), Json::array({101, nullptr}), "level",
                           Json::array({true, 1}), Json::array({"1e400", 1}), Json::array({102, 1.5})});
  m.update_data(one_book("binance", bids, Json::array()), 1);
  const HmBook* b = find_book(m.history().at(0), "binance");
  ASSERT_EQ(b->bid.buckets.size(), 1u);
  EXPECT_EQ(b->bid.buckets[0].price, 100);  // 102 -> 100 with size 5
  EXPECT_EQ(b->bid.buckets[0].qty, 1.5);
  // Only the first 100 levels of a side count.
  Json deep = Json::array();
  for (int i = 0; i < 150; ++i) deep.push_back({1000 - 5 * i, 1});
  m.update_data(one_book("binance", deep, Json::array()), 2);
  EXPECT_EQ(find_book(m.history().back(), "binance")->bid.buckets.size(), 100u);
}

TEST_F(HeatmapModelTest, BandsReachHalfwayToTheirNeighbours) {
  m.update_data(one_book("binance", side({{90, 2.0}, {100, 2.0}}), side({{105, 1.0}, {115, 1.0}})), 1);
  const HmBook* b = find_book(m.history().at(0), "binance");
  ASSERT_EQ(b->bid.buckets.size(), 2u);
  EXPECT_EQ(b->bid.buckets[0].lo, 85);
  EXPECT_EQ(b->bid.buckets[0].hi, 95);
  EXPECT_EQ(b->bid.buckets[1].lo, 95);
  EXPECT_EQ(b->bid.buckets[1].hi, 105);
  EXPECT_EQ(b->ask.buckets[0].lo, 100);
  EXPECT_EQ(b->ask.buckets[0].hi, 110);
  EXPECT_EQ(b->ask.buckets[1].lo, 110);
  EXPECT_EQ(b->ask.buckets[1].hi, 120);
  // With a normaliser of 2.0, a bucket of 0.5 has alpha 89 at the default maximum.
  EXPECT_EQ(hm_alpha(std::log1p(0.5) / std::log1p(2.0), 220), 89);

  // A single bucket spans one size each way, with the size it was made with.
  SETTINGS()["price_round"] = 25;
  m.update_data(one_book("binance", side({{1000, 1.0}}), Json::array()), 2);
  const HmBucket& single = find_book(m.history().back(), "binance")->bid.buckets.at(0);
  EXPECT_EQ(single.lo, 975);
  EXPECT_EQ(single.hi, 1025);
  EXPECT_EQ(m.history().front().size, 5);  // older snapshots keep theirs
  EXPECT_EQ(m.history().back().size, 25);

  // Visible bands from a lower edge: the first whose top reaches it.
  EXPECT_EQ(b->bid.first_visible(0), 0u);
  EXPECT_EQ(b->bid.first_visible(95), 0u);
  EXPECT_EQ(b->bid.first_visible(96), 1u);
  EXPECT_EQ(b->bid.first_visible(106), 2u);
}

TEST_F(HeatmapModelTest, ColumnsRunToTheNextSnapshotAndTheNewestToNow) {
  struct T {
    double time;
  };
  const std::vector<T> times = {{100.0}, {100.01}, {103.0}};
  const double now = 110;
  Extent e0 = column_extent(times, 0, now);
  EXPECT_DOUBLE_EQ(e0.left, -10);
  EXPECT_NEAR(e0.right, -9.99, 1e-9);
  EXPECT_EQ(std::max(e0.right - e0.left, MIN_COLUMN_WIDTH), MIN_COLUMN_WIDTH);  // 0.01 apart: 0.05 wide
  Extent e2 = column_extent(times, 2, now);
  EXPECT_DOUBLE_EQ(e2.left, -7);
  EXPECT_EQ(e2.right, 0);  // the newest reaches now
  // Half a second of grace either side of the view.
  EXPECT_TRUE(column_visible({-12, -10.5}, -10, 0));
  EXPECT_FALSE(column_visible({-12, -10.51}, -10, 0));
  EXPECT_TRUE(column_visible({0.5, 1}, -10, 0));
  EXPECT_FALSE(column_visible({0.51, 1}, -10, 0));
}

TEST(HeatmapColours, AlphaRules) {
  struct Case {
    double intensity;
    int alpha_max, alpha;
  };
  const Case cases[] = {{0, 220, 13},  {0.5, 220, 116}, {1, 220, 220}, {0, 255, 15}, {0.5, 255, 135},
                        {1, 255, 255}, {0, 20, 1},      {2, 255, 255}, {-1, 220, 0}, {NAN, 220, 0}};
  for (const Case& c : cases) EXPECT_EQ(hm_alpha(c.intensity, c.alpha_max), c.alpha) << c.intensity;
}

TEST(HeatmapColours, GlowPulseAndPens) {
  struct Case {
    int phase;
    double glow;
    int alphas[4];
  };
  const Case cases[] = {{0, 0.5, {11, 29, 69, 158}},
                        {15, 1.0, {15, 38, 89, 204}},
                        {45, 0.0, {8, 21, 49, 112}},
                        {30, 0.5, {11, 29, 69, 158}}};
  for (const Case& c : cases) {
    const double glow = glow_value(c.phase);
    EXPECT_NEAR(glow, c.glow, 1e-12) << c.phase;
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(glow_alpha(GLOW_PENS[k].fraction, glow), c.alphas[k]) << c.phase << " pen " << k;
  }
  HeatmapModel m;
  for (int i = 0; i < 61; ++i) m.tick_glow();
  EXPECT_EQ(m.glow_phase(), 1);  // modulo 60
}

TEST(HeatmapColours, ResolutionFallsThroughMissingAndEmptyValues) {
  SETTINGS() = Json::object();
  auto hm = _get_hm_colors();
  EXPECT_EQ(hm.at("binance"), "#00b0ff");
  EXPECT_EQ(hm.at("bybit"), "#ff6d00");
  EXPECT_EQ(hm.at("kraken"), "#d500f9");
  EXPECT_EQ(hm.size(), 3u);

  SETTINGS() = {{"heatmap_colors", {{"binance", "#111111"}, {"bybit", ""}, {"kraken", 7}}},
                {"spread_colors", {{"binance", "#222222"}}},
                {"kraken_color", "#333333"},
                {"bybit_color", ""}};
  hm = _get_hm_colors();
  EXPECT_EQ(hm.at("binance"), "#111111");
  EXPECT_EQ(hm.at("bybit"), "#ff6d00");   // empty entry
  EXPECT_EQ(hm.at("kraken"), "#333333");  // <ex>_color beats both maps
  auto sp = _get_sp_colors();
  EXPECT_EQ(sp.at("binance"), "#222222");
  EXPECT_EQ(sp.at("kraken"), "#333333");
  EXPECT_EQ(sp.at("bybit"), "#ff6d00");
  EXPECT_EQ(sp_line_colour(sp, "okx"), "#ffffff");
  EXPECT_EQ(spread_style("bybit"), Qt::DashLine);
  EXPECT_EQ(spread_style("kraken"), Qt::DotLine);
  EXPECT_EQ(spread_style("okx"), Qt::SolidLine);

  // Side colours: the setting, else the side default; the exchange colour
  // without side mode; white for a key nothing covers.
  SETTINGS()["hm_bid_color_binance"] = "#444444";
  EXPECT_EQ(hm_base_colour(hm, true, "binance", "bid"), "#444444");
  EXPECT_EQ(hm_base_colour(hm, true, "binance", "ask"), "#ff1744");
  EXPECT_EQ(hm_base_colour(hm, true, "kraken", "bid"), "#ffd600");
  EXPECT_EQ(hm_base_colour(hm, false, "binance", "bid"), "#111111");
  EXPECT_EQ(hm_base_colour(hm, true, "okx", "bid"), "#ffffff");
  EXPECT_EQ(hm_base_colour(hm, false, "okx", "ask"), "#ffffff");
}

TEST_F(HeatmapModelTest, UnknownExchangesAreOnAndBucketSizeFallsBack) {
  EXPECT_TRUE(m.enabled("okx"));
  SETTINGS()["price_round"] = 0;  // only a hand-edited file holds this
  m.update_data(one_book("okx", side({{101, 1.0}}), side({{103, 1.0}})), 1);
  ASSERT_EQ(m.history().size(), 1u);
  EXPECT_EQ(m.history()[0].size, HeatmapModel::PRICE_ROUND);
  EXPECT_EQ(find_book(m.history()[0], "okx")->bid.buckets.at(0).price, 100);
}

}  // namespace

TEST(HeatmapColours, AlphaMaximumFromTheSettings) {
  struct Case {
    const char* value;  // JSON text, or nullptr for no key
    int alpha_max;
  };
  const Case cases[] = {{nullptr, 220}, {"150", 150}, {"200.5", 200},   {"20.9", 20},
                        {"300", 255},   {"-5", 0},    {"\"abc\"", 220}, {"null", 220}};
  for (const Case& c : cases) {
    SETTINGS() = Json::object();
    if (c.value) SETTINGS()["heatmap_alpha"] = Json::parse(c.value);
    EXPECT_EQ(_hm_alpha_max(), c.alpha_max) << (c.value ? c.value : "absent");
  }
  SETTINGS() = Json::object();
}
