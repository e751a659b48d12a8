#pragma once
// Additive rectangle fills, gathered and then added to the device: straight
// into its pixels where the paint engine writes to an image (an image, a
// pixmap or a widget's window), else in one image draw. Qt's aliased fill of
// a rectangle under a scaling transform covers the pixels of the rounded
// device rectangle, and the Plus mode adds the premultiplied colour with
// saturation per byte; saturated sums of non-negative values do not depend on
// order, so summing first and adding the (saturated) sum once leaves every
// pixel exactly as filling each rectangle on its own would. Rectangles come
// in columns that share one x extent, which is what makes the summing cheap:
// one vertical profile per column, and the profile outlives the frame while
// the column only moves sideways.

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <QTransform>
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

class QPainter;

namespace quorvane {

class SummedFill {
 public:
  // Starts a frame on the painter's device. False when the device or the
  // painter's state is one whose result this cannot match exactly (the caller
  // then fills rectangle by rectangle).
  bool begin(QPainter* painter);

  // The premultiplied value Qt adds for `colour_text` at each alpha 0..255;
  // valid until the next begin().
  const std::array<quint32, 256>& premul(const QString& colour_text);

  // What a column's rows depend on besides its rectangles: the vertical part
  // of the device transform and the device pixels that can change. Profiles
  // made under one key can be placed in any frame with an equal key.
  struct RowKey {
    double m22 = 1, dy = 0;
    bool scales = false;
    QRect bounds;
    bool operator==(const RowKey&) const = default;
  };
  RowKey row_key() const { return {_m22, _dy, _scales, _bounds}; }

  // The summed colour of each device row a column of rectangles covers; it
  // does not depend on where the column sits in x, so it is made once per
  // depth snapshot and placed again in every frame.
  struct Profile {
    int top = 0;  // first row, within the bounds
    std::vector<quint32> rows;
  };

  // Gathers one profile: begin_profile(), add() per rectangle (lo to hi in
  // data units, `colour` premultiplied ARGB), end_profile(). A tick redoes
  // this for every column on screen, so add() is inline.
  void begin_profile();
  inline void add(double lo, double hi, quint32 colour);
  void end_profile(Profile* out);

  // Places a profile as the column spanning x_left .. x_left + width (data
  // units). The profile must outlive finish().
  void add_column(double x_left, double width, const Profile& profile);

  // Sums the placed columns and adds the sum to the device (Plus mode).
  void finish(QPainter* painter);

  // Whether this frame adds straight into the device's pixels.
  bool in_place() const { return _in_place; }

 private:
  struct Placed {
    int x1, x2;  // device columns [x1, x2), within the bounds
    const Profile* profile;
  };
  // Device columns [x1, x2) of every row take the profile's value there (no
  // profile: nothing), written as is or, where an earlier column already
  // wrote, added.
  struct Piece {
    int x1, x2;
    const Profile* profile;
    bool add;
  };

  // One axis of a data rectangle (`pos`, `len`) as device pixels [*lo, *hi):
  // mapped as QTransform::mapRect maps it for a transform without rotation
  // (same operations, same rounding; the axes do not touch each other), then
  // each edge rounded as Qt rounds a filled rectangle's, in order. False when
  // an edge is not a number.
  bool _device_span(double pos, double len, double scale, double offset, int* lo, int* hi) const {
    if (_scales) {
      pos = scale * pos + offset;
      len = scale * len;
      if (len < 0) {
        len = -len;
        pos -= len;
      }
    } else {
      pos += offset;
    }
    const double end = pos + len;
    if (std::isnan(pos) || std::isnan(end)) return false;
    // Edges far outside any device are pinned first so that the rounding
    // stays defined; they are clipped away all the same.
    *lo = qRound(std::clamp(pos, -1e9, 1e9));
    *hi = qRound(std::clamp(end, -1e9, 1e9));
    if (*hi < *lo) std::swap(*lo, *hi);
    return true;
  }

  QTransform _t;  // data -> device pixels
  double _m11 = 1, _m22 = 1, _dx = 0, _dy = 0;
  bool _scales = false;
  QTransform _flush;  // world transform that makes the device transform identity
  QRect _bounds;      // device pixels that can change
  bool _in_place = false;
  QImage _sum;             // the saturated sums, _bounds-sized, unless in place
  uchar* _bits = nullptr;  // row 0 of _bounds: the device's pixels in place, else _sum's
  qsizetype _bpl = 0;
  std::vector<Placed> _placed;  // this frame's columns, in order
  std::vector<Piece> _pieces;
  // Profile state.
  int _ymin = 0, _ymax = -1;
  // Per row of _bounds, plus one: the change of each byte's running sum
  // there, byte k of the colour in lane k.
  struct alignas(16) Diff {
    qint32 lane[4];
  };
  std::vector<Diff> _diff;
  std::map<QString, std::array<quint32, 256>> _premul;
};

void SummedFill::add(double lo, double hi, quint32 colour) {
  if (_bounds.isNull() || colour == 0) return;
  int y1, y2;
  if (!_device_span(lo, hi - lo, _m22, _dy, &y1, &y2)) return;
  y1 = std::max(y1, _bounds.top()) - _bounds.top();
  y2 = std::min(y2, _bounds.bottom() + 1) - _bounds.top();
  if (y2 <= y1) return;
  Diff& top = _diff[static_cast<size_t>(y1)];
  Diff& end = _diff[static_cast<size_t>(y2)];
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  const __m128i c =
      _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(colour)), zero), zero);
  auto* t = reinterpret_cast<__m128i*>(top.lane);
  auto* e = reinterpret_cast<__m128i*>(end.lane);
  _mm_store_si128(t, _mm_add_epi32(_mm_load_si128(t), c));
  _mm_store_si128(e, _mm_sub_epi32(_mm_load_si128(e), c));
#else
  for (int k = 0; k < 4; ++k) {
    const auto v = static_cast<qint32>((colour >> (8 * k)) & 0xffu);
    top.lane[k] += v;
    end.lane[k] -= v;
  }
#endif
  if (_ymax < _ymin) {
    _ymin = y1;
    _ymax = y2;
  } else {
    _ymin = std::min(_ymin, y1);
    _ymax = std::max(_ymax, y2);
  }
}

}  // namespace quorvane
