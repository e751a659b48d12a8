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
#include <QRect>
#include <QTransform>
#include <map>

class QPainter;

namespace quorvane {

class GlowFill {
 public:
  // Starts on `painter` with its current transform; false when this cannot
  // match the pen exactly (antialiasing on, or a rotating transform), and
  // the caller then draws lines. One GlowFill serves frame after frame.
  bool begin(QPainter* painter);

  // The segment from (x_left, y) to (x_right, y) in data units with a pen of
  // `width` device pixels filled with `brush` (the pen's own: no brush made
  // per segment).
  void fill(double x_left, double x_right, double y, int width, const QBrush& brush);

  // A line in data units as the device pixels the painter now draws in, for
  // lines drawn between fills (Qt maps them the same way).
  QLineF map(const QLineF& line) const { return _t.map(line); }

  // Puts the painter's transform back.
  void end();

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
  std::map<QRgb, quint32> _premul;  // colour -> Qt's premultiplied value

  quint32 _premultiplied(QRgb colour);
  void _blend(const QRect& r, quint32 colour);
};

}  // namespace quorvane
