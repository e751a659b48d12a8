#pragma once
// What one CVD update draws: the BTC curves in coin quantity and ETH and SOL
// stretched to BTC's largest swing, so their shapes compare with BTC's.

#include <QVector>

#include "core/json_util.h"

namespace quorvane {

// One coin's series: x in seconds relative to `now` (negative for the past),
// y the cumulative volume delta.
struct CvdSeries {
  QVector<double> x;
  QVector<double> y;
};

// The readable points of one coin's array, in the order given (a point
// without a numeric `ts` and `cvd` is left out). False with fewer than two.
bool cvd_series(const Json& points, double now_s, CvdSeries* out);

// The largest absolute value, or 1.0 when there is none or it is 0.
double cvd_swing(const QVector<double>& y);

struct CvdUpdate {
  bool btc = false;  // the BTC curves and the scale change
  QVector<double> btc_x, btc_pos, btc_neg, btc_line;
  double btc_scale = 1.0;  // the scale after this update
  bool eth = false, sol = false;
  CvdSeries eth_line, sol_line;
};

// The update for a `cvd_data` map, given the scale carried from the last
// update. Keys other than "BTC", "ETH" and "SOL" are ignored; a coin with
// fewer than two points leaves its curves (and BTC its scale) as they were.
CvdUpdate cvd_update(const Json& cvd_data, double now_s, double btc_scale);

}  // namespace quorvane
