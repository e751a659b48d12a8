#pragma once
// The history tab's two stacked charts: the spread of each exchange pair with
// the threshold line, and the order-book imbalance of each exchange with
// fixed guides at +0.6 and -0.6. Each update replaces the series' points.

#include <QString>
#include <QWidget>
#include <functional>
#include <utility>
#include <vector>

#include "core/json_util.h"

namespace quorvane {

class PlotWidget;
class LineSeries;
class RefLine;

class HistoryCharts : public QWidget {
  Q_OBJECT
 public:
  explicit HistoryCharts(QWidget* parent = nullptr);

  // The whole HistoryPayload: `spread_history` and `depth_history`. A series
  // whose key no record holds keeps its points.
  void update_history(const Json& history);
  // Moves the threshold line and relabels it ("0.10%").
  void set_threshold(double val);

  // Tests and benchmarks fix "now" (seconds since the epoch).
  void set_clock(std::function<double()> clock) { _clock = std::move(clock); }

  PlotWidget* spread_chart = nullptr;
  PlotWidget* obi_chart = nullptr;
  RefLine* _spread_threshold_line = nullptr;
  RefLine* _obi_guide_high = nullptr;
  RefLine* _obi_guide_low = nullptr;
  std::vector<std::pair<QString, LineSeries*>> _s_curves;    // pair key, series
  std::vector<std::pair<QString, LineSeries*>> _obi_curves;  // exchange key, series

 private:
  std::function<double()> _clock;
};

}  // namespace quorvane
