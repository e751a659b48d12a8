#pragma once
// The large-trades panel: the latest large Hyperliquid trades, newest first as
// the server sends them, with side and size colours.

#include <QFrame>
#include <QStringList>

#include "core/json_util.h"
#include "views/hyperliquid/ui/hl_panel.h"

class QTableWidget;

namespace quorvane {

class HLLiquidationWidget : public QFrame {
  Q_OBJECT
 public:
  explicit HLLiquidationWidget(QWidget* parent = nullptr);
  static QStringList _cols();

  // Refills from `trades`; an empty list empties the table.
  void update_data(const Json& trades);

  QTableWidget* tbl = nullptr;
  ColumnFit* _fit = nullptr;
};

}  // namespace quorvane
