#include "views/market/ui/market_tab.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <chrono>

#include "analytics/tick.h"
#include "core/exchanges.h"
#include "views/market/ui/exchange_panel.h"
#include "views/market/ui/price_chart.h"

namespace quorvane {

MarketTab::MarketTab(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  auto* panel_row = new QWidget;
  panel_row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* panels = new QHBoxLayout(panel_row);
  panels->setContentsMargins(0, 0, 0, 0);
  for (const Exchange& e : EXCHANGES) {
    auto* panel = new ExchangePanel(QString::fromLatin1(e.key));
    _panels[QString::fromLatin1(e.key)] = panel;
    panels->addWidget(panel);
  }
  layout->addWidget(panel_row);
  _price_chart = new PriceChart;
  layout->addWidget(_price_chart, 1);
}

ExchangePanel* MarketTab::panel(const QString& exchange) const {
  auto it = _panels.find(exchange);
  return it == _panels.end() ? nullptr : it->second;
}

void MarketTab::update_tick(const Tick& tick) {
  const Json& exchanges = tick.exchanges();
  const double now =
      _clock ? _clock()
             : std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  // A panel whose exchange has no ticker keeps what it showed, marked stale
  // once that is a few seconds old.
  for (const Exchange& e : EXCHANGES) {
    ExchangePanel* panel = _panels.at(QString::fromLatin1(e.key));
    if (!exchanges.contains(e.key)) {
      panel->set_stale(_fresh.stale_for(e.key, now));
      continue;
    }
    _fresh.seen(e.key, now);
    panel->set_stale(std::nullopt);
    panel->update_data(exchanges.at(e.key), jobj(tick.orderbooks(), e.key));
  }
  _price_chart->update_data(exchanges);
  _price_chart->update_orderbook(tick.orderbooks());
}

}  // namespace quorvane
