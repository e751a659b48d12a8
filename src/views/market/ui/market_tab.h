#pragma once
// The market page: the three exchange panels in a row of fixed height and the
// price chart with its depth heatmap below, taking the rest of the height.

#include <QString>
#include <QWidget>
#include <functional>
#include <map>

#include "views/market/freshness.h"

namespace quorvane {

class ExchangePanel;
class PriceChart;
class Tick;

class MarketTab : public QWidget {
  Q_OBJECT
 public:
  explicit MarketTab(QWidget* parent = nullptr);

  // Panels first, then the chart's prices and, last, its order books.
  void update_tick(const Tick& tick);

  ExchangePanel* panel(const QString& exchange) const;
  // Seconds on a steady clock; tests set their own.
  void set_clock(std::function<double()> clock) { _clock = std::move(clock); }
  PriceChart* price_chart() const { return _price_chart; }

 private:
  std::map<QString, ExchangePanel*> _panels;
  PriceChart* _price_chart = nullptr;
  Freshness _fresh;
  std::function<double()> _clock;
};

}  // namespace quorvane
