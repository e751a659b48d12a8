// The market tab inside the main window: what one tick hands to the panels
// and the price chart.

#include <gtest/gtest.h>

#include <QTabWidget>
#include <filesystem>

#include "app/ui/main_window.h"
#include "core/locales.h"
#include "core/palette.h"
#include "core/paths.h"
#include "core/settings.h"
#include "net/connection.h"
#include "net/data_fetcher.h"
#include "platform/credential_store.h"
#include "support/temp_home.h"
#include "views/market/ui/exchange_panel.h"
#include "views/market/ui/heatmap.h"
#include "views/market/market_format.h"
#include "views/market/ui/price_chart.h"

using namespace quorvane;

namespace {

class MarketTab : public ::testing::Test {
 protected:
  void SetUp() override {
    LOCALES() = _load_locales(std::filesystem::path(QUORVANE_SOURCE_DIR) / "resources" / "locales.json");
    LANG() = "en";
    SETTINGS() = Json::object();
    init_palette();
    platform::set_credential_store(std::make_unique<platform::MemoryCredentialStore>());
    std::filesystem::create_directories(DATA_DIR());
    net::API_BASE() = "http://127.0.0.71:1";  // nothing answers; ticks are driven by hand
  }
  TempHome home;
};

TEST_F(MarketTab, TickUpdatesPanelsThatHaveATickerAndFeedsTheChart) {
  auto w = std::make_unique<MainWindow>();
  w->fetcher->stop();
  ASSERT_EQ(w->ex_panels.size(), 3u);
  EXPECT_EQ(w->tabs->widget(0)->isAncestorOf(w->price_chart), true);
  for (const auto& [ex, panel] : w->ex_panels) EXPECT_TRUE(w->tabs->widget(0)->isAncestorOf(panel)) << ex.toStdString();

  // Kraken has no ticker: its panel keeps what it showed. Bybit has no book:
  // its panel shows the empty-book form.
  w->_on_data(Json::parse(R"({"prices": {"exchanges": {"binance": {"last": 100.5}, "bybit": {"last": 101}}},
    "orderbooks": {"binance": {"bids": [[100, 2]], "asks": [[101, 1]]},
                   "kraken": {"bids": [[99, 1]], "asks": [[102, 1]]}}})"));
  ExchangePanel* binance = w->ex_panels.at("binance");
  ExchangePanel* bybit = w->ex_panels.at("bybit");
  ExchangePanel* kraken = w->ex_panels.at("kraken");
  EXPECT_EQ(binance->lbl_price->text(), "$100.50");
  EXPECT_EQ(binance->lbl_obi->text(), "OBI +0.333");  // the enriched book reached the panel
  EXPECT_TRUE(binance->ob_widget->text().contains("^W"));
  EXPECT_EQ(bybit->lbl_price->text(), "$101.00");
  EXPECT_EQ(bybit->ob_widget->text(), ladder_text(Json::object()));
  EXPECT_EQ(kraken->lbl_price->text(), "---");
  EXPECT_EQ(kraken->ob_widget->text(), blank_ladder_text());

  // Prices first, then the books: lines and heatmap both got the tick.
  EXPECT_EQ(w->price_chart->_data.at("binance").size(), 1u);
  EXPECT_EQ(w->price_chart->_data.at("kraken").size(), 0u);
  EXPECT_EQ(w->price_chart->_heatmap->model().history().size(), 1u);
  EXPECT_EQ(w->price_chart->_heatmap->model().spread_hist().back().prices.size(), 2u);
}

}  // namespace
