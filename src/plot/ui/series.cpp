/*
 * Forwards data, visibility and queries to QCustomPlot graphs and bars, which hold the points
 * themselves, so reads return what the plot holds. An area also keeps a second graph in step with
 * its data and level. Nothing here asks for a replot; changes show when the plot next draws.
 */
#include "plot/ui/series.h"

#include <algorithm>

#include "plot/ui/qcp.h"

namespace quorvane {

namespace {
// Needs 0 <= i < count(); the iterator is dereferenced unchecked.
QPointF graph_point(const QCPGraph* g, int i) {
  auto it = g->data()->at(i);
  return QPointF(it->key, it->value);
}
}  // namespace

void LineSeries::set_data(const QVector<double>& x, const QVector<double>& y) {
  // Series arrive in time order; the plot need not sort them again.
  const bool sorted = std::is_sorted(x.begin(), x.end());
  // A series that only moved (the price chart's, at every frame) is written
  // over where it lies instead of being built anew.
  QCPGraphDataContainer& data = *_graph->data();
  // Writing keys in place bypasses the container's sorting, so x must already ascend. Equal sizes
  // keep y[i] and the iterator in range.
  if (sorted && x.size() == y.size() && data.size() == x.size()) {
    auto it = data.begin();
    for (qsizetype i = 0; i < x.size(); ++i, ++it) {
      it->key = x[i];
      it->value = y[i];
    }
    return;
  }
  _graph->setData(x, y, sorted);
}
void LineSeries::set_visible(bool on) { _graph->setVisible(on); }
bool LineSeries::visible() const { return _graph->visible(); }
QString LineSeries::name() const { return _graph->name(); }
QPen LineSeries::pen() const { return _graph->pen(); }
int LineSeries::count() const { return _graph->dataCount(); }
QPointF LineSeries::point(int i) const { return graph_point(_graph, i); }

void AreaSeries::set_data(const QVector<double>& x, const QVector<double>& y) {
  _graph->setData(x, y);
  _update_base();
}

void AreaSeries::set_level(double level) {
  _level = level;
  _update_base();
}

// Two points suffice for a flat edge: keys 10 to 50 at level 3 give (10, 3) and (50, 3). Without a
// key range the old edge is cleared.
void AreaSeries::_update_base() {
  bool found = false;
  QCPRange keys = _graph->getKeyRange(found);
  if (found)
    _base->setData(QVector<double>{keys.lower, keys.upper}, QVector<double>{_level, _level});
  else
    _base->data()->clear();
}

void AreaSeries::set_visible(bool on) {
  _graph->setVisible(on);
  _base->setVisible(on);
}

bool AreaSeries::visible() const { return _graph->visible(); }
QString AreaSeries::name() const { return _graph->name(); }
int AreaSeries::count() const { return _graph->dataCount(); }
QPointF AreaSeries::point(int i) const { return graph_point(_graph, i); }

// Bars are sorted by x here, so point(i) counts in key order, not in the order passed.
void BarSeries::set_data(const QVector<double>& x, const QVector<double>& height) {
  _bars->setData(x, height);
}
void BarSeries::set_visible(bool on) { _bars->setVisible(on); }
bool BarSeries::visible() const { return _bars->visible(); }
QString BarSeries::name() const { return _bars->name(); }
QBrush BarSeries::brush() const { return _bars->brush(); }
int BarSeries::count() const { return _bars->dataCount(); }
QPointF BarSeries::point(int i) const {
  auto it = _bars->data()->at(i);
  return QPointF(it->key, it->value);
}

}  // namespace quorvane
