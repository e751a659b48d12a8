// Venue messages replayed as fast as possible through each venue's parser and
// book: the messages are generated in the venues' documented forms around a
// drifting price, so every diff touches the top of the book as real ones do.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "feeds/binance.hpp"
#include "feeds/bybit.hpp"
#include "feeds/hyperliquid.hpp"
#include "feeds/kraken.hpp"
#include "market/market_state.hpp"

namespace fd = quorvane::server::feeds;

namespace {

std::string px(double p) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", p);
  return b;
}
std::string qty(double q) {
  char b[32];
  std::snprintf(b, sizeof b, "%.5f", q);
  return b;
}

std::string qty8(double q) {
  char b[32];
  std::snprintf(b, sizeof b, "%.8f", q);
  return b;
}

template <typename F>
void report(const char* name, std::size_t n, F&& run) {
  const auto t0 = std::chrono::steady_clock::now();
  run();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%-40s %10zu msgs %8.3f s %12.0f msgs/s %8.2f us/msg\n", name, n, s, n / s, s / n * 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::stoul(argv[1]) : 200'000;
  std::mt19937_64 rng(7);
  std::normal_distribution<double> z;
  std::uniform_real_distribution<double> u(0, 1);

  // Binance diffs of 20 levels per side (a busy 100 ms), chained by update id.
  std::vector<std::string> diffs;
  diffs.reserve(n);
  double mid = 100'000;
  std::int64_t id = 1001;
  for (std::size_t i = 0; i < n; ++i) {
    mid += z(rng) * 2;
    const std::int64_t first = id, last = id + 30;
    id = last + 1;
    std::string m = R"({"stream":"btcusdt@depth@100ms","data":{"e":"depthUpdate","E":1,"s":"BTCUSDT","U":)" +
                    std::to_string(first) + R"(,"u":)" + std::to_string(last) + R"(,"b":[)";
    for (int k = 0; k < 20; ++k) {
      m += (k ? "," : "") + std::string("[\"") + px(mid - 0.01 - k * 0.5 * u(rng) * 10) + "\",\"" +
           qty(u(rng) < 0.2 ? 0 : u(rng) * 2) + "\"]";
    }
    m += R"(],"a":[)";
    for (int k = 0; k < 20; ++k) {
      m += (k ? "," : "") + std::string("[\"") + px(mid + 0.01 + k * 0.5 * u(rng) * 10) + "\",\"" +
           qty(u(rng) < 0.2 ? 0 : u(rng) * 2) + "\"]";
    }
    m += "]}}";
    diffs.push_back(std::move(m));
  }
  fd::binance::BookSync sync;
  fd::binance::DepthSnapshot snap;
  snap.last_update_id = 1000;
  for (int k = 0; k < 1000; ++k) {
    snap.bids.emplace_back(100'000 - 0.01 - k * 0.1, 1);
    snap.asks.emplace_back(100'000 + 0.01 + k * 0.1, 1);
  }
  sync.on_snapshot(snap);
  quorvane::server::MarketState state;
  std::size_t applied = 0;
  report("binance diff: parse + apply", n, [&] {
    for (const auto& m : diffs) {
      auto p = fd::binance::parse_ws(m);
      applied += sync.on_diff(std::move(p.depth)) == fd::binance::BookSync::Result::applied;
    }
  });
  report("binance diff: parse + apply + top 100 out", n, [&] {
    fd::binance::BookSync s2;
    s2.on_snapshot(snap);
    for (const auto& m : diffs) {
      auto p = fd::binance::parse_ws(m);
      if (s2.on_diff(std::move(p.depth)) == fd::binance::BookSync::Result::applied) {
        state.on_book(fd::Exchange::binance, s2.book().top(100), 1);
      }
    }
  });
  if (applied != n) std::printf("warning: %zu of %zu applied\n", applied, n);

  // Bybit deltas of a few levels.
  std::vector<std::string> deltas;
  for (std::size_t i = 0; i < n / 4; ++i) {
    mid += z(rng);
    std::string m = R"({"topic":"orderbook.50.BTCUSDT","type":")" + std::string(i ? "delta" : "snapshot") +
                    R"(","ts":1,"data":{"s":"BTCUSDT","b":[[")" + px(mid - 0.1) + "\",\"" + qty(u(rng)) +
                    R"("]],"a":[[")" + px(mid + 0.1) + "\",\"" + qty(u(rng)) + R"("]],"u":)" +
                    std::to_string(i + 1) + R"(,"seq":1}})";
    deltas.push_back(std::move(m));
  }
  fd::bybit::BookSync bsync;
  report("bybit delta: parse + apply", deltas.size(), [&] {
    for (const auto& m : deltas) bsync.on_message(fd::bybit::parse_ws(m).book);
  });

  // Kraken updates with their checksum verified (the book is built locally,
  // so the checksum matches).
  fd::kraken::BookSync ksync(100, 1, 8);
  fd::LocalBook shadow;
  for (int k = 0; k < 100; ++k) {
    shadow.set(true, 99'990.0 - k * 0.1, 0.5);
    shadow.set(false, 99'990.1 + k * 0.1, 0.5);
  }
  fd::kraken::BookMessage first;
  for (const auto& [p, q] : shadow.bids()) first.bids.emplace_back(p, q);
  for (const auto& [p, q] : shadow.asks()) first.asks.emplace_back(p, q);
  first.snapshot = true;
  first.checksum = fd::kraken::checksum(shadow, 1, 8);
  ksync.on_message(first);
  std::vector<std::string> kmsgs;
  for (std::size_t i = 0; i < n / 4; ++i) {
    const double p = 99'990.0 - static_cast<int>(u(rng) * 20) * 0.1;
    const double q = static_cast<int>(u(rng) * 1e6) / 1e8;
    shadow.set(true, p, q);
    shadow.truncate(100);
    kmsgs.push_back(R"({"channel":"book","type":"update","data":[{"symbol":"BTC/USD","bids":[{"price":)" +
                    px(p) + R"(,"qty":)" + qty8(q) + R"(}],"asks":[],"checksum":)" +
                    std::to_string(fd::kraken::checksum(shadow, 1, 8)) + "}]}");
  }
  std::size_t mismatches = 0;
  report("kraken update: parse + apply + checksum", kmsgs.size(), [&] {
    for (const auto& m : kmsgs) {
      mismatches += ksync.on_message(fd::kraken::parse_ws(m).book) != fd::kraken::BookSync::Result::applied;
    }
  });
  if (mismatches) std::printf("warning: %zu checksum mismatches\n", mismatches);

  // Hyperliquid trades into the state (CVD, large-trade list).
  std::vector<std::string> trades;
  for (std::size_t i = 0; i < n / 4; ++i) {
    trades.push_back(R"({"channel":"trades","data":[{"coin":"BTC","side":")" +
                     std::string(u(rng) < 0.5 ? "B" : "A") + R"(","px":")" + px(mid) + R"(","sz":")" +
                     qty(u(rng) * 3) + R"(","time":1700000000000,"hash":"0x1","tid":)" + std::to_string(i) +
                     R"(,"users":["a","b"]}]})");
  }
  fd::hyperliquid::TradeDedup dedup;
  report("hyperliquid trade: parse + dedup + state", trades.size(), [&] {
    for (const auto& m : trades) {
      for (const auto& t : fd::hyperliquid::parse_ws(m).trades) {
        if (dedup.first_time(t.tid)) state.on_trade(t);
      }
    }
  });
  return 0;
}
