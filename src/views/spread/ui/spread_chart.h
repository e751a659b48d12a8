#pragma once
// The spread tab's chart: the spread of each exchange pair over the server's
// recent history, with a dashed line at the user's spread threshold.

#include <QFrame>
#include <QString>
#include <functional>
#include <utility>
#include <vector>

#include "analytics/executable_spread.h"
#include "core/json_util.h"
#include "views/spread/spread_rules.h"

class QCheckBox;

namespace quorvane {

class PlotWidget;
class LineSeries;
class RefLine;

class SpreadChart : public QFrame {
  Q_OBJECT
 public:
  explicit SpreadChart(QWidget* parent = nullptr);

  // Moves the threshold line and relabels it.
  void set_threshold(double val);
  // The `spread_history` array; an empty one changes nothing. Positions are
  // seconds relative to the moment of this call: the chart does not scroll.
  void update_history(const Json& history);

  // Every tick: the net executable spreads join the chart's own rolling
  // buffer; while "Net" is ticked each pair's is drawn as a dashed line.
  void add_net(const ExecSpreads& net);
  void set_net_visible(bool on);

  // Tests and benchmarks fix "now" (seconds since the epoch).
  void set_clock(std::function<double()> clock) { _clock = std::move(clock); }

  PlotWidget* pw = nullptr;
  RefLine* _threshold_line = nullptr;                    // owned by the plot
  std::vector<std::pair<QString, LineSeries*>> _curves;  // pair key, series (owned by the plot)
  QCheckBox* chk_net = nullptr;
  std::vector<LineSeries*> _net_curves;  // in PAIRS order (owned by the plot)

 private:
  void _draw_net(double now);
  std::function<double()> _clock;
  NetHistory _net;
};

}  // namespace quorvane
