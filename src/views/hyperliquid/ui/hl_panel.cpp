/*
 * Builds the common frame and table of the panels, keeps column widths fitted and writes rows.
 * Widths are handled by ColumnFit alone, which remembers the longest text of each column and
 * resizes only those where it changed. It acts after each refill and again when the table is shown
 * or restyled.
 */
#include "views/hyperliquid/ui/hl_panel.h"

#include <QEvent>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "core/locales.h"
#include "core/ui/style.h"

namespace quorvane {

QVBoxLayout* build_panel(QFrame* panel, const char* title_key, const QString& title_color,
                         const char* hint_key) {
  panel->setStyleSheet(panel_style());
  // Constructing the layout with the panel installs it there and gives the panel ownership.
  auto* layout = new QVBoxLayout(panel);
  layout->addWidget(lbl(quorvane::tr(title_key), 11, true, title_color));
  if (hint_key) {
    QLabel* hint = lbl(quorvane::tr(hint_key), 8, false, C_DIM);
    // A long hint wraps rather than holding the splitters' panels wide.
    hint->setWordWrap(true);
    layout->addWidget(hint);
  }
  return layout;
}

QTableWidget* build_table(const QStringList& headers, bool stretch_last, const QString& accessible_name) {
  auto* tbl = new QTableWidget(0, static_cast<int>(headers.size()));
  tbl->setHorizontalHeaderLabels(headers);
  // Fixed turns off Qt's own resizing and dragging by the user, so widths change only through
  // ColumnFit, apart from a stretched last section.
  tbl->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  tbl->horizontalHeader()->setStretchLastSection(stretch_last);
  tbl->verticalHeader()->setVisible(false);
  tbl->setAlternatingRowColors(true);
  tbl->setStyleSheet(table_style());
  tbl->setAccessibleName(accessible_name);
  return tbl;
}

// The table is also the parent, so the filter is deleted along with it.
ColumnFit::ColumnFit(QTableWidget* tbl) : QObject(tbl), _tbl(tbl) { tbl->installEventFilter(this); }

// Clearing the remembered lengths makes after_refill measure every column. Returning false lets
// the table handle the event as usual.
bool ColumnFit::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type t = event->type();
  if (watched == _tbl && (t == QEvent::Show || t == QEvent::FontChange || t == QEvent::StyleChange)) {
    _widest.clear();
    after_refill();
  }
  return false;
}

void ColumnFit::after_refill() {
  QTableWidget* tbl = _tbl;
  // A hidden table is measured when it is shown.
  if (!tbl->isVisible()) {
    _widest.clear();
    return;
  }
  const int cols = tbl->columnCount(), rows = tbl->rowCount();
  // No text has length -1, so after a reset even a column of empty cells is measured once.
  if (static_cast<int>(_widest.size()) != cols) _widest.assign(static_cast<size_t>(cols), -1);
  for (int c = 0; c < cols; ++c) {
    int widest = 0;
    for (int r = 0; r < rows; ++r)
      if (const QTableWidgetItem* item = tbl->item(r, c))
        widest = std::max(widest, static_cast<int>(item->text().size()));
    // If the longest text had 7 characters and now has 8, the column is resized; if it still has
    // 7, the costly measuring is skipped.
    if (widest == _widest[static_cast<size_t>(c)]) continue;
    _widest[static_cast<size_t>(c)] = widest;
    tbl->resizeColumnToContents(c);
  }
}

void CellBackgroundDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  const QVariant bg = index.data(Qt::BackgroundRole);
  if (bg.canConvert<QBrush>()) {
    const QBrush brush = qvariant_cast<QBrush>(bg);
    if (brush.style() != Qt::NoBrush) painter->fillRect(option.rect, brush);
  }
  // The base class draws the text, so it must come after the fill, which would otherwise cover it.
  QStyledItemDelegate::paint(painter, option, index);
}

void write_row(QTableWidget* tbl, int row, const RowCells& cells) {
  for (int col = 0; col < static_cast<int>(cells.size()); ++col) {
    const auto& c = cells[col];
    if (c) tbl_set(tbl, row, col, c->text, c->color, c->align);
  }
}

}  // namespace quorvane
