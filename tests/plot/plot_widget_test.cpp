// The shared plotting layer: defaults, series, reference lines, data items,
// the automatic range with its span limits, and "changed by hand" reports.

#include <gtest/gtest.h>

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <array>
#include <cmath>

#include "plot/ui/axis_titles.h"
#include "plot/ui/line_graph.h"
#include "plot/ui/plot_widget.h"
#include "plot/ui/qcp.h"

using namespace quorvane;

namespace {

const QColor BG("#1e1e1e"), FG("#e8e8e8");

class PlotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_plot_defaults(BG, FG);
    plot = std::make_unique<PlotWidget>();
    plot->resize(400, 300);
  }
  QImage render() {
    QImage img(400, 300, QImage::Format_ARGB32_Premultiplied);
    plot->render_to(&img);
    return img;
  }
  QPoint px(double x, double y) {
    // The device pixel that holds the point (pixel centres at +0.5).
    const QPointF p = plot->to_pixel(x, y);
    return QPoint(static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y())));
  }
  std::unique_ptr<PlotWidget> plot;
};

// Fills a data rectangle and counts its paints.
class BoxItem : public DataItem {
 public:
  BoxItem(PlotWidget* p, QRectF box) : DataItem(p), _box(box) {}
  QRectF bounding_rect() const override { return _box; }
  int paints = 0;

 protected:
  void paint_data(QPainter* painter, const QRectF&) override {
    ++paints;
    painter->fillRect(_box, Qt::red);
  }

 private:
  QRectF _box;
};

TEST_F(PlotTest, StartsFromTheProcessWideDefaults) {
  set_plot_defaults(QColor("#102030"), QColor("#405060"));
  PlotWidget other;
  EXPECT_EQ(other.inspect().axisRect()->backgroundBrush().color(), QColor("#102030"));
  EXPECT_EQ(other.inspect().xAxis->tickLabelColor(), QColor("#405060"));
  EXPECT_EQ(other.inspect().yAxis->basePen().color(), QColor("#405060"));

  plot->show_grid(true, true, 0.15);
  EXPECT_TRUE(plot->inspect().xAxis->grid()->visible());
  EXPECT_EQ(plot->inspect().yAxis->grid()->pen().color().alpha(), qRound(0.15 * 255));
  plot->set_axis_label(Axis::Y, "Price (USD)", QColor("#64748b"));
  EXPECT_EQ(plot->axis_label(Axis::Y), "Price (USD)");
  EXPECT_EQ(plot->inspect().yAxis->labelColor(), QColor("#64748b"));
}

TEST_F(PlotTest, LinesBreakAtMissingValuesAndCanBeHidden) {
  LineSeries& line = *plot->add_line("a", QPen(Qt::green, 3));
  QVector<double> x, y;
  for (int i = 0; i <= 10; ++i) {
    x << i;
    y << (i == 5 ? std::nan("") : 5.0);
  }
  line.set_data(x, y);
  EXPECT_EQ(line.name(), "a");
  plot->set_x_range(0, 10);
  plot->set_y_range(0, 10);
  QImage img = render();
  EXPECT_EQ(QColor(img.pixel(px(2, 5))), QColor(Qt::green));
  EXPECT_EQ(QColor(img.pixel(px(8, 5))), QColor(Qt::green));
  EXPECT_NE(QColor(img.pixel(px(5, 5))), QColor(Qt::green));
  line.set_visible(false);
  img = render();
  EXPECT_NE(QColor(img.pixel(px(2, 5))), QColor(Qt::green));
}

// New points of a series replace the old ones wholly, whether the series
// keeps its length (written over in place) or not, and unsorted keys come out
// sorted either way.
TEST_F(PlotTest, NewPointsReplaceTheOldOnes) {
  LineSeries& line = *plot->add_line("a", QPen(Qt::green, 3));
  auto points = [&line] {
    std::vector<std::pair<double, double>> out;
    for (int i = 0; i < line.count(); ++i) out.emplace_back(line.point(i).x(), line.point(i).y());
    return out;
  };
  using P = std::vector<std::pair<double, double>>;
  line.set_data({-3, -2, -1}, {5, 6, 7});
  EXPECT_EQ(points(), (P{{-3, 5}, {-2, 6}, {-1, 7}}));
  line.set_data({-2.95, -1.95, -0.95}, {5, 6, 8});  // the same length, moved
  EXPECT_EQ(points(), (P{{-2.95, 5}, {-1.95, 6}, {-0.95, 8}}));
  line.set_data({-1, -3, -2}, {1, 2, 3});  // the same length, out of order
  EXPECT_EQ(points(), (P{{-3, 2}, {-2, 3}, {-1, 1}}));
  line.set_data({-4, -3, -2, -1}, {1, 2, 3, 4});
  EXPECT_EQ(points(), (P{{-4, 1}, {-3, 2}, {-2, 3}, {-1, 4}}));
  line.set_data({-2, -1}, {9, 9});
  EXPECT_EQ(points(), (P{{-2, 9}, {-1, 9}}));
}

// A shown legend lists the named series in the order they were made, however
// the showing and the making interleave; a hidden one holds nothing to measure.
TEST_F(PlotTest, LegendListsNamedSeriesOnlyWhileShown) {
  auto names = [&] {
    QStringList out;
    const QCPLegend& legend = *plot->inspect().legend;
    for (int i = 0; i < legend.itemCount(); ++i)
      out << qobject_cast<QCPPlottableLegendItem*>(legend.item(i))->plottable()->name();
    return out;
  };
  plot->add_line("a", QPen(Qt::green));
  plot->add_area("", QPen(Qt::red), QBrush(Qt::red), 0);
  plot->add_area("b", QPen(Qt::red), QBrush(Qt::red), 0);
  EXPECT_EQ(names(), QStringList{});
  plot->show_legend(true);
  plot->add_bars("c", QBrush(Qt::blue), QPen(Qt::NoPen), 0.5);
  plot->add_line("", QPen(Qt::green));
  EXPECT_EQ(names(), (QStringList{"a", "b", "c"}));
  plot->show_legend(true);
  EXPECT_EQ(names(), (QStringList{"a", "b", "c"}));
  plot->show_legend(false);
  EXPECT_EQ(names(), QStringList{});
  plot->add_line("d", QPen(Qt::green));
  plot->show_legend(true);
  EXPECT_EQ(names(), (QStringList{"a", "b", "c", "d"}));
}

TEST_F(PlotTest, AreasFillDownToTheirLevel) {
  AreaSeries& area = *plot->add_area("a", QPen(Qt::blue, 1), QBrush(Qt::yellow), 2.0);
  area.set_data({0, 10}, {6, 6});
  plot->set_x_range(0, 10);
  plot->set_y_range(0, 10);
  QImage img = render();
  EXPECT_EQ(QColor(img.pixel(px(5, 4))), QColor(Qt::yellow));
  EXPECT_NE(QColor(img.pixel(px(5, 1))), QColor(Qt::yellow));
  area.set_level(0.5);
  img = render();
  EXPECT_EQ(QColor(img.pixel(px(5, 1))), QColor(Qt::yellow));
}

TEST_F(PlotTest, BarsTakeTheirOwnTickLabels) {
  BarSeries& bars = *plot->add_bars("b", QBrush(Qt::cyan), QPen(Qt::NoPen), 0.8);
  bars.set_data({0, 1, 2}, {3, 1, 2});
  plot->set_tick_labels(Axis::X, {0, 1, 2}, {"00h", "01h", "02h"});
  auto ticker = qSharedPointerDynamicCast<QCPAxisTickerText>(plot->inspect().xAxis->ticker());
  ASSERT_TRUE(ticker);
  EXPECT_EQ(ticker->ticks().value(1), "01h");
  plot->set_x_range(-0.5, 2.5);
  plot->set_y_range(0, 4);
  EXPECT_EQ(QColor(render().pixel(px(0, 2))), QColor(Qt::cyan));
}

TEST_F(PlotTest, ReferenceLineWithLabelAlongIt) {
  auto* ref = plot->add_ref_line(7.0, QPen(QColor("#ff1744"), 1, Qt::DashLine), "0.10%", 0.25);
  plot->set_x_range(0, 10);
  plot->set_y_range(0, 10);
  QImage img = render();
  int on_line = 0;
  const int row = px(0, 7).y();
  for (int x = px(0, 7).x(); x < px(10, 7).x(); ++x)
    on_line += QColor(img.pixel(x, row)) == QColor("#ff1744");
  EXPECT_GT(on_line, 20);
  // Label ink just above the line, a quarter of the way along, none at three quarters.
  auto ink = [&](double frac) {
    int n = 0;
    const int cx = px(10 * frac, 7).x();
    for (int y = row - 14; y < row - 2; ++y)
      for (int x = cx - 15; x < cx + 15; ++x) n += QColor(img.pixel(x, y)) == QColor("#ff1744");
    return n;
  };
  EXPECT_GT(ink(0.25), 0);
  EXPECT_EQ(ink(0.75), 0);
  ref->set_value(3.0);
  EXPECT_EQ(ref->value(), 3.0);
  img = render();
  EXPECT_EQ(QColor(img.pixel(px(5, 3).x() + 1, px(5, 3).y())), QColor("#ff1744"));
}

TEST_F(PlotTest, DataItemsPaintInDataCoordinatesOutsideTheRanging) {
  auto* box = plot->add_item<BoxItem>(QRectF(2, 2, 3, 3));
  LineSeries& line = *plot->add_line("l", QPen(Qt::white));
  line.set_data({0, 1}, {0, 1});
  QImage img = render();
  // The automatic range covers the line only.
  EXPECT_EQ(plot->inspect().xAxis->range().lower, 0);
  EXPECT_EQ(plot->inspect().xAxis->range().upper, 1);
  plot->set_x_range(0, 10);
  plot->set_y_range(0, 10);
  img = render();
  EXPECT_EQ(QColor(img.pixel(px(3.5, 3.5))), QColor(Qt::red));
  EXPECT_NE(QColor(img.pixel(px(6, 6))), QColor(Qt::red));
  EXPECT_NE(QColor(img.pixel(px(1.5, 3.5))), QColor(Qt::red));
  // A view wholly outside the item's bounds does not paint it.
  const int before = box->paints;
  plot->set_x_range(20, 30);
  render();
  EXPECT_EQ(box->paints, before);
  EXPECT_EQ(plot->visible_range(), QRectF(20, 0, 10, 10));
}

TEST_F(PlotTest, AutomaticRangeKeepsTheNewestEdgeWithinSpanLimits) {
  plot->set_x_span_limits(12, 300);
  LineSeries& line = *plot->add_line("l", QPen(Qt::white));
  line.set_data({-3, 0}, {1, 2});
  render();
  EXPECT_EQ(plot->inspect().xAxis->range().lower, -12);
  EXPECT_EQ(plot->inspect().xAxis->range().upper, 0);
  line.set_data({-1000, 0}, {1, 2});
  render();
  EXPECT_EQ(plot->inspect().xAxis->range().lower, -300);
  EXPECT_EQ(plot->inspect().xAxis->range().upper, 0);
  EXPECT_EQ(plot->inspect().yAxis->range().lower, 1);
  EXPECT_EQ(plot->inspect().yAxis->range().upper, 2);
  // A range set by the program ends the automatic one on that axis only.
  plot->set_y_range(0, 5);
  EXPECT_FALSE(plot->auto_range_y());
  EXPECT_TRUE(plot->auto_range_x());
}

TEST_F(PlotTest, OnlyMouseChangesAreReportedAsByHand) {
  plot->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(plot.get()));
  QSignalSpy spy(plot.get(), &PlotWidget::range_changed_by_hand);
  plot->set_x_range(0, 10);
  plot->set_y_range(0, 10);
  plot->set_x_range(1, 11);
  plot->replot_now();
  EXPECT_EQ(spy.count(), 0);

  // Mouse input reaches the plot's canvas, which fills the widget.
  QWidget* canvas = plot->findChild<QCustomPlot*>();
  ASSERT_TRUE(canvas);
  const QPointF c = plot->plot_area().center();
  QWheelEvent wheel(c, canvas->mapToGlobal(c), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(canvas, &wheel);
  EXPECT_GT(spy.count(), 0);

  const auto drag = [&](QPointF by) {
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, c.toPoint());
    QMouseEvent move(QEvent::MouseMove, c + by, canvas->mapToGlobal(c + by), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(canvas, &move);
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, (c + by).toPoint());
  };
  plot->set_auto_range(true, true);
  spy.clear();
  drag(QPointF(30, 0));
  EXPECT_GT(spy.count(), 0);
  EXPECT_FALSE(plot->auto_range_x());  // the user's range stays
  EXPECT_TRUE(plot->auto_range_y());

  // A pan along y alone ends the automatic range of y only.
  plot->set_auto_range(true, true);
  spy.clear();
  drag(QPointF(0, 30));
  EXPECT_GT(spy.count(), 0);
  EXPECT_FALSE(plot->auto_range_y());
  EXPECT_TRUE(plot->auto_range_x());
}

TEST_F(PlotTest, HiddenPlotsDrawTheirFrameWhenShown) {
  QCoreApplication::processEvents();  // whatever construction queued
  QSignalSpy frames(&plot->inspect(), &QCustomPlot::afterReplot);
  plot->request_replot();
  plot->request_replot();
  QCoreApplication::processEvents();
  EXPECT_EQ(frames.count(), 0);
  plot->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(plot.get()));
  QCoreApplication::processEvents();
  const int after_show = frames.count();
  EXPECT_GE(after_show, 1);
  plot->request_replot();
  plot->request_replot();
  QCoreApplication::processEvents();
  EXPECT_EQ(frames.count(), after_show + 1);  // two requests, one frame
}

TEST_F(PlotTest, WhileFramesRunRequestsWaitForTheNextFrame) {
  auto* box = plot->add_item<BoxItem>(QRectF(0, 0, 1, 1));
  plot->set_direct_frames(true);
  plot->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(plot.get()));
  QCoreApplication::processEvents();
  QSignalSpy frames(&plot->inspect(), &QCustomPlot::afterReplot);

  plot->set_frames_running(true);
  plot->request_replot();
  QCoreApplication::processEvents();
  EXPECT_EQ(frames.count(), 0);
  const int paints = box->paints;
  plot->request_frame();
  plot->request_replot();
  QCoreApplication::processEvents();
  EXPECT_EQ(frames.count(), 1);
  EXPECT_EQ(box->paints, paints + 1);

  // Stopped frames (hidden, resizing): requests draw as before.
  plot->set_frames_running(false);
  plot->request_replot();
  QCoreApplication::processEvents();
  EXPECT_EQ(frames.count(), 2);
}

TEST_F(PlotTest, AFrameOwedWhileHiddenIsDrawnOnShowingWhileFramesRun) {
  // Buffered frames: showing alone repaints the old buffer, not a new frame.
  plot->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(plot.get()));
  QCoreApplication::processEvents();
  plot->set_frames_running(true);
  plot->hide();
  plot->request_replot();
  QSignalSpy frames(&plot->inspect(), &QCustomPlot::afterReplot);
  plot->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(plot.get()));
  QCoreApplication::processEvents();
  EXPECT_EQ(frames.count(), 1);
}
TEST_F(PlotTest, FullNumbersOnPriceAxes) {
  plot->set_full_numbers(Axis::Y);
  for (auto [lo, hi] : {std::pair{100000.0, 100010.0}, std::pair{99999.5, 100000.1},
                        std::pair{99999.5, 100001.5}, std::pair{100000.0, 100001.25}}) {
    QVector<double> ticks;
    QVector<QString> labels;
    plot->inspect().yAxis->ticker()->generate(QCPRange(lo, hi), QLocale::c(), 'g', 6, ticks, nullptr,
                                              &labels);
    ASSERT_FALSE(labels.isEmpty());
    for (const QString& l : labels) {
      EXPECT_FALSE(l.contains('e') || l.contains(QChar(0xB7))) << l.toStdString();
      EXPECT_TRUE(l.startsWith("100") || l.startsWith("9999")) << l.toStdString();
    }
    // Labels tell the ticks apart (a 0.25 step needs two decimals).
    EXPECT_EQ(QSet<QString>(labels.begin(), labels.end()).size(), labels.size());
  }
}

// A line graph hands its segments to the painter in one call; its frame is
// the stock graph's, gaps, edges, repeated points and other pens included.
TEST(LineGraph, DrawsWhatTheStockGraphDraws) {
  QVector<double> xs, ys;
  double y = 50;
  for (int i = 0; i < 300; ++i) {
    xs.push_back(i * 0.37 - 5);
    y += std::sin(i * 1.7) * 9 + (i % 7 == 0 ? 0 : std::cos(i * 0.3));
    ys.push_back(i % 41 == 40 || i == 3 ? std::nan("") : (i % 13 == 5 ? ys.back() : y));
  }
  QCustomPlot stock, batched;
  for (QCustomPlot* p : {&stock, &batched}) {
    p->setPlottingHint(QCP::phFastPolylines, true);
    p->resize(400, 300);
    p->xAxis->setRange(0, 100);
    p->yAxis->setRange(20, 90);
  }
  for (QPen pen :
       {QPen(QColor("#f7931a"), 2.5), QPen(QColor(80, 160, 255, 140), 1.7), QPen(Qt::green, 1.0),
        QPen(Qt::white, 2, Qt::DashLine), QPen(QColor("#ff4d4d"), 3.2, Qt::SolidLine, Qt::FlatCap)}) {
    stock.clearGraphs();
    batched.clearGraphs();
    for (QCPGraph* g : {stock.addGraph(), add_line_graph(&batched)}) {
      g->setPen(pen);
      g->setLineStyle(QCPGraph::lsLine);
      g->setData(xs, ys, true);
    }
    for (bool aa : {true, false}) {
      for (QCustomPlot* p : {&stock, &batched}) {
        p->graph(0)->setAntialiased(aa);
        p->replot();
      }
      EXPECT_EQ(batched.grab().toImage(), stock.grab().toImage())
          << pen.widthF() << " " << pen.style() << " " << aa;
    }
  }
}

// Ticks and labels of an axis scrolling frame by frame, through changes of
// span, step and locale, are the ones a fresh ticker gives for each range.
TEST_F(PlotTest, ScrollingAxesTickAsAFreshTickerDoes) {
  plot->set_full_numbers(Axis::Y);
  PlotWidget fresh;
  auto ticks_of = [](const QSharedPointer<QCPAxisTicker>& ticker, const QCPRange& range,
                     const QLocale& locale) {
    QVector<double> ticks, subs;
    QVector<QString> labels;
    ticker->generate(range, locale, 'g', 6, ticks, &subs, &labels);
    return std::tuple{ticks, subs, labels};
  };
  for (int frame = 0; frame < 600; ++frame) {
    // Back over the same values with another span: other steps, other decimals.
    const double span = std::array{120.0, 37.5, 0.8}[static_cast<size_t>(frame / 50 % 3)];
    const QLocale locale = frame % 250 < 200 ? QLocale::c() : QLocale(QLocale::German);
    const QCPRange x(-span + frame % 50 * 0.37, frame % 50 * 0.37);
    EXPECT_EQ(ticks_of(plot->inspect().xAxis->ticker(), x, locale),
              ticks_of(QSharedPointer<QCPAxisTicker>::create(), x, locale))
        << frame;
    const QCPRange y(99990.0 + frame % 50 * 0.013, 99990.0 + frame % 50 * 0.013 + span / 40);
    fresh.set_full_numbers(Axis::Y);  // a new ticker
    EXPECT_EQ(ticks_of(plot->inspect().yAxis->ticker(), y, locale),
              ticks_of(fresh.inspect().yAxis->ticker(), y, locale))
        << frame;
  }
}

// Axis titles drawn by the plot layer give exactly the pixels QCustomPlot's
// own axis painter gives, in exports and in buffered and direct frames, at
// several sizes, after the title or the tick labels' width change, in any
// script; clicks aside, nothing tells the two apart.
TEST(AxisTitles, DrawWhatTheAxisItselfDraws) {
  set_plot_defaults(BG, FG);
  auto make = [](bool own) {
    set_own_axis_titles(own);
    auto plot = std::make_unique<PlotWidget>();
    plot->set_axis_label(Axis::X, QStringLiteral("Seconds ago"), QColor("#64748b"));
    plot->set_axis_label(Axis::Y, QStringLiteral("Price (USD)"), QColor("#64748b"));
    plot->set_full_numbers(Axis::Y);
    plot->set_x_range(-125, 0);
    plot->set_y_range(99000.5, 101234.25);
    set_own_axis_titles(true);
    return plot;
  };
  auto stock = make(false), own = make(true);
  auto exported = [](PlotWidget& p, int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    p.render_to(&img);
    return img;
  };
  auto framed = [](PlotWidget& p, int w, int h, bool direct) {
    p.resize(w, h);
    p.set_direct_frames(direct);
    p.show();
    p.replot_now();
    return p.grab().toImage();
  };
  auto same = [&](int w, int h) {
    return exported(*stock, w, h) == exported(*own, w, h) &&
           framed(*stock, w, h, false) == framed(*own, w, h, false) &&
           framed(*stock, w, h, true) == framed(*own, w, h, true);
  };
  EXPECT_TRUE(same(500, 320));
  EXPECT_TRUE(same(500, 320));  // the kept pixels, second time round
  EXPECT_TRUE(same(731, 455));
  for (PlotWidget* p : {stock.get(), own.get()}) {
    p->set_axis_label(Axis::X, QStringLiteral("秒前 — a longer title"), QColor("#e8e8e8"));
    p->set_y_range(0.001, 0.0042);  // wider tick labels push the title out
  }
  EXPECT_TRUE(same(500, 320));
  EXPECT_EQ(own->axis_label(Axis::X), QStringLiteral("秒前 — a longer title"));
  for (PlotWidget* p : {stock.get(), own.get()}) p->set_axis_label(Axis::Y, QString(), QColor("#e8e8e8"));
  EXPECT_TRUE(same(500, 320));  // no title: no room kept for one
}

}  // namespace
