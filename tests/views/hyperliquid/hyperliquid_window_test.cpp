// The Hyperliquid page in the main window: its place among the tabs, its
// step of the tick, and the CVD feed.

#include <QLabel>
#include <QTabWidget>
#include <QTimer>

#include "app/ui/main_window.h"
#include "core/paths.h"
#include "hl_fixture.h"
#include "platform/credential_store.h"
#include "support/pump.h"
#include "support/temp_home.h"
#include "views/hyperliquid/ui/cvd_chart.h"
#include "views/hyperliquid/ui/hl_fr_table.h"
#include "views/hyperliquid/ui/hyperliquid_tab.h"

using namespace quorvane;
using namespace hltest;

namespace {

class HlWindow : public HlWidgets {
 protected:
  void SetUp() override {
    HlWidgets::SetUp();
    platform::set_credential_store(std::make_unique<platform::MemoryCredentialStore>());
    std::filesystem::create_directories(DATA_DIR());
  }
  TempHome home;
};

Json points(std::initializer_list<double> values) {
  Json a = Json::array();
  long long t = 1'735'740'000'000LL;
  for (double v : values) a.push_back({{"ts", t += 10'000}, {"cvd", v}});
  return a;
}

TEST_F(HlWindow, FifthTabFedByEveryTick) {
  MainWindow w;
  ASSERT_TRUE(w.hl_tab());
  EXPECT_EQ(w.tab_widget()->widget(4), w.hl_tab());
  EXPECT_EQ(w.tab_widget()->tabText(4), "Hyperliquid");

  w._on_data(
      Json::parse(R"({"hl": {"meta": {"ts": 1735740309000, "fr_list": [{"coin": "BTC", "hl_fr_1h_pct": 0.001,
      "hl_fr_8h_pct": 0.008, "bnc_8h_pct": null, "bbt_8h_pct": null, "premium_pct": 0, "oi_usd": 1e9}]}}})"));
  EXPECT_EQ(w.hl_tab()->status_label()->text(), "Hyperliquid data as of 14:05:09 UTC");
  EXPECT_EQ(w.hl_tab()->fr_table()->tbl->rowCount(), 1);

  // A snapshot without `hl` hands the tab an empty block: nothing changes.
  w._on_data(Json::parse(R"({"prices": {}})"));
  EXPECT_EQ(w.hl_tab()->status_label()->text(), "Hyperliquid data as of 14:05:09 UTC");
  EXPECT_EQ(w.hl_tab()->fr_table()->tbl->rowCount(), 1);
}

TEST_F(HlWindow, DivergenceCellsPulseWhileTheTabIsShown) {
  MainWindow w;
  w.show();
  HLFRTable* fr = w.hl_tab()->fr_table();
  EXPECT_FALSE(fr->_glow_timer->isActive());
  w.tab_widget()->setCurrentWidget(w.hl_tab());
  EXPECT_TRUE(fr->_glow_timer->isActive());
  w._on_data(Json::parse(R"({"hl": {"meta": {"fr_list": [{"coin": "SOL", "hl_fr_1h_pct": 0.001,
      "hl_fr_8h_pct": 0.008, "bnc_8h_pct": 0.01, "bbt_8h_pct": 0.01, "premium_pct": 0, "oi_usd": 1e9,
      "price_div_pct": -0.21}]}}})"));
  pump_until([&] { return fr->_glow_phase >= 80; }, 3000);
  EXPECT_GE(fr->_glow_phase, 80);
  QTableWidgetItem* item = fr->tbl->item(0, HLFRTable::GLOW_COL);
  EXPECT_NE(item->background().style(), Qt::NoBrush);
  // Seen on screen: the cell is lit by the accent.
  const int alpha = item->background().color().alpha();
  const QImage img = fr->tbl->viewport()->grab().toImage();
  const QColor px(img.pixel(fr->tbl->visualItemRect(item).topLeft() + QPoint(2, 2)));
  const QColor accent(C_BLUE()), base(C_PANEL);
  EXPECT_NEAR(px.blue(), base.blue() + (accent.blue() - base.blue()) * alpha / 255.0, 12) << alpha;
}

TEST_F(HlWindow, CvdDocumentsReachTheChartOnlyWithData) {
  MainWindow w;
  CVDChart* chart = w.hl_tab()->cvd_chart();
  w._on_cvd(Json{{"cvd_data", {{"BTC", points({1, -2, 3})}}}});
  ASSERT_EQ(chart->_btc_line->count(), 3);
  EXPECT_EQ(chart->_btc_scale, 3.0);
  for (const Json& empty : {Json{{"cvd_data", Json::object()}}, Json::object(),
                            Json{{"cvd_data", points({5, 6})}}, Json{{"cvd_data", nullptr}}})
    w._on_cvd(empty);
  EXPECT_EQ(chart->_btc_line->count(), 3);
  EXPECT_EQ(chart->_btc_scale, 3.0);
}

}  // namespace
