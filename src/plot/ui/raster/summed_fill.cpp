#include "plot/ui/raster/summed_fill.h"

#include <QPaintEngine>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <cmath>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "plot/ui/raster/device_pixels.h"
#include "plot/ui/raster/raster.h"

namespace quorvane {

namespace {

// Per-byte saturating add of two ARGB32 values.
inline quint32 adds_u8x4(quint32 a, quint32 b) {
  const quint32 low = (a & 0x7f7f7f7fu) + (b & 0x7f7f7f7fu);
  const quint32 sum = low ^ ((a ^ b) & 0x80808080u);
  const quint32 carry = ((a & b) | ((a ^ b) & low)) & 0x80808080u;
  return sum | ((carry >> 7) * 0xffu);
}

void add_row(quint32* dst, int n, quint32 value) {
  int i = 0;
#ifdef __SSE2__
  const __m128i v = _mm_set1_epi32(static_cast<int>(value));
  for (; i + 4 <= n; i += 4) {
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_adds_epu8(d, v));
  }
#endif
  for (; i < n; ++i) dst[i] = adds_u8x4(dst[i], value);
}

// Adds rows[k] to `width` pixels of row k, for k in [k1, k2), where row 0
// starts at `at`. `room` pixels from the start of each row may be read and
// written: a last partial group of four takes a zero in the lanes beyond
// the piece, and adding zero leaves a pixel as it is.
void add_piece(uchar* at, qsizetype bpl, const quint32* rows, int k1, int k2, int width, int room) {
#ifdef __SSE2__
  const int groups = width / 4, tail = width % 4;
  const bool masked_tail = tail != 0 && groups * 4 + 4 <= room;
  static constexpr quint32 keep_lanes[4][4] = {
      {0, 0, 0, 0}, {~0u, 0, 0, 0}, {~0u, ~0u, 0, 0}, {~0u, ~0u, ~0u, 0}};
  const __m128i tail_mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keep_lanes[tail]));
  // Rows lie further apart than the hardware prefetcher looks, and a column
  // walks down them: fetch a few rows ahead by hand.
  constexpr int AHEAD = 6;
  const std::ptrdiff_t last_byte = std::ptrdiff_t{4} * width - 1;
  for (int k = k1; k < k2; ++k) {
    const uchar* ahead = at + static_cast<std::ptrdiff_t>(k + AHEAD) * bpl;
    _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(ahead + last_byte), _MM_HINT_T0);
    const quint32 value = rows[k];
    if (value == 0) continue;
    quint32* dst = reinterpret_cast<quint32*>(at + static_cast<std::ptrdiff_t>(k) * bpl);
    const __m128i v = _mm_set1_epi32(static_cast<int>(value));
    for (int g = 0; g < groups; ++g) {
      __m128i* q = reinterpret_cast<__m128i*>(dst + 4 * g);
      _mm_storeu_si128(q, _mm_adds_epu8(_mm_loadu_si128(q), v));
    }
    if (masked_tail) {
      __m128i* q = reinterpret_cast<__m128i*>(dst + 4 * groups);
      _mm_storeu_si128(q, _mm_adds_epu8(_mm_loadu_si128(q), _mm_and_si128(v, tail_mask)));
    } else {
      for (int x = 4 * groups; x < width; ++x) dst[x] = adds_u8x4(dst[x], value);
    }
  }
#else
  (void)room;
  for (int k = k1; k < k2; ++k)
    if (rows[k] != 0)
      add_row(reinterpret_cast<quint32*>(at + static_cast<std::ptrdiff_t>(k) * bpl), width, rows[k]);
#endif
}

void fill_row(quint32* dst, int n, quint32 value) {
  int i = 0;
#ifdef __SSE2__
  const __m128i v = _mm_set1_epi32(static_cast<int>(value));
  for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), v);
#endif
  for (; i < n; ++i) dst[i] = value;
}

}  // namespace

bool SummedFill::begin(QPainter* p) {
  _placed.clear();
  _in_place = false;
  // Colours change only with the settings; tables handed out stay valid
  // for the whole frame, so the cache is trimmed only here.
  if (_premul.size() > 64) _premul.clear();
  if (!raster::available()) return false;
  if (!p->isActive() || !p->paintEngine() || p->paintEngine()->type() != QPaintEngine::Raster) return false;
  if (p->opacity() != 1.0 || p->testRenderHint(QPainter::Antialiasing)) return false;
  if (p->compositionMode() != QPainter::CompositionMode_Plus) return false;

  // Devices the summed image can be drawn onto; a widget takes the adds in
  // place only.
  QSize device;
  QPaintDevice* dev = p->device();
  if (dev->devType() == QInternal::Image) {
    auto* img = static_cast<QImage*>(dev);
    if (img->format() == QImage::Format_ARGB32_Premultiplied || img->format() == QImage::Format_RGB32)
      device = img->size();
  } else if (dev->devType() == QInternal::Pixmap) {
    // A raster pixmap of depth 32 is ARGB32 premultiplied or RGB32.
    auto* pm = static_cast<QPixmap*>(dev);
    if (pm->depth() == 32) device = pm->size();
  }

  _t = p->deviceTransform();
  if (_t.type() > QTransform::TxScale) return false;
  _scales = _t.type() == QTransform::TxScale;
  _m11 = _t.m11();
  _m22 = _t.m22();
  _dx = _t.dx();
  _dy = _t.dy();
  bool invertible = false;
  const QTransform device_inv = _t.inverted(&invertible);
  if (!invertible) return false;
  _flush = device_inv * p->worldTransform();  // world such that world x hidpi = identity

  _bounds = QRect(QPoint(0, 0), device);
  const DevicePixels direct = device_pixels(p);
  if (!direct.bits && device.isEmpty()) return false;
  if (direct.bits) {
    _in_place = true;
    _bounds = direct.allowed;
    _bpl = direct.bytes_per_line;
    _bits =
        direct.bits + static_cast<std::ptrdiff_t>(_bounds.top()) * _bpl + std::ptrdiff_t{4} * _bounds.left();
  }
  if (!_in_place && p->hasClipping()) {
    const QRect clip = _t.mapRect(p->clipBoundingRect()).toAlignedRect().adjusted(-1, -1, 1, 1);
    _bounds = _bounds.intersected(clip);
  }
  if (_bounds.isEmpty()) {
    _bounds = QRect();
    _in_place = false;
    return true;
  }
  if (!_in_place) {
    // No clearing: every pixel a frame draws from is written in that frame.
    if (_sum.size() != _bounds.size()) _sum = QImage(_bounds.size(), QImage::Format_ARGB32_Premultiplied);
    _bits = _sum.bits();
    _bpl = _sum.bytesPerLine();
  }
  _diff.assign(static_cast<size_t>(_bounds.height()) + 1, Diff{});
  return true;
}

const std::array<quint32, 256>& SummedFill::premul(const QString& colour_text) {
  auto it = _premul.find(colour_text);
  if (it != _premul.end()) return it->second;
  // Ask Qt itself: Plus onto zero leaves exactly the value it adds.
  QImage probe(256, 1, QImage::Format_ARGB32_Premultiplied);
  probe.fill(0);
  {
    QPainter q(&probe);
    q.setCompositionMode(QPainter::CompositionMode_Plus);
    QColor c(colour_text);
    for (int a = 0; a < 256; ++a) {
      c.setAlpha(a);
      q.fillRect(QRectF(a, 0, 1, 1), c);
    }
  }
  std::array<quint32, 256> table{};
  const auto* px = reinterpret_cast<const quint32*>(probe.constScanLine(0));
  for (int a = 0; a < 256; ++a) table[static_cast<size_t>(a)] = px[a];
  return _premul[colour_text] = table;
}

void SummedFill::begin_profile() {
  _ymin = 0;
  _ymax = -1;
}

void SummedFill::end_profile(Profile* out) {
  out->rows.clear();
  out->top = _ymin;
  if (_ymax < _ymin) return;
  out->rows.resize(static_cast<size_t>(_ymax - _ymin));
  quint32* row = out->rows.data();
  // The running sums never go below zero: each byte is the sum, capped at 255.
#ifdef __SSE2__
  __m128i run = _mm_setzero_si128();
  for (int y = _ymin; y < _ymax; ++y) {
    auto* d = reinterpret_cast<__m128i*>(_diff[static_cast<size_t>(y)].lane);
    run = _mm_add_epi32(run, _mm_load_si128(d));
    _mm_store_si128(d, _mm_setzero_si128());
    const __m128i words = _mm_packs_epi32(run, run);
    *row++ = static_cast<quint32>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
  }
#else
  qint32 run[4] = {0, 0, 0, 0};
  for (int y = _ymin; y < _ymax; ++y) {
    Diff& d = _diff[static_cast<size_t>(y)];
    quint32 v = 0;
    for (int k = 0; k < 4; ++k) {
      run[k] += d.lane[k];
      d.lane[k] = 0;
      v |= static_cast<quint32>(std::min(run[k], 255)) << (8 * k);
    }
    *row++ = v;
  }
#endif
  _diff[static_cast<size_t>(_ymax)] = Diff{};
  // Rows of nothing at either end cost a pass each frame for no pixel.
  size_t first = 0, last = out->rows.size();
  while (first < last && out->rows[first] == 0) ++first;
  while (last > first && out->rows[last - 1] == 0) --last;
  out->rows.erase(out->rows.begin() + static_cast<std::ptrdiff_t>(last), out->rows.end());
  out->rows.erase(out->rows.begin(), out->rows.begin() + static_cast<std::ptrdiff_t>(first));
  out->top += static_cast<int>(first);
}

void SummedFill::add_column(double x_left, double width, const Profile& profile) {
  if (_bounds.isNull() || profile.rows.empty()) return;
  // The x edges of every rectangle of the column round alike.
  int cx1, cx2;
  if (!_device_span(x_left, width, _m11, _dx, &cx1, &cx2)) return;
  cx1 = std::max(cx1, _bounds.left()) - _bounds.left();
  cx2 = std::min(cx2, _bounds.right() + 1) - _bounds.left();
  if (cx2 > cx1) _placed.push_back({cx1, cx2, &profile});
}

void SummedFill::finish(QPainter* p) {
  if (_placed.empty()) return;
  int y1 = _bounds.height(), y2 = 0;
  for (const Placed& c : _placed) {
    y1 = std::min(y1, c.profile->top);
    y2 = std::max(y2, c.profile->top + static_cast<int>(c.profile->rows.size()));
  }
  // Columns normally abut in order, so each pixel is written once, as is;
  // where columns overlap (narrow ones widened) the later one adds, and a
  // gap between columns is written as nothing.
  _pieces.clear();
  auto piece = [this](int x1, int x2, const Profile* profile, bool add) {
    if (x2 > x1) _pieces.push_back({x1, x2, profile, add});
  };
  int w1 = _placed.front().x1, w2 = w1;  // written so far: [w1, w2)
  for (const Placed& c : _placed) {
    piece(c.x1, std::min(c.x2, w1), c.profile, false);
    piece(std::max(c.x1, w2), c.x2, c.profile, false);
    piece(std::max(c.x1, w1), std::min(c.x2, w2), c.profile, true);
    piece(c.x2, w1, nullptr, false);
    piece(w2, c.x1, nullptr, false);
    w1 = std::min(w1, c.x1);
    w2 = std::max(w2, c.x2);
  }
  _placed.clear();
  if (y2 <= y1) return;
  if (_in_place) {
    // Plus is a saturated add per byte, so adding each piece straight onto
    // the device leaves what adding the summed image would. Piece by piece:
    // a column's rows are contiguous, so the loop carries no per-row checks.
    for (const Piece& pc : _pieces) {
      if (!pc.profile) continue;
      const Profile& pr = *pc.profile;
      const int k1 = std::max(0, y1 - pr.top);
      const int k2 = std::min(static_cast<int>(pr.rows.size()), y2 - pr.top);
      uchar* at = _bits + static_cast<std::ptrdiff_t>(pr.top) * _bpl + std::ptrdiff_t{4} * pc.x1;
      add_piece(at, _bpl, pr.rows.data(), k1, k2, pc.x2 - pc.x1, _bounds.width() - pc.x1);
    }
    return;
  }
  // Row by row, so the sum streams through memory once.
  for (int y = y1; y < y2; ++y) {
    quint32* row = reinterpret_cast<quint32*>(_bits + static_cast<std::ptrdiff_t>(y) * _bpl);
    for (const Piece& pc : _pieces) {
      quint32 v = 0;
      if (pc.profile) {
        const int k = y - pc.profile->top;
        if (k >= 0 && k < static_cast<int>(pc.profile->rows.size()))
          v = pc.profile->rows[static_cast<size_t>(k)];
      }
      if (!pc.add)
        fill_row(row + pc.x1, pc.x2 - pc.x1, v);
      else if (v != 0)
        add_row(row + pc.x1, pc.x2 - pc.x1, v);
    }
  }
  const QImage view(_bits + static_cast<std::ptrdiff_t>(y1) * _bpl + std::ptrdiff_t{4} * w1, w2 - w1, y2 - y1,
                    _bpl, QImage::Format_ARGB32_Premultiplied);
  p->save();
  p->setWorldTransform(_flush);
  p->setCompositionMode(QPainter::CompositionMode_Plus);
  p->drawImage(_bounds.topLeft() + QPoint(w1, y1), view);
  p->restore();
}

}  // namespace quorvane
