/*
 * Shows open interest twice from one list: as bars for the leading coins and as a table of all
 * rows. An update first replaces the data of the bar series and its tick labels, then refills the
 * table through oi_row_cells. Neither part sorts, so bar and table row i are the same coin.
 */
#include "views/hyperliquid/ui/hl_oi_widget.h"

#include <QFont>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/locales.h"
#include "core/palette.h"
#include "plot/ui/plot_widget.h"
#include "views/hyperliquid/hl_format.h"
#include "views/hyperliquid/ui/hl_panel.h"

namespace quorvane {

HLOIWidget::HLOIWidget(QWidget* parent) : QFrame(parent) {
  QVBoxLayout* layout = build_panel(this, "hl_section3", C_BLUE(), nullptr);
  pw = new PlotWidget;
  pw->setAccessibleName(quorvane::tr("col_oi_b_usd"));
  pw->setMaximumHeight(180);
  pw->show_grid(false, true, 0.15);
  pw->set_axis_label(Axis::Y, quorvane::tr("col_oi_b_usd"), QColor(C_DIM));
  pw->set_full_numbers(Axis::Y);
  pw->set_tick_label_font(Axis::X, QFont(QStringLiteral("Consolas"), 7));
  // The ranges always follow the bars; there is nothing to pan.
  pw->set_mouse_enabled(false, false);
  // Both stretch: the plot grows to its 180 px and the table takes the rest.
  layout->addWidget(pw, 1);
  tbl = build_table(_cols(), true, quorvane::tr("hl_section3"));
  _fit = new ColumnFit(tbl);
  layout->addWidget(tbl, 1);
}

QStringList HLOIWidget::_cols() {
  return {QStringLiteral("#"),        quorvane::tr("col_symbol"),    quorvane::tr("col_oi_b_usd_short"),
          quorvane::tr("col_oi_tok"), quorvane::tr("col_price_usd"), quorvane::tr("col_vol_daily")};
}

void HLOIWidget::update_data(const Json& oi_list) {
  if (!oi_list.is_array()) return;
  const int n = static_cast<int>(oi_list.size());
  // An empty list skips the chart, which keeps its last bars, while the table below still loses
  // its rows.
  const int bars = std::min(n, MAX_BARS);
  if (bars > 0) {
    QVector<double> x, h;
    QVector<QString> coins;
    for (int i = 0; i < bars; ++i) {
      const Json& row = oi_list[static_cast<size_t>(i)];
      x.push_back(i);
      // An unreadable value becomes a bar of height 0, so the later bars keep their positions. The
      // unit is that of the table: 250,000,000 gives 2.5.
      h.push_back(opt_num(row, "oi_usd").value_or(0) / 100'000'000.0);
      coins.push_back(QString::fromStdString(jstr(row, "coin")));
    }
    // One series whose data is replaced: the bars never accumulate.
    if (!_bars) _bars = pw->add_bars(QString(), QBrush(QColor(C_BLUE())), QPen(Qt::NoPen), 0.7);
    _bars->set_data(x, h);
    // The labels use the same x values as the bars, which puts each coin's name under its own bar.
    pw->set_tick_labels(Axis::X, x, coins);
    pw->request_replot();
  }
  refill(tbl, _fit, n, [&] {
    for (int r = 0; r < n; ++r) write_row(tbl, r, oi_row_cells(oi_list[static_cast<size_t>(r)], r));
  });
}

}  // namespace quorvane
