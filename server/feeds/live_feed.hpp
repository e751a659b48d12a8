#pragma once
// The live source: connectors for Binance, Bybit, Kraken and Hyperliquid on
// one event loop, feeding one market state, which publishes its documents
// once a second. Each connector reconnects on its own with exponential
// back-off and jitter; none can block another.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "market/market_state.hpp"

namespace quorvane::server {

// The venues' base URLs by endpoint name; the connectors append each venue's
// documented path.
std::map<std::string, std::string> default_endpoints();

struct LiveFeedConfig {
  std::map<std::string, std::string> endpoints = default_endpoints();
  MarketStateConfig market;
  int history_interval_ms = 2000;
  int cvd_interval_ms = 10'000;
  int silence_ms = 10'000;  // a connection this quiet is dropped and reopened
  int backoff_min_ms = 1000;
  int backoff_max_ms = 30'000;
  int hl_poll_ms = 5000;
  int funding_poll_ms = 60'000;
  int snapshot_spacing_ms = 2000;  // Binance re-snapshots at most this often
  int bybit_ping_ms = 20'000;
  int hl_ping_ms = 30'000;
  int publish_ms = 1000;
};

class LiveFeed {
 public:
  // Called on the feed's thread every publish_ms with the state as of `now`,
  // after the history and CVD records due: the place to build and publish
  // documents (the state must not be kept or touched elsewhere).
  using OnSecond = std::function<void(const MarketState& state, std::int64_t now)>;
  using Clock = std::function<std::int64_t()>;  // ms since the epoch

  // False with a message for an endpoint URL that cannot be used.
  static bool check_endpoints(const std::map<std::string, std::string>& endpoints, std::string& error);

  LiveFeed(LiveFeedConfig config, OnSecond on_second, Clock clock = {});
  ~LiveFeed();
  LiveFeed(const LiveFeed&) = delete;
  LiveFeed& operator=(const LiveFeed&) = delete;

  void start();
  void stop();

  // Sees every raw venue message as it is handed to its parser (WebSocket
  // messages and REST answers), each connection's opens and drops ("open",
  // "drop"), and the feed's start and publishing seconds ("start", "tick"
  // from "publish"), with the time and the connection or request ("binance",
  // "binance_depth", ...): what a recording needs to feed the session again.
  // On the feed's thread; set before start().
  using Tap = std::function<void(std::int64_t t, std::string_view source, std::string_view event,
                                 std::string_view text)>;
  void set_tap(Tap tap);

  // Feeds one tapped message or event through the same parsers and books, with
  // the feed's clock at `t`; a "tick" publishes as the live second does. For a
  // feed that is never started, from one thread. Unknown sources are ignored.
  void replay(std::int64_t t, std::string_view source, std::string_view event, std::string_view text);

  // Per venue: state, age of its last message, reconnects, resyncs, checksum
  // failures and skipped messages. Safe from any thread.
  Json status() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::server
