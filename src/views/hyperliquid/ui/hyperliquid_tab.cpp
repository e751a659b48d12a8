#include "views/hyperliquid/ui/hyperliquid_tab.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSplitter>
#include <QVBoxLayout>
#include <chrono>
#include <utility>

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

HyperliquidTab::HyperliquidTab(MetaSink meta_sink, QWidget* parent)
    : QWidget(parent), _logger(std::move(meta_sink)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->setSpacing(6);
  lbl_status = lbl(quorvane::tr("hl_status_waiting"), 9, false, C_YELLOW);
  // The exchange panels' marker: shown while the data is old.
  lbl_stale = lbl(QString(), 9, true, C_YELLOW);
  lbl_stale->hide();
  auto* status_row = new QHBoxLayout;
  status_row->addWidget(lbl_status);
  status_row->addWidget(lbl_stale);
  status_row->addStretch(1);
  layout->addLayout(status_row);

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

void HyperliquidTab::update_data(const Json& hl, const std::shared_ptr<const Json>& owner) {
  const auto keep = [&owner](const Json& part) {
    return owner ? std::shared_ptr<const Json>(owner, &part) : std::make_shared<const Json>(part);
  };
  const Json& meta = jobj(hl, "meta");
  _mark_age(jget(meta, "ts"));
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
  const Json& trades = jarr(hl, "large_trades");
  const auto listed = [](const Json& list) { return list.empty() ? nullptr : &list; };
  // Every refill replaces what a table shows, so while another page of the
  // window is in front only the newest lists are kept, for when it is shown.
  if (window()->isVisible() && !isVisible()) {
    if (!fr_list.empty()) _waiting.fr_list = keep(fr_list);
    if (!oi_list.empty()) _waiting.oi_list = keep(oi_list);
    if (!arb_list.empty()) _waiting.arb_list = keep(arb_list);
    _waiting.large_trades = keep(trades);
  } else {
    _refill(listed(fr_list), listed(oi_list), listed(arb_list), &trades);
  }
  const Json& cvd_data = jobj(hl, "cvd_data");
  if (!cvd_data.empty()) _cvd_chart->update_data(cvd_data);
  if (_logger) _logger(keep(meta));
}

void HyperliquidTab::_mark_age(const Json& ts) {
  const double now =
      _clock ? _clock()
             : std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  // The server keeps serving its last rows with their own time; the time not
  // moving is what says they are old.
  if (ts.is_number_integer() && ts.get<std::int64_t>() != _last_ts) {
    _last_ts = ts.get<std::int64_t>();
    _last_ts_at = now;
  }
  const bool stale = _last_ts != 0 && now - _last_ts_at >= STALE_AFTER_S;
  if (stale) lbl_stale->setText(quorvane::tr("ex_stale", {{"age", static_cast<int>(now - _last_ts_at)}}));
  if (stale != lbl_stale->isVisibleTo(this)) lbl_stale->setVisible(stale);
}

void HyperliquidTab::_refill(const Json* fr_list, const Json* oi_list, const Json* arb_list,
                             const Json* trades) {
  if (fr_list) _fr_table->update_data(*fr_list);
  if (oi_list) _oi_widget->update_data(*oi_list);
  if (arb_list) _arb_table->update_data(*arb_list);
  if (trades) _liq_widget->update_data(*trades);
}

void HyperliquidTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  const Waiting w = std::exchange(_waiting, {});
  _refill(w.fr_list.get(), w.oi_list.get(), w.arb_list.get(), w.large_trades.get());
}

}  // namespace quorvane
