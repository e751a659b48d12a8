/*
 * Fills horizontal segments as rectangles of whole device pixels. begin() keeps the data-to-device
 * transform and switches the painter to device pixels, fill() maps a segment and fills what it
 * covers, and end() restores the painter. Fills outside a successful begin() draw nothing.
 */
#include "views/market/ui/glow_fill.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {

// Pixels whose centre lies in (lo, hi] after snapping to 1/64: [first, end).
void covered(double lo, double hi, int* first, int* end) {
  // With width 3 at y = 10 the range is 8.5 to 11.5, giving first = 9 and end = 12: row 8's centre
  // lies on the open edge. Clamping keeps the casts to int in range.
  const auto snap = [](double v) { return std::round(std::clamp(v, -1e8, 1e8) * 64.0) / 64.0; };
  *first = static_cast<int>(std::floor(snap(lo) - 0.5)) + 1;
  *end = static_cast<int>(std::floor(snap(hi) - 0.5)) + 1;
}

}  // namespace

bool GlowFill::begin(QPainter* p) {
  _painter = nullptr;
  if (!p->isActive() || p->testRenderHint(QPainter::Antialiasing)) return false;
  _t = p->deviceTransform();
  if (_t.type() > QTransform::TxScale) return false;
  bool invertible = false;
  const QTransform device_inv = _t.inverted(&invertible);
  if (!invertible) return false;
  // Qt applies the world transform first, so prefixing the inverse of the whole chain cancels it
  // to identity.
  _saved = p->worldTransform();
  // A world transform under which the painter draws in device pixels.
  p->setWorldTransform(device_inv * _saved);
  _painter = p;
  return true;
}

void GlowFill::fill(double x_left, double x_right, double y, int width, const QBrush& brush) {
  if (!_painter) return;
  const QPointF a = _t.map(QPointF(x_left, y)), b = _t.map(QPointF(x_right, y));
  if (a.x() == b.x() || !std::isfinite(a.x()) || !std::isfinite(b.x()) || !std::isfinite(a.y())) return;
  const double half = width / 2.0;
  int x0, x1, y0, y1;
  covered(std::min(a.x(), b.x()) - half, std::max(a.x(), b.x()) + half, &x0, &x1);
  covered(a.y() - half, a.y() + half, &y0, &y1);
  if (x1 > x0 && y1 > y0) _painter->fillRect(QRect(x0, y0, x1 - x0, y1 - y0), brush);
}

void GlowFill::end() {
  if (_painter) _painter->setWorldTransform(_saved);
  _painter = nullptr;
}

}  // namespace quorvane
