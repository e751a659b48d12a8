/*
 * Holds the history charts in a vertical layout and passes each payload and threshold change
 * straight on to them, keeping no data itself.
 */
#include "views/history/ui/history_tab.h"

#include <QVBoxLayout>

#include "views/history/ui/history_charts.h"

namespace quorvane {

HistoryTab::HistoryTab(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  _charts = new HistoryCharts;
  layout->addWidget(_charts);
}

void HistoryTab::update_history(const Json& payload) { _charts->update_history(payload); }

void HistoryTab::set_threshold(double val) { _charts->set_threshold(val); }

}  // namespace quorvane
