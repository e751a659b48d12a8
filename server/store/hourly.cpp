#include "store/hourly.hpp"

#include <cmath>

namespace quorvane::server::store {
namespace {

// Past this the e4 integer no longer fits comfortably in 63 bits, and no
// spread or imbalance comes near it.
constexpr double kMaxMagnitude = 1e14;

int hour_of(std::int64_t minute) { return static_cast<int>(floor_div(minute, 60) % 24 + 24) % 24; }

}  // namespace

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::optional<std::int64_t> to_e4(double value) {
  if (!std::isfinite(value) || std::fabs(value) > kMaxMagnitude) return std::nullopt;
  return static_cast<std::int64_t>(std::round(value * 1e4));
}

double from_e4(std::int64_t k) { return static_cast<double>(k) / 1e4; }

std::int64_t first_e4_at_or_above(double threshold) {
  if (!(threshold > -kMaxMagnitude)) return static_cast<std::int64_t>(-kMaxMagnitude * 1e4);
  if (threshold > kMaxMagnitude) return static_cast<std::int64_t>(kMaxMagnitude * 1e4) + 1;
  // The product is within one unit of the answer; the steps settle it exactly
  // on the doubles that are actually compared.
  auto k = static_cast<std::int64_t>(std::ceil(threshold * 1e4));
  while (from_e4(k - 1) >= threshold) --k;
  while (from_e4(k) < threshold) ++k;
  return k;
}

void HourlyHistogram::count(std::int64_t minute, std::int64_t value, int delta) {
  const int h = hour_of(minute);
  auto& counts = by_hour_[h];
  auto& n = counts[value];
  n += delta;
  if (n == 0) counts.erase(value);
  totals_[h] += delta;
}

void HourlyHistogram::merge(std::int64_t minute, std::int64_t widest_e4) {
  const auto [it, fresh] = by_minute_.try_emplace(minute, widest_e4);
  if (fresh) {
    count(minute, widest_e4, 1);
  } else if (widest_e4 > it->second) {
    count(minute, it->second, -1);
    it->second = widest_e4;
    count(minute, widest_e4, 1);
  }
}

void HourlyHistogram::prune_before(std::int64_t minute) {
  while (!by_minute_.empty() && by_minute_.begin()->first < minute) {
    count(by_minute_.begin()->first, by_minute_.begin()->second, -1);
    by_minute_.erase(by_minute_.begin());
  }
}

std::optional<std::int64_t> HourlyHistogram::last_minute() const {
  if (by_minute_.empty()) return std::nullopt;
  return by_minute_.rbegin()->first;
}

Json HourlyHistogram::document(double threshold_pct) const {
  const std::int64_t from = first_e4_at_or_above(threshold_pct);
  Json data = Json::array();
  for (int h = 0; h < 24; ++h) {
    const std::int64_t total = totals_[h];
    if (total == 0) continue;
    std::int64_t hits = 0;
    for (auto it = by_hour_[h].lower_bound(from); it != by_hour_[h].end(); ++it) hits += it->second;
    const double share = static_cast<double>(hits) / static_cast<double>(total);
    data.push_back({{"hour", h},
                    {"probability", from_e4(*to_e4(share))},
                    {"reliable", total >= kMinReliableSamples},
                    {"total", total}});
  }
  return Json{{"data", std::move(data)}, {"threshold_pct", threshold_pct}};
}

}  // namespace quorvane::server::store
