#pragma once
// The simulated market behind quorvane-server: one bitcoin reference price,
// three exchanges that follow it with lags and drifting offsets, order books
// with walls, and a Hyperliquid block (funding, open interest, arbitrage rows,
// large trades, CVD). It advances one simulated second per step() and is
// fully determined by its seed and start time. It is a source like the live
// venues: each step tells its market state the same normalised events, and
// the documents are the state's.
//
// Not thread-safe: the server steps it on one thread and publishes finished
// documents to the request threads.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "market/market_state.hpp"
#include "rng.hpp"

namespace quorvane::server {

using Json = nlohmann::ordered_json;

struct MarketConfig {
  std::uint64_t seed = 1;
  // Time of the first live step, ms since the Unix epoch. The market is
  // simulated for history_seconds before it, so history is full at once.
  std::int64_t start_ms = 1'735'689'600'000;  // 2025-01-01T00:00:00Z
  int history_seconds = 3600;
  // One history record every this many seconds keeps an hour at 1800 records.
  int history_interval_seconds = 2;
  double large_trade_usd = 100'000;
  // Called after each step whose books were built (every second once live,
  // every history record during warm-up) with the state as of that second.
  std::function<void(const MarketState&, std::int64_t now)> on_second;
};

using Level = std::pair<double, double>;  // price, quantity

struct Book {
  std::vector<Level> bids;  // best (highest) first
  std::vector<Level> asks;  // best (lowest) first
  double bid_vol = 0;
  double ask_vol = 0;
  double obi = 0;
};

class Market {
 public:
  explicit Market(const MarketConfig& config);

  // Advances the market by one second.
  void step();

  std::int64_t now_ms() const { return now_ms_; }

  // GET /api/dashboard.
  Json dashboard() const;
  // GET /api/hl_cvd: {"cvd_data": {...}}.
  Json cvd_document() const;
  // GET /api/history, assembled from records serialized once when taken.
  std::string history_body() const;

  const MarketState& state() const { return state_; }

 private:
  struct Wall {
    bool bid;
    std::int64_t tick;
    double qty;
    std::int64_t expires_s;
  };
  struct Exchange {
    double lagged_log = 0;  // log price as this exchange has caught up with it
    double offset = 0;      // relative deviation from the reference, drifting
    double pressure = 0;    // order-flow imbalance; tilts book sizes
    double volume = 0;      // rolling 24 h traded volume, USD
    double last = 0;
    std::int64_t bid_tick = 0;  // best bid and ask, in ticks
    std::int64_t ask_tick = 0;
    std::vector<Wall> walls;
    Book book;
  };
  struct Coin {
    double log_px = 0;  // centralised-exchange price
    double ret_z = 0;   // last second's return in units of its volatility
    double div = 0;     // Hyperliquid mark relative to the CEX price
    double hl_1h = 0;   // funding, percent
    double bnc_8h = 0;
    double bbt_8h = 0;
    double premium = 0;  // percent
    double oi_tok = 0;
    double day_vol = 0;
  };
  void step_reference();
  void step_exchange(int ex);
  void build_book(int ex);
  void step_coins();
  void step_trades();
  void emit_books(bool books);

  double coin_mark(int coin) const;
  double cex_btc_price() const;

  MarketConfig config_;
  Rng rng_;
  std::int64_t now_ms_;
  std::int64_t step_count_ = 0;

  double ref_log_ = 0;     // log of the reference bitcoin price
  double ref_ret_ = 0;     // its last one-second log return
  double vol_regime_ = 1;  // volatility multiplier; bursts decay back to 1

  std::array<Exchange, kExchangeCount> exchanges_;
  std::vector<Coin> coins_;
  std::array<double, 3> cvd_flow_{};  // taker flow of the CVD coins, coins per second
  std::int64_t next_tid_ = 1;

  MarketState state_;
};

}  // namespace quorvane::server
