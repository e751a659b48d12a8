/*
 * Puts the BTC, ETH and SOL lines on one common scale. BTC comes first because its largest swing
 * sets the scale to which the others are stretched. Without a usable BTC series, the scale passed
 * in is used and returned unchanged.
 */
#include "views/hyperliquid/cvd_scaling.h"

#include <algorithm>
#include <cmath>

namespace quorvane {

bool cvd_series(const Json& points, double now_s, CvdSeries* out) {
  out->x.clear();
  out->y.clear();
  if (!points.is_array()) return false;
  out->x.reserve(static_cast<int>(points.size()));
  out->y.reserve(static_cast<int>(points.size()));
  for (const Json& p : points) {
    const Json& ts = jget(p, "ts");
    const Json& cvd = jget(p, "cvd");
    if (!ts.is_number() || !cvd.is_number()) continue;
    // Milliseconds become seconds relative to now: a point 30 s old lands at -30.
    out->x.push_back(ts.get<double>() / 1000.0 - now_s);
    out->y.push_back(cvd.get<double>());
  }
  return out->x.size() >= 2;
}

double cvd_swing(const QVector<double>& y) {
  double m = 0;
  for (double v : y) m = std::max(m, std::fabs(v));
  // A flat zero line yields 1.0, so scaled_line never divides by zero.
  return m == 0 ? 1.0 : m;
}

namespace {
// `coin`'s line stretched so that its largest swing equals `scale`.
bool scaled_line(const Json& cvd_data, const char* coin, double now_s, double scale, CvdSeries* out) {
  if (!cvd_series(jget(cvd_data, coin), now_s, out)) return false;
  const double r = cvd_swing(out->y);
  // With scale 200, values 10 and -50 have swing 50 and become 40 and -200.
  for (double& v : out->y) v = v * scale / r;
  return true;
}
}  // namespace

CvdUpdate cvd_update(const Json& cvd_data, double now_s, double btc_scale) {
  CvdUpdate u;
  u.btc_scale = btc_scale;
  CvdSeries btc;
  if (cvd_series(jget(cvd_data, "BTC"), now_s, &btc)) {
    u.btc = true;
    u.btc_x = btc.x;
    u.btc_pos.reserve(btc.y.size());
    u.btc_neg.reserve(btc.y.size());
    // Zeros fill the gaps so both parts match btc_x in length: 3, -2 gives 3, 0 and 0, -2.
    for (double v : btc.y) {
      u.btc_pos.push_back(v > 0 ? v : 0.0);
      u.btc_neg.push_back(v < 0 ? v : 0.0);
    }
    u.btc_line = std::move(btc.y);
    u.btc_scale = cvd_swing(u.btc_line);
  }
  u.eth = scaled_line(cvd_data, "ETH", now_s, u.btc_scale, &u.eth_line);
  u.sol = scaled_line(cvd_data, "SOL", now_s, u.btc_scale, &u.sol_line);
  return u;
}

}  // namespace quorvane
