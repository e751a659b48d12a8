#include "plot/ui/raster/raster.h"

#include <QPainter>
#include <QPixmap>
#include <QRegion>
#include <atomic>
#include <cmath>
#include <random>
#include <type_traits>
#include <vector>

#include "plot/ui/raster/horizontal_lines.h"
#include "plot/ui/raster/summed_fill.h"

namespace quorvane::raster {

namespace {

enum State { UNCHECKED, CHECKING, PASSED, FAILED };
std::atomic<int> g_state{UNCHECKED};
std::atomic<bool> g_direct{true};

// A background with every byte value in play, alpha included.
QImage probe_base() {
  QImage image(97, 61, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      image.setPixel(
          x, y, qPremultiply(qRgba((x * 5) & 255, (y * 9) & 255, (x * y) & 255, (x * 13 + y * 3) & 255)));
  return image;
}

// Data units to device pixels as a plot maps them: scaled, y upwards,
// fractional offsets.
const QTransform PROBE_VIEW(1.37, 0, 0, -0.61, 3.3, 40.1);

struct Band {
  double lo, hi;
  QColor colour;
};
struct Column {
  double x, width;
  std::vector<Band> bands;
};

std::vector<Column> probe_columns() {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> price(-40, 80), span(0.05, 12), width(0.2, 9);
  std::uniform_int_distribution<int> alpha(0, 255), channel(0, 255);
  std::vector<Column> columns;
  double x = -5;
  for (int c = 0; c < 14; ++c) {
    Column col{x, width(rng), {}};
    x += col.width * (c % 4 == 3 ? 0.6 : 1.0);  // some overlap, as narrow columns do
    for (int b = 0; b < 10; ++b) {
      const double lo = price(rng);
      col.bands.push_back({lo, lo + span(rng), QColor(channel(rng), channel(rng), channel(rng), alpha(rng))});
    }
    columns.push_back(std::move(col));
  }
  return columns;
}

// Each band filled on its own, in Plus mode, as the shortcut's callers do
// without it.
void fill_plainly(QPainter* p, const std::vector<Column>& columns) {
  p->setCompositionMode(QPainter::CompositionMode_Plus);
  for (const Column& col : columns)
    for (const Band& b : col.bands) p->fillRect(QRectF(col.x, b.lo, col.width, b.hi - b.lo), b.colour);
}

bool fill_summed(QPainter* p, const std::vector<Column>& columns) {
  p->setCompositionMode(QPainter::CompositionMode_Plus);
  SummedFill fill;
  if (!fill.begin(p)) return false;
  std::vector<SummedFill::Profile> profiles(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    fill.begin_profile();
    for (const Band& b : columns[i].bands)
      fill.add(b.lo, b.hi, fill.premul(b.colour.name())[b.colour.alpha()]);
    fill.end_profile(&profiles[i]);
    fill.add_column(columns[i].x, columns[i].width, profiles[i]);
  }
  fill.finish(p);
  return true;
}

// The summed fill onto a device `make` gives (an image or a pixmap), clipped
// to `clip` when it is not empty; false when the two ways differ.
template <class Make>
bool summed_matches(const Make& make, const QRegion& clip, const std::function<void(QImage&)>& tamper) {
  using Device = decltype(make());
  const std::vector<Column> columns = probe_columns();
  Device plain = make(), made = make();
  const auto start = [&clip](QPainter& p) {
    p.setTransform(PROBE_VIEW);
    if (!clip.isEmpty()) p.setClipRegion(PROBE_VIEW.inverted().map(clip));
  };
  {
    QPainter p(&plain);
    start(p);
    fill_plainly(&p, columns);
  }
  {
    QPainter p(&made);
    start(p);
    if (!fill_summed(&p, columns)) return false;
  }
  QImage a, b;
  if constexpr (std::is_same_v<Device, QImage>) {
    a = plain;
    b = made;
  } else {
    a = plain.toImage();
    b = made.toImage();
  }
  if (tamper) tamper(b);
  return a == b;
}

// Horizontal segments with wide pens filled as rectangles, and 1 px
// cosmetic pens (solid, dashed, dotted) where the lines take them, against
// each drawn with QPainter::drawLine; clipped to `clip` when it is not empty
// (which keeps them out of the device's pixels).
bool lines_match(const QRegion& clip, const std::function<void(QImage&)>& tamper) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> x(-30, 110), len(0.001, 40), y(-6, 66);
  const QImage base = probe_base();
  QImage drawn = base.copy(), filled = base.copy();
  {
    QPainter q(&drawn), f(&filled);
    if (!clip.isEmpty()) {
      q.setClipRegion(clip);
      f.setClipRegion(clip);
    }
    const QTransform to_data = PROBE_VIEW.inverted();
    q.setTransform(PROBE_VIEW);
    f.setTransform(PROBE_VIEW);
    HorizontalLines lines;
    if (!lines.begin(&f)) return false;
    const Qt::PenStyle thin_styles[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine};
    for (int i = 0; i < 600; ++i) {
      double x1 = x(rng), x2 = x1 + len(rng), yy = y(rng);
      if (i % 2 == 0) {  // on the quarter pixel, where rounding rules show
        x1 = std::round(x1 * 4) / 4;
        x2 = std::round(x2 * 4) / 4;
        yy = std::round(yy * 4) / 4;
      }
      const QLineF line = to_data.map(QLineF(x1, yy, x2, yy));
      const QColor colour(200, 30 + i % 200, 90, (i * 37) % 256);
      const bool thin = i % 3 == 0;
      QPen pen(colour, thin ? 1 : 2 + i % 7, thin ? thin_styles[i / 3 % 3] : Qt::SolidLine);
      pen.setCosmetic(true);
      q.setPen(pen);
      q.drawLine(line);
      const HorizontalLines::Segment seg = lines.segment(line.x1(), line.x2(), line.y1());
      const quint32 premultiplied = lines.premultiplied(colour.rgba());
      if (!thin) {
        lines.fill(seg, pen.width(), pen.brush(), premultiplied);
      } else if (!HorizontalLines::takes_thin(pen) || !lines.thin(seg, pen.style(), premultiplied)) {
        f.setPen(pen);
        f.drawLine(lines.map(line));
      }
    }
    lines.end();
  }
  if (tamper) tamper(filled);
  return drawn == filled;
}

}  // namespace

bool check(const std::function<void(QImage&)>& tamper, QString* failed) {
  g_state = CHECKING;
  const QImage base = probe_base();
  const QRegion two_parts = QRegion(5, 4, 40, 50) + QRegion(52, 10, 30, 30);
  struct Probe {
    const char* name;
    std::function<bool()> run;
  };
  const Probe probes[] = {
      {"summed fill on an image",
       [&] { return summed_matches([&] { return base.copy(); }, QRegion(), tamper); }},
      {"summed fill through a clip",
       [&] { return summed_matches([&] { return base.copy(); }, two_parts, tamper); }},
      {"summed fill on a pixmap",
       [&] { return summed_matches([&] { return QPixmap::fromImage(base); }, QRegion(), tamper); }},
      {"horizontal lines", [&] { return lines_match(QRegion(), tamper); }},
      {"horizontal lines through a clip", [&] { return lines_match(two_parts, tamper); }},
  };
  for (const Probe& probe : probes) {
    if (!probe.run()) {
      if (failed) *failed = QString::fromLatin1(probe.name);
      g_state = FAILED;
      return false;
    }
  }
  g_state = PASSED;
  return true;
}

bool available() {
  const int state = g_state;
  if (state == UNCHECKED) return check();
  return state != FAILED;  // while checking, the probes take the shortcuts
}

void set_direct_pixels(bool on) { g_direct = on; }
bool direct_pixels() { return g_direct; }

}  // namespace quorvane::raster
