#pragma once
// Normalised market events: what every source (a venue's connector or the
// simulation) tells the one market state.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::server::feeds {

using Level = std::pair<double, double>;  // price, quantity

// The centralised exchanges, in the order of the documents' exchange keys.
enum class Exchange { binance = 0, bybit = 1, kraken = 2 };
inline constexpr int kCexCount = 3;

// A book's top levels after an update, best first on each side.
struct BookTop {
  std::vector<Level> bids;
  std::vector<Level> asks;
};

struct TickerEvent {
  double last = 0;        // last traded price
  double volume_usd = 0;  // 24 h traded volume in quote currency
};

// One perpetual's funding on a centralised venue, keyed by the venue's own
// symbol ("1000PEPEUSDT"); the market state joins it to Hyperliquid's coins.
struct FundingRow {
  std::string symbol;
  std::optional<double> rate;    // fraction per funding interval; none for dated contracts
  std::optional<double> ref_px;  // the venue's price for divergence
  // Hours between the symbol's settlements; none while the venue's list of
  // intervals is not known, and then the rate is not shown.
  std::optional<double> interval_hours = 8.0;
};

// A venue's funding intervals by symbol, from its instrument lists. Symbols
// the list leaves out settle every `others` hours (Binance lists only the
// symbols that are not 8 h; Bybit lists every one, so none there).
struct FundingIntervals {
  std::map<std::string, double> hours;
  std::optional<double> others;
};

// One coin of Hyperliquid's perpetual universe with its context.
struct HlAsset {
  std::string coin;
  double funding_1h = 0;          // fraction per hour
  std::optional<double> premium;  // fraction
  double open_interest = 0;       // coins
  std::optional<double> mark_px;  // none for a delisted coin
  double day_ntl_vlm = 0;         // USD
  bool delisted = false;
};

struct Trade {
  std::string coin;
  bool buy = false;  // the aggressor bought
  double px = 0;
  double sz = 0;
  std::int64_t time = 0;  // ms
  std::int64_t tid = 0;
};

}  // namespace quorvane::server::feeds
