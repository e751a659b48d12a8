#pragma once
// What the Hyperliquid panels share: the panel frame with its title, hint and
// table, and the once-a-second refill that reuses every cell.

#include <QObject>
#include <QStringList>
#include <QStyledItemDelegate>
#include <vector>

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

// An empty table with these headers: sections sized to their contents (see
// ColumnFit), no row numbers, alternating rows, the table style.
QTableWidget* build_table(const QStringList& headers, bool stretch_last, const QString& accessible_name);

// Writes one row's cells with tbl_set; an unreadable cell keeps what it showed.
void write_row(QTableWidget* tbl, int row, const RowCells& cells);

// Keeps a table's columns as wide as their contents. Qt's own
// resize-to-contents mode measures every row again after each changed cell,
// which makes a once-a-second refill of a few hundred cells cost hundreds of
// milliseconds. Here a column is measured once after a refill, and only when
// the length of its longest text changed: the table font is monospace, so
// equal lengths give equal widths. Every column is measured again when the
// table is shown or its font or style changes.
class ColumnFit : public QObject {
 public:
  explicit ColumnFit(QTableWidget* tbl);
  void after_refill();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QTableWidget* _tbl;
  std::vector<int> _widest;  // per column, the longest text at the last fit
};

// Paints each cell's own background brush under its text. The table style's
// item rule (padding, no border) makes the style draw item backgrounds from
// the rule, which has none, so a brush set on an item would never show.
class CellBackgroundDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// Sets the row count to n when it differs (surplus rows go from the bottom,
// new rows come empty), then runs `fill` with the table's repainting suspended.
template <class Fill>
void refill(QTableWidget* tbl, ColumnFit* fit, int n, Fill&& fill);

}  // namespace quorvane

#include <QTableWidget>

template <class Fill>
void quorvane::refill(QTableWidget* tbl, ColumnFit* fit, int n, Fill&& fill) {
  if (tbl->rowCount() != n) tbl->setRowCount(n);
  // Only the table's own switch is put back: updates held off by a parent
  // (a page being switched in) must come back with that parent.
  const bool held_off = tbl->testAttribute(Qt::WA_ForceUpdatesDisabled);
  tbl->setUpdatesEnabled(false);
  fill();
  fit->after_refill();
  tbl->setUpdatesEnabled(!held_off);
}
