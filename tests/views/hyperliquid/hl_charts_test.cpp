// The open-interest bars over their table, and the CVD chart.

#include <QTest>

#include "hl_fixture.h"
#include "plot/ui/qcp.h"
#include "views/hyperliquid/ui/cvd_chart.h"
#include "views/hyperliquid/ui/hl_oi_widget.h"

using namespace quorvane;
using namespace hltest;

namespace {

// Builds n rows with the largest open interest first: for n = 20, oi_usd runs from 20e8 down to
// 1e8. Row 3 has no day_vol, so that the table's fallback for it gets tested.
Json oi_list(int n) {
  Json l = Json::array();
  for (int i = 0; i < n; ++i) {
    Json r = {{"coin", "C" + std::to_string(i)},
              {"oi_usd", (n - i) * 1e8},
              {"oi_tok", 1000.0 * i},
              {"mark_px", 2.5}};
    if (i != 3) r["day_vol"] = 5e7;
    l.push_back(r);
  }
  return l;
}

// Counts the bar plottables really present in the plot. A bar set left behind by an earlier update
// would show up here, but not through _bars, which points at one set only.
int bar_plottables(const PlotWidget* pw) {
  auto& plot = const_cast<QCustomPlot&>(pw->inspect());  // its accessors are not const
  int n = 0;
  for (int i = 0; i < plot.plottableCount(); ++i) n += qobject_cast<QCPBars*>(plot.plottable(i)) != nullptr;
  return n;
}

TEST_F(HlWidgets, OpenInterestChartsFifteenBarsAndTablesEveryRow) {
  HLOIWidget w;
  EXPECT_EQ(w.pw->maximumHeight(), 180);
  // No bar plottable exists until the first data arrives.
  EXPECT_EQ(w._bars, nullptr);
  w.update_data(oi_list(20));
  ASSERT_TRUE(w._bars);
  ASSERT_EQ(w._bars->count(), 15);
  // Bar i stands at x = i, its height in units of 1e8: row 14 holds 6e8 and gives 6.
  for (int i = 0; i < 15; ++i) EXPECT_EQ(w._bars->point(i), QPointF(i, 20 - i)) << i;
  auto ticker = qSharedPointerDynamicCast<QCPAxisTickerText>(w.pw->inspect().xAxis->ticker());
  ASSERT_TRUE(ticker);
  ASSERT_EQ(ticker->ticks().size(), 15);
  EXPECT_EQ(ticker->ticks().value(0), "C0");
  EXPECT_EQ(ticker->ticks().value(14), "C14");
  EXPECT_EQ(w.pw->inspect().xAxis->tickLabelFont().family(), "Consolas");
  EXPECT_EQ(w.pw->inspect().xAxis->tickLabelFont().pointSize(), 7);

  // The limit of 15 is the chart's alone. The table's first column counts from 1, so row 19 shows
  // 20.
  ASSERT_EQ(w.tbl->rowCount(), 20);
  EXPECT_EQ(cell(w.tbl, 19, 0).text, "20");
  EXPECT_EQ(cell(w.tbl, 19, 1).text, "C19");
  EXPECT_EQ(cell(w.tbl, 0, 2).text, "20.000");
  EXPECT_EQ(cell(w.tbl, 2, 3).text, "2,000.0");
  EXPECT_EQ(cell(w.tbl, 0, 4).text, "$2.50");
  // 5e7 of daily volume in units of 1e8.
  EXPECT_EQ(cell(w.tbl, 0, 5).text, "0.50");
  EXPECT_EQ(cell(w.tbl, 3, 5).text, "0.00");  // no daily volume

  // The bars are replaced, never accumulated.
  w.update_data(oi_list(3));
  EXPECT_EQ(w._bars->count(), 3);
  EXPECT_EQ(bar_plottables(w.pw), 1);
  EXPECT_EQ(qSharedPointerDynamicCast<QCPAxisTickerText>(w.pw->inspect().xAxis->ticker())->ticks().size(), 3);
  EXPECT_EQ(w.tbl->rowCount(), 3);
}

constexpr double NOW = 1'735'740'000.0;

// Points lie 10 s apart and begin 100 s before NOW, so their x values are -100, -90, -80 and so
// on.
Json series(std::initializer_list<double> values) {
  Json a = Json::array();
  long long t = 1'735'739'900'000LL;
  for (double v : values) {
    a.push_back({{"ts", t}, {"cvd", v}});
    t += 10'000;
  }
  return a;
}

QVector<double> ys(const LineSeries* s) {
  QVector<double> out;
  for (int i = 0; i < s->count(); ++i) out.push_back(s->point(i).y());
  return out;
}

TEST_F(HlWidgets, CvdChartCurvesLegendAndCarriedScale) {
  CVDChart chart;
  // A fixed clock makes the x positions checked below exact.
  chart.set_clock([] { return NOW; });
  const QCustomPlot& plot = chart.pw->inspect();
  ASSERT_EQ(plot.legend->itemCount(), 3) << "the fills have no legend entries";
  QStringList names;
  for (int i = 0; i < 3; ++i)
    names << qobject_cast<QCPPlottableLegendItem*>(plot.legend->item(i))->plottable()->name();
  EXPECT_EQ(names, (QStringList{"BTC CVD", "ETH(scaled)", "SOL(scaled)"}));
  EXPECT_EQ(chart.pw->axis_label(Axis::Y), "CVD (BTC qty)");
  EXPECT_EQ(chart.pw->axis_label(Axis::X), "seconds ago");
  EXPECT_EQ(chart._btc_line->pen().color(), QColor(C_BLUE()));
  EXPECT_EQ(chart._btc_line->pen().width(), 2);

  // The scale is BTC's largest absolute value, 4. ETH peaks at 20, so it is multiplied by 4 / 20:
  // 10 becomes 2 and -20 becomes -4. The two fills split BTC by sign, with 0 in place of values of
  // the other sign, so _btc_pos holds 0 where BTC is -4.
  chart.update_data({{"BTC", series({-4, 2, 0})}, {"ETH", series({10, -20})}});
  EXPECT_EQ(chart._btc_scale, 4.0);
  EXPECT_EQ(ys(chart._btc_line), (QVector<double>{-4, 2, 0}));
  EXPECT_EQ(chart._btc_pos->point(1), QPointF(-90, 2));
  EXPECT_EQ(chart._btc_neg->point(0), QPointF(-100, -4));
  EXPECT_EQ(chart._btc_pos->point(0), QPointF(-100, 0));
  EXPECT_EQ(ys(chart._eth_line), (QVector<double>{2, -4}));
  EXPECT_EQ(chart._sol_line->count(), 0);

  // One BTC point keeps the BTC curves and the scale, which scales SOL.
  chart.update_data({{"BTC", series({9})}, {"SOL", series({1, 2})}});
  EXPECT_EQ(ys(chart._btc_line), (QVector<double>{-4, 2, 0}));
  EXPECT_EQ(chart._btc_scale, 4.0);
  EXPECT_EQ(ys(chart._sol_line), (QVector<double>{2, 4}));
  EXPECT_EQ(ys(chart._eth_line), (QVector<double>{2, -4})) << "a coin without points keeps its line";

  // Only foreign coins, or nothing at all: nothing changes.
  chart.update_data({{"DOGE", series({1, 2, 3})}});
  chart.update_data(Json::object());
  // An array instead of an object has to be ignored as well.
  chart.update_data(Json::array());
  EXPECT_EQ(ys(chart._btc_line), (QVector<double>{-4, 2, 0}));
  EXPECT_EQ(chart._btc_scale, 4.0);

  // All-zero BTC: scale 1.0.
  chart.update_data({{"BTC", series({0, 0})}});
  // A peak of 0 is not taken over as the scale, since it would flatten the other coins to 0.
  EXPECT_EQ(chart._btc_scale, 1.0);
  EXPECT_EQ(ys(chart._btc_line), (QVector<double>{0, 0}));
}

TEST_F(HlWidgets, CvdBtcColourIsTheSavedAccent) {
  // The setting is changed before each chart is built, because the pen is checked straight after
  // construction.
  SETTINGS()["accent_color"] = "#d500f9";
  CVDChart chart;
  EXPECT_EQ(chart._btc_line->pen().color(), QColor("#d500f9"));
  // A text that is no colour must still leave the line with a usable one, C_BLUE().
  SETTINGS()["accent_color"] = "not a colour";
  CVDChart fallback;
  EXPECT_EQ(fallback._btc_line->pen().color(), QColor(C_BLUE()));
}

}  // namespace

// Before any CVD arrives the legend already sits upper left, 10 px in, on the
// first frame the chart is shown.
TEST_F(HlWidgets, CvdLegendSitsUpperLeftBeforeAnyData) {
  CVDChart chart;
  chart.resize(700, 300);
  chart.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&chart));
  // Gives the event loop time to finish layout and painting before the geometry is read.
  QTest::qWait(100);
  const QCustomPlot& plot = chart.pw->inspect();
  // The non-const axisRect() is needed to reach the rectangle. The legend is measured against its
  // corner, not the widget's, so the width of the axis labels does not matter.
  const QRect area = const_cast<QCustomPlot&>(plot).axisRect()->rect();
  ASSERT_GT(area.width(), 0);
  EXPECT_EQ(plot.legend->outerRect().topLeft() - area.topLeft(), QPoint(10, 10));
}
