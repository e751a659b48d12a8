// The market page: what one tick hands to the panels and the price chart,
// and its place as the main window's first tab.

#include <gtest/gtest.h>

#include <QTabWidget>
#include <filesystem>

#include "analytics/tick.h"
#include "app/ui/main_window.h"
#include "core/locales.h"
#include "core/palette.h"
#include "core/paths.h"
#include "core/settings.h"
#include "net/connection.h"
#include "net/data_fetcher.h"
#include "platform/credential_store.h"
#include "support/price_chart_probe.h"
#include "support/temp_home.h"
#include "views/market/market_format.h"
#include "views/market/ui/exchange_panel.h"
#include "views/market/ui/heatmap.h"
#include "views/market/ui/market_tab.h"

using namespace quorvane;

namespace {

class MarketTabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SETTINGS() = Json::object();
    init_palette();
    platform::set_credential_store(std::make_unique<platform::MemoryCredentialStore>());
    std::filesystem::create_directories(DATA_DIR());
  }
  TempHome home;
};

TEST_F(MarketTabTest, IsTheWindowsFirstTab) {
  MainWindow w;
  EXPECT_EQ(w.tab_widget()->widget(0), w.market_tab());
  EXPECT_EQ(w.tab_widget()->currentIndex(), 0);
}

TEST_F(MarketTabTest, TickUpdatesPanelsThatHaveATickerAndFeedsTheChart) {
  quorvane::MarketTab tab;
  for (const char* ex : {"binance", "bybit", "kraken"}) ASSERT_TRUE(tab.panel(ex)) << ex;
  EXPECT_TRUE(tab.isAncestorOf(tab.price_chart()));

  // Kraken has no ticker: its panel keeps what it showed. Bybit has no book:
  // its panel shows the empty-book form.
  tab.update_tick(
      Tick(Json::parse(R"({"prices": {"exchanges": {"binance": {"last": 100.5}, "bybit": {"last": 101}}},
    "orderbooks": {"binance": {"bids": [[100, 2]], "asks": [[101, 1]]},
                   "kraken": {"bids": [[99, 1]], "asks": [[102, 1]]}}})")));
  ExchangePanel* binance = tab.panel("binance");
  ExchangePanel* bybit = tab.panel("bybit");
  ExchangePanel* kraken = tab.panel("kraken");
  EXPECT_EQ(binance->lbl_price->text(), "$100.50");
  EXPECT_EQ(binance->lbl_obi->text(), "OBI +0.333");  // the enriched book reached the panel
  EXPECT_TRUE(binance->ob_widget->text().contains("^W"));
  EXPECT_EQ(bybit->lbl_price->text(), "$101.00");
  EXPECT_EQ(bybit->ob_widget->text(), ladder_text(Json::object()));
  EXPECT_EQ(kraken->lbl_price->text(), "---");
  EXPECT_EQ(kraken->ob_widget->text(), blank_ladder_text());

  // Prices first, then the books: lines and heatmap both got the tick.
  EXPECT_EQ(probe(*tab.price_chart()).data().at("binance").size(), 1u);
  EXPECT_EQ(probe(*tab.price_chart()).data().at("kraken").size(), 0u);
  EXPECT_EQ(probe(*tab.price_chart()).heatmap()->model().history().size(), 1u);
  EXPECT_EQ(probe(*tab.price_chart()).heatmap()->model().spread_hist().back().prices.size(), 2u);
}

}  // namespace

namespace {

Tick tick_with(std::initializer_list<const char*> exchanges) {
  Json doc = Json::parse(R"({"prices": {"exchanges": {}}, "orderbooks": {}})");
  for (const char* ex : exchanges) {
    doc["prices"]["exchanges"][ex] = {{"last", 100.0}};
    doc["orderbooks"][ex] = {{"bids", Json::array({Json::array({99.0, 1.0})})},
                             {"asks", Json::array({Json::array({101.0, 1.0})})}};
  }
  return Tick(std::move(doc));
}

}  // namespace

// An exchange the server leaves out keeps its figures, dimmed and marked with
// their age once they are 3 s old, and is live again with its next tick.
TEST_F(MarketTabTest, PanelOfAnAbsentExchangeTurnsStaleAndBack) {
  quorvane::MarketTab tab;
  double now = 1000.0;
  tab.set_clock([&now] { return now; });
  ExchangePanel* kraken = tab.panel("kraken");
  tab.update_tick(tick_with({"binance"}));
  EXPECT_FALSE(kraken->stale()) << "never seen: nothing to call old";

  tab.update_tick(tick_with({"binance", "kraken"}));
  struct Step {
    double at;
    bool stale;
    QString marker;
  };
  for (const Step& s : {Step{1001.0, false, ""}, Step{1002.9, false, ""}, Step{1003.0, true, "⚠ STALE · 3 s"},
                        Step{1010.5, true, "⚠ STALE · 10 s"}}) {
    now = s.at;
    tab.update_tick(tick_with({"binance"}));
    SCOPED_TRACE(s.at);
    EXPECT_EQ(kraken->stale(), s.stale);
    EXPECT_EQ(kraken->lbl_stale->isVisibleTo(kraken), s.stale);
    EXPECT_EQ(kraken->lbl_price->graphicsEffect() != nullptr, s.stale);
    if (s.stale) {
      EXPECT_EQ(kraken->lbl_stale->text(), s.marker);
    }
    EXPECT_EQ(kraken->lbl_price->text(), "$100.00") << "the last figures stay";
    EXPECT_FALSE(tab.panel("binance")->stale());
  }
  now = 1011.0;
  tab.update_tick(tick_with({"binance", "kraken"}));
  EXPECT_FALSE(kraken->stale());
  EXPECT_FALSE(kraken->lbl_stale->isVisibleTo(kraken));
  EXPECT_EQ(kraken->lbl_price->graphicsEffect(), nullptr);
}
