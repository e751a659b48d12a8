// One tick's refill of every Hyperliquid view on the GUI thread: 28 funding
// and open-interest rows, 12 arbitrage rows, 50 large trades and three CVD
// series of 180 points, as the demo server sends them. Two documents that
// differ in every number alternate, so each refill rewrites its cells; the
// "unchanged" case refills the same document. Target: at most 2 ms.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <string>

#include "core/palette.h"
#include "core/settings.h"
#include "plot/ui/plot_widget.h"
#include "views/hyperliquid/ui/cvd_chart.h"
#include "views/hyperliquid/ui/hl_fr_table.h"
#include "views/hyperliquid/ui/hl_liquidation_widget.h"
#include "views/hyperliquid/ui/hl_oi_widget.h"
#include "views/hyperliquid/ui/hyperliquid_tab.h"

using namespace quorvane;

namespace {

constexpr long long T0 = 1'735'740'000'000LL;

Json hl_block(int variant) {
  const double k = 1 + 0.01 * variant;
  Json fr = Json::array(), oi = Json::array(), arb = Json::array(), trades = Json::array();
  for (int i = 0; i < 28; ++i) {
    const std::string coin = "COIN" + std::to_string(i);
    fr.push_back({{"coin", coin},
                  {"hl_fr_1h_pct", 0.00125 * k * (i % 5 - 2)},
                  {"hl_fr_8h_pct", 0.01 * k * (i % 5 - 2)},
                  {"bnc_8h_pct", i % 7 == 3 ? Json() : Json(0.01 * k)},
                  {"bbt_8h_pct", i % 9 == 4 ? Json() : Json(-0.003 * k)},
                  {"premium_pct", 0.02 * k * (i % 4 - 1.5)},
                  {"oi_usd", 4.6e9 * k / (i + 1)},
                  {"price_div_pct", i % 6 == 0 ? Json() : Json(0.04 * k * (i % 4))}});
    oi.push_back({{"coin", coin},
                  {"oi_usd", 4.6e9 * k / (i + 1)},
                  {"oi_tok", 46000.0 * k / (i + 1)},
                  {"mark_px", 100000.0 * k / (i + 1)},
                  {"day_vol", 3e9 * k / (i + 1)}});
  }
  for (int i = 0; i < 12; ++i)
    arb.push_back({{"coin", "COIN" + std::to_string(i)},
                   {"exchange", i % 2 ? "Bybit" : "Binance"},
                   {"hl_8h_pct", 0.02 * k},
                   {"cex_8h_pct", -0.01 * k * i},
                   {"diff_pct", 0.02 * k + 0.01 * k * i},
                   {"direction", "Short HL / Long Binance"},
                   {"apr_pct", 3.3 * k * i}});
  for (int i = 0; i < 50; ++i)
    trades.push_back({{"time", T0 - 20'000LL * i - variant * 1000LL},
                      {"coin", "BTC"},
                      {"side", i % 3 ? "B" : "A"},
                      {"px", 97000.5 * k},
                      {"sz", 10.25 * k + i},
                      {"usd", 400e3 * k + 50e3 * i}});
  Json cvd = Json::object();
  for (const char* coin : {"BTC", "ETH", "SOL"}) {
    Json pts = Json::array();
    for (int p = 0; p < 180; ++p)
      pts.push_back({{"ts", T0 - 10'000LL * (180 - p)}, {"cvd", k * (p % 37 - 18)}});
    cvd[coin] = pts;
  }
  return {{"meta", {{"ts", T0 + variant}, {"fr_list", fr}, {"oi_list", oi}, {"arb_list", arb}}},
          {"large_trades", trades},
          {"cvd_data", cvd}};
}

void BM_HyperliquidTick(benchmark::State& state) {
  SETTINGS() = Json::object();
  init_palette();
  set_plot_defaults(QColor(C_PANEL), QColor(C_TEXT));
  HyperliquidTab tab([](std::shared_ptr<const Json>) {});
  tab.resize(1400, 800);
  tab.show();  // shown, as the user watches it
  const bool changing = state.range(0) != 0;
  const Json docs[2] = {hl_block(0), hl_block(1)};
  tab.update_data(docs[1]);
  QApplication::processEvents();
  int n = 0;
  for (auto _ : state) {
    tab.update_data(docs[changing ? n++ % 2 : 0]);
  }
  QApplication::processEvents();
}
BENCHMARK(BM_HyperliquidTick)
    ->ArgName("changing")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// One view at a time, changing documents, to see where a tick's time goes.
template <class View>
void BM_View(benchmark::State& state, const char* list_key) {
  SETTINGS() = Json::object();
  init_palette();
  set_plot_defaults(QColor(C_PANEL), QColor(C_TEXT));
  View view;
  view.resize(800, 500);
  view.show();
  Json lists[2];
  for (int v = 0; v < 2; ++v) {
    const Json hl = hl_block(v);
    lists[v] = hl.contains(list_key) ? hl[list_key] : hl["meta"][list_key];
  }
  view.update_data(lists[1]);
  QApplication::processEvents();
  int n = 0;
  for (auto _ : state) view.update_data(lists[n++ % 2]);
  QApplication::processEvents();
}
void BM_FrTable(benchmark::State& s) { BM_View<HLFRTable>(s, "fr_list"); }
void BM_ArbTable(benchmark::State& s) { BM_View<HLFRArbitrageWidget>(s, "arb_list"); }
void BM_LargeTrades(benchmark::State& s) { BM_View<HLLiquidationWidget>(s, "large_trades"); }
void BM_OpenInterest(benchmark::State& s) { BM_View<HLOIWidget>(s, "oi_list"); }
void BM_Cvd(benchmark::State& s) { BM_View<CVDChart>(s, "cvd_data"); }
BENCHMARK(BM_FrTable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ArbTable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LargeTrades)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenInterest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Cvd)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
