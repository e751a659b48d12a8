#pragma once
// A price-level book as the venues' synchronisation procedures keep it: each
// update gives the absolute quantity at a price, zero removes the level.

#include <cstddef>
#include <functional>
#include <map>
#include <vector>

#include "feeds/events.hpp"

namespace quorvane::server::feeds {

class LocalBook {
 public:
  void set(bool bid, double price, double qty) {
    if (bid) {
      qty > 0 ? void(bids_[price] = qty) : void(bids_.erase(price));
    } else {
      qty > 0 ? void(asks_[price] = qty) : void(asks_.erase(price));
    }
  }
  void clear() {
    bids_.clear();
    asks_.clear();
  }
  // Keeps the best `depth` levels of each side.
  void truncate(std::size_t depth) {
    while (bids_.size() > depth) bids_.erase(std::prev(bids_.end()));
    while (asks_.size() > depth) asks_.erase(std::prev(asks_.end()));
  }
  BookTop top(std::size_t depth) const {
    BookTop t;
    t.bids.reserve(std::min(depth, bids_.size()));
    t.asks.reserve(std::min(depth, asks_.size()));
    for (auto it = bids_.begin(); it != bids_.end() && t.bids.size() < depth; ++it) t.bids.emplace_back(*it);
    for (auto it = asks_.begin(); it != asks_.end() && t.asks.size() < depth; ++it) t.asks.emplace_back(*it);
    return t;
  }
  const std::map<double, double, std::greater<>>& bids() const { return bids_; }
  const std::map<double, double>& asks() const { return asks_; }
  bool empty() const { return bids_.empty() && asks_.empty(); }
  // A best bid at or above the best ask: no venue's book looks like that.
  bool crossed() const {
    return !bids_.empty() && !asks_.empty() && bids_.begin()->first >= asks_.begin()->first;
  }

 private:
  std::map<double, double, std::greater<>> bids_;  // best (highest) first
  std::map<double, double> asks_;                  // best (lowest) first
};

}  // namespace quorvane::server::feeds
