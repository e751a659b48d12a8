#pragma once
// Cumulative volume delta: BTC in coin quantity with positive and negative
// fills, ETH and SOL stretched to BTC's largest swing to compare shapes.

#include <QFrame>
#include <functional>

#include "core/json_util.h"

namespace quorvane {

class PlotWidget;
class AreaSeries;
class LineSeries;

class CVDChart : public QFrame {
  Q_OBJECT
 public:
  explicit CVDChart(QWidget* parent = nullptr);

  // Redraws from a `cvd_data` map; an empty map changes nothing.
  void update_data(const Json& cvd_data);

  // The clock, in seconds since the epoch (tests fix it).
  void set_clock(std::function<double()> clock);

  PlotWidget* pw = nullptr;
  AreaSeries* _btc_pos = nullptr;
  AreaSeries* _btc_neg = nullptr;
  LineSeries* _btc_line = nullptr;
  LineSeries* _eth_line = nullptr;
  LineSeries* _sol_line = nullptr;
  double _btc_scale = 1.0;

 private:
  std::function<double()> _clock;
};

}  // namespace quorvane
