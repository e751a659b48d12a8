#pragma once
// Horizontal segments drawn with a wide cosmetic pen (solid, square cap, no
// antialiasing), as filled rectangles with exactly the pixels Qt's stroker
// gives: the pen's outline is the segment grown by half the width on every
// side, Qt snaps it to 1/64 pixel and covers a pixel when its centre lies
// inside, a centre on the top or left edge excluded, one on the bottom or
// right edge included; a segment of no length draws nothing. Filling the
// rectangle blends the same colour into the same pixels, so the picture is
// the one drawLine gives, for a fraction of the cost. Where the painter's
// pixels can be reached directly, the rectangles are blended into them by
// hand, with Qt's own arithmetic for a solid colour drawn over.

#include <QBrush>
#include <QLineF>
#include <QPen>
#include <QRect>
#include <QTransform>
#include <map>

class QPainter;

namespace quorvane {

class HorizontalLines {
 public:
  // Starts on `painter` with its current transform; false when this cannot
  // match the pen exactly (antialiasing on, a rotating transform, or the
  // start-up check found Qt drawing otherwise), and the caller then draws
  // lines. One HorizontalLines serves frame after frame.
  bool begin(QPainter* painter);

  // The segment from (x_left, y) to (x_right, y) in data units with a pen of
  // `width` device pixels filled with `brush` (the pen's own: no brush made
  // per segment).
  void fill(double x_left, double x_right, double y, int width, const QBrush& brush);
  // A segment's ends in device pixels, mapped once for all its pens.
  struct Segment {
    QPointF a, b;
  };
  Segment segment(double x_left, double x_right, double y) const {
    return {_t.map(QPointF(x_left, y)), _t.map(QPointF(x_right, y))};
  }
  // fill() for a mapped segment, the brush's colour already premultiplied().
  void fill(const Segment& s, int width, const QBrush& brush, quint32 premultiplied);

  // The same with the 1 px cosmetic pen (solid, dashed or dotted, a pen
  // takes_thin() accepts), blended into the device's pixels by the rule Qt's
  // cosmetic stroker follows for a horizontal line: the segment's ends cut to
  // 1/64 pixel toward zero, every pixel column from the start's to the end's
  // in the row of y, the dash pattern starting on the first of them, and a
  // start left of the device cut to one pixel before it. False when that rule
  // does not hold (not in place, a pixel ratio other than 1, a segment of no
  // length, drawn right to left): the caller then draws the line.
  bool thin(const Segment& s, Qt::PenStyle style, quint32 premultiplied);
  static bool takes_thin(const QPen& pen);

  // Qt's premultiplied value of a colour, asked once and kept.
  quint32 premultiplied(QRgb colour);

  // A line in data units as the device pixels the painter now draws in, for
  // lines drawn between fills (Qt maps them the same way).
  QLineF map(const QLineF& line) const { return _t.map(line); }

  // Puts the painter's transform back.
  void end();

  // Measuring: off, fills and thin lines never go into the pixels by hand.
  bool allow_in_place = true;

  // Whether fills go straight into the device's pixels until end().
  bool in_place() const { return _bits != nullptr; }

 private:
  QPainter* _painter = nullptr;
  QTransform _t;      // data -> device pixels
  QTransform _saved;  // the painter's world transform on begin()
  // In place: the device's pixels and where the painter may draw.
  uchar* _bits = nullptr;
  qsizetype _bpl = 0;
  QRect _allowed;
  bool _unit_ratio = false;         // one device pixel per logical pixel
  std::map<QRgb, quint32> _premul;  // colour -> Qt's premultiplied value

  void _blend(const QRect& r, quint32 colour);
};

}  // namespace quorvane
