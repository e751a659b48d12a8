#pragma once
// What the Hyperliquid panels share: the panel frame with its title, hint and
// table, and the once-a-second refill that reuses every cell.

#include <QStringList>

#include "views/hyperliquid/hl_format.h"

class QFrame;
class QTableWidget;
class QVBoxLayout;

namespace quorvane {

// Gives `panel` the panel style and a vertical layout with the title label
// (11 pt, bold, in `title_color`) and, when `hint_key` is given, the hint
// label (8 pt, dim). Returns the layout for what goes below.
QVBoxLayout* build_panel(QFrame* panel, const char* title_key, const QString& title_color,
                         const char* hint_key);

// An empty table with these headers: sections sized to their contents, no
// row numbers, alternating rows, the table style.
QTableWidget* build_table(const QStringList& headers, bool stretch_last, const QString& accessible_name);

// Writes one row's cells with tbl_set; an unreadable cell keeps what it showed.
void write_row(QTableWidget* tbl, int row, const RowCells& cells);

// Sets the row count to n when it differs (surplus rows go from the bottom,
// new rows come empty), then runs `fill` with the table's repainting suspended.
template <class Fill>
void refill(QTableWidget* tbl, int n, Fill&& fill);

}  // namespace quorvane

#include <QTableWidget>

template <class Fill>
void quorvane::refill(QTableWidget* tbl, int n, Fill&& fill) {
  if (tbl->rowCount() != n) tbl->setRowCount(n);
  const bool was = tbl->updatesEnabled();
  tbl->setUpdatesEnabled(false);
  fill();
  tbl->setUpdatesEnabled(was);
}
