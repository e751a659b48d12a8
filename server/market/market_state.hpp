#pragma once
// The one market state behind every document the server answers with. Its
// sources (the venues' connectors, or the simulation) tell it normalised
// events; it keeps the books' top levels, tickers, funding, Hyperliquid's
// asset contexts, large trades, CVD and the history records, and builds the
// dashboard, history and CVD documents from them.
//
// Not thread-safe: one thread (the source's) updates it and builds the
// documents, which it then publishes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "feeds/events.hpp"

namespace quorvane::server {

using Json = nlohmann::ordered_json;

inline constexpr int kExchangeCount = feeds::kCexCount;
inline constexpr const char* kExchangeKeys[kExchangeCount] = {"binance", "bybit", "kraken"};
// Pairs in the order the client forms them: first key against each later key.
inline constexpr std::pair<int, int> kPairs[3] = {{0, 1}, {0, 2}, {1, 2}};
inline constexpr const char* kPairKeys[3] = {"binance_vs_bybit", "binance_vs_kraken", "bybit_vs_kraken"};
// The coins whose trades make the CVD series.
inline constexpr const char* kCvdCoins[3] = {"BTC", "ETH", "SOL"};

struct MarketStateConfig {
  double large_trade_usd = 100'000;    // a trade at or above this notional is listed
  std::size_t history_records = 1800;  // per history series
  std::int64_t stale_ms = 5000;        // an exchange silent this long is left out
  std::size_t book_levels = 100;       // levels per side sent
  std::size_t max_trades = 50;
  std::size_t cvd_points = 180;  // thirty minutes at one point per 10 s
  std::size_t max_arb_rows = 12;
  std::size_t max_coins = 40;  // funding and open-interest rows, by open interest
  // Funding polled once a minute; older than this it counts as absent.
  std::int64_t funding_max_age_ms = std::int64_t{5} * 60'000;
};

// Funding venues, in the order of their columns.
enum class FundingVenue { binance = 0, bybit = 1 };

class MarketState {
 public:
  explicit MarketState(MarketStateConfig config = {});

  // A book's top levels after an update: the exchange is synchronised and
  // its data current as of `now`.
  void on_book(feeds::Exchange ex, feeds::BookTop top, std::int64_t now);
  void on_ticker(feeds::Exchange ex, const feeds::TickerEvent& t, std::int64_t now);
  // A book message that changed nothing served (one already in the book):
  // the book stream is alive. Tickers and heartbeats do not count.
  void on_alive(feeds::Exchange ex, std::int64_t now);
  // The book lost synchronisation: it is not served until rebuilt.
  void drop_book(feeds::Exchange ex);
  void on_funding(FundingVenue venue, const std::vector<feeds::FundingRow>& rows, std::int64_t now);
  void on_hl_assets(std::vector<feeds::HlAsset> assets, std::int64_t now);
  void on_trade(const feeds::Trade& t);

  // Whether the exchange is served: a book on both sides, a last price, and
  // a book message within stale_ms.
  bool fresh(feeds::Exchange ex, std::int64_t now) const;
  // ms since the epoch of the exchange's last message, 0 before any.
  std::int64_t last_message_ms(feeds::Exchange ex) const { return cex_[index(ex)].last_msg; }

  Json dashboard(std::int64_t now) const;
  Json cvd_document() const;
  std::string history_body() const;
  // Appends one spread and one depth record as of `now` (fresh venues only).
  void record_history(std::int64_t now);
  // Appends one CVD point per coin.
  void record_cvd_point(std::int64_t now);
  // The widest absolute spread among fresh pairs, in percent.
  std::optional<double> widest_abs_spread(std::int64_t now) const;

  // What a history record holds as of `now`, as values: the fresh pairs'
  // spreads and the fresh exchanges' imbalances (for the server's store).
  struct HistoryPoint {
    std::array<std::optional<double>, 3> spreads;  // by kPairKeys
    std::array<std::optional<double>, kExchangeCount> obi;
  };
  HistoryPoint history_point(std::int64_t now) const;
  // The newest CVD point of each coin of kCvdCoins: time and value.
  std::array<std::optional<std::pair<std::int64_t, double>>, 3> last_cvd_points() const;

  const MarketStateConfig& config() const { return config_; }

 private:
  struct Cex {
    feeds::BookTop book;
    bool has_book = false;
    double last = 0;
    double volume = 0;
    std::int64_t last_msg = 0;
    std::int64_t last_book = 0;  // the book stream's last message
    double bid_vol = 0, ask_vol = 0, obi = 0;
  };
  struct CexCoin {
    std::optional<double> rate_8h;
    std::optional<double> ref_px;
  };
  struct Funding {
    std::map<std::string, CexCoin> coins;  // by Hyperliquid coin
    std::int64_t updated = 0;
  };
  struct LargeTrade {
    std::int64_t time;
    std::string coin;
    bool buy;
    double px, sz, usd;
  };
  struct Cvd {
    double cvd = 0;
    std::deque<std::pair<std::int64_t, double>> points;
  };

  static int index(feeds::Exchange ex) { return static_cast<int>(ex); }
  std::optional<double> spread_pct(int pair, std::int64_t now) const;
  const CexCoin* funding_of(int venue, const std::string& coin, std::int64_t now) const;

  MarketStateConfig config_;
  std::array<Cex, feeds::kCexCount> cex_;
  std::array<Funding, 2> funding_;
  std::vector<feeds::HlAsset> assets_;
  std::int64_t assets_updated_ = 0;
  std::deque<LargeTrade> trades_;  // newest first
  std::array<Cvd, 3> cvd_;         // BTC, ETH, SOL
  std::deque<std::string> spread_records_;
  std::deque<std::string> depth_records_;
};

}  // namespace quorvane::server
