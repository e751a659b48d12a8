// One tick of market analytics on deep books: enrich every book, build the
// pair signals, and write the live-data export. Target: well under 1 ms per
// tick with three books of 1,000 levels per side. The executable spreads (six
// directions walked for the trade size) on the same books: at most 20 us a
// tick at the default 0.1 BTC.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "analytics/executable_spread.h"
#include "analytics/live_export.h"
#include "analytics/orderbook_metrics.h"
#include "core/paths.h"

using namespace quorvane;

namespace {

constexpr int LEVELS = 1000;

Json make_snapshot() {
  std::mt19937 rng(42);
  std::uniform_real_distribution<double> qty(0.001, 5.0);
  Json exchanges = Json::object();
  Json books = Json::object();
  const char* keys[] = {"binance", "bybit", "kraken"};
  double mid = 65000.0;
  for (const char* key : keys) {
    exchanges[key] = {{"last", mid}, {"bid", mid - 0.5}, {"ask", mid + 0.5}, {"volume", 1.5e9}};
    Json bids = Json::array();
    Json asks = Json::array();
    for (int i = 0; i < LEVELS; ++i) {
      bids.push_back(Json::array({mid - 0.5 - i * 0.5, qty(rng)}));
      asks.push_back(Json::array({mid + 0.5 + i * 0.5, qty(rng)}));
    }
    books[key] = {
        {"bids", std::move(bids)}, {"asks", std::move(asks)}, {"bid_vol", 2500.0}, {"ask_vol", 2400.0}};
    mid += 7.5;
  }
  Json spreads = {{"binance_vs_bybit", 0.0115}, {"binance_vs_kraken", 0.023}, {"bybit_vs_kraken", 0.0115}};
  return {{"prices", {{"exchanges", std::move(exchanges)}, {"spreads", std::move(spreads)}}},
          {"orderbooks", std::move(books)}};
}

// The export goes to a data folder under a temporary home.
struct DataFolder {
  std::filesystem::path home;
  DataFolder() {
    home =
        std::filesystem::temp_directory_path() / ("quorvane-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(home / ".quorvane");
    setenv("HOME", home.c_str(), 1);
    init_paths();
  }
  ~DataFolder() {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
};

const Json& exchanges_of(const Json& s) { return jobj(jobj(s, "prices"), "exchanges"); }
const Json& spreads_of(const Json& s) { return jobj(jobj(s, "prices"), "spreads"); }

void BM_Analytics(benchmark::State& state) {
  Json snapshot = make_snapshot();
  for (auto _ : state) {
    Json signals = enrich_and_build(snapshot);
    benchmark::DoNotOptimize(signals);
  }
}
BENCHMARK(BM_Analytics)->Unit(benchmark::kMicrosecond);

// The six directions of the three pairs, each book walked for the size; the
// argument is the size in 1/10,000 BTC: 0.1 (the default), 10 and 1,000 BTC
// (the largest the settings take: some 400 levels a side).
void BM_ExecutableSpreads(benchmark::State& state) {
  const Json snapshot = make_snapshot();
  ExecParams params;
  params.size = static_cast<double>(state.range(0)) / 10000.0;
  for (auto _ : state) {
    ExecSpreads net = executable_spreads(snapshot, params);
    benchmark::DoNotOptimize(net);
  }
}
BENCHMARK(BM_ExecutableSpreads)->Arg(1000)->Arg(100000)->Arg(10000000)->Unit(benchmark::kMicrosecond);

void BM_Export(benchmark::State& state) {
  DataFolder folder;
  Json snapshot = make_snapshot();
  const Json signals = enrich_and_build(snapshot);
  for (auto _ : state) {
    if (!write_live_data(exchanges_of(snapshot), jobj(snapshot, "orderbooks"), spreads_of(snapshot), signals))
      state.SkipWithError("export failed");
  }
}
BENCHMARK(BM_Export)->Unit(benchmark::kMicrosecond);

// What the tick handler does for analytics and export, start to end.
void BM_Tick(benchmark::State& state) {
  DataFolder folder;
  Json snapshot = make_snapshot();
  for (auto _ : state) {
    const Json signals = enrich_and_build(snapshot);
    if (!write_live_data(exchanges_of(snapshot), jobj(snapshot, "orderbooks"), spreads_of(snapshot), signals))
      state.SkipWithError("export failed");
  }
}
BENCHMARK(BM_Tick)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
