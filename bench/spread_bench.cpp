// Refilling the spread and history pages from a full hour of history on the
// GUI thread: 3,600 spread records x 3 pairs and 3,600 depth records x 3
// exchanges. Target: at most 5 ms for both pages together (median). The frame
// that follows is measured apart, as information. Then the spread page's share
// of one tick (cards, net lines, the chart's net buffer) and its frame, with
// the chart's "Net" lines off and on.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <algorithm>
#include <cmath>

#include "analytics/tick.h"
#include "core/palette.h"
#include "core/settings.h"
#include "plot/ui/plot_widget.h"
#include "views/history/ui/history_charts.h"
#include "views/history/ui/history_tab.h"
#include "views/spread/ui/spread_chart.h"
#include "views/spread/ui/spread_tab.h"

using namespace quorvane;

namespace {

constexpr double NOW = 1.7e9;
constexpr int RECORDS = 3600;

Json hour_of_history() {
  Json spread = Json::array(), depth = Json::array();
  // Random walks, as market series move; fixed seed.
  unsigned seed = 1;
  auto step = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<double>((seed >> 16) % 201) / 100.0 - 1.0;  // -1..1
  };
  double s[3] = {0.05, 0.08, 0.03}, o[3] = {0, 0, 0};
  for (int i = 0; i < RECORDS; ++i) {
    const auto ts = static_cast<std::int64_t>((NOW - RECORDS + i) * 1000);
    for (int k = 0; k < 3; ++k) {
      s[k] = std::abs(s[k] + 0.005 * step());
      o[k] = std::clamp(o[k] + 0.05 * step(), -1.0, 1.0);
    }
    spread.push_back(
        {{"ts", ts}, {"binance_vs_bybit", s[0]}, {"binance_vs_kraken", s[1]}, {"bybit_vs_kraken", s[2]}});
    depth.push_back({{"ts", ts}, {"binance_obi", o[0]}, {"bybit_obi", o[1]}, {"kraken_obi", o[2]}});
  }
  return Json{{"spread_history", spread}, {"depth_history", depth}};
}

void setup() {
  SETTINGS() = Json::object();
  init_palette();
  set_plot_defaults(QColor(C_PANEL), QColor(C_TEXT));
}

void BM_RefillSpreadAndHistory(benchmark::State& state) {
  setup();
  const Json payload = hour_of_history();
  SpreadTab spread;
  HistoryTab history;
  spread.spread_chart()->set_clock([] { return NOW; });
  history.charts()->set_clock([] { return NOW; });
  for (auto _ : state) {
    spread.update_history(payload);
    history.update_history(payload);
  }
}
BENCHMARK(BM_RefillSpreadAndHistory)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// One frame of each of the three plots after the refill, at 1000 x 400.
void BM_FrameAfterRefill(benchmark::State& state) {
  setup();
  const Json payload = hour_of_history();
  SpreadTab spread;
  HistoryTab history;
  spread.spread_chart()->set_clock([] { return NOW; });
  history.charts()->set_clock([] { return NOW; });
  spread.update_history(payload);
  history.update_history(payload);
  QImage image(1000, 400, QImage::Format_ARGB32_Premultiplied);
  // The tabs' plots as any widget finds its children: the spread chart, and
  // the history's spread and imbalance charts.
  QList<PlotWidget*> plots = spread.spread_chart()->findChildren<PlotWidget*>();
  plots += history.charts()->findChildren<PlotWidget*>();
  state.counters["plots"] = static_cast<double>(plots.size());
  for (auto _ : state)
    for (PlotWidget* pw : plots) pw->render_to(&image);
}
BENCHMARK(BM_FrameAfterRefill)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A tick of three books, 1,000 levels a side.
Json deep_tick() {
  Json books = Json::object(), tickers = Json::object();
  double mid = 65000;
  for (const char* key : {"binance", "bybit", "kraken"}) {
    Json bids = Json::array(), asks = Json::array();
    for (int i = 0; i < 1000; ++i) {
      bids.push_back(Json::array({mid - 0.5 - i * 0.5, 0.01 + (i * 37 % 500) / 100.0}));
      asks.push_back(Json::array({mid + 0.5 + i * 0.5, 0.01 + (i * 53 % 500) / 100.0}));
    }
    books[key] = {{"bids", bids}, {"asks", asks}};
    tickers[key] = {{"last", mid}};
    mid += 7.5;
  }
  return Json{{"prices", {{"exchanges", tickers}, {"spreads", Json::object()}}}, {"orderbooks", books}};
}

// Argument: the "Net" box off (0) or on (1), the buffer full (300 ticks).
void BM_SpreadTabTick(benchmark::State& state) {
  setup();
  const Tick tick(deep_tick());
  SpreadTab spread;
  double now = NOW;
  spread.spread_chart()->set_clock([&now] { return now; });
  spread.update_history(hour_of_history());
  spread.spread_chart()->set_net_visible(state.range(0) != 0);
  for (int i = 0; i < 300; ++i, now += 1) spread.update_tick(tick);
  for (auto _ : state) {
    spread.update_tick(tick);
    now += 1;
  }
}
BENCHMARK(BM_SpreadTabTick)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The spread chart's frame at 1000 x 400 with the "Net" lines off and on.
void BM_SpreadFrameNet(benchmark::State& state) {
  setup();
  const Tick tick(deep_tick());
  SpreadTab spread;
  double now = NOW - 300;
  spread.spread_chart()->set_clock([&now] { return now; });
  spread.spread_chart()->set_net_visible(state.range(0) != 0);
  for (int i = 0; i < 300; ++i, now += 1) spread.update_tick(tick);
  spread.update_history(hour_of_history());
  QImage image(1000, 400, QImage::Format_ARGB32_Premultiplied);
  PlotWidget* pw = spread.spread_chart()->pw;
  for (auto _ : state) pw->render_to(&image);
}
BENCHMARK(BM_SpreadFrameNet)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qargc = 1;
  QApplication app(qargc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
