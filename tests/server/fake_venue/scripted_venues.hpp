#pragma once
// The four venues on loopback, each quoting one fixed book (repeated as
// updates that change nothing) and repeating its ticker, so a live server fed
// by them shows known best prices for as long as it runs. Faults make them
// behave as venues do on their bad days.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_venue.hpp"

namespace quorvane::test {

struct VenuePrices {
  double binance_bid = 100'000.0, binance_ask = 100'001.0;
  double bybit_bid = 100'010.5, bybit_ask = 100'011.0;
  double kraken_bid = 99'990.0, kraken_ask = 99'991.0;
};

// Each fault applies to the venues named in its comment.
struct VenueFaults {
  bool refuse_subscription = false;  // Bybit, Kraken: success:false to every subscribe
  bool close_after_first = false;    // every WebSocket: closed right after its first message
  int rest_429 = 0;                  // Binance: this many depth snapshots answered 429 first
  int retry_after_s = -1;            // ...with this Retry-After (none when negative)
  bool ignore_unsubscribe = false;   // Bybit, Kraken: the first book is out of sync, and the
                                     // unsubscribe that follows is never answered
  bool bad_checksums = false;        // Kraken: every book message carries a wrong checksum
  bool server_shutdown = false;      // Binance: serverShutdown on the first connection, closed 1.5 s later
  bool quiet_trades = false;         // Hyperliquid: no trades, only answers and pongs
  bool freeze_books = false;         // every book: no messages after the first, tickers go on
  bool info_fails = false;           // Hyperliquid: metaAndAssetCtxs answered once, then 500
};

class ScriptedVenues {
 public:
  // Each venue listens on its own port of `address`.
  explicit ScriptedVenues(const std::string& address, VenuePrices prices = {}, VenueFaults faults = {});
  ~ScriptedVenues();
  ScriptedVenues(const ScriptedVenues&) = delete;
  ScriptedVenues& operator=(const ScriptedVenues&) = delete;

  const VenuePrices& prices() const { return prices_; }
  // Every endpoint name with its URL on the fake venues.
  std::map<std::string, std::string> endpoints() const;
  // The same as quorvane-server arguments: --endpoint NAME=URL ...
  std::vector<std::string> endpoint_args() const;
  // "binance", "bybit", "kraken" or "hyperliquid", for counts.
  const FakeVenue& venue(const std::string& name) const;

 private:
  // A connection's repeated messages: its ticker and an update that keeps its
  // book as it is.
  struct Stream {
    FakeVenue::ConnPtr conn;
    std::string ticker;
    std::function<std::string()> book_update;  // empty when frozen
  };
  void keep_alive();
  void add_stream(Stream s);

  VenuePrices prices_;
  VenueFaults faults_;
  FakeVenue binance_, bybit_, kraken_, hl_;
  std::mutex mutex_;
  std::vector<Stream> streams_;  // resent every 300 ms
  std::atomic<int> rest_429_left_{0};
  std::atomic<int> info_answers_{0};
  std::atomic<bool> stopping_{false};
  std::thread ticker_thread_;
};

}  // namespace quorvane::test
