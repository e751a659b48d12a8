// The drawing shortcuts' module: its start-up check, and horizontal lines
// drawn by hand against Qt's own blending and strokers.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPen>
#include <cmath>
#include <random>

#include "plot/ui/raster/horizontal_lines.h"
#include "plot/ui/raster/raster.h"

using namespace quorvane;

namespace {

// On this machine's Qt every probe matches; a changed pixel in what the
// shortcuts drew fails the check, names the probe and turns them off until
// a check passes again.
TEST(RasterCheck, PassesOnThisQtAndFailsOnAnyChangedPixel) {
  QString failed;
  EXPECT_TRUE(raster::check({}, &failed)) << failed.toStdString();
  EXPECT_TRUE(raster::available());

  const struct {
    int x, y;
    QRgb flip;
  } cases[] = {{0, 0, 0x01000000u}, {40, 30, 0x00000001u}, {96, 60, 0x00800000u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    failed.clear();
    EXPECT_FALSE(raster::check(
        [&](QImage& drawn) {
          auto* px = reinterpret_cast<QRgb*>(drawn.scanLine(c.y)) + c.x;
          *px ^= c.flip;
        },
        &failed));
    EXPECT_FALSE(failed.isEmpty());
    EXPECT_FALSE(raster::available());
    HorizontalLines lines;
    QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    EXPECT_FALSE(lines.begin(&p));  // callers draw through the painter
  }
  EXPECT_TRUE(raster::check());
  EXPECT_TRUE(raster::available());
}

// Rectangles blended by hand give Qt's own pixels for every alpha
// over every background value, opaque or not.
TEST(HorizontalLinesBlend, MatchesQtForEveryAlphaAndBackground) {
  for (QImage::Format format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32}) {
    SCOPED_TRACE(format);
    QImage base(256, 256, format);
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x)
        base.setPixel(x, y,
                      format == QImage::Format_RGB32
                          ? qRgb(x, 255 - x, (x * 7) & 255)
                          : qPremultiply(qRgba(x, 255 - x, (x * 7) & 255, (x * 13 + y) & 255)));
    auto colour = [](int a) { return QColor(37, 200, 255 - a / 3, a); };
    QImage by_qt = base.copy(), by_hand = base.copy();
    {
      QPainter q(&by_qt);
      for (int a = 0; a < 256; ++a) q.fillRect(QRect(0, a, 256, 1), colour(a));
    }
    {
      QPainter q(&by_hand);
      HorizontalLines fill;
      ASSERT_TRUE(fill.begin(&q));
      EXPECT_TRUE(fill.in_place());
      for (int a = 0; a < 256; ++a) fill.fill(0.5, 255.5, a + 0.5, 1, QBrush(colour(a)));
      fill.end();
    }
    EXPECT_TRUE(by_qt == by_hand);
  }
}

// The 1 px cosmetic pen blended by hand gives exactly Qt's line: solid,
// dashed and dotted, at any sub-pixel position, cut by a clip, hanging off
// the device's left edge, just above its top, and of next to no length.
TEST(HorizontalLinesThin, MatchesQtsCosmeticLine) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> x(-70, 190), len(0.001, 40), y(-1.5, 61.5);
  std::uniform_int_distribution<int> alpha(0, 255);
  QImage base(180, 60, QImage::Format_ARGB32_Premultiplied);
  for (int r = 0; r < base.height(); ++r)
    for (int c = 0; c < base.width(); ++c)
      base.setPixel(c, r, qPremultiply(qRgba(c, 255 - c, r * 4, (c * 13 + r) & 255)));
  int by_hand = 0, lines = 0;
  for (const QRect& clip : {QRect(), QRect(23, 5, 111, 50)}) {
    for (Qt::PenStyle style : {Qt::SolidLine, Qt::DashLine, Qt::DotLine}) {
      SCOPED_TRACE(testing::Message() << "style " << style << " clip " << clip.width());
      QImage drawn = base.copy(), filled = base.copy();
      QPainter q(&drawn), f(&filled);
      if (!clip.isNull()) {
        q.setClipRect(clip);
        f.setClipRect(clip);
      }
      HorizontalLines fill;
      ASSERT_TRUE(fill.begin(&f));
      for (int i = 0; i < 400; ++i, ++lines) {
        double x1 = x(rng), x2 = x1 + len(rng), yy = y(rng);
        if (i % 4 == 0) {  // on the quarter pixel, where rounding rules show
          x1 = std::round(x1 * 4) / 4;
          x2 = std::round(x2 * 4) / 4;
          yy = std::round(yy * 4) / 4;
        }
        if (i % 50 == 0) x2 = x1 + 1.0 / 128;
        if (i % 60 == 0) std::swap(x1, x2);
        QPen pen(QColor(200, 30 + i % 200, 90, alpha(rng)), 1, style);
        pen.setCosmetic(true);
        q.setPen(pen);
        q.drawLine(QLineF(x1, yy, x2, yy));
        if (HorizontalLines::takes_thin(pen) &&
            fill.thin(fill.segment(x1, x2, yy), pen.style(), fill.premultiplied(pen.color().rgba()))) {
          ++by_hand;
        } else {
          f.setPen(pen);
          f.drawLine(fill.map(QLineF(x1, yy, x2, yy)));
        }
      }
      fill.end();
      q.end();
      f.end();
      EXPECT_TRUE(drawn == filled);
    }
  }
  EXPECT_GT(by_hand, lines * 9 / 10);  // the rule, not the fallback, drew them
}

// Wide solid pens, drawn in data units as the heatmap draws them, filled
// by hand cover exactly the pixels Qt's stroker does, at any
// sub-pixel position and off the device's edges.
TEST(HorizontalLinesWide, MatchesQtsWideLine) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> x(-30, 190), len(0.001, 40), y(-6, 66);
  QImage base(180, 60, QImage::Format_ARGB32_Premultiplied);
  base.fill(QColor(20, 40, 60));
  QImage drawn = base.copy(), filled = base.copy();
  QPainter q(&drawn), f(&filled);
  // Data units to device pixels, scaled as a plot's axes scale them.
  const QTransform to_device(1.37, 0, 0, -0.61, 3.3, 40.1);
  const QTransform to_data = to_device.inverted();
  q.setTransform(to_device);
  f.setTransform(to_device);
  HorizontalLines fill;
  ASSERT_TRUE(fill.begin(&f));
  for (int i = 0; i < 3000; ++i) {
    double x1 = x(rng), x2 = x1 + len(rng), yy = y(rng);
    if (i % 2 == 0) {  // near the quarter pixel: edges close to pixel centres and borders
      x1 = std::round(x1 * 4) / 4;
      x2 = std::round(x2 * 4) / 4;
      yy = std::round(yy * 4) / 4;
    }
    const QLineF line = to_data.map(QLineF(x1, yy, x2, yy));
    const int width = 2 + i % 7;
    QPen pen(QColor(200, 30 + i % 200, 90, 40 + i % 200), width);
    pen.setCosmetic(true);
    q.setPen(pen);
    q.drawLine(line);
    fill.fill(fill.segment(line.x1(), line.x2(), line.y1()), width, pen.brush(),
              fill.premultiplied(pen.color().rgba()));
  }
  fill.end();
  q.end();
  f.end();
  EXPECT_TRUE(drawn == filled);
}

}  // namespace
