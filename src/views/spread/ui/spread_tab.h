#pragma once
// The spread page: the spread chart and the signal cards side by side in a
// splitter.

#include <QWidget>

#include "core/json_util.h"

namespace quorvane {

class SpreadChart;
class SignalPanel;
class Tick;

class SpreadTab : public QWidget {
  Q_OBJECT
 public:
  explicit SpreadTab(QWidget* parent = nullptr);

  SpreadChart* spread_chart() const { return _spread_chart; }
  SignalPanel* signal_panel() const { return _signal_panel; }

  // Every tick: the cards take the tick's pair signals and net spreads, and
  // the chart keeps the net spreads for its dashed lines.
  void update_tick(const Tick& tick);
  // Every fifth tick: the whole HistoryPayload; the chart takes its
  // `spread_history` (empty when missing).
  void update_history(const Json& payload);
  void set_threshold(double val);

 private:
  SpreadChart* _spread_chart = nullptr;
  SignalPanel* _signal_panel = nullptr;
};

}  // namespace quorvane
