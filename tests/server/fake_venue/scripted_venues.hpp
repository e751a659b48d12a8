#pragma once
// The four venues on loopback, each quoting one fixed book and repeating its
// ticker, so a live server fed by them shows known best prices for as long
// as it runs.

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

class ScriptedVenues {
 public:
  // Each venue listens on its own port of `address`.
  explicit ScriptedVenues(const std::string& address, VenuePrices prices = {});
  ~ScriptedVenues();
  ScriptedVenues(const ScriptedVenues&) = delete;
  ScriptedVenues& operator=(const ScriptedVenues&) = delete;

  const VenuePrices& prices() const { return prices_; }
  // Every endpoint name with its URL on the fake venues.
  std::map<std::string, std::string> endpoints() const;
  // The same as quorvane-server arguments: --endpoint NAME=URL ...
  std::vector<std::string> endpoint_args() const;

 private:
  void keep_alive();

  VenuePrices prices_;
  FakeVenue binance_, bybit_, kraken_, hl_;
  std::mutex mutex_;
  std::vector<std::pair<FakeVenue::ConnPtr, std::string>> tickers_;  // resent every 300 ms
  std::atomic<bool> stopping_{false};
  std::thread ticker_thread_;
};

}  // namespace quorvane::test
