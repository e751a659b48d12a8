// The history page's charts: maximum spread and order-book imbalance.

#include <gtest/gtest.h>

#include <QColor>
#include <vector>

#include "core/locales.h"
#include "core/palette.h"
#include "core/settings.h"
#include "plot/ui/plot_widget.h"
#include "plot/ui/qcp.h"
#include "views/history/ui/history_charts.h"
#include "views/history/ui/history_tab.h"

using namespace quorvane;

namespace {

// In seconds, while the records carry milliseconds: ts 1699999997000 is 1699999997 s, hence x =
// -3.
constexpr double NOW = 1.7e9;

class HistoryPage : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings are global and ChartsLayout writes to them, so each test starts from an empty
    // object.
    SETTINGS() = Json::object();
    init_palette();
  }
};

// Copies a curve into a vector, so that one comparison covers its length, order and values.
std::vector<QPointF> points(const LineSeries* s) {
  std::vector<QPointF> out;
  out.reserve(static_cast<size_t>(s->count()));
  for (int i = 0; i < s->count(); ++i) out.push_back(s->point(i));
  return out;
}

// Records at NOW - 3 s and NOW - 1 s; the second has no bybit_vs_kraken.
Json spread_records() {
  return Json::parse(R"([
    {"ts": 1699999997000, "binance_vs_bybit": 0.05, "binance_vs_kraken": 0.08, "bybit_vs_kraken": 0.02},
    {"ts": 1699999999000, "binance_vs_bybit": 0.07, "binance_vs_kraken": 0.12}
  ])");
}

}  // namespace

TEST_F(HistoryPage, ChartsLayout) {
  HistoryCharts charts;
  EXPECT_EQ(charts.spread_chart->accessibleName(), quorvane::tr("history_spread_title"));
  EXPECT_EQ(charts.obi_chart->accessibleName(), quorvane::tr("history_obi_title"));
  EXPECT_EQ(charts.spread_chart->axis_label(Axis::Y), "Max Spread (%)");
  EXPECT_EQ(charts.spread_chart->axis_label(Axis::X), "Seconds ago");
  EXPECT_EQ(charts.obi_chart->axis_label(Axis::Y), "OBI");
  EXPECT_EQ(charts.obi_chart->axis_label(Axis::X), "Seconds ago");
  EXPECT_TRUE(charts.spread_chart->legend_visible());
  EXPECT_TRUE(charts.obi_chart->legend_visible());

  // With settings empty the threshold line stands at 0.1, and its label shows the value with two
  // decimals and a percent sign.
  EXPECT_EQ(charts._spread_threshold_line->value(), 0.1);
  EXPECT_EQ(charts._spread_threshold_line->label(), "0.10%");
  EXPECT_EQ(charts._spread_threshold_line->pen().style(), Qt::DashLine);
  EXPECT_EQ(charts._obi_guide_high->value(), 0.6);
  EXPECT_EQ(charts._obi_guide_high->pen().color(), QColor(C_GREEN));
  EXPECT_TRUE(charts._obi_guide_high->label().isEmpty());
  EXPECT_EQ(charts._obi_guide_low->value(), -0.6);
  EXPECT_EQ(charts._obi_guide_low->pen().color(), QColor(C_RED));

  // Each entry is a pair: first is the key, which also finds an exchange's colour in EX_COLORS(),
  // and second is the series itself.
  ASSERT_EQ(charts._s_curves.size(), 3u);
  EXPECT_EQ(charts._s_curves[2].second->name(), "BYB→KRK");
  ASSERT_EQ(charts._obi_curves.size(), 3u);
  const char* names[] = {"Binance", "Bybit", "Kraken"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(charts._obi_curves[i].second->name(), names[i]);
    EXPECT_EQ(charts._obi_curves[i].second->pen().color(),
              QColor(EX_COLORS().at(charts._obi_curves[i].first)));
    EXPECT_EQ(charts._obi_curves[i].second->pen().widthF(), 2.0);
  }

  // The guides stay where they are whatever the imbalance thresholds.
  SETTINGS()["obi_buy_threshold"] = 0.8;
  charts.set_threshold(0.25);
  EXPECT_EQ(charts._spread_threshold_line->value(), 0.25);
  EXPECT_EQ(charts._spread_threshold_line->label(), "0.25%");
  EXPECT_EQ(charts._obi_guide_high->value(), 0.6);
}

TEST_F(HistoryPage, ChartsUpdate) {
  HistoryTab tab;
  HistoryCharts& charts = *tab.charts();
  double now = NOW;
  // The clock captures now by reference, so assigning now further down moves the chart's time
  // without setting a clock again.
  charts.set_clock([&] { return now; });
  tab.update_history(Json{{"spread_history", spread_records()}, {"depth_history", Json::parse(R"([
                            {"ts": 1699999998000, "binance_obi": 0.5, "bybit_obi": -0.2, "kraken_obi": 0.1},
                            {"ts": 1700000000000, "binance_obi": 0.4, "bybit_obi": null}])")}});
  // Both records hold this pair, so the curve has two points; the next curve has one, because the
  // second record lacks bybit_vs_kraken.
  EXPECT_EQ(points(charts._s_curves[0].second), (std::vector<QPointF>{{-3, 0.05}, {-1, 0.07}}));
  EXPECT_EQ(points(charts._s_curves[2].second), (std::vector<QPointF>{{-3, 0.02}}));
  EXPECT_EQ(points(charts._obi_curves[0].second), (std::vector<QPointF>{{-2, 0.5}, {0, 0.4}}));
  EXPECT_EQ(points(charts._obi_curves[1].second), (std::vector<QPointF>{{-2, -0.2}}));  // null skipped
  EXPECT_EQ(points(charts._obi_curves[2].second), (std::vector<QPointF>{{-2, 0.1}}));

  // No spread_history: the spread series stay; the imbalance series still
  // update, except Kraken's, which no record holds.
  now = NOW + 100;
  // The first record lies at 1700000090 - 1700000100 = -10. The second has an object as its ts, so
  // it gives no point and its 0.9 must not appear.
  tab.update_history(
      Json::parse(R"({"depth_history": [{"ts": 1700000090000, "binance_obi": -0.3, "bybit_obi": 0.2},
                                                         {"ts": {}, "binance_obi": 0.9}]})"));
  // The x values are worked out when records arrive: without new records these points stay at -3
  // and -1, although the clock has moved on by 100 s.
  EXPECT_EQ(points(charts._s_curves[0].second), (std::vector<QPointF>{{-3, 0.05}, {-1, 0.07}}));
  // New records replace the curve's earlier points instead of being added to them.
  EXPECT_EQ(points(charts._obi_curves[0].second), (std::vector<QPointF>{{-10, -0.3}}));
  EXPECT_EQ(points(charts._obi_curves[1].second), (std::vector<QPointF>{{-10, 0.2}}));
  // Still the point from the first update, at its old x. An exchange without a single value keeps
  // its curve rather than being cleared.
  EXPECT_EQ(points(charts._obi_curves[2].second), (std::vector<QPointF>{{-2, 0.1}}));

  // Documents of any other shape change nothing and never stop.
  for (const char* doc : {"null", "[]", R"({"spread_history": 3, "depth_history": {"a": 1}})"}) {
    // The last document has both keys, but a number and an object where lists belong. The counts
    // of 2 and 1 are those left by the updates above.
    tab.update_history(Json::parse(doc));
    EXPECT_EQ(charts._s_curves[0].second->count(), 2) << doc;
    EXPECT_EQ(charts._obi_curves[0].second->count(), 1) << doc;
  }
  // Set through the tab this time, which has to pass the value on to the chart's line.
  tab.set_threshold(0.05);
  EXPECT_EQ(charts._spread_threshold_line->label(), "0.05%");
}
