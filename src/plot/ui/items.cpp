/*
 * Draws horizontal reference lines and custom data items on a plot. Each item creates an ItemLayer
 * on the canvas, whose callback leads back into the item's own drawing when the plot is drawn;
 * setters only store a value and ask for a replot. Reference lines draw in pixels, while data
 * items get a painter already mapped to data coordinates.
 */
#include "plot/ui/items.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "plot/ui/plot_widget.h"
#include "plot/ui/qcp.h"

namespace quorvane {

namespace {

// What the plot draws an item through, on one of its layers, clipped to the
// plot area and without antialiasing unless the item turns it on.
class ItemLayer : public QCPLayerable {
 public:
  ItemLayer(QCustomPlot* plot, const QString& layer, const PlotWidget* owner,
            std::function<void(QPainter*)> draw)
      : QCPLayerable(plot, layer), _owner(owner), _draw(std::move(draw)) {}

 protected:
  void applyDefaultAntialiasingHint(QCPPainter* painter) const override { painter->setAntialiasing(false); }
  void draw(QCPPainter* painter) override { _draw(painter); }
  // Asked from the owner each time, so clipping follows the current plot area.
  QRect clipRect() const override { return _owner->plot_area(); }

 private:
  const PlotWidget* _owner;
  std::function<void(QPainter*)> _draw;
};

}  // namespace

// ---------------------------------------------------------------- reference line

RefLine::RefLine(PlotWidget* plot, double value, const QPen& pen, const QString& label, double label_pos,
                 const QColor& label_color)
    : QObject(plot),
      _plot(plot),
      _layer(new ItemLayer(plot->canvas(), QStringLiteral("main"), plot, [this](QPainter* p) { _draw(p); })),
      _value(value),
      _pen(pen),
      _label(label),
      _label_pos(label_pos),
      _label_color(label_color.isValid() ? label_color : pen.color()) {}

// The layer's callback holds a pointer to this item, so the layer must not outlive it.
RefLine::~RefLine() { delete _layer.data(); }

void RefLine::set_value(double v) {
  _value = v;
  _plot->request_replot();
}

void RefLine::set_label(const QString& text) {
  _label = text;
  _plot->request_replot();
}

void RefLine::_draw(QPainter* painter) {
  if (!std::isfinite(_value)) return;
  const QRect r = _plot->plot_area();
  // Only the y pixel is used, so the x passed in does not matter.
  const double y = _plot->to_pixel(0, _value).y();
  if (!std::isfinite(y)) return;
  painter->setPen(_pen);
  // QRect::right() is left + width - 1, hence the extra pixel: left 10 and width 100 give right()
  // 109, and the line ends at 110.
  painter->drawLine(QPointF(r.left(), y), QPointF(r.right() + 1, y));
  if (_label.isEmpty()) return;
  painter->setPen(_label_color);
  const QFontMetrics fm(painter->font());
  const double w = fm.horizontalAdvance(_label);
  double x = r.left() + _label_pos * r.width() - w / 2;
  // With left 10, width 200, a label 40 wide and position 1, x starts at 190 and is held to 209 -
  // 40 - 2 = 167. The inner max keeps the upper bound from falling below the lower one, as
  // std::clamp requires, so a label too wide for the plot starts at left + 2.
  x = std::clamp(x, static_cast<double>(r.left() + 2), std::max<double>(r.left() + 2, r.right() - w - 2));
  painter->drawText(QPointF(x, y - 3), _label);
}

// ---------------------------------------------------------------- data item

DataItem::DataItem(PlotWidget* plot)
    : QObject(plot),
      _plot(plot),
      _layer(new ItemLayer(plot->canvas(), QString::fromLatin1(PlotWidget::ITEMS_LAYER), plot,
                           [this](QPainter* p) { paint(p); })) {}

DataItem::~DataItem() { delete _layer.data(); }

void DataItem::request_repaint() { _plot->request_replot(); }

void DataItem::paint(QPainter* painter) {
  QCPAxis* xa = _plot->canvas()->xAxis;
  QCPAxis* ya = _plot->canvas()->yAxis;
  // One affine transform cannot express a logarithmic axis, so nothing is drawn unless both are
  // linear.
  if (!painter || !xa || !ya || xa->scaleType() != QCPAxis::stLinear || ya->scaleType() != QCPAxis::stLinear)
    return;
  const double x0 = xa->range().lower, x1 = xa->range().upper;
  const double y0 = ya->range().lower, y1 = ya->range().upper;
  if (!(x1 > x0) || !(y1 > y0)) return;  // empty, inverted or not a number
  const QRectF visible(x0, y0, x1 - x0, y1 - y0);
  const QRectF bounds = bounding_rect();
  // Null bounds (zero width and height) switch this culling off, and the item is painted at each
  // draw.
  if (!bounds.isNull() && !bounds.intersects(visible)) return;

  // Data -> device: both axes are linear, so two points per axis fix it.
  const double px0 = xa->coordToPixel(x0), px1 = xa->coordToPixel(x1);
  const double py0 = ya->coordToPixel(y0), py1 = ya->coordToPixel(y1);
  // An x range of 0 to 10 over pixels 50 to 250 gives sx = 20 and offset 50, so 5 lands on 150.
  // With y growing upwards sy is negative, so text drawn in data coordinates comes out mirrored.
  const double sx = (px1 - px0) / (x1 - x0), sy = (py1 - py0) / (y1 - y0);
  // Qt applies the left factor first: data to plot pixels, then whatever transform the painter
  // already had.
  const QTransform data_to_device =
      QTransform(sx, 0, 0, sy, px0 - sx * x0, py0 - sy * y0) * painter->worldTransform();
  if (!data_to_device.isInvertible()) return;
  const double m[9] = {data_to_device.m11(), data_to_device.m12(), data_to_device.m13(),
                       data_to_device.m21(), data_to_device.m22(), data_to_device.m23(),
                       data_to_device.m31(), data_to_device.m32(), data_to_device.m33()};
  // A NaN determinant can pass isInvertible(), so the entries are checked one by one.
  for (double v : m)
    if (!std::isfinite(v)) return;

  painter->save();
  painter->setWorldTransform(data_to_device);
  try {
    paint_data(painter, visible);
  } catch (...) {
    // A frame that fails is dropped; the next one starts afresh.
  }
  // Reached after an exception too, so the data transform does not leak into later drawing.
  painter->restore();
}

}  // namespace quorvane
