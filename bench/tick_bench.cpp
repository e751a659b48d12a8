// The GUI thread's share of one tick with worst-case books: the demo market's
// document with every book deepened to 1,000 levels a side, handed to the
// real main window (enrichment, pair signals, every page's update, entry
// alerts, custom signals, recorder hand-off, live export). Decoding is the
// polling thread's and is not in it; neither is painting, which the frame
// timer does. Target: p99 at most 2 ms. The copy the signal hands over is
// measured on its own.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <vector>

#include "app/ui/main_window.h"
#include "market.hpp"

using namespace quorvane;

namespace {

constexpr size_t LEVELS = 1000;

// Continues each side past the server's depth at its last step, with
// quantities that vary, so every level is a distinct number to read.
void deepen(Json& side, double direction) {
  if (side.size() < 2) return;
  const double step =
      std::abs(side[side.size() - 1][0].get<double>() - side[side.size() - 2][0].get<double>());
  double price = side.back()[0].get<double>();
  for (size_t k = side.size(); k < LEVELS; ++k) {
    price += direction * (step > 0 ? step : 0.5);
    side.push_back({price, 0.01 + static_cast<double>((k * 37) % 500) / 100.0});
  }
}

Json worst_tick(server::Market& market) {
  market.step();
  Json doc = market.dashboard();
  for (auto& [ex, book] : doc["orderbooks"].items()) {
    deepen(book["bids"], -1);
    deepen(book["asks"], +1);
  }
  return doc;
}

void BM_GuiTick(benchmark::State& state) {
  MainWindow window;  // not started: ticks come from here only
  window.resize(1400, 900);
  window.show();
  QCoreApplication::processEvents();
  server::Market market(server::MarketConfig{});
  for (int i = 0; i < 5; ++i) window._on_data(worst_tick(market));  // pages settle

  std::vector<double> ms;
  for (auto _ : state) {
    Json doc = worst_tick(market);
    const auto t0 = std::chrono::steady_clock::now();
    window._on_data(std::move(doc));
    const auto t1 = std::chrono::steady_clock::now();
    const double s = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(s);
    ms.push_back(s * 1e3);
    QCoreApplication::processEvents();  // the frames between ticks, untimed
  }
  std::sort(ms.begin(), ms.end());
  auto at = [&ms](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))]; };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
  state.counters["max_ms"] = ms.back();
}
BENCHMARK(BM_GuiTick)->UseManualTime()->Iterations(500)->Unit(benchmark::kMillisecond);

// What a copy of the document costs on the GUI thread: what the hand-over
// would add if the tick handler copied it from the signal (it takes the
// document over instead), or what any receiver that copies it pays.
void BM_HandOverCopy(benchmark::State& state) {
  server::Market market(server::MarketConfig{});
  const Json doc = worst_tick(market);
  for (auto _ : state) {
    Json copy = doc;
    benchmark::DoNotOptimize(copy);
    state.PauseTiming();
    copy = Json();  // freed off the GUI thread in the client
    state.ResumeTiming();
  }
}
BENCHMARK(BM_HandOverCopy)->Iterations(200)->Unit(benchmark::kMillisecond);

// Decoding the same document on the polling thread, for comparison.
void BM_PollDecode(benchmark::State& state) {
  server::Market market(server::MarketConfig{});
  const std::string body = worst_tick(market).dump();
  for (auto _ : state) {
    Json doc;
    benchmark::DoNotOptimize(decode_json(body, &doc));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_PollDecode)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The live export and the recorder write under the home folder: a
  // throw-away one.
  QTemporaryDir home;
  qputenv("HOME", QDir(home.path()).absolutePath().toLocal8Bit());
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
