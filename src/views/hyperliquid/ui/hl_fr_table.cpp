/*
 * Fills two funding tables from server lists and pulses the cells of large price divergences in
 * the first. Both go through refill, which sets the row count, writes the rows and then fits the
 * columns. While writing, the funding table also rebuilds _glow_cells, and its timer, running only
 * while the widget is shown, paints the backgrounds of the cells listed there.
 */
#include "views/hyperliquid/ui/hl_fr_table.h"

#include <QBrush>
#include <QColor>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>

#include "core/locales.h"
#include "core/palette.h"
#include "views/hyperliquid/hl_format.h"
#include "views/hyperliquid/ui/hl_panel.h"

namespace quorvane {

HLFRTable::HLFRTable(QWidget* parent) : QFrame(parent) {
  QVBoxLayout* layout = build_panel(this, "hl_section1", C_BLUE(), "hl_section1_hint");
  tbl = build_table(_cols(), false, quorvane::tr("hl_section1"));
  _fit = new ColumnFit(tbl);
  // Without this delegate the glow brush would not show. The table does not own a column delegate,
  // so the delegate is given the table as its parent.
  tbl->setItemDelegateForColumn(GLOW_COL, new CellBackgroundDelegate(tbl));
  layout->addWidget(tbl, 1);
  _glow_timer = new QTimer(this);
  _glow_timer->setInterval(GLOW_INTERVAL_MS);
  connect(_glow_timer, &QTimer::timeout, this, &HLFRTable::_tick_glow);
}

QStringList HLFRTable::_cols() {
  // The order must match the entry numbers in fr_row_cells, and the price divergence must stay at
  // GLOW_COL.
  return {quorvane::tr("col_symbol"),  QStringLiteral("HL(1h%)"),          QStringLiteral("HL(8h%)"),
          QStringLiteral("BNC(8h%)"),  QStringLiteral("BBT(8h%)"),         quorvane::tr("col_fr_diff"),
          quorvane::tr("col_premium"), quorvane::tr("col_oi_b_usd_short"), quorvane::tr("col_price_div")};
}

void HLFRTable::update_data(const Json& fr_list) {
  if (!fr_list.is_array()) return;
  const int n = static_cast<int>(fr_list.size());
  refill(tbl, _fit, n, [&] {
    // The previous list is kept for the comparison below; the clear gives the moved-from vector a
    // known state.
    std::vector<std::pair<int, int>> old = std::move(_glow_cells);
    _glow_cells.clear();
    for (int r = 0; r < n; ++r) {
      bool glows = false;
      write_row(tbl, r, fr_row_cells(fr_list[static_cast<size_t>(r)], &glows));
      if (glows) _glow_cells.emplace_back(r, GLOW_COL);
    }
    // A cell that stopped glowing shows the normal row background again.
    for (const auto& cell : old) {
      if (std::find(_glow_cells.begin(), _glow_cells.end(), cell) != _glow_cells.end()) continue;
      // The row count has already been set, so an old entry may name a row that is gone, for which
      // item() returns null.
      if (QTableWidgetItem* item = tbl->item(cell.first, cell.second)) item->setBackground(QBrush());
    }
  });
}

void HLFRTable::_tick_glow() {
  if (_glow_cells.empty()) return;
  _glow_phase = (_glow_phase + 8) % 512;
  QColor c(C_BLUE());
  // The alpha rises and falls in a triangle: phase 0 gives 0, 128 gives 128, 256 gives 254 and 504
  // gives 6. A full cycle is 64 ticks of 33 ms, about 2.1 seconds.
  c.setAlpha(255 - std::abs(_glow_phase - 255));
  const QBrush brush(c);
  for (const auto& [row, col] : _glow_cells)
    if (QTableWidgetItem* item = tbl->item(row, col)) item->setBackground(brush);
}

void HLFRTable::showEvent(QShowEvent* event) {
  QFrame::showEvent(event);
  _glow_timer->start();
}

void HLFRTable::hideEvent(QHideEvent* event) {
  QFrame::hideEvent(event);
  _glow_timer->stop();
}

HLFRArbitrageWidget::HLFRArbitrageWidget(QWidget* parent) : QFrame(parent) {
  QVBoxLayout* layout = build_panel(this, "hl_section4", C_GREEN, "hl_section4_hint");
  tbl = build_table(_cols(), true, quorvane::tr("hl_section4"));
  _fit = new ColumnFit(tbl);
  layout->addWidget(tbl, 1);
}

QStringList HLFRArbitrageWidget::_cols() {
  // The order must match the entry numbers in arb_row_cells.
  return {quorvane::tr("col_symbol"),    quorvane::tr("col_exchange"), QStringLiteral("HL FR(8h%)"),
          QStringLiteral("CEX FR(8h%)"), quorvane::tr("col_diff"),     quorvane::tr("col_direction"),
          quorvane::tr("col_apr")};
}

void HLFRArbitrageWidget::update_data(const Json& arb_list) {
  // Anything but an array leaves the table as it is, while an empty array removes its rows.
  if (!arb_list.is_array()) return;
  const int n = static_cast<int>(arb_list.size());
  refill(tbl, _fit, n, [&] {
    for (int r = 0; r < n; ++r) write_row(tbl, r, arb_row_cells(arb_list[static_cast<size_t>(r)]));
  });
}

}  // namespace quorvane
