// One reading of an order-book level for every reader: metrics, ladder and
// heatmap agree on which levels exist.

#include <gtest/gtest.h>

#include <cmath>

#include "analytics/orderbook_metrics.h"
#include "core/settings.h"
#include "net/levels.h"
#include "views/market/heatmap_model.h"
#include "views/market/market_format.h"

using namespace quorvane;

TEST(Levels, FirstTwoElementsMustBeFiniteNumbers) {
  struct Case {
    const char* level;
    bool numbers;  // read by metrics and ladder
    bool texts;    // read by the heatmap, which also takes numeric texts
    double price, qty;
  };
  const Case cases[] = {
      {"[100, 2]", true, true, 100, 2},
      {"[100.5, 2, 7]", true, true, 100.5, 2},  // extra elements are ignored
      {"[100, 2, \"x\", null]", true, true, 100, 2},
      {"[100]", false, false, 0, 0},
      {"[]", false, false, 0, 0},
      {"[\"100\", \"2\"]", false, true, 100, 2},
      {"[\" +99.5 \", 1]", false, true, 99.5, 1},
      {"[\"abc\", 1]", false, false, 0, 0},
      {"[100, null]", false, false, 0, 0},
      {"[true, 1]", false, false, 0, 0},
      {"[\"1e400\", 1]", false, false, 0, 0},
      {"{\"p\": 1, \"q\": 2}", false, false, 0, 0},
      {"\"level\"", false, false, 0, 0},
  };
  for (const Case& c : cases) {
    const Json level = Json::parse(c.level);
    double price = -1, qty = -1;
    EXPECT_EQ(read_level(level, &price, &qty), c.numbers) << c.level;
    EXPECT_EQ(usable_level(level), c.numbers) << c.level;
    price = qty = -1;
    EXPECT_EQ(read_level(level, &price, &qty, NumericText::Accept), c.texts) << c.level;
    if (c.texts) {
      EXPECT_EQ(price, c.price) << c.level;
      EXPECT_EQ(qty, c.qty) << c.level;
    }
  }
}

// A level with a third element once counted in the ladder and the heatmap but
// not in the imbalance: now all three see it.
TEST(Levels, MetricsLadderAndHeatmapSeeTheSameBook) {
  SETTINGS() = Json::object();
  Json book = Json::parse(R"({"bids": [[100, 1, "x"]], "asks": [[101, 3, 9]]})");
  _enrich_ob(book);
  EXPECT_EQ(book["obi"], -0.5);
  EXPECT_EQ(book["wall_bid"]["price"], 100);
  EXPECT_TRUE(ladder_text(book).contains(QStringLiteral("100.00")));
  EXPECT_TRUE(ladder_text(book).contains(QStringLiteral("101.00")));
  HeatmapModel m;
  m.update_data(Json{{"binance", book}}, 1);
  ASSERT_EQ(m.history().size(), 1u);
  EXPECT_EQ(m.history()[0].books.at(0).bid.buckets.at(0).qty, 1.0);
  EXPECT_EQ(m.history()[0].books.at(0).ask.buckets.at(0).qty, 3.0);
}
