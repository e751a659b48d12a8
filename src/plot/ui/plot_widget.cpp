#include "plot/ui/plot_widget.h"

#include <QGlyphRun>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>

#include "plot/ui/device_pixels.h"
#include "plot/ui/qcp.h"

namespace quorvane {

namespace {

QColor g_background(QStringLiteral("#1e1e1e"));
QColor g_foreground(QStringLiteral("#e8e8e8"));

// A ticker that hands back its last ticks while nothing they depend on has
// changed: the plot lays itself out at every frame, and most frames scroll
// the data under axes that stay put.
template <class Base>
class RememberingTicker : public Base {
 public:
  void generate(const QCPRange& range, const QLocale& locale, QChar format_char, int precision,
                QVector<double>& ticks, QVector<double>* sub_ticks, QVector<QString>* tick_labels) override {
    const Key key{range.lower,
                  range.upper,
                  locale,
                  format_char,
                  precision,
                  this->tickCount(),
                  this->tickOrigin(),
                  this->tickStepStrategy(),
                  sub_ticks != nullptr,
                  tick_labels != nullptr};
    if (_key != key) {
      Base::generate(range, locale, format_char, precision, _ticks, sub_ticks ? &_sub_ticks : nullptr,
                     tick_labels ? &_labels : nullptr);
      _key = key;
    }
    ticks = _ticks;
    if (sub_ticks) *sub_ticks = _sub_ticks;
    if (tick_labels) *tick_labels = _labels;
  }

 protected:
  // A scrolling axis gets new ticks at every frame, mostly at the values it
  // had: their labels are kept while the step and the number format hold.
  double getTickStep(const QCPRange& range) override {
    _step = Base::getTickStep(range);
    return _step;
  }
  QString getTickLabel(double tick, const QLocale& locale, QChar format_char, int precision) override {
    if (!std::isfinite(tick) || tick == 0)  // keys that compare oddly (-0, NaN)
      return Base::getTickLabel(tick, locale, format_char, precision);
    const LabelKey key{locale, format_char, precision, _step};
    if (_label_key != key || _kept_labels.size() > 256) {
      _kept_labels.clear();
      _label_key = key;
    }
    auto it = _kept_labels.find(tick);
    if (it == _kept_labels.end())
      it = _kept_labels.emplace(tick, Base::getTickLabel(tick, locale, format_char, precision)).first;
    return it->second;
  }

 private:
  struct LabelKey {
    QLocale locale;
    QChar format_char;
    int precision;
    double step;
    bool operator==(const LabelKey&) const = default;
  };
  double _step = 0;
  std::optional<LabelKey> _label_key;
  std::map<double, QString> _kept_labels;

  struct Key {
    double lower, upper;
    QLocale locale;
    QChar format_char;
    int precision, count;
    double origin;
    QCPAxisTicker::TickStepStrategy strategy;
    bool sub_ticks, labels;
    bool operator==(const Key&) const = default;
  };
  std::optional<Key> _key;  // what the kept ticks were made for
  QVector<double> _ticks, _sub_ticks;
  QVector<QString> _labels;
};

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
      while (decimals < 10 &&
             std::fabs(_step * std::pow(10.0, decimals) - std::round(_step * std::pow(10.0, decimals))) >
                 1e-6 * _step * std::pow(10.0, decimals))
        ++decimals;
    if (std::fabs(tick) < _step * 1e-9) tick = 0;  // no "-0"
    return QString::number(tick, 'f', decimals);
  }

 private:
  double _step = 1;
};

// QCustomPlot's axis painter lays the axis title out twice at every frame,
// to measure and to draw it, though both depend only on the text, its font
// and the device. This painter keeps the measure and the laid-out line, and
// over a plain background the title's pixels too; the title goes where the
// stock painter puts it, with the same pixels.
class TitleKeepingPainter : public QCPAxisPainterPrivate {
 public:
  explicit TitleKeepingPainter(QCustomPlot* plot) : QCPAxisPainterPrivate(plot) {}

  void draw(QCPPainter* painter) override {
    // Without tick labels outside, the stock painter places the title by
    // other rules than the ones read back below.
    if (label.isEmpty() || tickLabels.isEmpty() || tickLabelSide != QCPAxis::lsOutside ||
        std::max(tickLengthOut, subTickLengthOut) < 0) {
      QCPAxisPainterPrivate::draw(painter);
      return;
    }
    QString title;
    title.swap(label);
    QCPAxisPainterPrivate::draw(painter);  // everything but the title
    label.swap(title);

    // The title's box, as the stock painter records it, starts where the
    // title goes; with no title it records the box's near edge only.
    const QRect box = mLabelSelectionBox;
    painter->setFont(labelFont);
    painter->setPen(QPen(labelColor));
    _keep_for(painter);
    const int h = _bounds_kept.height();
    switch (type) {
      case QCPAxis::atLeft: {
        const QPoint origin = axisRect.bottomLeft() + QPoint(-offset, 0);
        const QTransform old = painter->transform();
        painter->translate(box.right() - h, origin.y());
        painter->rotate(-90);
        _draw_title(painter, QRectF(0, 0, axisRect.height(), h));
        painter->setTransform(old);
        break;
      }
      case QCPAxis::atRight: {
        const QPoint origin = axisRect.bottomRight() + QPoint(offset, 0);
        const QTransform old = painter->transform();
        painter->translate(box.left() + h, origin.y() - axisRect.height());
        painter->rotate(90);
        _draw_title(painter, QRectF(0, 0, axisRect.height(), h));
        painter->setTransform(old);
        break;
      }
      case QCPAxis::atTop:
        _draw_title(painter, QRectF(axisRect.left(), box.bottom() - h, axisRect.width(), h));
        break;
      case QCPAxis::atBottom:
        _draw_title(painter, QRectF(axisRect.left(), box.top(), axisRect.width(), h));
        break;
    }
    // What the stock painter records for the title, for clicks on it.
    _restore_box(h);
  }

 private:
  // Drawn as the stock painter's centred, unclipped drawText places its
  // single line, from the kept layout.
  void _draw_title(QCPPainter* painter, const QRectF& r) {
    const QTextLine line = _layout->lineAt(0);
    const qreal height = line.ascent() + line.descent();
    const QPointF at(r.x() + (r.width() - line.horizontalAdvance()) / 2, r.y() + (r.height() - height) / 2);
    if (!_copy_title(painter, line, at)) line.draw(painter, at);
  }

  // Over a plain background the title comes out as the same pixels at every
  // frame, so they are kept: drawn once over that background, then copied in
  // wherever the background under the title is that one again. Any other
  // background, a clip across the title or a change of pen, hints or
  // transform (beyond whole pixels) draws it as before.
  bool _copy_title(QCPPainter* painter, const QTextLine& line, const QPointF& at) {
    if (painter->device()->devicePixelRatio() != 1.0 || painter->opacity() != 1.0 ||
        painter->compositionMode() != QPainter::CompositionMode_SourceOver)
      return false;
    const QTransform t = painter->deviceTransform();
    if (t.type() > QTransform::TxRotate) return false;
    // The whole-pixel part of the placement only moves the pixels.
    const double ox = std::floor(t.dx()), oy = std::floor(t.dy());
    if (!(std::fabs(ox) < 1e6 && std::fabs(oy) < 1e6)) return false;
    const QTransform frac(t.m11(), t.m12(), t.m21(), t.m22(), t.dx() - ox, t.dy() - oy);
    const DevicePixels px = device_pixels(painter);
    if (!px.bits) return false;

    const TitleLook look{painter->pen(), painter->renderHints(), frac, at};
    if (_title_look != look) {
      _title_look = look;
      _kept = QImage();
      _box = QRect();
      // The glyphs' extent, two pixels more for antialiasing; the kept
      // pixels' border is checked to hold none of the title after all.
      QRectF glyphs;
      for (const QGlyphRun& run : line.glyphRuns()) glyphs |= run.boundingRect();
      if (glyphs.isEmpty()) return false;
      _box = frac.mapRect(glyphs.translated(at)).toAlignedRect().adjusted(-2, -2, 2, 2);
    }
    if (_box.isEmpty()) return false;  // found not to keep
    const QRect on_device = _box.translated(static_cast<int>(ox), static_cast<int>(oy));
    if (!px.allowed.contains(on_device)) return false;
    const auto row_of = [&](int y) {
      return reinterpret_cast<quint32*>(px.bits + static_cast<std::ptrdiff_t>(y) * px.bytes_per_line) +
             on_device.left();
    };
    const quint32 under = row_of(on_device.top())[0];
    const int w = on_device.width();
    for (int y = on_device.top(); y <= on_device.bottom(); ++y) {
      const quint32* row = row_of(y);
      if (std::find_if(row, row + w, [under](quint32 v) { return v != under; }) != row + w) return false;
    }
    if (_kept.isNull() || _kept.format() != px.format || _under != under) {
      QImage made(_box.size(), px.format);
      made.fill(under);
      {
        QPainter q(&made);
        q.setRenderHints(painter->renderHints());
        q.setPen(painter->pen());
        q.setTransform(frac * QTransform::fromTranslate(-_box.left(), -_box.top()));
        line.draw(&q, at);
      }
      if (!_border_plain(made, under)) {
        _box = QRect();
        return false;
      }
      _kept = std::move(made);
      _under = under;
    }
    for (int y = 0; y < _kept.height(); ++y)
      std::memcpy(row_of(on_device.top() + y), _kept.constScanLine(y), static_cast<size_t>(w) * 4);
    return true;
  }

  static bool _border_plain(const QImage& image, quint32 under) {
    const int w = image.width(), h = image.height();
    const auto at = [&](int x, int y) { return reinterpret_cast<const quint32*>(image.constScanLine(y))[x]; };
    for (int x = 0; x < w; ++x)
      if (at(x, 0) != under || at(x, h - 1) != under) return false;
    for (int y = 0; y < h; ++y)
      if (at(0, y) != under || at(w - 1, y) != under) return false;
    return true;
  }

  void _keep_for(QCPPainter* painter) {
    QPaintDevice* device = painter->device();
    const Key key{label, labelFont, device ? device->logicalDpiX() : 0, device ? device->logicalDpiY() : 0,
                  painter->layoutDirection()};
    if (_key == key) return;
    _bounds_kept = painter->fontMetrics().boundingRect(0, 0, 0, 0, Qt::TextDontClip, label);
    _layout.emplace(label, painter->font(), device);
    _title_look.reset();  // kept pixels were of the old layout
    QTextOption option;
    option.setTextDirection(painter->layoutDirection());
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    _layout->setTextOption(option);
    _layout->setCacheEnabled(true);
    _layout->beginLayout();
    QTextLine line = _layout->createLine();
    if (line.isValid()) {
      line.setLineWidth(0x01000000);  // no wrapping
      line.setPosition(QPointF(0, 0));
    }
    _layout->endLayout();
    _key = key;
  }

  void _restore_box(int h) {
    QRect& box = mLabelSelectionBox;
    switch (type) {
      case QCPAxis::atLeft:
        box.setLeft(box.right() - h);
        break;
      case QCPAxis::atRight:
        box.setRight(box.left() + h);
        break;
      case QCPAxis::atTop:
        box.setTop(box.bottom() - h);
        break;
      case QCPAxis::atBottom:
        box.setBottom(box.top() + h);
        break;
    }
  }

  struct Key {
    QString text;
    QFont font;
    int dpi_x = 0, dpi_y = 0;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    bool operator==(const Key&) const = default;
  };
  std::optional<Key> _key;  // what the kept measure and layout were made for
  QRect _bounds_kept;
  std::optional<QTextLayout> _layout;

  // What the kept title pixels were drawn for, where they go (device pixels
  // less the placement's whole pixels) and the background they were drawn over.
  struct TitleLook {
    QPen pen;
    QPainter::RenderHints hints;
    QTransform frac;
    QPointF at;
    bool operator==(const TitleLook&) const = default;
  };
  std::optional<TitleLook> _title_look;
  QRect _box;
  QImage _kept;
  quint32 _under = 0;

 protected:
  // The stock painter spells out the tick labels' look as text at every
  // frame to see whether its cached labels still hold; it is spelt out again
  // only when one of the things it is made of changes.
  QByteArray generateLabelParameterHash() const override {
    const LabelLook look{mParentPlot->bufferDevicePixelRatio(),
                         tickLabelRotation,
                         tickLabelSide,
                         substituteExponent,
                         numberMultiplyCross,
                         tickLabelColor,
                         tickLabelFont};
    if (_look != look) {
      _hash = QCPAxisPainterPrivate::generateLabelParameterHash();
      _look = look;
    }
    return _hash;
  }

 private:
  struct LabelLook {
    double ratio = 0, rotation = 0;
    QCPAxis::LabelSide side = QCPAxis::lsOutside;
    bool exponent = false, cross = false;
    QColor colour;
    QFont font;
    bool operator==(const LabelLook&) const = default;
  };
  mutable std::optional<LabelLook> _look;  // what _hash was spelt out for
  mutable QByteArray _hash;
};

// A line graph that hands its segments to the painter in one call rather
// than one call each: the engine strokes each segment as before, in the same
// order, so the pixels are the same; what goes is the per-call set-up.
class BatchedLineGraph : public QCPGraph {
 public:
  using QCPGraph::QCPGraph;

 protected:
  void drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const override {
    const QPen& pen = painter->pen();
    // Thin and cosmetic pens take Qt's cosmetic stroker, which is not known
    // to draw a batch exactly as it draws lines one by one.
    if (pen.style() != Qt::SolidLine || pen.color().alpha() == 0 || !(pen.widthF() > 1.0) ||
        !mParentPlot->plottingHints().testFlag(QCP::phFastPolylines) ||
        painter->modes().testFlag(QCPPainter::pmVectorized) ||
        painter->modes().testFlag(QCPPainter::pmNoCaching)) {
      QCPGraph::drawLinePlot(painter, lines);
      return;
    }
    applyDefaultAntialiasingHint(painter);
    // Unantialiased, QCPPainter rounds each segment to whole pixels itself.
    if (!painter->antialiasing()) {
      QCPGraph::drawLinePlot(painter, lines);
      return;
    }
    // A segment joins two neighbours that both have numbers: a NaN is a gap.
    _segments.clear();
    const auto valid = [](const QPointF& p) { return !qIsNaN(p.x()) && !qIsNaN(p.y()); };
    for (qsizetype i = 1; i < lines.size(); ++i)
      if (valid(lines[i - 1]) && valid(lines[i])) _segments.push_back(QLineF(lines[i - 1], lines[i]));
    if (!_segments.isEmpty()) painter->drawLines(_segments.constData(), static_cast<int>(_segments.size()));
  }

 private:
  mutable QVector<QLineF> _segments;  // kept from frame to frame
};

// QCPAxis keeps its painter to itself; this reaches the slot it sits in.
struct AxisPainterSlot : QCPAxis {
  static QCPAxisPainterPrivate* QCPAxis::*slot() { return &AxisPainterSlot::mAxisPainter; }
};

}  // namespace

PlotShortcuts& plot_shortcuts() {
  static PlotShortcuts s;
  return s;
}

QCPGraph* add_line_graph(QCustomPlot* plot) {
  if (!plot_shortcuts().batched_lines) return plot->addGraph();
  return new BatchedLineGraph(plot->xAxis, plot->yAxis);
}

void keep_axis_title(QCPAxis* axis) {
  QCPAxisPainterPrivate*& slot = axis->*AxisPainterSlot::slot();
  if (dynamic_cast<TitleKeepingPainter*>(slot)) return;
  auto* made = new TitleKeepingPainter(axis->parentPlot());
  const QCPAxisPainterPrivate& o = *slot;
  // Every setting the axis handed its painter so far.
  made->type = o.type;
  made->basePen = o.basePen;
  made->lowerEnding = o.lowerEnding;
  made->upperEnding = o.upperEnding;
  made->labelPadding = o.labelPadding;
  made->labelFont = o.labelFont;
  made->labelColor = o.labelColor;
  made->label = o.label;
  made->tickLabelPadding = o.tickLabelPadding;
  made->tickLabelRotation = o.tickLabelRotation;
  made->tickLabelSide = o.tickLabelSide;
  made->substituteExponent = o.substituteExponent;
  made->numberMultiplyCross = o.numberMultiplyCross;
  made->tickLengthIn = o.tickLengthIn;
  made->tickLengthOut = o.tickLengthOut;
  made->subTickLengthIn = o.subTickLengthIn;
  made->subTickLengthOut = o.subTickLengthOut;
  made->tickPen = o.tickPen;
  made->subTickPen = o.subTickPen;
  made->tickLabelFont = o.tickLabelFont;
  made->tickLabelColor = o.tickLabelColor;
  made->axisRect = o.axisRect;
  made->viewportRect = o.viewportRect;
  made->offset = o.offset;
  made->abbreviateDecimalPowers = o.abbreviateDecimalPowers;
  made->reversedEndings = o.reversedEndings;
  made->subTickPositions = o.subTickPositions;
  made->tickPositions = o.tickPositions;
  made->tickLabels = o.tickLabels;
  delete slot;
  slot = made;
}

namespace {

void style_axis(QCPAxis* axis, const QColor& fg) {
  if (plot_shortcuts().title_painter) keep_axis_title(axis);
  if (plot_shortcuts().remembered_ticks)
    axis->setTicker(QSharedPointer<RememberingTicker<QCPAxisTicker>>::create());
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

void limit_raster_threads() { QThreadPool::globalInstance()->setMaxThreadCount(1); }

// The QCustomPlot inside a PlotWidget: tells its owner when a range change
// comes from the user's mouse rather than from the program, and can draw its
// frames straight onto the widget.
class PlotCanvas : public QCustomPlot {
 public:
  explicit PlotCanvas(PlotWidget* owner) : QCustomPlot(owner), _owner(owner) {}

  bool direct = false;

 protected:
  void paintEvent(QPaintEvent* event) override {
    if (!direct) {
      QCustomPlot::paintEvent(event);
      return;
    }
    // The whole plot, layer by layer, in the order the buffered replot
    // draws it, but into the window itself: no buffer to clear and copy.
    QCPPainter painter(this);
    if (!painter.isActive()) return;
    _owner->_apply_auto_range();
    if (mBackgroundBrush.style() != Qt::NoBrush) painter.fillRect(mViewport, mBackgroundBrush);
    draw(&painter);  // lays the plot out first
    painter.end();
    Q_EMIT afterReplot();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    ++_owner->_by_hand;
    QCustomPlot::mouseMoveEvent(event);
    --_owner->_by_hand;
  }
  void wheelEvent(QWheelEvent* event) override {
    ++_owner->_by_hand;
    QCustomPlot::wheelEvent(event);
    --_owner->_by_hand;
  }

 private:
  PlotWidget* _owner;
};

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
  return new RefLine(this, value, pen, label, label_pos, label_color);  // the canvas's child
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
  QCPAxis* a = axis_of(_canvas, axis);
  a->setLabel(text);
  a->setLabelColor(color);
}

QString PlotWidget::axis_label(Axis axis) const { return axis_of(_canvas, axis)->label(); }

void PlotWidget::set_full_numbers(Axis axis) {
  if (plot_shortcuts().remembered_ticks)
    axis_of(_canvas, axis)->setTicker(QSharedPointer<RememberingTicker<FullNumberTicker>>::create());
  else
    axis_of(_canvas, axis)->setTicker(QSharedPointer<FullNumberTicker>::create());
}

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
