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
#include "support/temp_home.h"
#include "views/market/market_format.h"
#include "views/market/ui/exchange_panel.h"
#include "views/market/ui/heatmap.h"
#include "views/market/ui/market_tab.h"
#include "views/market/ui/price_chart.h"

using namespace quorvane;

namespace {

class MarketTabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LOCALES() = _load_locales(std::filesystem::path(QUORVANE_SOURCE_DIR) / "resources" / "locales.json");
    LANG() = "en";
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
  EXPECT_EQ(tab.price_chart()->_data.at("binance").size(), 1u);
  EXPECT_EQ(tab.price_chart()->_data.at("kraken").size(), 0u);
  EXPECT_EQ(tab.price_chart()->_heatmap->model().history().size(), 1u);
  EXPECT_EQ(tab.price_chart()->_heatmap->model().spread_hist().back().prices.size(), 2u);
}

}  // namespace
