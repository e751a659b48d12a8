#include "views/hyperliquid/ui/hyperliquid_tab.h"

#include <QLabel>
#include <QSplitter>
#include <QVBoxLayout>

#include "core/locales.h"
#include "core/palette.h"
#include "core/ui/style.h"
#include "views/hyperliquid/hl_format.h"
#include "views/hyperliquid/ui/cvd_chart.h"
#include "views/hyperliquid/ui/hl_fr_table.h"
#include "views/hyperliquid/ui/hl_liquidation_widget.h"
#include "views/hyperliquid/ui/hl_oi_widget.h"

namespace quorvane {

namespace {
QSplitter* splitter(Qt::Orientation o, QWidget* a, QWidget* b, int sa, int sb) {
  auto* s = new QSplitter(o);
  s->addWidget(a);
  s->addWidget(b);
  s->setStretchFactor(0, sa);
  s->setStretchFactor(1, sb);
  return s;
}
}  // namespace

HyperliquidTab::HyperliquidTab(std::function<void(const Json&)> meta_sink, QWidget* parent)
    : QWidget(parent), _logger(std::move(meta_sink)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->setSpacing(6);
  lbl_status = lbl(quorvane::tr("hl_status_waiting"), 9, false, C_YELLOW);
  layout->addWidget(lbl_status);

  _fr_table = new HLFRTable;
  _arb_table = new HLFRArbitrageWidget;
  _liq_widget = new HLLiquidationWidget;
  _cvd_chart = new CVDChart;
  _oi_widget = new HLOIWidget;

  QSplitter* upper = splitter(Qt::Horizontal, _fr_table, _arb_table, 6, 4);
  QSplitter* trades_cvd = splitter(Qt::Horizontal, _liq_widget, _cvd_chart, 1, 1);
  QSplitter* lower = splitter(Qt::Horizontal, _oi_widget, trades_cvd, 4, 6);
  layout->addWidget(splitter(Qt::Vertical, upper, lower, 5, 5), 1);
}

void HyperliquidTab::update_data(const Json& hl) {
  const Json& meta = jobj(hl, "meta");
  if (auto ts = hl_status_time(jget(meta, "ts"))) {
    lbl_status->setText(quorvane::tr("hl_status_updated", {{"ts", *ts}}));
    // The sheet is set once: re-applying a style sheet every tick costs a restyle.
    if (!_stamped) {
      lbl_status->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(C_GREEN));
      _stamped = true;
    }
  }
  // An empty list leaves a table as it was; only the large trades follow every list.
  const Json& fr_list = jarr(meta, "fr_list");
  const Json& oi_list = jarr(meta, "oi_list");
  const Json& arb_list = jarr(meta, "arb_list");
  if (!fr_list.empty()) _waiting.fr_list = fr_list;
  if (!oi_list.empty()) _waiting.oi_list = oi_list;
  if (!arb_list.empty()) _waiting.arb_list = arb_list;
  _waiting.large_trades = jarr(hl, "large_trades");
  // Every refill replaces what a table shows, so while another tab of the
  // window is in front the newest lists wait for this one to be shown.
  if (!(window()->isVisible() && !isVisible())) _refill();
  const Json& cvd_data = jobj(hl, "cvd_data");
  if (!cvd_data.empty()) _cvd_chart->update_data(cvd_data);
  if (_logger) _logger(meta);
}

void HyperliquidTab::_refill() {
  Waiting w = std::move(_waiting);
  _waiting = {};
  if (w.fr_list) _fr_table->update_data(*w.fr_list);
  if (w.oi_list) _oi_widget->update_data(*w.oi_list);
  if (w.arb_list) _arb_table->update_data(*w.arb_list);
  if (w.large_trades) _liq_widget->update_data(*w.large_trades);
}

void HyperliquidTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  _refill();
}

}  // namespace quorvane
