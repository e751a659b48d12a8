#include "plot/ui/plot_widget.h"

#include <QImage>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "plot/ui/axis_titles.h"
#include "plot/ui/canvas.h"
#include "plot/ui/line_graph.h"
#include "plot/ui/qcp.h"
#include "plot/ui/tickers.h"

namespace quorvane {

namespace {

QColor g_background(QStringLiteral("#1e1e1e"));
QColor g_foreground(QStringLiteral("#e8e8e8"));

void style_axis(QCPAxis* axis, const QColor& fg) {
  axis->setTicker(make_ticker());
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

PlotWidget::PlotWidget(QWidget* parent) : QWidget(parent), _canvas(new PlotCanvas(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_canvas);

  QCustomPlot* c = _canvas;
  const QColor bg = plot_background(), fg = plot_foreground();
  c->setBackground(QBrush(bg));
  // Items that add light need an opaque backdrop inside the plot's buffer.
  c->axisRect()->setBackground(QBrush(bg));
  for (QCPAxis* axis : {c->xAxis, c->yAxis, c->xAxis2, c->yAxis2}) style_axis(axis, fg);
  _titles = new AxisTitles(c, bg);
  c->legend->setBrush(QBrush(bg));
  c->legend->setBorderPen(QPen(fg));
  c->legend->setTextColor(fg);
  c->addLayer(QString::fromLatin1(ITEMS_LAYER), c->layer(QStringLiteral("grid")), QCustomPlot::limAbove);

  // Wide solid lines over thousands of noisy points: Qt strokes a joined
  // polyline as one self-overlapping path, which costs hundreds of ms per frame.
  c->setPlottingHint(QCP::phFastPolylines, true);
  // One paint buffer instead of two (nothing draws on the overlay layer), and
  // the canvas covers its whole rectangle, so a frame repaints neither a
  // second buffer nor the frames behind the plot.
  c->layer(QStringLiteral("overlay"))->setMode(QCPLayer::lmLogical);
  c->setAttribute(Qt::WA_OpaquePaintEvent);
  c->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
  c->axisRect()->setRangeDrag(Qt::Horizontal | Qt::Vertical);
  c->axisRect()->setRangeZoom(Qt::Horizontal | Qt::Vertical);

  connect(c->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, &PlotWidget::_on_x_range);
  connect(c->yAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, &PlotWidget::_on_y_range);
  connect(c, &QCustomPlot::beforeReplot, this, &PlotWidget::_apply_auto_range);
  // The axis rect gets its first size in the layout pass of a frame: the
  // legend is placed then, within that same frame, with or without data.
  connect(c, &QCustomPlot::afterLayout, this, [this] {
    if (_place_legend()) _canvas->axisRect()->insetLayout()->updateLayout();
  });
}

PlotWidget::~PlotWidget() = default;

QCustomPlot* PlotWidget::canvas() const { return _canvas; }

const QCustomPlot& PlotWidget::inspect() const { return *_canvas; }

// ---------------------------------------------------------------- series

LineSeries* PlotWidget::add_line(const QString& name, const QPen& pen) {
  QCPGraph* g = add_line_graph(_canvas);
  g->setName(name);
  g->setPen(pen);
  g->setLineStyle(QCPGraph::lsLine);
  if (!_listed(name)) g->removeFromLegend();
  _lines.push_back(std::unique_ptr<LineSeries>(new LineSeries(g)));
  return _lines.back().get();
}

AreaSeries* PlotWidget::add_area(const QString& name, const QPen& pen, const QBrush& fill, double level) {
  QCPGraph* g = _canvas->addGraph();
  QCPGraph* base = _canvas->addGraph();
  g->setName(name);
  g->setPen(pen);
  g->setBrush(fill);
  g->setChannelFillGraph(base);
  base->setPen(Qt::NoPen);
  base->setName(QString());  // never listed, not even by a legend shown later
  base->removeFromLegend();
  if (!_listed(name)) g->removeFromLegend();
  _areas.push_back(std::unique_ptr<AreaSeries>(new AreaSeries(g, base, level)));
  return _areas.back().get();
}

BarSeries* PlotWidget::add_bars(const QString& name, const QBrush& fill, const QPen& pen, double width) {
  auto* b = new QCPBars(_canvas->xAxis, _canvas->yAxis);
  b->setName(name);
  b->setBrush(fill);
  b->setPen(pen);
  b->setWidth(width);
  if (!_listed(name)) b->removeFromLegend();
  _bars.push_back(std::unique_ptr<BarSeries>(new BarSeries(b)));
  return _bars.back().get();
}

void PlotWidget::clear_series() {
  for (const auto& l : _lines) _canvas->removePlottable(l->_graph);
  for (const auto& a : _areas) {
    _canvas->removePlottable(a->_graph);
    _canvas->removePlottable(a->_base);
  }
  for (const auto& b : _bars) _canvas->removePlottable(b->_bars);
  _lines.clear();
  _areas.clear();
  _bars.clear();
}

RefLine* PlotWidget::add_ref_line(double value, const QPen& pen, const QString& label, double label_pos,
                                  const QColor& label_color) {
  return new RefLine(this, value, pen, label, label_pos, label_color);  // the plot's child
}

// ---------------------------------------------------------------- axes

namespace {
QCPAxis* axis_of(QCustomPlot* c, Axis a) { return a == Axis::X ? c->xAxis : c->yAxis; }
}  // namespace

void PlotWidget::show_grid(bool x, bool y, double opacity) {
  QColor c = plot_foreground();
  c.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
  for (QCPAxis* axis : {_canvas->xAxis, _canvas->yAxis}) {
    axis->grid()->setPen(QPen(c, 1, Qt::SolidLine));
    axis->grid()->setZeroLinePen(QPen(c, 1, Qt::SolidLine));
  }
  _canvas->xAxis->grid()->setVisible(x);
  _canvas->yAxis->grid()->setVisible(y);
}

void PlotWidget::set_axis_label(Axis axis, const QString& text, const QColor& color) {
  _titles->set(axis_of(_canvas, axis), text, color);
}

QString PlotWidget::axis_label(Axis axis) const { return _titles->text(axis_of(_canvas, axis)); }

void PlotWidget::set_full_numbers(Axis axis) { axis_of(_canvas, axis)->setTicker(make_full_number_ticker()); }

void PlotWidget::set_tick_labels(Axis axis, const QVector<double>& at, const QVector<QString>& labels) {
  auto ticker = QSharedPointer<QCPAxisTickerText>::create();
  ticker->addTicks(at, labels);
  axis_of(_canvas, axis)->setTicker(ticker);
}

void PlotWidget::set_tick_label_font(Axis axis, const QFont& font) {
  axis_of(_canvas, axis)->setTickLabelFont(font);
}

bool PlotWidget::_listed(const QString& name) const { return !name.isEmpty() && _canvas->legend->visible(); }

void PlotWidget::show_legend(bool on, QPoint offset) {
  _canvas->legend->setVisible(on);
  // A hidden legend holds no entries: the plot measures every entry's text at
  // every frame, shown or not. Shown, it lists the named series in the order
  // they were made (adding one already listed does nothing).
  if (on) {
    for (int i = 0; i < _canvas->plottableCount(); ++i)
      if (!_canvas->plottable(i)->name().isEmpty()) _canvas->plottable(i)->addToLegend();
  } else {
    _canvas->legend->clearItems();
  }
  QCPLayoutInset* inset = _canvas->axisRect()->insetLayout();
  const int i = inset->elements(false).indexOf(_canvas->legend);
  if (i < 0) return;
  inset->setInsetPlacement(i, QCPLayoutInset::ipFree);
  // The inset's free placement is a fraction of the axis rect; the offset is
  // in pixels, so it is re-applied whenever the rect's size changes.
  _legend_offset = offset;
  _place_legend();
}

bool PlotWidget::legend_visible() const { return _canvas->legend->visible(); }

bool PlotWidget::_place_legend() {
  // Measuring the entries lays their text out: not for a hidden legend.
  if (!_canvas->legend->visible()) return false;
  QCPLayoutInset* inset = _canvas->axisRect()->insetLayout();
  const int i = inset->elements(false).indexOf(_canvas->legend);
  // The offset counts from the axis rect's corner; the inset's free placement
  // is a fraction of its own rect, which sits inside the axis rect's margins.
  const QRect area = _canvas->axisRect()->rect();
  const QRect r = inset->rect();
  if (i < 0 || area.isEmpty() || r.width() <= 0 || r.height() <= 0) return false;
  const QSize s = _canvas->legend->minimumOuterSizeHint();
  const QPoint at = area.topLeft() + _legend_offset - r.topLeft();
  const QRectF place(double(at.x()) / r.width(), double(at.y()) / r.height(), double(s.width()) / r.width(),
                     double(s.height()) / r.height());
  if (inset->insetRect(i) == place) return false;
  inset->setInsetRect(i, place);
  return true;
}

void PlotWidget::set_x_span_limits(double min_span, double max_span) {
  _min_span = min_span;
  _max_span = max_span;
  _limit_x_span();
}

void PlotWidget::set_mouse_enabled(bool x, bool y) {
  Qt::Orientations o;
  if (x) o |= Qt::Horizontal;
  if (y) o |= Qt::Vertical;
  _canvas->axisRect()->setRangeDrag(o);
  _canvas->axisRect()->setRangeZoom(o);
  _canvas->setInteraction(QCP::iRangeDrag, x || y);
  _canvas->setInteraction(QCP::iRangeZoom, x || y);
}

void PlotWidget::set_auto_range(bool x, bool y) {
  _auto_x = x;
  _auto_y = y;
}

void PlotWidget::set_x_range(double lo, double hi) {
  _auto_x = false;
  _canvas->xAxis->setRange(lo, hi);
}

void PlotWidget::set_y_range(double lo, double hi) {
  _auto_y = false;
  _canvas->yAxis->setRange(lo, hi);
}

QRectF PlotWidget::visible_range() const {
  const QCPRange x = _canvas->xAxis->range(), y = _canvas->yAxis->range();
  return QRectF(x.lower, y.lower, x.size(), y.size());
}

std::pair<double, double> PlotWidget::x_range() const {
  return {_canvas->xAxis->range().lower, _canvas->xAxis->range().upper};
}

std::pair<double, double> PlotWidget::y_range() const {
  return {_canvas->yAxis->range().lower, _canvas->yAxis->range().upper};
}

QRect PlotWidget::plot_area() const { return _canvas->axisRect()->rect(); }

QPointF PlotWidget::to_pixel(double x, double y) const {
  return QPointF(_canvas->xAxis->coordToPixel(x), _canvas->yAxis->coordToPixel(y));
}

// ---------------------------------------------------------------- frames

void PlotWidget::set_direct_frames(bool on) {
  _canvas->direct = on;
  // Drawn straight onto the widget, the plot area already lies on the
  // canvas's own backdrop (the same colour): a second fill of it is waste.
  _canvas->axisRect()->setBackground(on ? QBrush(Qt::NoBrush) : QBrush(plot_background()));
  request_replot();
}

bool PlotWidget::direct_frames() const { return _canvas->direct; }

void PlotWidget::request_replot() {
  if (_frames_running && isVisible()) return;  // the next frame draws it
  request_frame();
}

void PlotWidget::set_frames_running(bool on) { _frames_running = on; }

void PlotWidget::request_frame() {
  if (!isVisible()) {
    _replot_waiting = true;
    return;
  }
  if (_canvas->direct)
    _canvas->update();
  else
    _canvas->replot(QCustomPlot::rpQueuedReplot);
}

void PlotWidget::replot_now() {
  if (_canvas->direct)
    _canvas->repaint();
  else
    _canvas->replot(QCustomPlot::rpImmediateRefresh);
}

void PlotWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (_replot_waiting) {
    _replot_waiting = false;
    request_frame();  // owed already, whether frames run or not
  }
}

void PlotWidget::render_to(QImage* image) {
  // The canvas takes the image's size, so later pixel mappings match it even
  // while the widget has never been shown.
  const qreal dpr = image->devicePixelRatio();
  const int w = qRound(image->width() / dpr), h = qRound(image->height() / dpr);
  _canvas->setViewport(QRect(0, 0, w, h));
  _apply_auto_range();
  _canvas->replot(QCustomPlot::rpQueuedRefresh);  // lays the axis rect out
  _place_legend();
  QCPPainter painter(image);
  _canvas->toPainter(&painter, w, h);
}

// ---------------------------------------------------------------- ranging

std::pair<double, double> PlotWidget::_limited(double lo, double hi, bool keep_upper) const {
  const double span = hi - lo;
  double target = span;
  if (_min_span > 0 && span < _min_span) target = _min_span;
  if (_max_span > 0 && span > _max_span) target = _max_span;
  if (target == span) return {lo, hi};
  if (keep_upper) return {hi - target, hi};
  const double c = (lo + hi) / 2;
  return {c - target / 2, c + target / 2};
}

void PlotWidget::_limit_x_span() {
  const QCPRange r = _canvas->xAxis->range();
  const auto [lo, hi] = _limited(r.lower, r.upper, false);
  if (lo != r.lower || hi != r.upper) {
    const bool was = _adjusting;
    _adjusting = true;
    _canvas->xAxis->setRange(lo, hi);
    _adjusting = was;
  }
}

void PlotWidget::_on_x_range() {
  if (_adjusting) return;
  _limit_x_span();
  if (_by_hand > 0) {
    _auto_x = false;
    Q_EMIT range_changed_by_hand(visible_range());
  }
}

void PlotWidget::_on_y_range() {
  if (_adjusting) return;
  if (_by_hand > 0) {
    _auto_y = false;
    Q_EMIT range_changed_by_hand(visible_range());
  }
}

void PlotWidget::_apply_auto_range() {
  _place_legend();
  if (!_auto_x && !_auto_y) return;
  double klo = std::numeric_limits<double>::infinity(), khi = -klo;
  double vlo = klo, vhi = -klo;
  for (int i = 0; i < _canvas->plottableCount(); ++i) {
    QCPAbstractPlottable* p = _canvas->plottable(i);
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
    const auto [lo, hi] = _limited(klo, khi, true);
    _canvas->xAxis->setRange(lo, hi);
  }
  if (_auto_y && vlo <= vhi) {
    if (vlo == vhi) {
      vlo -= 0.5;
      vhi += 0.5;
    }
    _canvas->yAxis->setRange(vlo, vhi);
  }
  _adjusting = was;
}

}  // namespace quorvane
