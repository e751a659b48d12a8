#pragma once
// The hourly probability page: a threshold box and a load button; each press
// asks the server on a thread of its own and the answer, or its error
// document, comes back queued to the GUI thread to be charted.

#include <QPointer>
#include <QWidget>
#include <string>

#include "core/json_util.h"
#include "net/http_client.h"

class QDoubleSpinBox;
class QLabel;
class QPushButton;

namespace quorvane {

class PlotWidget;
class BarSeries;
class RefLine;

class HourlyStatsTab : public QWidget {
  Q_OBJECT
 public:
  explicit HourlyStatsTab(QWidget* parent = nullptr);

  // For tests and the lead's wiring.
  QDoubleSpinBox* threshold_box() const { return th_spin; }
  QPushButton* load_button() const { return _btn_load; }
  QLabel* status_label() const { return lbl_status; }
  PlotWidget* plot() const { return pw; }
  BarSeries* reliable_bars() const { return _bars_rel; }
  BarSeries* unreliable_bars() const { return _bars_dim; }
  RefLine* half_line() const { return _half_line; }

 Q_SIGNALS:
  void _data_loaded(const quorvane::Json& payload);

 public Q_SLOTS:
  void _load();
  void _update_chart(const quorvane::Json& payload);

 private:
  // Runs on a thread of its own with copies of what it needs, touches no
  // widget, and delivers exactly one document to `tab` if it still exists.
  static void _fetch(const QPointer<HourlyStatsTab>& tab, const std::string& base,
                     const net::HeaderList& headers, double threshold);
  void _add_half_line();

  QDoubleSpinBox* th_spin = nullptr;
  QPushButton* _btn_load = nullptr;
  PlotWidget* pw = nullptr;
  QLabel* lbl_status = nullptr;
  BarSeries* _bars_rel = nullptr;
  BarSeries* _bars_dim = nullptr;
  RefLine* _half_line = nullptr;
};

}  // namespace quorvane
