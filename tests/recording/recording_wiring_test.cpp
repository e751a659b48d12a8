#include <gtest/gtest.h>

#include <QPushButton>
#include <QTabWidget>

#include "app/ui/main_window.h"
#include "core/locales.h"
#include "core/settings.h"
#include "recording/data_logger.h"
#include "recording/ui/local_data_tab.h"
#include "support/pump.h"
#include "support/temp_home.h"

using namespace quorvane;

namespace {

// The window records each tick with that tick's enriched order books and
// funding rates, and records nothing while the local tab's switch is off.
TEST(RecordingWiring, TickReachesTheLoggerWithItsOwnMeta) {
  TempHome home;
  SETTINGS() = Json::object();
  {
    MainWindow w;
    ASSERT_NE(w.local_data_tab(), nullptr);
    EXPECT_EQ(w.tab_widget()->widget(5), w.local_data_tab());
    EXPECT_TRUE(std::filesystem::is_directory(home.path() / ".quorvane" / "history_logs"));

    const auto tick = [](double fr) {
      Json snap;
      decode_json(R"({"prices": {"exchanges": {"binance": {"bid": 1, "ask": 2, "last": 1.5}}},
                      "orderbooks": {"binance": {"bids": [[1, 3]], "asks": [[2, 1]]}}})",
                  &snap);
      snap["hl"] = {{"meta", {{"fr_list", Json::array({{{"coin", "ETH"}, {"hl_fr_1h_pct", fr}}})}}}};
      return snap;
    };
    w._on_data(tick(0.5));  // recording off
    w.local_data_tab()->toggle_button()->click();
    w._on_data(tick(0.25));
    // Ticks come a second apart; a writer reads the latest documents when it runs.
    pump_until([] { return DataLogger::writers_running() == 0; }, 5000);
    Json no_hl = tick(0);
    no_hl.erase("hl");
    w._on_data(no_hl);
    pump_until([] { return DataLogger::writers_running() == 0; }, 5000);

    size_t rows = 0;
    for (const auto& f : w.data_logger()->list_files()) {
      const CsvRows r = DataLogger::load_csv(f.path);
      for (size_t i = 0; i < r.size(); ++i, ++rows) {
        EXPECT_EQ(r.text(i, "binance_obi"),
                  std::string_view("0.5"));  // (3 - 1) / (3 + 1), enriched before the hand-over
        EXPECT_EQ(r.text(i, "hl_ETH_fr_1h"), std::string_view(rows == 0 ? "0.25" : ""));
      }
    }
    EXPECT_EQ(rows, 2u);
  }
}

}  // namespace
