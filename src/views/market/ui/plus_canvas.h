#pragma once
// Additive rectangle fills, gathered and then added to the device in one
// image draw. Qt's aliased fill of a rectangle under a scaling transform
// covers the pixels of the rounded device rectangle, and the Plus mode adds
// the premultiplied colour with saturation per byte; saturated sums of
// non-negative values do not depend on order, so summing first and adding the
// (saturated) sum once leaves every pixel exactly as filling each rectangle
// on its own would. Rectangles come in columns that share one x extent,
// which is what makes the summing cheap: one vertical profile per column.

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <QTransform>
#include <array>
#include <map>
#include <vector>

class QPainter;

namespace quorvane {

class PlusCanvas {
 public:
  // Starts a frame on the painter's device. False when the device or the
  // painter's state is one whose result this cannot match exactly (the caller
  // then fills rectangle by rectangle).
  bool begin(QPainter* painter);

  // The premultiplied value Qt adds for `colour_text` at each alpha 0..255;
  // valid until the next begin().
  const std::array<quint32, 256>& premul(const QString& colour_text);

  // A column of rectangles spanning x_left .. x_left + width (data units).
  void begin_column(double x_left, double width);
  // One rectangle of the column from lo to hi (data units), adding `colour`
  // (premultiplied ARGB).
  void add(double lo, double hi, quint32 colour);
  void end_column();

  // Adds the gathered sum to the device through the painter (Plus mode).
  void finish(QPainter* painter);

 private:
  void _clear_dirty();

  // The device rectangle of a data rectangle, as QTransform::mapRect gives it
  // for a transform without rotation (same operations, same rounding).
  void _map(double x, double y, double w, double h, double* x_out, double* y_out, double* r_out,
            double* b_out) const;

  QTransform _t;  // data -> device pixels
  double _m11 = 1, _m22 = 1, _dx = 0, _dy = 0;
  bool _scales = false;
  QTransform _flush;  // world transform that makes the device transform identity
  QRect _bounds;      // device pixels that can change
  QImage _sum;        // the saturated sums, _bounds-sized
  QRect _dirty;       // within _sum
  // Column state.
  double _x_left = 0, _width = 0;
  int _cx1 = 0, _cx2 = 0;
  int _ymin = 0, _ymax = -1;
  std::vector<std::array<int, 4>> _diff;  // per row of _bounds, plus one
  std::map<QString, std::array<quint32, 256>> _premul;
};

}  // namespace quorvane
