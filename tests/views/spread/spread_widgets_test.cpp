// The spread page: chart, cards and panel.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QSplitter>
#include <cmath>
#include <filesystem>

#include "analytics/tick.h"
#include "core/locales.h"
#include "core/palette.h"
#include "core/settings.h"
#include "core/ui/style.h"
#include "plot/ui/plot_widget.h"
#include "plot/ui/qcp.h"
#include "support/english_locale.h"
#include "views/spread/spread_rules.h"
#include "views/spread/ui/signal_panel.h"
#include "views/spread/ui/spread_chart.h"
#include "views/spread/ui/spread_tab.h"

using namespace quorvane;

namespace {

constexpr double NOW = 1.7e9;

class SpreadWidgets : public ::testing::Test {
 protected:
  void SetUp() override {
    SETTINGS() = Json::object();
    init_palette();
  }
};

std::vector<QPointF> points(const LineSeries* s) {
  std::vector<QPointF> out;
  out.reserve(static_cast<size_t>(s->count()));
  for (int i = 0; i < s->count(); ++i) out.push_back(s->point(i));
  return out;
}

// Records at NOW - 3 s and NOW - 1 s; the second has no bybit_vs_kraken.
Json spread_records() {
  return Json::parse(R"([
    {"ts": 1699999997000, "binance_vs_bybit": 0.05, "binance_vs_kraken": 0.08, "bybit_vs_kraken": 0.02},
    {"ts": 1699999999000, "binance_vs_bybit": 0.07, "binance_vs_kraken": 0.12}
  ])");
}

QString label_text(QWidget* w, int index) {
  return w->findChildren<QLabel*>().value(index) ? w->findChildren<QLabel*>().value(index)->text()
                                                 : QString();
}

}  // namespace

TEST_F(SpreadWidgets, SpreadChartLayout) {
  SETTINGS()["spread_threshold"] = 0.25;
  SpreadChart chart;
  EXPECT_EQ(chart.styleSheet(), panel_style());
  EXPECT_EQ(label_text(&chart, 0), quorvane::tr("spread_chart_title"));
  EXPECT_EQ(chart.pw->accessibleName(), quorvane::tr("spread_chart_title"));
  const QCustomPlot& plot = chart.pw->inspect();
  EXPECT_EQ(chart.pw->axis_label(Axis::Y), "Spread (%)");
  EXPECT_EQ(chart.pw->axis_label(Axis::X), "Seconds ago");
  EXPECT_EQ(plot.yAxis->labelColor(), QColor(C_DIM));
  EXPECT_TRUE(chart.pw->legend_visible());

  EXPECT_EQ(chart._threshold_line->value(), 0.25);
  EXPECT_EQ(chart._threshold_line->label(), "Threshold 0.25%");
  EXPECT_EQ(chart._threshold_line->label_pos(), 0.95);
  EXPECT_EQ(chart._threshold_line->pen().style(), Qt::DashLine);
  EXPECT_EQ(chart._threshold_line->pen().color(), QColor(C_RED));

  ASSERT_EQ(chart._curves.size(), 3u);
  const char* names[] = {"BNC→BYB", "BNC→KRK", "BYB→KRK"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(chart._curves[i].first, PAIR_COLORS()[i].first);
    EXPECT_EQ(chart._curves[i].second->name(), QString::fromUtf8(names[i]));
    EXPECT_EQ(chart._curves[i].second->pen().color(), QColor(PAIR_COLORS()[i].second));
    EXPECT_EQ(chart._curves[i].second->pen().widthF(), 2.0);
  }

  // Before any history it shows the span it will fill.
  EXPECT_EQ(chart.pw->x_range(), (std::pair<double, double>{-300, 0}));
  chart.pw->replot_now();
  EXPECT_EQ(chart.pw->x_range(), (std::pair<double, double>{-300, 0}));

  // The visible span stays within 12..300 seconds.
  chart.pw->set_x_range(-3600, 0);
  EXPECT_DOUBLE_EQ(chart.pw->x_range().second - chart.pw->x_range().first, 300);
  chart.pw->set_x_range(-1, 0);
  EXPECT_DOUBLE_EQ(chart.pw->x_range().second - chart.pw->x_range().first, 12);

  chart.set_threshold(0.4);
  EXPECT_EQ(chart._threshold_line->value(), 0.4);
  EXPECT_EQ(chart._threshold_line->label(), "Threshold 0.40%");
}

TEST_F(SpreadWidgets, SpreadChartDefaultThreshold) {
  SETTINGS()["spread_threshold"] = "high";
  SpreadChart chart;
  EXPECT_EQ(chart._threshold_line->value(), THRESHOLD);
  EXPECT_EQ(chart._threshold_line->label(), "Threshold 0.10%");
}

TEST_F(SpreadWidgets, SpreadChartHistory) {
  SpreadChart chart;
  double now = NOW;
  chart.set_clock([&] { return now; });
  chart.update_history(spread_records());
  EXPECT_EQ(points(chart._curves[0].second), (std::vector<QPointF>{{-3, 0.05}, {-1, 0.07}}));
  EXPECT_EQ(points(chart._curves[1].second), (std::vector<QPointF>{{-3, 0.08}, {-1, 0.12}}));
  // Only the record holding the pair adds a point.
  EXPECT_EQ(points(chart._curves[2].second), (std::vector<QPointF>{{-3, 0.02}}));

  // Positions are relative to the update: later, without an update, nothing moves;
  // an update in which no record holds a pair leaves that series alone.
  now = NOW + 10;
  chart.update_history(Json::parse(R"([{"ts": 1700000005000, "binance_vs_bybit": 0.2},
                                       {"ts": "bad", "binance_vs_kraken": 0.3},
                                       {"ts": 1700000006000, "binance_vs_kraken": "0.3"}])"));
  EXPECT_EQ(points(chart._curves[0].second), (std::vector<QPointF>{{-5, 0.2}}));
  EXPECT_EQ(chart._curves[1].second->count(), 0);  // held the pair, but nothing readable
  EXPECT_EQ(points(chart._curves[2].second), (std::vector<QPointF>{{-3, 0.02}}));

  // An empty array, or no array at all, changes nothing.
  for (const char* doc : {"[]", "{}", "null", R"({"spread_history": [{"ts": 1, "binance_vs_bybit": 9}]})"}) {
    chart.update_history(Json::parse(doc));
    EXPECT_EQ(points(chart._curves[0].second), (std::vector<QPointF>{{-5, 0.2}})) << doc;
  }
}

TEST_F(SpreadWidgets, SignalCardStartsWaiting) {
  SignalCard card("binance_vs_kraken");
  EXPECT_EQ(card.pair_key, "binance_vs_kraken");
  EXPECT_EQ(card.minimumHeight(), 160);
  EXPECT_EQ(card.styleSheet(), panel_style(C_BORDER));
  EXPECT_EQ(label_text(&card, 0), "BINANCE → KRAKEN");
  EXPECT_EQ(label_text(&card, 1), "Spread  ");  // padded to 8
  ASSERT_EQ(card.rows.size(), 3u);
  for (const auto& [key, row] : card.rows) {
    EXPECT_EQ(row.value->text(), "---") << key.toStdString();
    EXPECT_TRUE(row.need->text().isEmpty());
    EXPECT_EQ(row.outer->height(), 8);
    EXPECT_EQ(row.outer->styleSheet(), bar_sheet(C_GRAY));
    EXPECT_EQ(row.inner->width(), 0);
    EXPECT_EQ(row.inner->styleSheet(), bar_sheet(C_DIM));
  }
  EXPECT_EQ(card.entry_label->text(), quorvane::tr("sig_waiting"));
  EXPECT_EQ(card.entry_label->alignment(), Qt::AlignCenter);
}

TEST_F(SpreadWidgets, SignalCardUpdates) {
  SignalCard card("binance_vs_bybit");
  for (auto& [key, row] : card.rows) row.outer->resize(120, 8);

  card.update_data(Json::parse(R"({"spread_pct": 0.1, "obi_buy": -0.4, "obi_sell": 0.5, "spread_ok": true,
                                   "obi_buy_ok": false, "obi_sell_ok": false, "entry_ok": false,
                                   "wall_buy_r": 2.5, "wall_sell_r": 0})"));
  const auto& spread = card.rows.at("spread");
  EXPECT_EQ(spread.value->text(), "0.1000%");
  EXPECT_EQ(spread.value->styleSheet(), value_sheet(C_GREEN));
  EXPECT_EQ(spread.need->text(), "need:≥0.10%");
  EXPECT_EQ(spread.inner->width(), 120);
  EXPECT_EQ(spread.inner->styleSheet(), bar_sheet(C_GREEN));
  EXPECT_EQ(card.rows.at("obi_buy").value->text(), "-0.400");
  EXPECT_EQ(card.rows.at("obi_buy").inner->width(), 4);
  EXPECT_EQ(card.rows.at("obi_buy").inner->styleSheet(), bar_sheet(C_RED));
  EXPECT_EQ(card.rows.at("obi_sell").inner->width(), 100);  // five sixths of 120
  EXPECT_EQ(card.rows.at("obi_sell").value->styleSheet(), value_sheet(C_RED));
  EXPECT_EQ(card.entry_label->text(), "1/3 met · Walls 2.5x / 0.0x");
  EXPECT_EQ(card.entry_label->styleSheet(), card_status_sheet(C_DIM));
  EXPECT_EQ(card.styleSheet(), panel_style(C_BORDER));

  card.update_data(
      Json::parse(R"({"spread_ok": true, "obi_buy_ok": true, "obi_sell_ok": true, "entry_ok": true})"));
  EXPECT_EQ(card.styleSheet(), panel_style(C_GREEN));
  EXPECT_EQ(card.entry_label->text(), quorvane::tr("sig_ok"));
  EXPECT_EQ(card.entry_label->styleSheet(), card_status_sheet(C_GREEN));

  // A saved threshold shows at the next update; the frame returns to its border.
  SETTINGS()["spread_threshold"] = 0.2;
  card.update_data(Json::parse(R"({"spread_pct": 0.1, "spread_ok": true, "obi_buy_ok": true})"));
  EXPECT_EQ(spread.need->text(), "need:≥0.20%");
  EXPECT_EQ(spread.inner->width(), 60);
  EXPECT_EQ(card.styleSheet(), panel_style(C_BORDER));
  EXPECT_EQ(card.entry_label->styleSheet(), card_status_sheet(C_YELLOW));
}

TEST_F(SpreadWidgets, SignalPanelPassesEachCardItsRecord) {
  SignalPanel panel;
  ASSERT_EQ(panel.cards.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(panel.cards[i]->pair_key, PAIRS()[i]);
  panel.update_data(
      Json::parse(R"({"binance_vs_bybit": {"obi_buy": 0.2}, "bybit_vs_kraken": {"obi_buy": -0.1}})"));
  EXPECT_EQ(panel.card("binance_vs_bybit")->rows.at("obi_buy").value->text(), "+0.200");
  EXPECT_EQ(panel.card("binance_vs_kraken")->rows.at("obi_buy").value->text(), "---");
  EXPECT_EQ(panel.card("bybit_vs_kraken")->rows.at("obi_buy").value->text(), "-0.100");
  // A missing pair keeps what its card showed; a map of another shape changes nothing.
  panel.update_data(Json::parse(R"({"bybit_vs_kraken": {"obi_buy": 0.3}})"));
  EXPECT_EQ(panel.card("binance_vs_bybit")->rows.at("obi_buy").value->text(), "+0.200");
  panel.update_data(Json::array({1, 2}));
  EXPECT_EQ(panel.card("bybit_vs_kraken")->rows.at("obi_buy").value->text(), "+0.300");
}

TEST_F(SpreadWidgets, SpreadTabHandsOnTicksAndHistory) {
  SpreadTab tab;
  auto* splitter = tab.findChild<QSplitter*>();
  ASSERT_NE(splitter, nullptr);
  EXPECT_EQ(splitter->widget(0), tab.spread_chart());
  EXPECT_EQ(splitter->widget(1), tab.signal_panel());

  tab.update_tick(Tick(Json::parse(R"({"prices": {"spreads": {"binance_vs_bybit": 0.3}},
    "orderbooks": {"binance": {"bids": [[1, 3]], "asks": [[2, 1]]}, "bybit": {"bids": [[1, 1]], "asks": [[2, 3]]}}})")));
  EXPECT_EQ(tab.signal_panel()->card("binance_vs_bybit")->rows.at("spread").value->text(), "0.3000%");
  EXPECT_EQ(tab.signal_panel()->card("bybit_vs_kraken")->rows.at("spread").value->text(), "---");

  tab.spread_chart()->set_clock([] { return NOW; });
  Json payload = {{"spread_history", spread_records()}};
  tab.update_history(payload);
  EXPECT_EQ(tab.spread_chart()->_curves[0].second->count(), 2);
  tab.update_history(Json::object());  // no spread_history: nothing changes
  EXPECT_EQ(tab.spread_chart()->_curves[0].second->count(), 2);
  tab.set_threshold(0.3);
  EXPECT_EQ(tab.spread_chart()->_threshold_line->value(), 0.3);
}

// At the window's minimum width the splitter keeps its 3:2 share, and every
// card's bars keep room to show their fraction, whatever the language.
TEST_F(SpreadWidgets, MinimumWidthKeepsTheShareAndTheBars) {
  for (const char* lang : {"ja", "en", "zh", "es"}) {
    SCOPED_TRACE(lang);
    ScopedLanguage language(lang);
    SpreadTab tab;
    tab.resize(1400 - 2 * 6, 900);  // the page inside the window's margins
    tab.show();
    QApplication::processEvents();
    Json sig = {{"spread_pct", 0.123456}, {"obi_buy", -0.123},   {"obi_sell", 0.5},
                {"spread_ok", true},      {"obi_buy_ok", false}, {"obi_sell_ok", false},
                {"wall_buy_r", 12.5},     {"wall_sell_r", 0.75}};
    tab.signal_panel()->update_data(
        {{"binance_vs_bybit", sig}, {"binance_vs_kraken", sig}, {"bybit_vs_kraken", sig}});
    QApplication::processEvents();
    const double chart = tab.spread_chart()->width(), panel = tab.signal_panel()->width();
    EXPECT_NEAR(chart / (chart + panel), 0.6, 0.03) << chart << " : " << panel;
    for (SignalCard* card : tab.signal_panel()->cards) {
      for (const auto& [key, row] : card->rows) {
        EXPECT_GE(row.outer->width(), 40) << key.toStdString();
        if (key == "spread") {
          EXPECT_EQ(row.inner->width(), row.outer->width()) << "the met spread fills its bar";
        }
      }
    }
  }
}

// The net line sits under the three rows and follows every tick: the pair's
// better direction, a dash while a venue is missing.
TEST_F(SpreadWidgets, CardsShowTheNetLine) {
  SpreadTab tab;
  SignalCard* bk = tab.signal_panel()->card("binance_vs_kraken");
  auto* layout = bk->layout();
  EXPECT_EQ(layout->indexOf(bk->net_label), layout->indexOf(bk->entry_label) - 1);
  EXPECT_EQ(bk->net_label->text(), "Net for 0.10 BTC: —");

  // Buy Kraken at 99.5, sell Binance at 101 for 0.1 BTC, default fees 0.26 % and 0.1 %:
  // 10.1 x 0.999 - 9.95 x 1.0026 = 10.0899 - 9.97587 = 0.11403 USD, 1.146 % of 9.95.
  const char* doc = R"({"prices": {"exchanges": {"binance": {"last": 101}, "kraken": {"last": 99}},
    "spreads": {"binance_vs_kraken": 1.0}},
    "orderbooks": {"binance": {"bids": [[101, 1]], "asks": [[101.5, 1]]},
                   "kraken": {"bids": [[99, 1]], "asks": [[99.5, 1]]}}})";
  tab.update_tick(Tick(Json::parse(doc)));
  EXPECT_EQ(bk->net_label->text(), "Net for 0.10 BTC: +1.146 % (+$0.11) · buy KRAKEN → sell BINANCE");
  EXPECT_EQ(bk->net_label->styleSheet(), value_sheet(C_GREEN));
  EXPECT_EQ(tab.signal_panel()->card("binance_vs_bybit")->net_label->text(), "Net for 0.10 BTC: —");

  // A larger size than the books hold; then fees that eat the gain.
  SETTINGS()["trade_size_btc"] = 2.0;
  tab.update_tick(Tick(Json::parse(doc)));
  EXPECT_EQ(bk->net_label->text(), "book too thin: 1.00 of 2.00 BTC");
  EXPECT_EQ(bk->net_label->styleSheet(), value_sheet(C_YELLOW));
  SETTINGS() = Json{{"taker_fee_binance", 1.0}, {"taker_fee_kraken", 1.0}};
  tab.update_tick(Tick(Json::parse(doc)));
  EXPECT_TRUE(bk->net_label->text().startsWith("Net for 0.10 BTC: -0.5"))
      << bk->net_label->text().toStdString();
  EXPECT_EQ(bk->net_label->styleSheet(), value_sheet(C_RED));
}

// The "Net" box shows and hides a dashed line per pair in the pair's colour,
// drawn from the ticks the chart has seen.
TEST_F(SpreadWidgets, NetLinesAppearAndDisappear) {
  SpreadChart chart;
  double now = NOW;
  chart.set_clock([&] { return now; });
  ASSERT_NE(chart.chk_net, nullptr);
  EXPECT_EQ(chart.chk_net->text(), "Net");
  EXPECT_FALSE(chart.chk_net->isChecked());
  ASSERT_EQ(chart._net_curves.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(chart._net_curves[i]->pen().style(), Qt::DashLine);
    EXPECT_EQ(chart._net_curves[i]->pen().color(), QColor(PAIR_COLORS()[i].second));
    EXPECT_FALSE(chart._net_curves[i]->visible());
  }

  ExecSpreads net;
  ExecFill f;
  f.net_pct = 0.04;
  net["binance_vs_kraken"] = f;
  chart.add_net(net);
  now += 1;
  net["binance_vs_kraken"].net_pct = 0.06;
  chart.add_net(net);
  EXPECT_EQ(chart._net_curves[1]->count(), 0);  // not drawn while unticked

  chart.chk_net->setChecked(true);
  for (LineSeries* line : chart._net_curves) EXPECT_TRUE(line->visible());
  EXPECT_EQ(points(chart._net_curves[1]), (std::vector<QPointF>{{-1, 0.04}, {0, 0.06}}));
  now += 1;
  chart.add_net(net);  // follows the ticks while shown
  EXPECT_EQ(points(chart._net_curves[1]), (std::vector<QPointF>{{-2, 0.04}, {-1, 0.06}, {0, 0.06}}));
  EXPECT_EQ(chart._net_curves[0]->count(), 3);  // gaps, nothing drawn
  EXPECT_TRUE(std::isnan(chart._net_curves[0]->point(0).y()));

  chart.set_net_visible(false);
  EXPECT_FALSE(chart.chk_net->isChecked());
  for (LineSeries* line : chart._net_curves) {
    EXPECT_FALSE(line->visible());
    EXPECT_EQ(line->count(), 0);
  }
  // The legend keeps the three last-price names only.
  for (LineSeries* line : chart._net_curves) EXPECT_TRUE(line->name().isEmpty());
}
