#pragma once
// What tests and benchmarks look at and steer inside a price chart; views go
// through its public interface only.

#include "views/market/ui/price_chart.h"

namespace quorvane {

class PriceChartProbe {
 public:
  explicit PriceChartProbe(PriceChart& chart) : _c(chart) {}

  PlotWidget* plot() const { return _c._plot; }
  HeatmapOverlay* heatmap() const { return _c._heatmap; }
  ColorBarWidget* color_bar() const { return _c._color_bar; }
  auto& data() const { return _c._data; }
  const auto& curves() const { return _c._curves; }
  const auto& heatmap_checks() const { return _c._chk_hm; }
  const auto& line_checks() const { return _c._chk_line; }
  QPushButton* follow_button() const { return _c._btn_follow; }
  QTimer* glow_timer() const { return _c._glow_timer; }
  bool& auto_follow() const { return _c._auto_follow; }
  // One frame's work of the glow timer.
  void tick_glow() const { _c._tick_glow(); }
  void toggle_follow() const { _c._toggle_follow(); }

 private:
  PriceChart& _c;
};

inline PriceChartProbe probe(PriceChart& chart) { return PriceChartProbe(chart); }

}  // namespace quorvane
