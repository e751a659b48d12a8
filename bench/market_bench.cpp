// Frame cost of the market tab's price chart at its worst: 120 depth
// snapshots x 3 exchanges x 2 sides x 100 buckets all in view, 120 best-price
// records, painted through the real paint code into a 1400 x 700 image.
// Frames run 50 ms apart on the clock, so columns move by sub-pixel steps as
// they do on screen; the depth changes once a second. The clock never runs
// further than the data does: columns and lines left behind would leave the
// view, and the cost would fall with the number of iterations.
// Targets (median): heatmap at most 1.5 ms, whole chart frame at most 3 ms.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <cmath>
#include <string>

#include "core/palette.h"
#include "core/settings.h"
#include "plot/ui/axis_titles.h"
#include "plot/ui/line_graph.h"
#include "plot/ui/plot_widget.h"
#include "plot/ui/raster/raster.h"
#include "plot/ui/tickers.h"
#include "support/price_chart_probe.h"
#include "views/market/ui/heatmap.h"

using namespace quorvane;

namespace {

constexpr double T0 = 1.7e9;
constexpr double NOW = T0 + 120;
constexpr double MID = 100000;
constexpr const char* KEYS[] = {"binance", "bybit", "kraken"};

// Three books of 100 levels a side, one bucket ($5) per level.
Json worst_books(int tick) {
  Json books = Json::object();
  for (int e = 0; e < 3; ++e) {
    const double mid = MID + 5 * ((tick + e) % 3) - 5;
    Json bids = Json::array(), asks = Json::array();
    for (int k = 0; k < 100; ++k) {
      const double q = 0.2 + ((k * 37 + tick * 11 + e * 5) % 100) / 10.0;
      bids.push_back({mid - 5 - 5 * k, q});
      asks.push_back({mid + 5 + 5 * k, q * 0.8});
    }
    books[KEYS[e]] = {{"bids", bids}, {"asks", asks}};
  }
  return books;
}

void fill_worst(HeatmapModel& model) {
  model.clear();
  for (int i = 0; i < 120; ++i) model.update_data(worst_books(i), T0 + i);
}

// The view at a tick: the follow moves it by a few dollars, every other tick
// back. Every bucket stays in view (the follow itself would narrow it).
void follow_view(PlotWidget* pw, int tick) {
  const double shift = (tick % 2) * 3.0;
  pw->set_y_range(MID - 530 + shift, MID + 530 + shift);
}

void setup_plot(PlotWidget* pw) {
  pw->resize(1400, 700);
  pw->set_x_range(-125, 0);
  follow_view(pw, 0);
}

// The price of a line in its i-th second.
double line_price(const std::string& ex, int i) {
  return MID + 40 * std::sin(i / 17.0) + (ex == "bybit" ? 8 : 0);
}

// depth: 0 = band by band (the reference), 1 = summed with every column's
// rows worked out anew (the frame after a tick: the view has followed the
// price), 2 = summed, rows reused (the other 19 frames of a second),
// 3 = summed with every column's colours and rows worked out anew (an
// exchange switched, another colour or a new maximum).
void BM_HeatmapPaint(benchmark::State& state) {
  SETTINGS() = Json::object();
  set_plot_defaults(QColor(C_PANEL), QColor(C_TEXT));
  PlotWidget pw;
  setup_plot(&pw);
  auto* heatmap = pw.add_item<HeatmapOverlay>();
  double now = NOW;
  heatmap->set_clock([&now] { return now; });
  const int mode = static_cast<int>(state.range(0));
  heatmap->set_fast_depth(mode != 0);
  fill_worst(heatmap->model());
  QImage image(1400, 700, QImage::Format_ARGB32_Premultiplied);
  {  // lay the axes out once
    QImage warm(1400, 700, QImage::Format_ARGB32_Premultiplied);
    pw.render_to(&warm);
  }
  // The backdrop is the plot's; light keeps adding up frame after frame, at
  // the same cost.
  image.fill(QColor(C_PANEL));
  int frame = 0;
  for (auto _ : state) {
    ++frame;
    now = NOW + 0.05 * (frame % 20);  // within the second after the newest snapshot
    if (mode == 1) follow_view(&pw, frame);
    if (mode == 3) heatmap->set_enabled(QStringLiteral("binance"), true);  // same picture, all anew
    QPainter painter(&image);
    painter.setClipRect(pw.plot_area());
    heatmap->paint(&painter);
    painter.end();
    benchmark::DoNotOptimize(image.constBits());
  }
  state.counters["rows_made"] = static_cast<double>(heatmap->last_profiles_made());
  state.counters["colours_made"] = static_cast<double>(heatmap->last_colours_made());
}
BENCHMARK(BM_HeatmapPaint)
    ->ArgName("depth")
    ->Arg(2)
    ->Arg(1)
    ->Arg(3)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Full 300-point lines and the worst-case heatmap, at a fixed "now".
double g_now = NOW;

void fill_chart(PriceChart& chart) {
  g_now = NOW;
  chart.set_clock([] { return g_now; });
  for (auto& [ex, points] : probe(chart).data())
    for (int i = 0; i < PriceChart::HISTORY; ++i)
      points.emplace_back(NOW - 300 + i, line_price(ex.toStdString(), i));
  fill_worst(probe(chart).heatmap()->model());
}

void BM_PriceChartFrame(benchmark::State& state) {
  SETTINGS() = Json::object();
  PriceChart chart;
  fill_chart(chart);
  PlotWidget* pw = probe(chart).plot();
  setup_plot(pw);
  QImage image(1400, 700, QImage::Format_ARGB32_Premultiplied);
  int frame = 0;
  for (auto _ : state) {
    g_now = NOW + 0.05 * (++frame % 20);
    probe(chart).tick_glow();  // the timer's work: glow phase, line positions
    pw->render_to(&image);
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_PriceChartFrame)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The same frame as the application paints it: the timer's work, then a
// replot into the plot widget's own buffer (tick labels cached) and onto the
// widget. Every 20th frame follows a tick: a new depth snapshot, a new price
// for each line, and the view moved as the follow moves it.
// The argument turns one drawing shortcut off, to measure what it saves.
enum Without {
  NONE,
  OWN_AXIS_TITLES,
  REMEMBERED_TICKS,
  BATCHED_LINES,
  GLOW_IN_PLACE,
  GLOW_AS_RECTS,
  SUMMED_DEPTH,
  DIRECT_PIXELS,
  DIRECT_FRAMES,
};
constexpr const char* WITHOUT_NAMES[] = {"none",          "own_axis_titles", "remembered_ticks",
                                         "batched_lines", "glow_in_place",   "glow_as_rects",
                                         "summed_depth",  "direct_pixels",   "direct_frames"};

void BM_PriceChartReplot(benchmark::State& state) {
  const auto without = static_cast<Without>(state.range(0));
  state.SetLabel(WITHOUT_NAMES[without]);
  SETTINGS() = Json::object();
  set_own_axis_titles(without != OWN_AXIS_TITLES);
  set_remembered_ticks(without != REMEMBERED_TICKS);
  set_batched_lines(without != BATCHED_LINES);
  raster::set_direct_pixels(without != DIRECT_PIXELS);
  PriceChart chart;
  const PriceChartProbe in(chart);
  in.heatmap()->set_glow_in_place(without != GLOW_IN_PLACE);
  in.heatmap()->set_fast_lines(without != GLOW_AS_RECTS);
  in.heatmap()->set_fast_depth(without != SUMMED_DEPTH);
  fill_chart(chart);
  PlotWidget* pw = in.plot();
  pw->setParent(nullptr);  // on its own, at exactly 1400 x 700
  pw->resize(1400, 700);
  pw->set_direct_frames(without != DIRECT_FRAMES);
  pw->show();
  QCoreApplication::processEvents();
  pw->set_x_range(-125, 0);
  follow_view(pw, 0);
  in.glow_timer()->stop();
  in.auto_follow() = false;
  int frame = 0;
  for (auto _ : state) {
    g_now += 0.05;
    if (++frame % 20 == 0) {
      const int tick = frame / 20;
      chart.update_orderbook(worst_books(tick));
      Json tickers = Json::object();
      for (const char* ex : KEYS) tickers[ex] = {{"last", line_price(ex, PriceChart::HISTORY + tick)}};
      chart.update_data(tickers);
      follow_view(pw, tick);
    }
    in.tick_glow();
    pw->replot_now();
  }
  state.counters["fast_depth"] = in.heatmap()->last_depth_fast();
  set_own_axis_titles(true);
  set_remembered_ticks(true);
  set_batched_lines(true);
  raster::set_direct_pixels(true);
}
BENCHMARK(BM_PriceChartReplot)
    ->ArgName("without")
    ->DenseRange(NONE, DIRECT_FRAMES)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
