#pragma once
// The market tab's price chart: the last five minutes of each exchange's last
// price, scrolled to "now" twenty times a second, over the depth heatmap, with
// a follow mode for the vertical range.

#include <QFrame>
#include <QString>
#include <QVector>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "core/json_util.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTimer;

namespace quorvane {

class PlotWidget;
class LineSeries;
class HeatmapOverlay;
class ColorBarWidget;

class PriceChart : public QFrame {
  Q_OBJECT
 public:
  static constexpr int HISTORY = 300;
  // The span shown before the first price, in seconds.
  static constexpr double EMPTY_SPAN = 120;
  static const std::map<QString, QString>& EX_LABELS();

  explicit PriceChart(QWidget* parent = nullptr);

  void update_data(const Json& exchanges);
  void update_orderbook(const Json& orderbooks);

  // What the chart says while it has no prices ("Waiting for market data…"
  // by default).
  void set_waiting_text(const QString& text);
  QLabel* waiting_label() const { return _waiting; }
  bool has_data() const;

  // Tests and benchmarks fix the clock (seconds since the epoch) of the chart
  // and its heatmap; by default it is the wall clock.
  void set_clock(std::function<double()> clock);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  friend class PriceChartProbe;  // tests and benchmarks

  void _tick_glow();
  void _on_manual_zoom();
  void _toggle_follow();
  void _on_hm_toggle(const QString& ex, bool on);
  void _on_line_toggle(const QString& ex, bool on);
  void _restart_glow();
  void _scroll_curves(double now);
  void _run_frames(bool on);
  void _update_follow_look();

  // Per exchange key: (seconds since the epoch, price), oldest first.
  std::map<QString, std::deque<std::pair<double, double>>> _data;
  std::map<QString, LineSeries*> _curves;  // the plot owns them
  bool _auto_follow = true;
  bool _setting_range = false;
  std::map<QString, QCheckBox*> _chk_hm;
  std::map<QString, QCheckBox*> _chk_line;
  QPushButton* _btn_follow = nullptr;
  PlotWidget* _plot = nullptr;
  HeatmapOverlay* _heatmap = nullptr;
  ColorBarWidget* _color_bar = nullptr;
  QTimer* _glow_timer = nullptr;
  std::function<double()> _clock;
  // Scratch for the positions handed to the lines at every frame, kept so
  // that they are not allocated anew for each line and frame.
  QVector<double> _xs, _ys;
  QTimer* _settle_timer = nullptr;
  QLabel* _waiting = nullptr;  // over the plot while no exchange has a price  // runs while a resize waits
                               // for its size to settle
};

}  // namespace quorvane
