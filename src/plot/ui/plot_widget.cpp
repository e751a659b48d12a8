#include "plot/ui/plot_widget.h"

#include <QImage>
#include <QMouseEvent>
#include <QWheelEvent>
#include <cmath>
#include <limits>

namespace quorvane {

namespace {

QColor g_background(QStringLiteral("#1e1e1e"));
QColor g_foreground(QStringLiteral("#e8e8e8"));

// Tick labels as plain numbers with as many decimals as the tick step needs.
class FullNumberTicker : public QCPAxisTicker {
 protected:
  double getTickStep(const QCPRange& range) override {
    _step = QCPAxisTicker::getTickStep(range);
    return _step;
  }
  QString getTickLabel(double tick, const QLocale&, QChar, int) override {
    // As many decimals as the step itself needs (0.25 -> 2).
    int decimals = 0;
    if (_step > 0)
      while (decimals < 10 && std::fabs(_step * std::pow(10.0, decimals) - std::round(_step * std::pow(10.0, decimals))) >
                                  1e-6 * _step * std::pow(10.0, decimals))
        ++decimals;
    if (std::fabs(tick) < _step * 1e-9) tick = 0;  // no "-0"
    return QString::number(tick, 'f', decimals);
  }

 private:
  double _step = 1;
};

void style_axis(QCPAxis* axis, const QColor& fg) {
  QPen pen(fg, 1);
  axis->setBasePen(pen);
  axis->setTickPen(pen);
  axis->setSubTickPen(pen);
  axis->setTickLabelColor(fg);
  axis->setLabelColor(fg);
  axis->grid()->setVisible(false);
  axis->grid()->setSubGridVisible(false);
}

}  // namespace

void set_plot_defaults(const QColor& background, const QColor& foreground) {
  g_background = background;
  g_foreground = foreground;
}

QColor plot_background() { return g_background; }
QColor plot_foreground() { return g_foreground; }

// ---------------------------------------------------------------- series

LineSeries::LineSeries(PlotWidget* plot, const QString& name, const QPen& pen) : _graph(plot->addGraph()) {
  _graph->setName(name);
  _graph->setPen(pen);
  _graph->setLineStyle(QCPGraph::lsLine);
}

void LineSeries::set_data(const QVector<double>& x, const QVector<double>& y) { _graph->setData(x, y); }

void LineSeries::set_visible(bool on) { _graph->setVisible(on); }

bool LineSeries::visible() const { return _graph->visible(); }

AreaSeries::AreaSeries(PlotWidget* plot, const QString& name, const QPen& pen, const QBrush& fill, double level)
    : _graph(plot->addGraph()), _base(plot->addGraph()), _level(level) {
  _graph->setName(name);
  _graph->setPen(pen);
  _graph->setBrush(fill);
  _graph->setChannelFillGraph(_base);
  _base->setPen(Qt::NoPen);
  _base->removeFromLegend();
}

void AreaSeries::set_data(const QVector<double>& x, const QVector<double>& y) {
  _graph->setData(x, y);
  _update_base();
}

void AreaSeries::set_level(double level) {
  _level = level;
  _update_base();
}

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

BarSeries::BarSeries(PlotWidget* plot, const QString& name, const QBrush& fill, const QPen& pen, double width)
    : _plot(plot), _bars(new QCPBars(plot->xAxis, plot->yAxis)) {
  _bars->setName(name);
  _bars->setBrush(fill);
  _bars->setPen(pen);
  _bars->setWidth(width);
}

void BarSeries::set_data(const QVector<double>& x, const QVector<double>& height) { _bars->setData(x, height); }

void BarSeries::set_tick_labels(const QVector<double>& x, const QVector<QString>& labels) {
  auto ticker = QSharedPointer<QCPAxisTickerText>::create();
  ticker->addTicks(x, labels);
  _bars->keyAxis()->setTicker(ticker);
}

void BarSeries::set_visible(bool on) { _bars->setVisible(on); }

// ---------------------------------------------------------------- reference line

RefLine::RefLine(PlotWidget* plot, double value, const QPen& pen, const QString& label, double label_pos,
                 const QColor& label_color)
    : QCPLayerable(plot, QStringLiteral("main")),
      _plot(plot),
      _value(value),
      _pen(pen),
      _label(label),
      _label_pos(label_pos),
      _label_color(label_color.isValid() ? label_color : pen.color()) {}

void RefLine::set_value(double v) {
  _value = v;
  _plot->request_replot();
}

void RefLine::set_label(const QString& text) {
  _label = text;
  _plot->request_replot();
}

void RefLine::applyDefaultAntialiasingHint(QCPPainter* painter) const { painter->setAntialiasing(false); }

QRect RefLine::clipRect() const { return _plot->axisRect()->rect(); }

void RefLine::draw(QCPPainter* painter) {
  if (!std::isfinite(_value)) return;
  const QRect r = _plot->axisRect()->rect();
  const double y = _plot->yAxis->coordToPixel(_value);
  if (!std::isfinite(y)) return;
  painter->setPen(_pen);
  painter->QPainter::drawLine(QPointF(r.left(), y), QPointF(r.right() + 1, y));
  if (_label.isEmpty()) return;
  painter->setPen(_label_color);
  const QFontMetrics fm(painter->font());
  const double w = fm.horizontalAdvance(_label);
  double x = r.left() + _label_pos * r.width() - w / 2;
  x = std::clamp(x, static_cast<double>(r.left() + 2), std::max<double>(r.left() + 2, r.right() - w - 2));
  painter->drawText(QPointF(x, y - 3), _label);
}

// ---------------------------------------------------------------- data item

DataItem::DataItem(PlotWidget* plot) : QCPLayerable(plot, QString::fromLatin1(PlotWidget::ITEMS_LAYER)), _plot(plot) {}

void DataItem::applyDefaultAntialiasingHint(QCPPainter* painter) const { painter->setAntialiasing(false); }

QRect DataItem::clipRect() const { return _plot->axisRect()->rect(); }

void DataItem::draw(QCPPainter* painter) { paint(painter); }

void DataItem::request_repaint() { _plot->request_replot(); }

void DataItem::paint(QPainter* painter) {
  QCPAxis* xa = _plot->xAxis;
  QCPAxis* ya = _plot->yAxis;
  if (!painter || !xa || !ya || xa->scaleType() != QCPAxis::stLinear || ya->scaleType() != QCPAxis::stLinear)
    return;
  const double x0 = xa->range().lower, x1 = xa->range().upper;
  const double y0 = ya->range().lower, y1 = ya->range().upper;
  if (!(x1 > x0) || !(y1 > y0)) return;  // empty, inverted or not a number
  const QRectF visible(x0, y0, x1 - x0, y1 - y0);
  const QRectF bounds = bounding_rect();
  if (!bounds.isNull() && !bounds.intersects(visible)) return;

  // Data -> device: both axes are linear, so two points per axis fix it.
  const double px0 = xa->coordToPixel(x0), px1 = xa->coordToPixel(x1);
  const double py0 = ya->coordToPixel(y0), py1 = ya->coordToPixel(y1);
  const double sx = (px1 - px0) / (x1 - x0), sy = (py1 - py0) / (y1 - y0);
  const QTransform data_to_device =
      QTransform(sx, 0, 0, sy, px0 - sx * x0, py0 - sy * y0) * painter->worldTransform();
  if (!data_to_device.isInvertible()) return;
  const double m[9] = {data_to_device.m11(), data_to_device.m12(), data_to_device.m13(),
                       data_to_device.m21(), data_to_device.m22(), data_to_device.m23(),
                       data_to_device.m31(), data_to_device.m32(), data_to_device.m33()};
  for (double v : m)
    if (!std::isfinite(v)) return;

  painter->save();
  painter->setWorldTransform(data_to_device);
  try {
    paint_data(painter, visible);
  } catch (...) {
    // A frame that fails is dropped; the next one starts afresh.
  }
  painter->restore();
}

// ---------------------------------------------------------------- plot

PlotWidget::PlotWidget(QWidget* parent) : QCustomPlot(parent) {
  const QColor bg = plot_background(), fg = plot_foreground();
  setBackground(QBrush(bg));
  // Items that add light need an opaque backdrop inside the plot's buffer.
  axisRect()->setBackground(QBrush(bg));
  for (QCPAxis* axis : {xAxis, yAxis, xAxis2, yAxis2}) style_axis(axis, fg);
  legend->setBrush(QBrush(bg));
  legend->setBorderPen(QPen(fg));
  legend->setTextColor(fg);
  addLayer(QString::fromLatin1(ITEMS_LAYER), layer(QStringLiteral("grid")), QCustomPlot::limAbove);

  setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
  axisRect()->setRangeDrag(Qt::Horizontal | Qt::Vertical);
  axisRect()->setRangeZoom(Qt::Horizontal | Qt::Vertical);

  connect(xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, &PlotWidget::_on_x_range);
  connect(yAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, &PlotWidget::_on_y_range);
  connect(this, &QCustomPlot::beforeReplot, this, &PlotWidget::_apply_auto_range);
}

void PlotWidget::show_grid(bool x, bool y, double opacity) {
  QColor c = plot_foreground();
  c.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
  for (QCPAxis* axis : {xAxis, yAxis}) {
    axis->grid()->setPen(QPen(c, 1, Qt::SolidLine));
    axis->grid()->setZeroLinePen(QPen(c, 1, Qt::SolidLine));
  }
  xAxis->grid()->setVisible(x);
  yAxis->grid()->setVisible(y);
}

void PlotWidget::set_axis_label(QCPAxis* axis, const QString& text, const QColor& color) {
  axis->setLabel(text);
  axis->setLabelColor(color);
}

void PlotWidget::set_full_numbers(QCPAxis* axis) { axis->setTicker(QSharedPointer<FullNumberTicker>::create()); }

void PlotWidget::show_legend(bool on) { legend->setVisible(on); }

void PlotWidget::set_x_span_limits(double min_span, double max_span) {
  _min_span = min_span;
  _max_span = max_span;
  _limit_x_span();
}

void PlotWidget::set_mouse_enabled(bool x, bool y) {
  Qt::Orientations o;
  if (x) o |= Qt::Horizontal;
  if (y) o |= Qt::Vertical;
  axisRect()->setRangeDrag(o);
  axisRect()->setRangeZoom(o);
  setInteraction(QCP::iRangeDrag, x || y);
  setInteraction(QCP::iRangeZoom, x || y);
}

void PlotWidget::set_auto_range(bool x, bool y) {
  _auto_x = x;
  _auto_y = y;
}

void PlotWidget::set_x_range(double lo, double hi) {
  _auto_x = false;
  xAxis->setRange(lo, hi);
}

void PlotWidget::set_y_range(double lo, double hi) {
  _auto_y = false;
  yAxis->setRange(lo, hi);
}

QRectF PlotWidget::visible_range() const {
  const QCPRange x = xAxis->range(), y = yAxis->range();
  return QRectF(x.lower, y.lower, x.size(), y.size());
}

void PlotWidget::request_replot() {
  if (!isVisible()) {
    _replot_waiting = true;
    return;
  }
  replot(QCustomPlot::rpQueuedReplot);
}

void PlotWidget::showEvent(QShowEvent* event) {
  QCustomPlot::showEvent(event);
  if (_replot_waiting) {
    _replot_waiting = false;
    replot(QCustomPlot::rpQueuedReplot);
  }
}

void PlotWidget::render_to(QImage* image) {
  _apply_auto_range();
  QCPPainter painter(image);
  toPainter(&painter, image->width(), image->height());
}

void PlotWidget::mouseMoveEvent(QMouseEvent* event) {
  ++_by_hand;
  QCustomPlot::mouseMoveEvent(event);
  --_by_hand;
}

void PlotWidget::wheelEvent(QWheelEvent* event) {
  ++_by_hand;
  QCustomPlot::wheelEvent(event);
  --_by_hand;
}

QCPRange PlotWidget::_limited(const QCPRange& r, bool keep_upper) const {
  double span = r.size();
  double target = span;
  if (_min_span > 0 && span < _min_span) target = _min_span;
  if (_max_span > 0 && span > _max_span) target = _max_span;
  if (target == span) return r;
  if (keep_upper) return QCPRange(r.upper - target, r.upper);
  const double c = r.center();
  return QCPRange(c - target / 2, c + target / 2);
}

void PlotWidget::_limit_x_span() {
  const QCPRange r = xAxis->range();
  const QCPRange limited = _limited(r, false);
  if (limited.lower != r.lower || limited.upper != r.upper) {
    const bool was = _adjusting;
    _adjusting = true;
    xAxis->setRange(limited);
    _adjusting = was;
  }
}

void PlotWidget::_on_x_range(const QCPRange&) {
  if (_adjusting) return;
  _limit_x_span();
  if (_by_hand > 0) {
    _auto_x = false;
    Q_EMIT range_changed_by_hand(xAxis->range(), yAxis->range());
  }
}

void PlotWidget::_on_y_range(const QCPRange&) {
  if (_adjusting) return;
  if (_by_hand > 0) {
    _auto_y = false;
    Q_EMIT range_changed_by_hand(xAxis->range(), yAxis->range());
  }
}

void PlotWidget::_apply_auto_range() {
  if (!_auto_x && !_auto_y) return;
  double klo = std::numeric_limits<double>::infinity(), khi = -klo;
  double vlo = klo, vhi = -klo;
  for (int i = 0; i < plottableCount(); ++i) {
    QCPAbstractPlottable* p = plottable(i);
    if (!p->realVisibility()) continue;
    bool found = false;
    QCPRange k = p->getKeyRange(found);
    if (found) {
      klo = std::min(klo, k.lower);
      khi = std::max(khi, k.upper);
    }
    found = false;
    QCPRange v = p->getValueRange(found);
    if (found) {
      vlo = std::min(vlo, v.lower);
      vhi = std::max(vhi, v.upper);
    }
  }
  const bool was = _adjusting;
  _adjusting = true;
  if (_auto_x && klo <= khi) {
    if (klo == khi && !(_min_span > 0)) {
      klo -= 0.5;
      khi += 0.5;
    }
    // The right edge stays on the newest data when the span is widened.
    xAxis->setRange(_limited(QCPRange(klo, khi), true));
  }
  if (_auto_y && vlo <= vhi) {
    if (vlo == vhi) {
      vlo -= 0.5;
      vhi += 0.5;
    }
    yAxis->setRange(vlo, vhi);
  }
  _adjusting = was;
}

}  // namespace quorvane
