// The market tab's widgets: exchange panel, price chart and colour bar.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "core/locales.h"
#include "core/palette.h"
#include "core/settings.h"
#include "core/ui/style.h"
#include "plot/ui/plot_widget.h"
#include "support/price_chart_probe.h"
#include "views/market/market_format.h"
#include "views/market/ui/exchange_panel.h"
#include "views/market/ui/heatmap.h"

using namespace quorvane;

namespace {

double span(std::pair<double, double> r) { return r.second - r.first; }

class MarketWidgets : public ::testing::Test {
 protected:
  void SetUp() override {
    SETTINGS() = Json::object();
    init_palette();
  }
};

Json tickers(double binance, double bybit, double kraken) {
  Json t = Json::object();
  if (binance) t["binance"] = {{"last", binance}};
  if (bybit) t["bybit"] = {{"last", bybit}};
  if (kraken) t["kraken"] = {{"last", kraken}};
  return t;
}

TEST_F(MarketWidgets, ExchangePanelBuildsAndUpdates) {
  ExchangePanel panel("bybit");
  EXPECT_EQ(panel.lbl_name->text(), "BYBIT");
  EXPECT_TRUE(panel.lbl_name->styleSheet().contains(C_ORANGE));
  EXPECT_TRUE(panel.styleSheet().contains(C_ORANGE));  // border in the exchange colour
  EXPECT_EQ(panel.lbl_price->text(), "---");
  EXPECT_EQ(panel.lbl_bid->text(), "Bid: ---");
  EXPECT_EQ(panel.lbl_ask->text(), "Ask: ---");
  EXPECT_EQ(panel.lbl_obi->text(), "OBI: ---");
  EXPECT_EQ(panel.lbl_vol->text(), "Vol: ---");
  EXPECT_EQ(panel.lbl_wall->text(), quorvane::tr("ex_wall_init"));
  EXPECT_EQ(panel.ob_widget->text(), blank_ladder_text());
  EXPECT_EQ(panel.minimumWidth(), 240);
  EXPECT_EQ(panel.lbl_obi->minimumHeight(), 18);
  EXPECT_EQ(panel.lbl_obi->maximumHeight(), 18);
  EXPECT_EQ(panel.lbl_wall->maximumHeight(), 18);
  EXPECT_EQ(panel.ob_widget->minimumWidth(), 220);

  Json ob = {{"bids", Json::array({Json::array({100.0, 1.0})})}, {"obi", 0.5}};
  panel.update_data({{"last", 5.5}, {"bid", 5.25}, {"ask", 5.75}, {"volume", 1234.4}}, ob);
  EXPECT_EQ(panel.lbl_price->text(), "$5.50");
  EXPECT_EQ(panel.lbl_bid->text(), "Bid $5.25");
  EXPECT_EQ(panel.lbl_ask->text(), "Ask $5.75");
  EXPECT_EQ(panel.lbl_obi->text(), "OBI +0.500");
  std::unique_ptr<QLabel> green(lbl("", 9, false, C_GREEN)), red(lbl("", 9, false, C_RED));
  EXPECT_EQ(panel.lbl_obi->styleSheet(), green->styleSheet());
  EXPECT_EQ(panel.lbl_vol->text(), "Vol $1,234");
  EXPECT_EQ(panel.ob_widget->text(), ladder_text(ob));

  // A tick without a book: zeros, red zero imbalance, the empty ladder.
  panel.update_data({{"last", 7.0}}, Json::object());
  EXPECT_EQ(panel.lbl_obi->text(), "OBI +0.000");
  EXPECT_EQ(panel.lbl_obi->styleSheet(), red->styleSheet());
  EXPECT_EQ(panel.lbl_wall->text(), "Bid wall $0 x0.0  Ask wall $0 x0.0");
  EXPECT_EQ(panel.ob_widget->text(), ladder_text(Json::object()));
}

// A new ladder text is painted once, and what the window then shows is the
// new ladder, exactly as a panel showing it from the start has it.
TEST_F(MarketWidgets, LadderPaintsANewTextOnce) {
  // Two books whose ladders differ only in digits: the common tick, where the
  // ladder keeps its measured size and lays its text out when painted.
  auto book_with = [](double step) {
    Json ob = {{"bids", Json::array()}, {"asks", Json::array()}, {"obi", 0.1}};
    for (int i = 0; i < 10; ++i) {
      ob["bids"].push_back(Json::array({100000.0 - i * step, 1.2 + i * 0.7}));
      ob["asks"].push_back(Json::array({100001.0 + i * step, 7.9 - i * 0.65}));
    }
    return ob;
  };
  const Json ob = book_with(3.0);
  const Json ticker = {{"last", 100000.5}, {"bid", 100000.0}, {"ask", 100001.0}};
  auto settle = [] {
    for (int i = 0; i < 5; ++i) {
      QApplication::processEvents();
      QTest::qWait(20);  // lets deferred repaints and layout steps through
    }
  };
  auto on_screen = [](QWidget& w) {
    return w.screen()->grabWindow(w.winId()).toImage().convertToFormat(QImage::Format_RGB32);
  };
  struct Paints : QObject {
    int n = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      n += e->type() == QEvent::Paint;
      return false;
    }
  } paints;

  ExchangePanel panel("binance");
  panel.resize(460, 420);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  panel.update_data(ticker, book_with(4.0));
  settle();
  panel.ob_widget->installEventFilter(&paints);
  panel.update_data(ticker, ob);
  settle();
  EXPECT_EQ(paints.n, 1);

  ExchangePanel fresh("binance");
  fresh.update_data(ticker, ob);
  fresh.resize(460, 420);
  fresh.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&fresh));
  settle();
  EXPECT_TRUE(on_screen(panel) == on_screen(fresh));
}

// Labels that paint the panel's colour behind their text repaint alone at a
// tick; the window then shows what it shows when Qt paints the panel and the
// frames behind every label.
TEST_F(MarketWidgets, LabelsPaintingTheirBackdropShowWhatThePanelShows) {
  auto settle = [] {
    for (int i = 0; i < 5; ++i) {
      QApplication::processEvents();
      QTest::qWait(20);
    }
  };
  auto on_screen = [](QWidget& w) {
    return w.screen()->grabWindow(w.winId()).toImage().convertToFormat(QImage::Format_RGB32);
  };
  auto book = [](double mid, double obi) {
    Json ob = {{"bids", Json::array()}, {"asks", Json::array()}, {"obi", obi}};
    for (int i = 0; i < 5; ++i) {
      ob["bids"].push_back(Json::array({mid - 0.5 - i * 1.5, 0.4 + i * 0.9}));
      ob["asks"].push_back(Json::array({mid + 0.5 + i * 1.25, 3.1 - i * 0.5}));
    }
    ob["wall_bid"] = {{"price", mid - 2}, {"ratio", 12.5}};
    ob["wall_ask"] = {{"price", mid + 1.75}, {"ratio", 8.25}};
    return ob;
  };
  auto ticker = [](double last) {
    return Json{{"last", last}, {"bid", last - 0.5}, {"ask", last + 0.5}, {"volume", last * 1234.5}};
  };
  ExchangePanel stock("kraken"), painted("kraken");
  stock.set_labels_paint_backdrop(false);
  for (ExchangePanel* p : {&stock, &painted}) {
    p->resize(460, 420);
    p->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(p));
  }
  settle();
  const struct {
    double last, obi;
  } ticks[] = {{101498.2, 0.241}, {101502.7, -0.167}, {9999.5, 0.5}, {123456.75, -0.02}};
  for (const auto& t : ticks) {
    SCOPED_TRACE(t.last);
    for (ExchangePanel* p : {&stock, &painted}) p->update_data(ticker(t.last), book(t.last, t.obi));
    settle();
    EXPECT_TRUE(on_screen(stock) == on_screen(painted));
  }
}

// The ladder draws its lines where the rich-text label lays them out: the
// same pixels as a plain QLabel showing the same text, inside the same panel,
// as its text changes within a shape and across shapes.
TEST_F(MarketWidgets, LadderDrawsWhatARichTextLabelDraws) {
  auto book = [](double mid, double step, double qty, bool walls) {
    Json ob = {{"bids", Json::array()}, {"asks", Json::array()}};
    for (int i = 0; i < 5; ++i) {
      ob["bids"].push_back(Json::array({mid - step * (i + 1), qty * (1 + i * 0.8)}));
      ob["asks"].push_back(Json::array({mid + step * (i + 1), qty * (4.5 - i * 0.7)}));
    }
    if (walls) {
      ob["wall_bid"] = {{"price", mid - step * 2}};
      ob["wall_ask"] = {{"price", mid + step}};
    }
    return ob;
  };
  Json one_side = book(100000, 1, 0.5, false);
  one_side["asks"] = Json::array();
  const struct {
    const char* name;
    Json ob;
  } cases[] = {
      {"blank", Json()},
      {"a book with walls", book(101498.15, 0.3, 0.011, true)},
      {"other digits, same shape", book(101497.65, 0.2, 0.013, true)},
      {"another shape", book(9998.5, 1.5, 12.5, false)},
      {"quantities of other widths", book(9999.5, 1.5, 0.25, true)},
      {"prices of other widths", book(1000000.25, 12.5, 0.25, true)},
      {"one side only", one_side},
      {"no book", Json::object()},
  };
  QFrame panel;
  panel.setStyleSheet(panel_style(C_ORANGE));
  auto* ladder = new OrderbookWidget(&panel);
  auto* stock = new QLabel(&panel);
  stock->setFont(QFont(QStringLiteral("Consolas"), 8));
  stock->setStyleSheet(ladder->styleSheet());
  stock->setAlignment(ladder->alignment());
  stock->setTextFormat(Qt::RichText);
  stock->setMinimumWidth(ladder->minimumWidth());
  ladder->setGeometry(0, 0, 300, 280);
  stock->setGeometry(0, 300, 300, 280);
  panel.resize(300, 600);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.ob.is_null()) ladder->update_data(c.ob);
    stock->setText(ladder->text());
    EXPECT_TRUE(ladder->grab().toImage() == stock->grab().toImage());
    EXPECT_EQ(ladder->sizeHint(), stock->sizeHint());
    EXPECT_EQ(ladder->minimumSizeHint(), stock->minimumSizeHint());
  }
}

TEST_F(MarketWidgets, PriceChartTitleRow) {
  PriceChart chart;
  ASSERT_EQ(probe(chart).heatmap_checks().size(), 3u);
  ASSERT_EQ(probe(chart).line_checks().size(), 3u);
  for (const char* ex : {"binance", "bybit", "kraken"}) {
    EXPECT_TRUE(probe(chart).heatmap_checks().at(ex)->isChecked());
    EXPECT_TRUE(probe(chart).line_checks().at(ex)->isChecked());
    EXPECT_EQ(probe(chart).heatmap_checks().at(ex)->text(), PriceChart::EX_LABELS().at(ex));
  }
  EXPECT_EQ(probe(chart).heatmap_checks().at("bybit")->styleSheet(),
            "QCheckBox{color:#e8e8e8;font-size:9px;font-family:'Segoe UI',sans-serif;}"
            "QCheckBox::indicator{width:12px;height:12px;}");
  EXPECT_EQ(probe(chart).line_checks().at("bybit")->styleSheet(),
            "QCheckBox{color:#ff9100;font-size:9px;font-weight:bold;font-family:'Segoe UI',sans-serif;}"
            "QCheckBox::indicator{width:12px;height:12px;}");
  EXPECT_EQ(probe(chart).follow_button()->width(), 84);
  EXPECT_EQ(probe(chart).follow_button()->text(), "Follow: ON");
  EXPECT_EQ(probe(chart).follow_button()->styleSheet(),
            "QPushButton{background:#00b0ff;color:#000;border:none;padding:3px 8px;border-radius:4px;"
            "font-size:9px;font-weight:bold;}QPushButton:hover{background:#79c0ff;}");
  probe(chart).follow_button()->click();
  EXPECT_FALSE(probe(chart).auto_follow());
  EXPECT_EQ(probe(chart).follow_button()->text(), "Follow: OFF");
  EXPECT_EQ(probe(chart).follow_button()->styleSheet(),
            "QPushButton{background:#2a2a2a;color:#64748b;border:1px solid #2c2c2c;padding:3px 8px;"
            "border-radius:4px;font-size:9px;}QPushButton:hover{border-color:#00b0ff;color:#e8e8e8;}");
  EXPECT_EQ(probe(chart).glow_timer()->interval(), 50);
  EXPECT_TRUE(probe(chart).glow_timer()->isActive());
}

TEST_F(MarketWidgets, PriceChartHistoriesAndLines) {
  PriceChart chart;
  double now = 1000;
  chart.set_clock([&] { return now; });
  Json t = {{"binance", {{"last", 100.0}}},
            {"bybit", {{"last", 0}}},
            {"kraken", {{"last", nullptr}}},
            {"okx", {{"last", 5.0}}}};
  chart.update_data(t);
  EXPECT_EQ(probe(chart).data().at("binance").size(), 1u);
  EXPECT_TRUE(probe(chart).data().at("bybit").empty());
  EXPECT_TRUE(probe(chart).data().at("kraken").empty());
  EXPECT_EQ(probe(chart).data().count("okx"), 0u);

  for (int i = 1; i <= 310; ++i) {
    now = 1000 + i;
    chart.update_data(tickers(100 + i, 0, 0));
  }
  EXPECT_EQ(probe(chart).data().at("binance").size(), 300u);  // the oldest dropped
  EXPECT_EQ(probe(chart).data().at("binance").front().first, 1011);

  // A frame places the points at -(now - t) and runs flat to 0.
  now = 1310.5;
  probe(chart).tick_glow();
  const LineSeries* g = probe(chart).curves().at("binance");
  ASSERT_EQ(g->count(), 301);
  EXPECT_DOUBLE_EQ(g->point(0).x(), -(1310.5 - 1011));
  EXPECT_DOUBLE_EQ(g->point(299).x(), -0.5);
  EXPECT_EQ(g->point(300).x(), 0);
  EXPECT_EQ(g->point(300).y(), 410);
  EXPECT_EQ(probe(chart).curves().at("bybit")->count(), 0);

  // A hidden line keeps collecting and still counts in the follow range.
  probe(chart).line_checks().at("binance")->setChecked(false);
  EXPECT_FALSE(probe(chart).curves().at("binance")->visible());
  chart.update_data(tickers(500, 0, 0));
  EXPECT_EQ(probe(chart).data().at("binance").back().second, 500);
  const auto [lo, hi] = probe(chart).plot()->y_range();
  EXPECT_DOUBLE_EQ(lo, 500 - 500 * 0.0012);
  EXPECT_DOUBLE_EQ(hi, 500 + 500 * 0.0012);
}

TEST_F(MarketWidgets, FollowRangeAndManualPan) {
  PriceChart chart;
  chart.resize(1000, 600);
  chart.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&chart));
  QSignalSpy by_hand(probe(chart).plot(), &PlotWidget::range_changed_by_hand);

  chart.update_data(tickers(100, 150, 0));
  EXPECT_EQ(probe(chart).plot()->y_range().first, 50);
  EXPECT_EQ(probe(chart).plot()->y_range().second, 200);
  EXPECT_EQ(by_hand.count(), 0);  // the chart's own setting is not "by hand"
  EXPECT_TRUE(probe(chart).auto_follow());
  chart.update_data(tickers(120, 0, 0));  // bybit keeps its newest price
  EXPECT_EQ(probe(chart).plot()->y_range().first, 90);
  EXPECT_EQ(probe(chart).plot()->y_range().second, 180);

  // Drag the plot: follow goes off at once.
  QWidget* target = probe(chart).plot()->childAt(probe(chart).plot()->rect().center());  // the plot's canvas
  ASSERT_TRUE(target);
  const QPoint c = target->rect().center();
  QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, c);
  QMouseEvent move(QEvent::MouseMove, QPointF(c + QPoint(40, 30)),
                   target->mapToGlobal(QPointF(c + QPoint(40, 30))), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(target, &move);
  QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, c + QPoint(40, 30));
  EXPECT_GT(by_hand.count(), 0);
  EXPECT_FALSE(probe(chart).auto_follow());
  EXPECT_EQ(probe(chart).follow_button()->text(), "Follow: OFF");

  // With follow off ticks leave the range; the button turns it on again and
  // the next tick refits.
  const auto kept = probe(chart).plot()->y_range();
  chart.update_data(tickers(1000, 0, 0));
  EXPECT_EQ(probe(chart).plot()->y_range(), kept);
  probe(chart).toggle_follow();
  EXPECT_EQ(probe(chart).plot()->y_range(), kept);
  chart.update_data(tickers(1000, 0, 0));
  EXPECT_NE(probe(chart).plot()->y_range(), kept);
}

// Before the first price the chart keeps the span it will scroll in and
// says what it waits for; the first price takes both away.
TEST_F(MarketWidgets, EmptyPriceChartKeepsItsSpanAndSaysWhy) {
  PriceChart chart;
  chart.resize(1000, 600);
  chart.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&chart));
  probe(chart).tick_glow();
  probe(chart).plot()->replot_now();
  EXPECT_EQ(probe(chart).plot()->x_range(), (std::pair<double, double>{-120, 0}));
  EXPECT_FALSE(chart.waiting_label()->isHidden());
  EXPECT_EQ(chart.waiting_label()->text(), quorvane::tr("chart_waiting"));
  chart.update_data(tickers(0, 0, 0));  // no price in it
  chart.set_waiting_text("Binance: stale");
  probe(chart).plot()->replot_now();
  EXPECT_EQ(probe(chart).plot()->x_range(), (std::pair<double, double>{-120, 0}));
  EXPECT_EQ(chart.waiting_label()->text(), "Binance: stale");
  EXPECT_FALSE(chart.waiting_label()->isHidden());

  chart.update_data(tickers(100, 0, 0));
  probe(chart).tick_glow();
  probe(chart).plot()->replot_now();
  EXPECT_TRUE(chart.waiting_label()->isHidden());
  EXPECT_EQ(probe(chart).plot()->x_range().second, 0) << "the automatic range follows the data";
  EXPECT_NEAR(span(probe(chart).plot()->x_range()), 12, 1e-9);
}

TEST_F(MarketWidgets, HorizontalSpanStaysWithinLimits) {
  PriceChart chart;
  chart.resize(1000, 600);
  chart.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&chart));
  probe(chart).plot()->set_x_range(-1000, 0);
  EXPECT_NEAR(span(probe(chart).plot()->x_range()), 300, 1e-9);
  probe(chart).plot()->set_x_range(-1, 0);
  EXPECT_NEAR(span(probe(chart).plot()->x_range()), 12, 1e-9);
  // Wheel zoom in, far: never below 12 seconds.
  QWidget* canvas = probe(chart).plot()->childAt(probe(chart).plot()->rect().center());
  ASSERT_TRUE(canvas);
  const QPointF c = canvas->rect().center();
  for (int i = 0; i < 20; ++i) {
    QWheelEvent wheel(c, canvas->mapToGlobal(c), QPoint(), QPoint(0, 480), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas, &wheel);
  }
  EXPECT_GE(span(probe(chart).plot()->x_range()), 12 - 1e-9);
  EXPECT_FALSE(probe(chart).auto_follow());
}

TEST_F(MarketWidgets, CheckBoxesDriveHeatmapAndLinesSeparately) {
  PriceChart chart;
  probe(chart).heatmap_checks().at("kraken")->setChecked(false);
  EXPECT_FALSE(probe(chart).heatmap()->model().enabled("kraken"));
  EXPECT_TRUE(probe(chart).curves().at("kraken")->visible());
  probe(chart).line_checks().at("bybit")->setChecked(false);
  EXPECT_FALSE(probe(chart).curves().at("bybit")->visible());
  EXPECT_TRUE(probe(chart).heatmap()->model().enabled("bybit"));
}

TEST_F(MarketWidgets, OrderBooksFeedHeatmapAndColourBar) {
  PriceChart chart;
  EXPECT_EQ(probe(chart).color_bar()->max_vol(), 0.0);
  Json books = {{"binance", {{"bids", Json::array({Json::array({100, 0.5})})}, {"asks", Json::array()}}}};
  chart.update_orderbook(books);
  EXPECT_EQ(probe(chart).heatmap()->model().history().size(), 1u);
  EXPECT_EQ(probe(chart).color_bar()->max_vol(), 1.0);  // the first tick always brings 1.0

  ColorBarWidget bar;
  bar.set_max_vol(5.0);
  EXPECT_EQ(bar.max_vol(), 5.0);
  bar.set_max_vol(5.1);  // 0.1 or less: ignored
  EXPECT_EQ(bar.max_vol(), 5.0);
  bar.set_max_vol(4.85);
  EXPECT_EQ(bar.max_vol(), 4.85);
}

TEST_F(MarketWidgets, ColourBarPaintsStripsOutlineAndLabels) {
  ColorBarWidget bar;
  bar.resize(54, 300);
  auto render = [&] {
    QImage img(bar.size(), QImage::Format_ARGB32_Premultiplied);
    bar.render(&img);
    return img;
  };
  QImage img = render();
  const int bh = 300 - 48;
  // Outline in the border colour around three strips and two gaps.
  EXPECT_EQ(QColor(img.pixel(4, 24)).name(), C_BORDER);
  EXPECT_EQ(QColor(img.pixel(38, 24 + bh / 3)).name(), C_BORDER);
  // Strips brightest at the top; the gap between strips stays the panel colour.
  const QColor top(img.pixel(8, 26)), bottom(img.pixel(8, 24 + bh - 2));
  EXPECT_GT(top.blue(), bottom.blue());
  EXPECT_EQ(QColor(img.pixel(15, 100)).name(), C_PANEL);
  // Before the first update only the "0" is written: nothing at the top label.
  auto ink = [](const QImage& im, int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = 41; x < 54; ++x) n += QColor(im.pixel(x, y)).name() != C_PANEL;
    return n;
  };
  EXPECT_EQ(ink(img, 22, 34), 0);
  EXPECT_GT(ink(img, 24 + bh - 12, 24 + bh), 0);
  bar.set_max_vol(12.5);
  img = render();
  EXPECT_GT(ink(img, 22, 34), 0);
  EXPECT_GT(ink(img, 24 + bh / 2 - 6, 24 + bh / 2 + 6), 0);
}

// With another tab in front nothing scrolls; the first frame on showing
// catches up with the clock.
TEST_F(MarketWidgets, FramesStopWhileTheChartIsHidden) {
  PriceChart chart;
  double now = 1000;
  chart.set_clock([&] { return now; });
  chart.update_data(tickers(100, 0, 0));
  chart.resize(800, 500);
  chart.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&chart));
  QTest::qWait(250);
  ASSERT_TRUE(probe(chart).glow_timer()->isActive());
  chart.hide();
  EXPECT_FALSE(probe(chart).glow_timer()->isActive());
  now = 1030;
  chart.show();
  EXPECT_TRUE(probe(chart).glow_timer()->isActive());
  EXPECT_DOUBLE_EQ(probe(chart).curves().at("binance")->point(0).x(), -30);
}

TEST_F(MarketWidgets, ResizePausesTheAnimation) {
  PriceChart chart;
  chart.resize(800, 500);
  chart.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&chart));
  QTest::qWait(250);
  ASSERT_TRUE(probe(chart).glow_timer()->isActive());
  chart.resize(900, 550);
  QTest::qWait(20);
  EXPECT_FALSE(probe(chart).glow_timer()->isActive());
  QTest::qWait(80);
  EXPECT_FALSE(probe(chart).glow_timer()->isActive());
  QTest::qWait(250);
  EXPECT_TRUE(probe(chart).glow_timer()->isActive());
  EXPECT_EQ(probe(chart).glow_timer()->interval(), 50);
}

}  // namespace
