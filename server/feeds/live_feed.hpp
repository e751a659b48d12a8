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
  // A connection this quiet beyond its own ping interval is dropped and
  // reopened (a connection that pings may be quiet for ping + silence).
  int silence_ms = 10'000;
  int backoff_min_ms = 1000;
  int backoff_max_ms = 30'000;
  // The back-off starts again from backoff_min_ms only after a connection
  // has been in sync and receiving for this long.
  int healthy_ms = 60'000;
  // A book not in sync this long after its (re)subscription or snapshot
  // request gives up the connection.
  int sync_timeout_ms = 15'000;
  int hl_poll_ms = 5000;
  int hl_stale_ms = 30'000;  // metaAndAssetCtxs unanswered this long: stale
  int funding_poll_ms = 60'000;
  int funding_info_poll_ms = 3'600'000;  // the venues' funding interval lists
  int snapshot_spacing_ms = 2000;        // Binance re-snapshots at most this often
  int bybit_ping_ms = 20'000;
  int hl_ping_ms = 20'000;
  // Binance closes a connection after 24 h; we move to a new one before.
  std::int64_t binance_rotate_ms = 23LL * 3'600'000;
  int rate_limit_default_ms = 60'000;  // a 429 without Retry-After
  int ban_default_ms = 120'000;        // a 418 without Retry-After: the shortest ban
  int publish_ms = 1000;
  // Tests only: a PEM file of the CAs trusted instead of the system's.
  std::string test_ca_file;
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
  // failures, skipped messages, answers refused for rate limits and the last
  // connection error. Safe from any thread.
  Json status() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::server
