#pragma once
// Per-hour statistics of large spreads over simulated past days: for each UTC
// hour, one sample per recorded minute holding the widest absolute spread of
// the three pairs in that minute. A few hours have few samples (the recorder
// was down), so they are reported as unreliable.

#include <array>
#include <cstdint>
#include <vector>

#include "market.hpp"

namespace quorvane::server {

class HourlyStats {
 public:
  // An hour needs two days of one-minute samples to be trusted.
  static constexpr int kMinReliableSamples = 120;

  HourlyStats(std::uint64_t seed, int days);

  // {"data": [{hour, probability, reliable, total}, ...], "threshold_pct": t}:
  // probability = share of an hour's samples whose spread reached threshold_pct.
  Json document(double threshold_pct) const;

 private:
  std::array<std::vector<float>, 24> samples_;
};

}  // namespace quorvane::server
