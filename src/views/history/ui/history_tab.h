#pragma once
// The history page: the history charts in a vertical layout.

#include <QWidget>

#include "core/json_util.h"

namespace quorvane {

class HistoryCharts;

class HistoryTab : public QWidget {
  Q_OBJECT
 public:
  explicit HistoryTab(QWidget* parent = nullptr);

  HistoryCharts* charts() const { return _charts; }

  // Every fifth tick: the whole HistoryPayload.
  void update_history(const Json& payload);
  void set_threshold(double val);

 private:
  HistoryCharts* _charts = nullptr;
};

}  // namespace quorvane
