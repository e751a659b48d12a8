// Replay of a full day's recording: 86,400 rows of all 22 columns, written
// through the logger's own row format. Target: loading and charting (read,
// three charts set, each drawn once) at most 500 ms. The tab reads on a worker
// thread; BM_ChartDay is an upper bound of what stays on the GUI thread.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "core/palette.h"
#include "core/paths.h"
#include "plot/ui/plot_widget.h"
#include "recording/data_logger.h"
#include "recording/ui/local_data_tab.h"

using namespace quorvane;
namespace fs = std::filesystem;

namespace {

constexpr int ROWS = 86400;

fs::path day_file() {
  static const fs::path path = [] {
    fs::path p = fs::temp_directory_path() / "quorvane-recording-bench.csv";
    std::mt19937 rng(7);
    std::normal_distribution<double> step(0, 1);
    std::ofstream out(p, std::ios::binary);
    out << header_line();
    double mid = 67000;
    for (int i = 0; i < ROWS; ++i) {
      mid += step(rng);
      const double b = mid + step(rng), y = mid + step(rng), k = mid + step(rng);
      Json ex = {{"binance", {{"bid", b - 0.5}, {"ask", b + 0.5}, {"last", b}}},
                 {"bybit", {{"bid", y - 0.5}, {"ask", y + 0.5}, {"last", y}}},
                 {"kraken", {{"bid", k - 0.5}, {"ask", k + 0.5}, {"last", k}}}};
      Json spreads = {{"binance_vs_bybit", (b - y) / mid * 100},
                      {"binance_vs_kraken", (b - k) / mid * 100},
                      {"bybit_vs_kraken", (y - k) / mid * 100}};
      Json books = {{"binance", {{"obi", 0.1234}}}, {"bybit", {{"obi", -0.25}}}, {"kraken", {{"obi", 0.5}}}};
      Json dash = {{"prices", {{"exchanges", ex}, {"spreads", spreads}}}, {"orderbooks", books}};
      Json meta = {{"fr_list",
                    Json::array({{{"coin", "BTC"}, {"hl_fr_1h_pct", 0.00125}, {"hl_fr_8h_pct", 0.01}},
                                 {{"coin", "ETH"}, {"hl_fr_1h_pct", -0.0005}, {"hl_fr_8h_pct", 0.004}},
                                 {{"coin", "SOL"}, {"hl_fr_1h_pct", 1.25e-05}, {"hl_fr_8h_pct", 0.0001}}})}};
      const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1709251200 + i));
      out << row_line(build_row(dash, meta, utc_stamp(t)));
    }
    return p;
  }();
  return path;
}

void BM_LoadDay(benchmark::State& state) {
  const std::string path = day_file().string();
  for (auto _ : state) {
    CsvRows rows = DataLogger::load_csv(path);
    benchmark::DoNotOptimize(rows);
    if (rows.size() != ROWS) state.SkipWithError("wrong row count");
  }
  state.counters["bytes"] = static_cast<double>(fs::file_size(path));
}
BENCHMARK(BM_LoadDay)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_LoadAndChartDay(benchmark::State& state) {
  const std::string path = day_file().string();
  set_plot_defaults(QColor(C_PANEL), QColor(C_TEXT));
  DataLogger logger;
  LocalDataTab tab(&logger);
  tab.resize(1400, 850);
  tab.show();
  QApplication::processEvents();
  const bool preloaded = state.range(0) != 0;
  const CsvRows rows = preloaded ? DataLogger::load_csv(path) : CsvRows();
  for (auto _ : state) {
    tab._plot(preloaded ? rows : DataLogger::load_csv(path));
    for (PlotWidget* pw : {tab.spread_plot(), tab.fr_plot(), tab.obi_plot()}) pw->replot_now();
  }
}
BENCHMARK(BM_LoadAndChartDay)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_LoadAndChartDay)
    ->Name("BM_ChartDay")
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The logger makes its folders under HOME: keep them out of the user's.
  const fs::path home = fs::temp_directory_path() / "quorvane-recording-bench-home";
  setenv("HOME", home.c_str(), 1);
  init_paths();
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove(day_file(), ec);
  fs::remove_all(home, ec);
  return 0;
}
