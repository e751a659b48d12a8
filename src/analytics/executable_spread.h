#pragma once
// What a cross-exchange trade of a chosen size would pay now: buy at the asks
// of one venue, sell at the bids of another, each level taken as received
// (best first), both taker fees paid. Widget-free; the tick computes it once
// for every pair and every view reads that.

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_util.h"

namespace quorvane {

// The trade size in BTC and the taker fees in percent, with their bounds.
inline constexpr double TRADE_SIZE_DEFAULT = 0.1;
inline constexpr double TRADE_SIZE_MIN = 0.0001;
inline constexpr double TRADE_SIZE_MAX = 1000.0;
inline constexpr double TAKER_FEE_MIN = 0.0;
inline constexpr double TAKER_FEE_MAX = 1.0;

// Each venue's public base-tier spot taker fee, in percent (README cites them).
struct TakerFeeDefault {
  const char* exchange;
  const char* setting;  // settings key
  double pct;
};
inline constexpr std::array<TakerFeeDefault, 3> TAKER_FEE_DEFAULTS = {{
    {"binance", "taker_fee_binance", 0.1},
    {"bybit", "taker_fee_bybit", 0.1},
    {"kraken", "taker_fee_kraken", 0.26},
}};

// One direction of one pair: bought on `buy_ex`, sold on `sell_ex`.
struct ExecFill {
  std::string buy_ex, sell_ex;
  double size = 0;    // BTC asked for
  double filled = 0;  // BTC both books could fill; `size` when complete
  bool partial = false;
  double buy_vwap = 0, sell_vwap = 0;
  double gross_pct = 0;  // (sell proceeds - buy cost) / buy cost x 100, before fees
  double net_pct = 0;    // the same after both taker fees
  double net_usd = 0;    // result in USD for the filled size, after fees
};

// Walks `buy_book`'s asks and `sell_book`'s bids for `size` BTC. Both sides
// fill the same quantity: what the thinner of the two holds, at most `size`.
// Levels that are not a positive price and quantity are skipped. Nothing when
// either side has nothing to fill or the size is not above 0.
std::optional<ExecFill> executable_spread(const Json& buy_book, const Json& sell_book, double size,
                                          double buy_fee_pct, double sell_fee_pct);

// The trade size and fees as the settings hold them, each clamped to its bounds.
struct ExecParams {
  double size = TRADE_SIZE_DEFAULT;
  std::array<double, TAKER_FEE_DEFAULTS.size()> fee_pct{TAKER_FEE_DEFAULTS[0].pct, TAKER_FEE_DEFAULTS[1].pct,
                                                        TAKER_FEE_DEFAULTS[2].pct};
};
ExecParams exec_params_from_settings();

// Pair key ("binance_vs_bybit", ...) to the better of its two directions by
// net percent. A pair is absent while either venue is: a venue counts only
// when this tick carries both its ticker and its book, because the server
// leaves a venue out of its documents while its data is old, and a book from
// an earlier tick is never reused.
using ExecSpreads = std::map<std::string, ExecFill>;
ExecSpreads executable_spreads(const Json& snapshot, const ExecParams& params);

// Whether the fill counts for entry and for the custom signals: complete.
inline bool exec_usable(const ExecFill& f) { return !f.partial; }

}  // namespace quorvane
