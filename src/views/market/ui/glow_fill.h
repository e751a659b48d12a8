#pragma once
// Horizontal segments drawn with a wide cosmetic pen (solid, square cap, no
// antialiasing), as filled rectangles with exactly the pixels Qt's stroker
// gives: the pen's outline is the segment grown by half the width on every
// side, Qt snaps it to 1/64 pixel and covers a pixel when its centre lies
// inside, a centre on the top or left edge excluded, one on the bottom or
// right edge included; a segment of no length draws nothing. Filling the
// rectangle blends the same colour into the same pixels, so the picture is
// the one drawLine gives, for a fraction of the cost.

#include <QBrush>
#include <QLineF>
#include <QTransform>

class QPainter;

namespace quorvane {

class GlowFill {
 public:
  // Starts on `painter` with its current transform; false when this cannot
  // match the pen exactly (antialiasing on, or a rotating transform), and
  // the caller then draws lines.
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

 private:
  QPainter* _painter = nullptr;
  QTransform _t;      // data -> device pixels
  QTransform _saved;  // the painter's world transform on begin()
};

}  // namespace quorvane
