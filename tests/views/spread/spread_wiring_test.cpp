// The main window hands the spread and history pages their data: the cards
// every tick, the history payload to both pages, and a saved threshold to
// both threshold lines.

#include <gtest/gtest.h>

#include <QLabel>
#include <QTabWidget>
#include <filesystem>

#include "app/ui/main_window.h"
#include "core/locales.h"
#include "core/palette.h"
#include "core/settings.h"
#include "platform/credential_store.h"
#include "plot/ui/plot_widget.h"
#include "support/temp_home.h"
#include "views/history/ui/history_charts.h"
#include "views/history/ui/history_tab.h"
#include "views/spread/ui/signal_panel.h"
#include "views/spread/ui/spread_chart.h"
#include "views/spread/ui/spread_tab.h"

using namespace quorvane;

namespace {

class SpreadWiring : public ::testing::Test {
 protected:
  void SetUp() override {
    SETTINGS() = Json::parse(R"({"sound_alert": false, "notif_alert": false})");
    init_palette();
    platform::set_credential_store(std::make_unique<platform::MemoryCredentialStore>());
  }
  TempHome home;
};

}  // namespace

TEST_F(SpreadWiring, PagesGetTicksHistoryAndThreshold) {
  MainWindow w;
  ASSERT_NE(w.spread_tab(), nullptr);
  ASSERT_NE(w.history_tab(), nullptr);
  EXPECT_EQ(w.tab_widget()->widget(1), w.spread_tab());
  EXPECT_EQ(w.tab_widget()->widget(2), w.history_tab());

  w._on_data(Json::parse(R"({"prices": {"spreads": {"binance_vs_bybit": 0.5}},
    "orderbooks": {"binance": {"bids": [[1, 9]], "asks": [[2, 1]]}, "bybit": {"bids": [[1, 1]], "asks": [[2, 9]]}}})"));
  SignalCard* card = w.spread_tab()->signal_panel()->card("binance_vs_bybit");
  EXPECT_EQ(card->rows.at("spread").value->text(), "0.5000%");
  EXPECT_EQ(card->rows.at("obi_buy").value->text(), "+0.800");
  EXPECT_EQ(card->entry_label->text(), quorvane::tr("sig_ok"));
  w._on_history(Json::parse(R"({"spread_history": [{"ts": 1, "bybit_vs_kraken": 0.2}],
                                "depth_history": [{"ts": 1, "kraken_obi": 0.3}]})"));
  EXPECT_EQ(w.spread_tab()->spread_chart()->_curves[2].second->count(), 1);
  EXPECT_EQ(w.history_tab()->charts()->_s_curves[2].second->count(), 1);
  EXPECT_EQ(w.history_tab()->charts()->_obi_curves[2].second->count(), 1);

  SETTINGS()["spread_threshold"] = 0.35;
  w._on_settings_saved();
  EXPECT_EQ(w.spread_tab()->spread_chart()->_threshold_line->value(), 0.35);
  EXPECT_EQ(w.spread_tab()->spread_chart()->_threshold_line->label(), "Threshold 0.35%");
  EXPECT_EQ(w.history_tab()->charts()->_spread_threshold_line->value(), 0.35);
  EXPECT_EQ(w.history_tab()->charts()->_spread_threshold_line->label(), "0.35%");

  // A saved value of the wrong type falls back to the default.
  SETTINGS()["spread_threshold"] = "x";
  w._on_settings_saved();
  EXPECT_EQ(w.history_tab()->charts()->_spread_threshold_line->value(), 0.1);
}
