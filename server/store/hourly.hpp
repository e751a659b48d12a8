#pragma once
// The hourly statistics of large spreads: one sample per minute holding the
// widest absolute spread reached in that minute, and for each UTC hour of the
// day the count of those samples per distinct value. Values live on the
// 0.0001 % grid that spreads are served at, so a count of the samples at or
// above any threshold is exact, ties included, without visiting samples.

#include <array>
#include <cstdint>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

namespace quorvane::server::store {

using Json = nlohmann::ordered_json;

// A value in units of 0.0001, rounded half away from zero as the server rounds
// its four-decimal values; nothing for a value that is not finite or too large.
std::optional<std::int64_t> to_e4(double value);
// The double that a value rounded to four decimals is: k / 10000.
double from_e4(std::int64_t k);
// The smallest k whose from_e4(k) >= threshold, compared as doubles.
std::int64_t first_e4_at_or_above(double threshold);

std::int64_t floor_div(std::int64_t a, std::int64_t b);

class HourlyHistogram {
 public:
  // An hour of the day needs two days of one-minute samples to be trusted.
  static constexpr std::int64_t kMinReliableSamples = 120;

  // The minute's sample becomes the larger of what it held and `widest_e4`.
  void merge(std::int64_t minute, std::int64_t widest_e4);
  // Forgets every minute before `minute`.
  void prune_before(std::int64_t minute);

  std::size_t minutes() const { return by_minute_.size(); }
  std::optional<std::int64_t> last_minute() const;

  // {"data": [{hour, probability, reliable, total}, ...], "threshold_pct": t}:
  // one record per hour of the day that has samples, probability = share of
  // its samples at or above the threshold, rounded to four decimals.
  Json document(double threshold_pct) const;

 private:
  void count(std::int64_t minute, std::int64_t value, int delta);

  std::map<std::int64_t, std::int64_t> by_minute_;                // minute since the epoch -> widest, e4
  std::array<std::map<std::int64_t, std::int64_t>, 24> by_hour_;  // value -> samples
  std::array<std::int64_t, 24> totals_{};
};

}  // namespace quorvane::server::store
