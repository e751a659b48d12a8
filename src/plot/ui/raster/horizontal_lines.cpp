#include "plot/ui/raster/horizontal_lines.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "plot/ui/raster/device_pixels.h"
#include "plot/ui/raster/raster.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace quorvane {

namespace {

// Pixels whose centre lies in (lo, hi] after snapping to 1/64: [first, end).
// Worked in whole 64ths, which is exact and spares two library calls per
// edge on the hottest path of a frame.
void covered(double lo, double hi, int* first, int* end) {
  // v * 64 rounded half away from zero, as std::round does.
  const auto in_64ths = [](double v) {
    const double t = std::clamp(v, -1e8, 1e8) * 64.0;
    auto r = static_cast<std::int64_t>(t);  // toward zero, exact below 2^52
    const double frac = t - static_cast<double>(r);
    if (frac >= 0.5) ++r;
    if (frac <= -0.5) --r;
    return r;
  };
  // floor(snapped - 1/2) + 1, with snapped = r / 64.
  *first = static_cast<int>((in_64ths(lo) - 32) >> 6) + 1;
  *end = static_cast<int>((in_64ths(hi) - 32) >> 6) + 1;
}

// Qt's x * a / 255 for each byte of x, rounded its own way.
inline quint32 byte_mul(quint32 x, quint32 a) {
  quint64 t = ((quint64{x} | (quint64{x} << 24)) & 0x00ff00ff00ff00ffULL) * a;
  t = (t + ((t >> 8) & 0x00ff00ff00ff00ffULL) + 0x0080008000800080ULL) >> 8;
  t &= 0x00ff00ff00ff00ffULL;
  return static_cast<quint32>(t) | static_cast<quint32>(t >> 24);
}

}  // namespace

bool HorizontalLines::begin(QPainter* p) {
  _painter = nullptr;
  _bits = nullptr;
  if (_premul.size() > 1024) _premul.clear();
  if (!raster::available()) return false;
  if (!p->isActive() || p->testRenderHint(QPainter::Antialiasing)) return false;
  _t = p->deviceTransform();
  if (_t.type() > QTransform::TxScale) return false;
  bool invertible = false;
  const QTransform device_inv = _t.inverted(&invertible);
  if (!invertible) return false;
  _saved = p->worldTransform();
  // A world transform under which the painter draws in device pixels.
  p->setWorldTransform(device_inv * _saved);
  _painter = p;
  if (allow_in_place && p->compositionMode() == QPainter::CompositionMode_SourceOver && p->opacity() == 1.0) {
    const DevicePixels direct = device_pixels(p);
    _bits = direct.bits;
    _bpl = direct.bytes_per_line;
    _allowed = direct.allowed;
    _unit_ratio = p->device()->devicePixelRatio() == 1.0;
  }
  return true;
}

quint32 HorizontalLines::premultiplied(QRgb colour) {
  auto it = _premul.find(colour);
  if (it != _premul.end()) return it->second;
  // Ask Qt itself: a fill over nothing leaves exactly the colour it blends.
  QImage probe(1, 1, QImage::Format_ARGB32_Premultiplied);
  probe.fill(0);
  {
    QPainter q(&probe);
    q.fillRect(QRect(0, 0, 1, 1), QColor::fromRgba(colour));
  }
  const quint32 value = reinterpret_cast<const quint32*>(probe.constScanLine(0))[0];
  return _premul[colour] = value;
}

void HorizontalLines::_blend(const QRect& r, quint32 colour) {
  // Source over with a solid colour, as Qt's raster engine computes it.
  const quint32 keep = 255 - (colour >> 24);
  for (int y = r.top(); y <= r.bottom(); ++y) {
    quint32* row = reinterpret_cast<quint32*>(_bits + static_cast<std::ptrdiff_t>(y) * _bpl) + r.left();
    const int n = r.width();
    if (keep == 0) {
      std::fill(row, row + n, colour);
      continue;
    }
    int x = 0;
#ifdef __SSE2__
    // Four pixels at a time, the same arithmetic in 16-bit lanes.
    const __m128i rb_mask = _mm_set1_epi32(0x00ff00ff);
    const __m128i half = _mm_set1_epi16(0x80);
    const __m128i k = _mm_set1_epi16(static_cast<short>(keep));
    const __m128i c = _mm_set1_epi32(static_cast<int>(colour));
    for (; x + 4 <= n; x += 4) {
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
      __m128i ag = _mm_mullo_epi16(_mm_srli_epi16(d, 8), k);
      __m128i rb = _mm_mullo_epi16(_mm_and_si128(d, rb_mask), k);
      ag = _mm_add_epi16(_mm_add_epi16(ag, _mm_srli_epi16(ag, 8)), half);
      rb = _mm_add_epi16(_mm_add_epi16(rb, _mm_srli_epi16(rb, 8)), half);
      const __m128i mul = _mm_or_si128(_mm_andnot_si128(rb_mask, ag), _mm_srli_epi16(rb, 8));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), _mm_add_epi8(c, mul));
    }
#endif
    for (; x < n; ++x) row[x] = colour + byte_mul(row[x], keep);
  }
}

void HorizontalLines::fill(double x_left, double x_right, double y, int width, const QBrush& brush) {
  fill(segment(x_left, x_right, y), width, brush,
       _bits && brush.style() == Qt::SolidPattern ? premultiplied(brush.color().rgba()) : 0);
}

void HorizontalLines::fill(const Segment& s, int width, const QBrush& brush, quint32 premultiplied) {
  if (!_painter) return;
  const QPointF &a = s.a, &b = s.b;
  if (a.x() == b.x() || !std::isfinite(a.x()) || !std::isfinite(b.x()) || !std::isfinite(a.y())) return;
  const double half = width / 2.0;
  int x0, x1, y0, y1;
  covered(std::min(a.x(), b.x()) - half, std::max(a.x(), b.x()) + half, &x0, &x1);
  covered(a.y() - half, a.y() + half, &y0, &y1);
  if (x1 <= x0 || y1 <= y0) return;
  const QRect rect(x0, y0, x1 - x0, y1 - y0);
  if (!_bits || brush.style() != Qt::SolidPattern) {
    _painter->fillRect(rect, brush);
    return;
  }
  const QRect r = rect & _allowed;
  if (!r.isEmpty()) _blend(r, premultiplied);
}

bool HorizontalLines::takes_thin(const QPen& pen) {
  const Qt::PenStyle style = pen.style();
  return pen.isCosmetic() && pen.widthF() == 1.0 && pen.brush().style() == Qt::SolidPattern &&
         pen.capStyle() != Qt::FlatCap && pen.dashOffset() == 0.0 &&
         (style == Qt::SolidLine || style == Qt::DashLine || style == Qt::DotLine);
}

bool HorizontalLines::thin(const Segment& s, Qt::PenStyle style, quint32 premultiplied) {
  if (!_bits || !_unit_ratio) return false;
  const QPointF &a = s.a, &b = s.b;
  if (!std::isfinite(a.x()) || !std::isfinite(b.x()) || !std::isfinite(a.y()) || !(a.x() < b.x()))
    return false;
  // Far outside the device on either side the stroker cuts the segment first.
  constexpr double far = 1 << 20;
  if (b.x() <= -1 || a.x() > far || std::fabs(a.y()) > far) return true;
  const int x1 = static_cast<int>(std::max(a.x(), -1.0) * 64);
  const int x2 = static_cast<int>(std::min(b.x(), far) * 64);
  if (x1 == x2) return false;
  const int row = static_cast<int>(a.y() * 64) >> 6;
  if (row < _allowed.top() || row > _allowed.bottom()) return true;
  const int first = x1 >> 6, last = x2 >> 6;
  const int from = std::max(first, _allowed.left()), to = std::min(last, _allowed.right());
  if (to < from) return true;
  const quint32 colour = premultiplied;
  const quint32 keep = 255 - (colour >> 24);
  // On and off pixel counts of the pattern, from its first pixel.
  const int on = style == Qt::DashLine ? 4 : 1, period = style == Qt::SolidLine  ? 1
                                                         : style == Qt::DashLine ? 6
                                                                                 : 3;
  quint32* px = reinterpret_cast<quint32*>(_bits + static_cast<std::ptrdiff_t>(row) * _bpl);
  int phase = (from - first) % period;
  for (int x = from; x <= to; ++x) {
    if (phase < on) px[x] = keep == 0 ? colour : colour + byte_mul(px[x], keep);
    if (++phase == period) phase = 0;
  }
  return true;
}

void HorizontalLines::end() {
  if (_painter) _painter->setWorldTransform(_saved);
  _painter = nullptr;
  _bits = nullptr;
}

}  // namespace quorvane
