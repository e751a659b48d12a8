#pragma once
// The open-interest ranking: bars of the first fifteen coins over a table of
// every row, both in the server's order.

#include <QFrame>
#include <QStringList>

#include "core/json_util.h"
#include "views/hyperliquid/ui/hl_panel.h"

class QTableWidget;

namespace quorvane {

class PlotWidget;
class BarSeries;

class HLOIWidget : public QFrame {
  Q_OBJECT
 public:
  static constexpr int MAX_BARS = 15;

  explicit HLOIWidget(QWidget* parent = nullptr);
  static QStringList _cols();

  void update_data(const Json& oi_list);

  PlotWidget* pw = nullptr;
  BarSeries* _bars = nullptr;  // made at the first non-empty list, then refilled
  QTableWidget* tbl = nullptr;
  ColumnFit* _fit = nullptr;
};

}  // namespace quorvane
