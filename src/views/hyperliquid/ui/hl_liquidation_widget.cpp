/*
 * Shows the large trades in a table that is refilled in the given order, with trade_row_cells
 * supplying the texts and colours and refill adjusting rows and columns.
 */
#include "views/hyperliquid/ui/hl_liquidation_widget.h"

#include <QTableWidget>
#include <QVBoxLayout>

#include "core/locales.h"
#include "core/palette.h"
#include "views/hyperliquid/hl_format.h"
#include "views/hyperliquid/ui/hl_panel.h"

namespace quorvane {

HLLiquidationWidget::HLLiquidationWidget(QWidget* parent) : QFrame(parent) {
  QVBoxLayout* layout = build_panel(this, "hl_section2", C_RED, "hl_section2_hint");
  tbl = build_table(_cols(), true, quorvane::tr("hl_section2"));
  _fit = new ColumnFit(tbl);
  layout->addWidget(tbl, 1);
}

QStringList HLLiquidationWidget::_cols() {
  // The order must match the entry numbers in trade_row_cells.
  return {quorvane::tr("col_time_utc"),  quorvane::tr("col_symbol"), quorvane::tr("col_side"),
          quorvane::tr("col_price_usd"), quorvane::tr("col_qty"),    quorvane::tr("col_size")};
}

void HLLiquidationWidget::update_data(const Json& trades) {
  // Anything but an array is treated as an empty list and clears the table, where the funding
  // tables would keep their rows.
  const Json& list = trades.is_array() ? trades : empty_array();
  const int n = static_cast<int>(list.size());
  refill(tbl, _fit, n, [&] {
    for (int r = 0; r < n; ++r) write_row(tbl, r, trade_row_cells(list[static_cast<size_t>(r)]));
  });
}

}  // namespace quorvane
