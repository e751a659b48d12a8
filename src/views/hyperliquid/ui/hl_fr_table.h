#pragma once
// The two funding-rate panels: the comparison of Hyperliquid's funding with
// Binance's and Bybit's, whose large price divergences pulse in the accent,
// and the funding arbitrage opportunities with their annual return.

#include <QFrame>
#include <QStringList>
#include <utility>
#include <vector>

#include "core/json_util.h"
#include "views/hyperliquid/ui/hl_panel.h"

class QTableWidget;
class QTimer;

namespace quorvane {

class HLFRTable : public QFrame {
  Q_OBJECT
 public:
  static constexpr int GLOW_COL = 8;  // the price-divergence column
  static constexpr int GLOW_INTERVAL_MS = 33;

  explicit HLFRTable(QWidget* parent = nullptr);
  static QStringList _cols();

  // Refills the table from `fr_list`, in server order.
  void update_data(const Json& fr_list);

  QTableWidget* tbl = nullptr;
  ColumnFit* _fit = nullptr;
  std::vector<std::pair<int, int>> _glow_cells;  // (row, column), in table order
  int _glow_phase = 0;                           // 0..511, a multiple of 8
  QTimer* _glow_timer = nullptr;

 public Q_SLOTS:
  void _tick_glow();

 protected:
  // The pulse only matters on screen: the timer runs while the table is shown.
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
};

class HLFRArbitrageWidget : public QFrame {
  Q_OBJECT
 public:
  explicit HLFRArbitrageWidget(QWidget* parent = nullptr);
  static QStringList _cols();

  void update_data(const Json& arb_list);

  QTableWidget* tbl = nullptr;
  ColumnFit* _fit = nullptr;
};

}  // namespace quorvane
