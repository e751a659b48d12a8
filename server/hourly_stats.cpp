#include "hourly_stats.hpp"

#include <algorithm>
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

HourlyStats::HourlyStats(std::uint64_t seed, int days) {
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

  for (int h = 0; h < 24; ++h) {
    const int full = days * 60;
    const int total = sparse[h] ? 8 + rng.below(31) : full - rng.below(46);
    const double median = 0.045 * activity(h);  // percent
    auto& out = samples_[h];
    out.reserve(total);
    for (int i = 0; i < total; ++i) {
      const double day = day_factor[static_cast<std::size_t>(i) * days / total];
      out.push_back(static_cast<float>(median * day * std::exp(0.55 * rng.normal())));
    }
  }
}

Json HourlyStats::document(double threshold_pct) const {
  Json data = Json::array();
  for (int h = 0; h < 24; ++h) {
    const auto& s = samples_[h];
    const auto hits = std::count_if(s.begin(), s.end(), [&](float v) { return v >= threshold_pct; });
    const int total = static_cast<int>(s.size());
    data.push_back({{"hour", h},
                    {"probability", total ? round_to(static_cast<double>(hits) / total, 4) : 0.0},
                    {"reliable", total >= kMinReliableSamples},
                    {"total", total}});
  }
  return Json{{"data", std::move(data)}, {"threshold_pct", threshold_pct}};
}

}  // namespace quorvane::server
