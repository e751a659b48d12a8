#include "views/spread/ui/spread_tab.h"

#include <QHBoxLayout>
#include <QSplitter>

#include "analytics/tick.h"
#include "views/spread/ui/signal_panel.h"
#include "views/spread/ui/spread_chart.h"

namespace quorvane {

SpreadTab::SpreadTab(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  auto* splitter = new QSplitter(Qt::Horizontal);
  _spread_chart = new SpreadChart;
  _signal_panel = new SignalPanel;
  splitter->addWidget(_spread_chart);
  splitter->addWidget(_signal_panel);
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 2);
  // The first sizes follow the same 3:2, not the two sides' size hints.
  splitter->setSizes({3000, 2000});
  layout->addWidget(splitter);
}

void SpreadTab::update_tick(const Tick& tick) {
  _signal_panel->update_data(tick.signals());
  _signal_panel->update_net(tick.exec_spreads(), exec_params_from_settings().size);
  _spread_chart->add_net(tick.exec_spreads());
}

void SpreadTab::update_history(const Json& payload) {
  _spread_chart->update_history(jarr(payload, "spread_history"));
}

void SpreadTab::set_threshold(double val) { _spread_chart->set_threshold(val); }

}  // namespace quorvane
