#pragma once
// The plotting layer every chart of the program uses, over QCustomPlot:
// process-wide dark defaults, grids, axis labels, full numbers, limits on the
// visible x span, an automatic range over the series, line / area / bar
// series, horizontal reference lines, custom items painted in data
// coordinates, and a notification for ranges changed by hand only.

#include <QColor>
#include <QPen>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QVector>
#include "plot/ui/qcp.h"

namespace quorvane {

// Colours every plot starts from; set once, before the plots are made.
void set_plot_defaults(const QColor& background, const QColor& foreground);
QColor plot_background();
QColor plot_foreground();

class PlotWidget;

// A line; a NaN value breaks the line there.
class LineSeries {
 public:
  LineSeries(PlotWidget* plot, const QString& name, const QPen& pen);
  void set_data(const QVector<double>& x, const QVector<double>& y);
  void set_visible(bool on);
  bool visible() const;
  QCPGraph* graph() const { return _graph; }

 private:
  QCPGraph* _graph;
};

// A line whose area down (or up) to a fixed level is filled.
class AreaSeries {
 public:
  AreaSeries(PlotWidget* plot, const QString& name, const QPen& pen, const QBrush& fill, double level);
  void set_data(const QVector<double>& x, const QVector<double>& y);
  void set_level(double level);
  void set_visible(bool on);
  bool visible() const;
  QCPGraph* graph() const { return _graph; }

 private:
  void _update_base();
  QCPGraph* _graph;
  QCPGraph* _base;  // the level, drawn only as the fill's other edge
  double _level;
};

// Bars at given x positions; optional texts replace the x tick labels.
class BarSeries {
 public:
  BarSeries(PlotWidget* plot, const QString& name, const QBrush& fill, const QPen& pen, double width);
  void set_data(const QVector<double>& x, const QVector<double>& height);
  void set_tick_labels(const QVector<double>& x, const QVector<QString>& labels);
  void set_visible(bool on);
  QCPBars* bars() const { return _bars; }

 private:
  PlotWidget* _plot;
  QCPBars* _bars;
};

// A horizontal line across the plot at a value, with a label drawn on it at a
// fraction (0 left .. 1 right) of the visible width. Not part of the ranging.
class RefLine : public QCPLayerable {
  Q_OBJECT
 public:
  RefLine(PlotWidget* plot, double value, const QPen& pen, const QString& label = {}, double label_pos = 0.5,
          const QColor& label_color = QColor());
  void set_value(double v);
  double value() const { return _value; }
  void set_label(const QString& text);
  QString label() const { return _label; }

 protected:
  void applyDefaultAntialiasingHint(QCPPainter* painter) const override;
  void draw(QCPPainter* painter) override;
  QRect clipRect() const override;

 private:
  PlotWidget* _plot;
  double _value;
  QPen _pen;
  QString _label;
  double _label_pos;
  QColor _label_color;
};

// A custom item painted in data coordinates, behind the series and left out
// of the automatic range. Subclasses paint in `paint_data` with a painter
// that already maps data to device coordinates.
class DataItem : public QCPLayerable {
  Q_OBJECT
 public:
  explicit DataItem(PlotWidget* plot);

  // Data-space bounds; a view wholly outside them does not paint the item.
  // A null rectangle means unbounded.
  virtual QRectF bounding_rect() const { return {}; }

  // Paints through `painter` (any device) with the plot's current axes. Ends
  // quietly when the view or the transform cannot be used.
  void paint(QPainter* painter);

  // Asks the plot for a new frame (coalesced).
  void request_repaint();

  PlotWidget* plot() const { return _plot; }

 protected:
  // `visible` is the visible data range: left() = x0, right() = x1,
  // top() = y0 (the lower value), bottom() = y1.
  virtual void paint_data(QPainter* painter, const QRectF& visible) = 0;

  void applyDefaultAntialiasingHint(QCPPainter* painter) const override;
  void draw(QCPPainter* painter) override;
  QRect clipRect() const override;

 private:
  PlotWidget* _plot;
};

class PlotWidget : public QCustomPlot {
  Q_OBJECT
 public:
  explicit PlotWidget(QWidget* parent = nullptr);

  QCPAxis* x_axis() const { return xAxis; }
  QCPAxis* y_axis() const { return yAxis; }

  void show_grid(bool x, bool y, double opacity);
  void set_axis_label(QCPAxis* axis, const QString& text, const QColor& color);
  // Tick labels as plain full numbers (no exponents or prefixes).
  void set_full_numbers(QCPAxis* axis);
  void show_legend(bool on);

  // The visible x span stays within these; 0 means no limit.
  void set_x_span_limits(double min_span, double max_span);

  // Mouse drag and wheel on the given axes.
  void set_mouse_enabled(bool x, bool y);

  // While on, an axis follows the data of the visible series at every frame.
  // A range set by the program or by hand turns it off for that axis.
  void set_auto_range(bool x, bool y);
  bool auto_range_x() const { return _auto_x; }
  bool auto_range_y() const { return _auto_y; }

  // Ranges set by the program: never reported as changed by hand.
  void set_x_range(double lo, double hi);
  void set_y_range(double lo, double hi);

  // x0..x1 and y0..y1 as left/right and top/bottom of the rectangle.
  QRectF visible_range() const;

  // A new frame at the next turn of the event loop (several requests, one
  // frame). While the plot is hidden the frame waits until it is shown.
  void request_replot();

  // Renders the whole plot into an image of its size (exports, tests).
  void render_to(QImage* image);

  // The layer of data items, below the series.
  static constexpr const char* ITEMS_LAYER = "data_items";

 Q_SIGNALS:
  // Only for ranges changed by mouse drag or wheel.
  void range_changed_by_hand(const QCPRange& x, const QCPRange& y);

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void _on_x_range(const QCPRange& range);
  void _on_y_range(const QCPRange& range);
  void _apply_auto_range();
  void _limit_x_span();
  QCPRange _limited(const QCPRange& r, bool keep_upper) const;

  double _min_span = 0;
  double _max_span = 0;
  bool _auto_x = true;
  bool _auto_y = true;
  int _by_hand = 0;     // depth of mouse handling in progress
  bool _adjusting = false;
  bool _replot_waiting = false;
};

}  // namespace quorvane
