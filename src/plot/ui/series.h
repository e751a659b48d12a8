#pragma once
// Series drawn by a PlotWidget. The plot owns them; views hold the plain
// pointers that PlotWidget::add_line / add_area / add_bars return.

#include <QBrush>
#include <QPen>
#include <QPointF>
#include <QString>
#include <QVector>

class QCPGraph;
class QCPBars;

namespace quorvane {

// A line; a NaN value breaks the line there.
class LineSeries {
 public:
  void set_data(const QVector<double>& x, const QVector<double>& y);
  void set_visible(bool on);
  bool visible() const;
  QString name() const;
  QPen pen() const;
  int count() const;
  QPointF point(int i) const;

 private:
  friend class PlotWidget;
  explicit LineSeries(QCPGraph* graph) : _graph(graph) {}
  QCPGraph* _graph;
};

// A line whose area down (or up) to a fixed level is filled.
class AreaSeries {
 public:
  void set_data(const QVector<double>& x, const QVector<double>& y);
  void set_level(double level);
  double level() const { return _level; }
  void set_visible(bool on);
  bool visible() const;
  QString name() const;
  int count() const;
  QPointF point(int i) const;

 private:
  friend class PlotWidget;
  AreaSeries(QCPGraph* graph, QCPGraph* base, double level) : _graph(graph), _base(base), _level(level) {}
  void _update_base();
  QCPGraph* _graph;
  QCPGraph* _base;  // the level, drawn only as the fill's other edge
  double _level;
};

// Bars at given x positions.
class BarSeries {
 public:
  void set_data(const QVector<double>& x, const QVector<double>& height);
  void set_visible(bool on);
  bool visible() const;
  QString name() const;
  QBrush brush() const;
  int count() const;
  QPointF point(int i) const;

 private:
  friend class PlotWidget;
  explicit BarSeries(QCPBars* bars) : _bars(bars) {}
  QCPBars* _bars;
};

}  // namespace quorvane
