#pragma once
// Items a PlotWidget draws besides its series: horizontal reference lines and
// custom items painted in data coordinates. Both are owned by the plot.

#include <QColor>
#include <QObject>
#include <QPen>
#include <QPointer>
#include <QRectF>
#include <QString>

class QPainter;

namespace quorvane {

class PlotWidget;

// A horizontal line across the plot at a value, with a label drawn on it at a
// fraction (0 left .. 1 right) of the visible width. Not part of the ranging.
class RefLine : public QObject {
  Q_OBJECT
 public:
  ~RefLine() override;
  void set_value(double v);
  double value() const { return _value; }
  void set_label(const QString& text);
  QString label() const { return _label; }
  QPen pen() const { return _pen; }
  double label_pos() const { return _label_pos; }

 private:
  friend class PlotWidget;
  RefLine(PlotWidget* plot, double value, const QPen& pen, const QString& label, double label_pos,
          const QColor& label_color);
  void _draw(QPainter* painter);
  PlotWidget* _plot;
  QPointer<QObject> _layer;  // what the plot draws it through; the plot's own
  double _value;
  QPen _pen;
  QString _label;
  double _label_pos;
  QColor _label_color;
};

// A custom item painted in data coordinates, behind the series and left out
// of the automatic range. Subclasses paint in `paint_data` with a painter
// that already maps data to device coordinates. Made by
// PlotWidget::add_item<T>(...), which gives the plot ownership.
class DataItem : public QObject {
  Q_OBJECT
 public:
  ~DataItem() override;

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
  explicit DataItem(PlotWidget* plot);

  // `visible` is the visible data range: left() = x0, right() = x1,
  // top() = y0 (the lower value), bottom() = y1.
  virtual void paint_data(QPainter* painter, const QRectF& visible) = 0;

 private:
  PlotWidget* _plot;
  QPointer<QObject> _layer;  // what the plot draws it through; the plot's own
};

}  // namespace quorvane
