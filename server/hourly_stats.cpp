#include "hourly_stats.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "rng.hpp"

namespace quorvane::server {
namespace {

// Market activity by UTC hour: the Asian open, London and the US session,
// where dislocations between venues are most common.
double activity(int hour) {
  auto bump = [hour](double centre, double width) {
    double d = std::fabs(hour - centre);
    d = std::min(d, 24 - d);
    return std::exp(-0.5 * (d / width) * (d / width));
  };
  return 1.0 + 0.4 * bump(1, 2) + 0.3 * bump(8, 1.5) + 0.8 * bump(14.5, 2.5);
}

}  // namespace

std::vector<store::MinuteSample> simulated_minutes(std::uint64_t seed, int days, std::int64_t end_minute) {
  std::vector<store::MinuteSample> out;
  if (days <= 0) return out;
  Rng rng(mix64(seed ^ 0x5ca1ab1eULL));
  // Hours the recorder mostly missed: a handful of samples only.
  std::array<bool, 24> sparse{};
  for (int n = 0; n < 3;) {
    const int h = rng.below(24);
    if (!sparse[h]) {
      sparse[h] = true;
      ++n;
    }
  }
  std::vector<double> day_factor(days);
  for (auto& f : day_factor) f = std::exp(0.3 * rng.normal());  // calm and busy days

  const std::int64_t first = end_minute - std::int64_t{days} * 1440;
  std::array<std::vector<std::int64_t>, 24> minutes_of_hour;
  for (std::int64_t m = first; m < end_minute; ++m) {
    minutes_of_hour[static_cast<std::size_t>(store::floor_div(m, 60) % 24)].push_back(m);
  }
  for (int h = 0; h < 24; ++h) {
    auto& candidates = minutes_of_hour[h];
    const int full = static_cast<int>(candidates.size());
    const int total = std::min(full, sparse[h] ? 8 + rng.below(31) : full - rng.below(46));
    // The recorded minutes: a random choice of `total` of the hour's minutes.
    for (int i = 0; i < total; ++i) std::swap(candidates[i], candidates[i + rng.below(full - i)]);
    const double median = 0.045 * activity(h);  // percent
    for (int i = 0; i < total; ++i) {
      const double day = day_factor[static_cast<std::size_t>((candidates[i] - first) / 1440)];
      out.push_back({candidates[i], median * day * std::exp(0.55 * rng.normal())});
    }
  }
  std::sort(out.begin(), out.end(),
            [](const store::MinuteSample& a, const store::MinuteSample& b) { return a.minute < b.minute; });
  return out;
}

}  // namespace quorvane::server
