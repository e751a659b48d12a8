#include "plot/ui/axis_titles.h"

#include <QFontMetrics>
#include <QPainter>
#include <atomic>

namespace quorvane {

namespace {

std::atomic<bool> g_own{true};

constexpr int FLAGS = Qt::TextDontClip | Qt::AlignCenter;

}  // namespace

void set_own_axis_titles(bool on) { g_own = on; }

AxisTitles::AxisTitles(QCustomPlot* plot, const QColor& background)
    : QCPLayerable(plot, QStringLiteral("axes")), _background(background) {}

void AxisTitles::set(QCPAxis* axis, const QString& text, const QColor& colour) {
  const QCPAxis::AxisType type = axis->axisType();
  const bool ours = g_own && (type == QCPAxis::atBottom || type == QCPAxis::atLeft);
  if (!ours) {
    axis->setLabel(text);
    axis->setLabelColor(colour);
    return;
  }
  Title& t = _titles[type == QCPAxis::atBottom ? 0 : 1];
  if (!t.axis) {
    t.axis = axis;
    t.own_padding = axis->padding();
  }
  t.text = text;
  t.colour = colour;
  axis->setLabel(QString());
  axis->setLabelColor(colour);  // never drawn by the axis; kept for whoever asks it
  // The axis keeps the room its own title would take: its measure, and the
  // gap to the tick labels.
  t.height = text.isEmpty()
                 ? 0
                 : QFontMetrics(axis->labelFont())
                       .boundingRect(0, 0, 0, 0, Qt::TextDontClip | Qt::AlignHCenter | Qt::AlignVCenter, text)
                       .height();
  axis->setPadding(t.own_padding + (text.isEmpty() ? 0 : t.height + axis->labelPadding()));
}

QString AxisTitles::text(const QCPAxis* axis) const {
  for (const Title& t : _titles)
    if (t.axis == axis) return t.text;
  return axis->label();
}

void AxisTitles::draw(QCPPainter* painter) {
  for (Title& t : _titles)
    if (t.axis && !t.text.isEmpty() && t.axis->visible()) _draw(painter, t);
}

void AxisTitles::_draw(QCPPainter* painter, Title& t) {
  QCPAxis* axis = t.axis;
  const QRect ar = axis->axisRect()->rect();
  const bool left = axis->axisType() == QCPAxis::atLeft;
  // Where the axis' own painter puts the title: its outer edge lies the
  // axis' measure (the margin less the padding it kept) from the axis line.
  const QMargins margins = axis->axisRect()->margins();
  const int measure = (left ? margins.left() : margins.bottom()) - t.own_padding;
  const int h = t.height;
  const QSize size = left ? QSize(h, ar.height()) : QSize(ar.width(), h);
  const QPoint at = left ? QPoint(ar.left() - axis->offset() - measure, ar.bottom() - ar.height())
                         : QPoint(ar.left(), ar.bottom() + axis->offset() + measure - h);
  if (size.isEmpty()) return;
  const auto text_in = [&](QPainter* p) {
    p->setFont(axis->labelFont());
    p->setPen(QPen(t.colour));
    if (left) {
      p->translate(0, size.height());
      p->rotate(-90);
      p->drawText(0, 0, size.height(), h, FLAGS, t.text);
    } else {
      p->drawText(0, 0, size.width(), h, FLAGS, t.text);
    }
  };

  // Kept pixels only where copying them is exact: whole-pixel placement and
  // one device pixel per logical pixel.
  QPaintDevice* device = painter->device();
  const QTransform& tf = painter->transform();
  if (!device || device->devicePixelRatio() != 1.0 || tf.type() > QTransform::TxTranslate ||
      tf.dx() != int(tf.dx()) || tf.dy() != int(tf.dy()) || painter->opacity() != 1.0 ||
      _background.alpha() != 255) {
    painter->save();
    painter->translate(at);
    text_in(painter);
    painter->restore();
    return;
  }
  const Title::Key key{t.text,
                       axis->labelFont(),
                       t.colour,
                       size,
                       device->logicalDpiX(),
                       device->logicalDpiY(),
                       int(painter->renderHints())};
  if (t.key != key) {
    QImage pixels(size, QImage::Format_ARGB32_Premultiplied);
    pixels.setDotsPerMeterX(qRound(key.dpi_x / 0.0254));
    pixels.setDotsPerMeterY(qRound(key.dpi_y / 0.0254));
    pixels.fill(_background);
    {
      QPainter p(&pixels);
      p.setRenderHints(painter->renderHints());
      text_in(&p);
    }
    t.pixels = std::move(pixels);
    t.key = key;
  }
  painter->drawImage(at, t.pixels);
}

}  // namespace quorvane
