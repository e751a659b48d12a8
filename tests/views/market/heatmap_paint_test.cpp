// The heatmap painter: what it paints where, what it leaves out, and that the
// summed additive fill gives exactly the picture of filling band by band.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <cmath>
#include <functional>
#include <random>

#include "core/palette.h"
#include "core/settings.h"
#include "plot/ui/plot_widget.h"
#include "plot/ui/raster/raster.h"
#include "views/market/ui/heatmap.h"

using namespace quorvane;

namespace {

constexpr double NOW = 1.7e9;

Json book(std::initializer_list<std::pair<double, double>> bids,
          std::initializer_list<std::pair<double, double>> asks) {
  Json b = Json::array(), a = Json::array();
  for (auto [p, q] : bids) b.push_back({p, q});
  for (auto [p, q] : asks) a.push_back({p, q});
  return {{"bids", b}, {"asks", a}};
}

// Books of `levels` levels per side around `mid` with varied quantities.
Json deep_books(int tick, int levels, double mid, double step) {
  Json books = Json::object();
  const char* keys[] = {"binance", "bybit", "kraken"};
  for (int e = 0; e < 3; ++e) {
    const double m = mid + step * ((tick + e) % 3) - step;
    Json bids = Json::array(), asks = Json::array();
    for (int k = 0; k < levels; ++k) {
      const double q = 0.05 + ((k * 37 + tick * 11 + e * 5) % 100) / 7.0;
      bids.push_back({m - step - step * k + 0.3 * e, q});
      asks.push_back({m + step + step * k - 0.2 * e, q * 0.8});
    }
    books[keys[e]] = {{"bids", bids}, {"asks", asks}};
  }
  return books;
}

class HeatmapPaint : public ::testing::Test {
 protected:
  void SetUp() override {
    SETTINGS() = Json::object();
    set_plot_defaults(QColor(C_PANEL), QColor(C_TEXT));
    plot = std::make_unique<PlotWidget>();
    plot->resize(800, 500);
    heatmap = plot->add_item<HeatmapOverlay>();
    heatmap->set_clock([] { return NOW; });
    QImage warm(800, 500, QImage::Format_ARGB32_Premultiplied);
    plot->render_to(&warm);  // lays the axis rect out
  }

  void view(double x0, double x1, double y0, double y1) {
    plot->set_x_range(x0, x1);
    plot->set_y_range(y0, y1);
  }

  // Paints the item alone, clipped to the axis rect as the plot does.
  QImage paint(bool fast, QImage::Format format = QImage::Format_ARGB32_Premultiplied, double dpr = 1.0,
               QColor background = QColor(C_PANEL)) {
    QImage img(static_cast<int>(800 * dpr), static_cast<int>(500 * dpr), format);
    img.setDevicePixelRatio(dpr);
    img.fill(background);
    QPainter painter(&img);
    painter.setClipRect(plot->plot_area());
    heatmap->set_fast_depth(fast);
    heatmap->paint(&painter);
    painter.end();
    return img;
  }

  // The same through a pixmap, the plot buffer's kind of device.
  QImage paint_pixmap(QImage::Format format, double dpr) {
    QPixmap pm(static_cast<int>(800 * dpr), static_cast<int>(500 * dpr));
    pm.setDevicePixelRatio(dpr);
    pm.fill(QColor(C_PANEL));
    QPainter painter(&pm);
    painter.setClipRect(plot->plot_area());
    heatmap->set_fast_depth(true);
    heatmap->paint(&painter);
    painter.end();
    QImage img = pm.toImage().convertToFormat(format);
    img.setDevicePixelRatio(dpr);
    return img;
  }

  QPoint px(double x, double y) {
    const QPointF p = plot->to_pixel(x, y);
    return QPoint(static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y())));
  }

  std::unique_ptr<PlotWidget> plot;
  HeatmapOverlay* heatmap = nullptr;
};

TEST_F(HeatmapPaint, SummedFillMatchesBandByBandFill) {
  struct Case {
    const char* name;
    int snapshots;
    double spacing;  // seconds between snapshots
    int levels;
    double step;
    double x0, x1, y0, y1;
    QImage::Format format;
    double dpr;
    bool side_mode;
  };
  const Case cases[] = {
      {"worst case, all in view", 120, 1.0, 100, 5, -125, 0, 99470, 100530,
       QImage::Format_ARGB32_Premultiplied, 1, false},
      {"columns narrower than their minimum width overlap", 60, 0.01, 30, 5, -1.2, 0.1, 99800, 100200,
       QImage::Format_ARGB32_Premultiplied, 1, false},
      {"view cuts columns and bands", 80, 0.7, 60, 2.5, -31.3, -3.7, 99912.3, 100047.9,
       QImage::Format_ARGB32_Premultiplied, 1, true},
      {"opaque device", 50, 1.3, 40, 5, -70, 2, 99700, 100300, QImage::Format_RGB32, 1, false},
      {"device pixel ratio 2", 50, 1.3, 40, 5, -70, 2, 99700, 100300, QImage::Format_ARGB32_Premultiplied, 2,
       false},
      {"device pixel ratio 1.5", 40, 0.9, 40, 5, -45, 0, 99800, 100200, QImage::Format_ARGB32_Premultiplied,
       1.5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SETTINGS() = Json::object();
    if (c.side_mode) SETTINGS()["hm_side_color"] = true;
    SETTINGS()["price_round"] = c.step;
    heatmap->model().clear();
    for (int i = 0; i < c.snapshots; ++i)
      heatmap->model().update_data(deep_books(i, c.levels, 100000, c.step),
                                   NOW - c.spacing * (c.snapshots - i));
    view(c.x0, c.x1, c.y0, c.y1);
    const QImage direct = paint(false, c.format, c.dpr);
    const QImage fast = paint(true, c.format, c.dpr);
    EXPECT_TRUE(heatmap->last_depth_fast());
    EXPECT_EQ(heatmap->last_depth_in_place(), c.dpr == std::floor(c.dpr));
    ASSERT_EQ(direct.size(), fast.size());
    EXPECT_TRUE(direct == fast);
    const QImage on_pixmap = paint_pixmap(c.format, c.dpr);
    EXPECT_TRUE(heatmap->last_depth_fast());
    EXPECT_EQ(heatmap->last_depth_in_place(), c.dpr == std::floor(c.dpr));
    EXPECT_TRUE(direct == on_pixmap);
    QImage background(direct.size(), c.format);
    background.setDevicePixelRatio(c.dpr);
    background.fill(QColor(C_PANEL));
    EXPECT_FALSE(direct == background) << "nothing painted";
  }
}

// Frames between ticks reuse each column's rows and only move the columns; the
// picture must stay exactly what painting every band anew gives, through
// sub-pixel scrolling and every change that alters the rows.
TEST_F(HeatmapPaint, CachedColumnsMatchDirectPaintFrameAfterFrame) {
  double now = NOW;
  heatmap->set_clock([&now] { return now; });
  for (int i = 0; i < 120; ++i)
    heatmap->model().update_data(deep_books(i, 100, 100000, 5), NOW - 120 + i * (i % 7 == 3 ? 0.63 : 1.0));
  view(-125, 0, 99470, 100530);

  // How many columns the frame after a step must work out: none, exactly
  // `n`, or some (every column on screen, the number depends on the view).
  constexpr size_t SOME = ~size_t{0};
  struct Step {
    const char* name;
    std::function<void()> change;
    size_t rows, colours;
  };
  int tick = 120;
  const Step steps[] = {
      {"first frame", [] {}, SOME, SOME},
      {"a 50 ms frame", [&] { now += 0.05; }, 0, 0},
      {"a 37 ms frame", [&] { now += 0.037; }, 0, 0},
      {"three more frames", [&] { now += 0.15; }, 0, 0},
      {"a new snapshot",
       [&] {
         now += 1;
         heatmap->model().update_data(deep_books(tick++, 100, 100000, 5), now);
       },
       1, 1},  // the same maximum: only the new column
      {"a sideways pan", [&] { view(-90.3, 4.1, 99470, 100530); }, 0, 0},
      // The view follows the price at every tick: the colours stay.
      {"a vertical pan", [&] { view(-90.3, 4.1, 99501.7, 100561.7); }, SOME, 0},
      {"a vertical zoom", [&] { view(-90.3, 4.1, 99611.2, 100340.9); }, SOME, 0},
      {"back to the first view", [&] { view(-90.3, 4.1, 99470, 100530); }, SOME, 0},
      {"a new snapshot after a pan",
       [&] {
         now += 1;
         heatmap->model().update_data(deep_books(tick++, 100, 100000, 5), now);
         view(-90.3, 4.1, 99480.5, 100540.5);
       },
       SOME, 1},
      {"a new maximum",
       [&] {
         now += 1;
         Json books = deep_books(tick++, 100, 100000, 5);
         books["bybit"] = book({{99990, 400.0}}, {{100010, 1.0}});
         heatmap->model().update_data(books, now);
       },
       SOME, SOME},
      {"another colour",
       [&] {
         SETTINGS()["heatmap_colors"] = {{"bybit", "#00ff00"}};
       },
       SOME, SOME},
      {"another opacity",
       [&] {
         SETTINGS()["heatmap_alpha"] = 140;
       },
       SOME, SOME},
      {"colours by side",
       [&] {
         SETTINGS()["hm_side_color"] = true;
       },
       SOME, SOME},
      {"an exchange switched off", [&] { heatmap->set_enabled("binance", false); }, SOME, SOME},
      {"a frame after all that", [&] { now += 0.05; }, 0, 0},
  };
  const auto expect_made = [&](size_t made, size_t expected) {
    if (expected == SOME)
      EXPECT_GT(made, 1u);
    else
      EXPECT_EQ(made, expected);
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    const QImage cached = paint(true);
    EXPECT_TRUE(heatmap->last_depth_fast());
    expect_made(heatmap->last_profiles_made(), step.rows);
    expect_made(heatmap->last_colours_made(), step.colours);
    EXPECT_TRUE(cached == paint(false));
  }
}

// The wide glow pens filled as rectangles give exactly the pixels of drawing
// each segment with its four pens, at any sub-pixel position, zoom, device
// pixel ratio and glow, and segments of no length draw nothing either way.
TEST_F(HeatmapPaint, FilledGlowPensMatchDrawnLines) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> price(99500, 100500);
  double t = NOW - 120;
  for (int i = 0; i < 120; ++i) {
    Json books = Json::object();
    for (const char* ex : {"binance", "bybit", "kraken"}) {
      const double bid = price(rng);
      books[ex] = book({{bid, 1.0}}, {{bid + std::abs(price(rng) - 100000) / 40, 1.0}});
    }
    heatmap->model().update_data(books, t);
    t += i % 9 == 4 ? 0.0 : 0.3 + (i % 5) * 0.4;  // some records share a time
  }
  struct Case {
    const char* name;
    double x0, x1, y0, y1, dpr;
    int phase;
  };
  const Case cases[] = {
      {"whole view", -125, 0, 99450, 100550, 1, 0},
      {"zoomed in at full glow", -40.3, -9.9, 99800.2, 100100.7, 1, 15},
      {"device pixel ratio 2 at no glow", -125, 3, 99450, 100550, 2, 45},
      {"device pixel ratio 1.5", -77.7, -2.1, 99612.5, 100321.25, 1.5, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view(c.x0, c.x1, c.y0, c.y1);
    heatmap->model().set_glow_phase(c.phase);
    heatmap->set_fast_lines(true);
    const QImage filled = paint(true, QImage::Format_ARGB32_Premultiplied, c.dpr);
    heatmap->set_fast_lines(false);
    const QImage drawn = paint(true, QImage::Format_ARGB32_Premultiplied, c.dpr);
    EXPECT_TRUE(filled == drawn);
  }
  heatmap->set_fast_lines(true);
}

// The glow's best prices are read from a flat copy kept between ticks; after
// every kind of change of the records a frame shows what a heatmap given the
// same records from the start shows.
TEST_F(HeatmapPaint, GlowFollowsEveryChangeOfTheRecords) {
  view(-125, 0, 99450, 100550);
  std::vector<std::pair<Json, double>> fed;
  auto feed = [&](Json books, double t) {
    heatmap->model().update_data(books, t);
    fed.emplace_back(std::move(books), t);
  };
  auto fresh_paint = [&] {
    PlotWidget other;
    other.resize(800, 500);
    auto* hm = other.add_item<HeatmapOverlay>();
    hm->set_clock([] { return NOW; });
    hm->set_fast_depth(true);
    QImage warm(800, 500, QImage::Format_ARGB32_Premultiplied);
    other.render_to(&warm);  // laid out as the fixture's plot is
    other.set_x_range(-125, 0);
    other.set_y_range(99450, 100550);
    for (const auto& [books, t] : fed) hm->model().update_data(books, t);
    QImage img(800, 500, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(C_PANEL));
    QPainter painter(&img);
    painter.setClipRect(other.plot_area());
    hm->paint(&painter);
    painter.end();
    return img;
  };
  auto three = [](double bid) {
    Json books = Json::object();
    for (const char* ex : {"binance", "bybit", "kraken"}) books[ex] = book({{bid, 1.0}}, {{bid + 30, 1.0}});
    return books;
  };
  for (int i = 0; i < 60; ++i) feed(three(99600 + i * 7), NOW - 100 + i);
  struct Step {
    const char* name;
    std::function<void()> change;
  };
  const Step steps[] = {
      {"first frame", [] {}},
      {"a new record", [&] { feed(three(100200), NOW - 30); }},
      {"a record with an exchange missing",
       [&] {
         feed({{"bybit", book({{99900, 1.0}}, {{99950, 1.0}})}}, NOW - 20);
       }},
      {"an exchange never seen before",
       [&] {
         Json books = three(100100);
         books["okx"] = book({{100000, 1.0}}, {{100040, 1.0}});
         feed(books, NOW - 10);
       }},
      {"the window full",
       [&] {
         for (int i = 0; i < 70; ++i) feed(three(99700 + i * 5), NOW - 9 + i * 0.1);
       }},
      {"cleared",
       [&] {
         heatmap->model().clear();
         fed.clear();
       }},
      {"one record after clearing", [&] { feed(three(100000), NOW - 5); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    const QImage cached = paint(true);
    EXPECT_TRUE(cached == paint(true));  // a second frame over the same records
    EXPECT_TRUE(cached == fresh_paint());
  }
}

TEST_F(HeatmapPaint, BandColumnAndLinePlacement) {
  // One bid bucket at 100 (size 5) and one ask at 110 arriving 10 s ago.
  heatmap->model().update_data({{"binance", book({{100, 3.0}}, {{110, 1.0}})}}, NOW - 10);
  view(-20, 0, 80, 130);
  const QImage img = paint(true, QImage::Format_ARGB32_Premultiplied, 1, Qt::transparent);
  auto at = [&](double x, double y) { return img.pixel(px(x, y)); };

  // The bid band spans 95..105, from 10 s ago up to now, additive onto nothing:
  // Binance's heatmap colour at the full alpha (3.0 is the maximum).
  const QRgb bid = at(-5, 97);
  EXPECT_EQ(qAlpha(bid), 220);
  EXPECT_EQ(qRed(bid), 0);
  EXPECT_GT(qBlue(bid), qGreen(bid));
  EXPECT_EQ(at(-0.3, 97), bid);  // reaches "now"
  EXPECT_EQ(at(-12, 97), 0u);    // before the snapshot
  EXPECT_EQ(at(-5, 93), 0u);     // below the band
  // The ask band 105..115 at ln(2)/ln(4) of the range: alpha int(220 * (0.06 + 0.5 * 0.94)).
  EXPECT_EQ(qAlpha(at(-5, 113)), 116);
  // Best bid and ask lines drawn over the depth at their prices.
  EXPECT_GT(qAlpha(at(-5, 100)), 220);
  EXPECT_GT(qAlpha(at(-5, 110)), 116);
}

TEST_F(HeatmapPaint, NothingBeforeTheFirstDepthNorOutsideTheBounds) {
  // A record of best prices alone paints nothing, not even its lines.
  heatmap->model().update_data({{"binance", book({{100, 0.0}}, {{101, 0.0}})}}, NOW - 5);
  ASSERT_TRUE(heatmap->model().history().empty());
  ASSERT_EQ(heatmap->model().spread_hist().size(), 1u);
  view(-20, 0, 90, 110);
  const QImage empty = paint(true, QImage::Format_ARGB32_Premultiplied, 1, Qt::transparent);
  EXPECT_TRUE(empty == QImage(paint(false, QImage::Format_ARGB32_Premultiplied, 1, Qt::transparent)));
  QImage blank(empty.size(), empty.format());
  blank.fill(Qt::transparent);
  EXPECT_TRUE(empty == blank);

  // Depth far above 200,000: the view lies outside the item's bounds.
  heatmap->model().update_data({{"binance", book({{250000, 1.0}}, {{250010, 1.0}})}}, NOW - 3);
  view(-20, 0, 249900, 250100);
  EXPECT_TRUE(paint(true, QImage::Format_ARGB32_Premultiplied, 1, Qt::transparent) == blank);
}

TEST_F(HeatmapPaint, SwitchedOffExchangePaintsNothing) {
  heatmap->model().update_data({{"kraken", book({{100, 1.0}}, {{110, 1.0}})}}, NOW - 4);
  view(-10, 0, 90, 120);
  QImage blank(800, 500, QImage::Format_ARGB32_Premultiplied);
  blank.fill(Qt::transparent);
  EXPECT_FALSE(paint(true, QImage::Format_ARGB32_Premultiplied, 1, Qt::transparent) == blank);
  heatmap->set_enabled("kraken", false);
  EXPECT_TRUE(paint(true, QImage::Format_ARGB32_Premultiplied, 1, Qt::transparent) == blank);
  heatmap->set_enabled("kraken", true);
  EXPECT_FALSE(paint(true, QImage::Format_ARGB32_Premultiplied, 1, Qt::transparent) == blank);
}

}  // namespace

namespace {

TEST_F(HeatmapPaint, PlotBufferTakesTheSummedFill) {
  heatmap->model().update_data(deep_books(0, 20, 100000, 5), NOW - 3);
  plot->set_x_range(-10, 0);
  plot->set_y_range(99800, 100200);
  plot->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(plot.get()));
  plot->replot_now();
  EXPECT_TRUE(heatmap->last_depth_fast());
}

}  // namespace

namespace {

// Frames drawn straight onto the widget add the depth into the window's own
// pixels and show exactly what the buffered frames show.
TEST_F(HeatmapPaint, DirectFramesAddIntoTheWindow) {
  heatmap->model().update_data(deep_books(0, 20, 100000, 5), NOW - 3);
  plot->set_x_range(-10, 0);
  plot->set_y_range(99800, 100200);
  plot->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(plot.get()));
  auto window = [&] {
    return plot->screen()->grabWindow(plot->winId()).toImage().convertToFormat(QImage::Format_RGB32);
  };
  plot->replot_now();
  EXPECT_TRUE(heatmap->last_depth_in_place());  // into the buffer's pixels
  const QImage buffered = window();
  plot->set_direct_frames(true);
  plot->replot_now();
  EXPECT_TRUE(heatmap->last_depth_in_place());
  const QImage direct = window();
  EXPECT_TRUE(direct == buffered);
  // Repainting part of the window (a corner uncovered) adds no light twice
  // around that part.
  const QRect part(plot->plot_area().center(), QSize(60, 40));
  auto* canvas = plot->findChild<QWidget*>();
  ASSERT_TRUE(canvas);
  for (int i = 0; i < 3; ++i) canvas->repaint(part);
  EXPECT_TRUE(heatmap->last_depth_in_place());
  EXPECT_TRUE(window() == direct);
}

TEST_F(HeatmapPaint, HandEditedExtremesStillPaint) {
  SETTINGS() = {{"heatmap_alpha", 100000},
                {"price_round", 1e300},
                {"hm_side_color", "yes"},
                {"heatmap_colors", {{"binance", "not a colour"}}}};
  heatmap->model().update_data({{"binance", book({{100, 1e308}, {101, 1e308}}, {{102, 1.0}})}}, NOW - 2);
  heatmap->model().update_data({{"binance", book({{100, 2.0}}, {{102, 1.0}})}}, NOW - 1);
  view(-5, 0, 50, 150);
  const QImage img = paint(true);
  EXPECT_EQ(img.size(), QSize(800, 500));
  EXPECT_TRUE(heatmap->last_depth_fast());
}

}  // namespace

namespace {

// When the start-up check finds the shortcuts drawing otherwise than Qt, the
// heatmap draws band by band and line by line with QPainter: the same
// picture as those reference paths, never the shortcuts' one.
TEST_F(HeatmapPaint, AFailedSelfCheckLeavesPlainQPainterDrawing) {
  for (int i = 0; i < 30; ++i) heatmap->model().update_data(deep_books(i, 40, 100000, 5), NOW - 30 + i);
  view(-40, 0, 99700, 100300);
  heatmap->set_fast_lines(false);
  const QImage plain = paint(false);
  heatmap->set_fast_lines(true);

  QString failed;
  ASSERT_FALSE(
      raster::check([](QImage& drawn) { drawn.setPixel(3, 3, drawn.pixel(3, 3) ^ 0x00010000u); }, &failed));
  EXPECT_FALSE(failed.isEmpty());
  EXPECT_FALSE(raster::available());
  const QImage after = paint(true);
  EXPECT_FALSE(heatmap->last_depth_fast());
  EXPECT_TRUE(after == plain);

  ASSERT_TRUE(raster::check());  // a later check that passes turns them back on
  EXPECT_TRUE(paint(true) == plain);
  EXPECT_TRUE(heatmap->last_depth_fast());
}

}  // namespace
