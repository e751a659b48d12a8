#include "views/hyperliquid/ui/hl_panel.h"

#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/locales.h"
#include "core/ui/style.h"

namespace quorvane {

QVBoxLayout* build_panel(QFrame* panel, const char* title_key, const QString& title_color,
                         const char* hint_key) {
  panel->setStyleSheet(panel_style());
  auto* layout = new QVBoxLayout(panel);
  layout->addWidget(lbl(quorvane::tr(title_key), 11, true, title_color));
  if (hint_key) layout->addWidget(lbl(quorvane::tr(hint_key), 8, false, C_DIM));
  return layout;
}

QTableWidget* build_table(const QStringList& headers, bool stretch_last, const QString& accessible_name) {
  auto* tbl = new QTableWidget(0, static_cast<int>(headers.size()));
  tbl->setHorizontalHeaderLabels(headers);
  tbl->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  tbl->horizontalHeader()->setStretchLastSection(stretch_last);
  tbl->verticalHeader()->setVisible(false);
  tbl->setAlternatingRowColors(true);
  tbl->setStyleSheet(table_style());
  tbl->setAccessibleName(accessible_name);
  return tbl;
}

void write_row(QTableWidget* tbl, int row, const RowCells& cells) {
  for (int col = 0; col < static_cast<int>(cells.size()); ++col) {
    const auto& c = cells[col];
    if (c) tbl_set(tbl, row, col, c->text, c->color, c->align);
  }
}

}  // namespace quorvane
