#include <gtest/gtest.h>

#include <filesystem>

#include "core/paths.h"
#include "core/settings.h"
#include "platform/atomic_file.h"
#include "settings_ui/settings_form.h"
#include "support/temp_home.h"

using namespace quorvane;

namespace {

class SettingsForm : public ::testing::Test {
 protected:
  void SetUp() override { SETTINGS() = Json::object(); }
  void TearDown() override { platform::set_before_rename_hook({}); }
  TempHome home;
};

using Table = std::vector<std::pair<QString, QString>>;

const char* kDefaultFile = R"({
  "accent_color": "#00b0ff",
  "spread_threshold": 0.1,
  "obi_buy_threshold": 0.6,
  "obi_sell_threshold": 0.6,
  "sound_alert": true,
  "notif_alert": true,
  "heatmap_colors": {
    "binance": "#00b0ff",
    "bybit": "#ff6d00",
    "kraken": "#d500f9"
  },
  "spread_colors": {
    "binance": "#00b0ff",
    "bybit": "#ff6d00",
    "kraken": "#d500f9"
  },
  "heatmap_alpha": 220,
  "hm_side_color": false,
  "hm_bid_color_binance": "#00c853",
  "hm_ask_color_binance": "#ff1744",
  "hm_bid_color_bybit": "#00e5ff",
  "hm_ask_color_bybit": "#f50057",
  "hm_bid_color_kraken": "#ffd600",
  "hm_ask_color_kraken": "#d500f9",
  "price_round": 5,
  "trade_size_btc": 0.1,
  "taker_fee_binance": 0.1,
  "taker_fee_bybit": 0.1,
  "taker_fee_kraken": 0.26,
  "entry_uses_net": false
})";

}  // namespace

TEST_F(SettingsForm, DefaultsWithoutSettings) {
  const SettingsValues v = settings_values_from(Json::object());
  EXPECT_EQ(v.accent, "#00b0ff");
  EXPECT_DOUBLE_EQ(v.spread_threshold, 0.1);
  EXPECT_DOUBLE_EQ(v.obi_buy_threshold, 0.6);
  EXPECT_DOUBLE_EQ(v.obi_sell_threshold, 0.6);
  EXPECT_TRUE(v.sound_alert);
  EXPECT_TRUE(v.notif_alert);
  const Table lines = {{"binance", "#00b0ff"}, {"bybit", "#ff6d00"}, {"kraken", "#d500f9"}};
  EXPECT_EQ(v.heatmap_colors, lines);
  EXPECT_EQ(v.spread_colors, lines);
  EXPECT_EQ(v.heatmap_alpha, 220);
  EXPECT_FALSE(v.hm_side_color);
  ASSERT_EQ(v.side_colors.size(), 3u);
  const std::tuple<const char*, const char*, const char*> sides[] = {
      {"binance", "#00c853", "#ff1744"}, {"bybit", "#00e5ff", "#f50057"}, {"kraken", "#ffd600", "#d500f9"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(v.side_colors[i].first, std::get<0>(sides[i]));
    EXPECT_EQ(v.side_colors[i].second.bid, std::get<1>(sides[i]));
    EXPECT_EQ(v.side_colors[i].second.ask, std::get<2>(sides[i]));
  }
  EXPECT_EQ(v.price_round, 5);
  EXPECT_DOUBLE_EQ(v.trade_size_btc, 0.1);
  EXPECT_EQ(v.taker_fees, (std::array<double, 3>{0.1, 0.1, 0.26}));
  EXPECT_FALSE(v.entry_uses_net);
}

// The execution settings as saved, a value out of range included (the number
// box shows its bound); a value of the wrong type reads as absent.
TEST_F(SettingsForm, ExecutionValuesRoundTrip) {
  SettingsValues v = settings_values_from(Json::parse(
      R"({"trade_size_btc": 5000, "taker_fee_binance": 0.075, "taker_fee_bybit": "0.2", "entry_uses_net": true})"));
  EXPECT_EQ(v.trade_size_btc, 5000);
  EXPECT_EQ(v.taker_fees, (std::array<double, 3>{0.075, 0.1, 0.26}));
  EXPECT_TRUE(v.entry_uses_net);
  v.trade_size_btc = 0.25;
  v.taker_fees[2] = 0.4;
  ASSERT_TRUE(save_settings_values(v).written);
  const SettingsValues back = settings_values_from(_load_settings());
  EXPECT_EQ(back.trade_size_btc, 0.25);
  EXPECT_EQ(back.taker_fees, (std::array<double, 3>{0.075, 0.1, 0.4}));
  EXPECT_TRUE(back.entry_uses_net);
  EXPECT_EQ(SETTINGS()["taker_fee_kraken"], 0.4);
}

TEST_F(SettingsForm, ValuesOfWrongTypeReadAsAbsent) {
  const Json s = Json::parse(R"({"accent_color": 7, "spread_threshold": "0.3", "sound_alert": 0,
      "heatmap_colors": {"binance": "#123456", "bybit": null}, "spread_colors": ["#000000"],
      "heatmap_alpha": 100.7, "price_round": 7, "hm_bid_color_kraken": "#ABCDEF"})");
  const SettingsValues v = settings_values_from(s);
  EXPECT_EQ(v.accent, "#00b0ff");
  EXPECT_DOUBLE_EQ(v.spread_threshold, 0.1);
  EXPECT_TRUE(v.sound_alert);
  EXPECT_EQ(v.heatmap_colors, (Table{{"binance", "#123456"}, {"bybit", "#ff6d00"}, {"kraken", "#d500f9"}}));
  EXPECT_EQ(v.spread_colors[0].second, "#00b0ff");
  EXPECT_EQ(v.heatmap_alpha, 100);
  EXPECT_EQ(v.price_round, 7);
  EXPECT_EQ(v.side_colors[2].second.bid, "#ABCDEF");  // kept as written; the box decides what it shows
}

TEST_F(SettingsForm, PreselectionIsByExactColourText) {
  const std::vector<QString> colours = {"#00b0ff", "#ff6d00", "#ff6d00", "#e8e8e8"};
  const std::pair<const char*, int> cases[] = {{"#ff6d00", 1},  {"#e8e8e8", 3}, {"#FF6D00", 0},
                                               {"#ff6d00 ", 0}, {"", 0},        {"red", 0}};
  for (const auto& [saved, index] : cases) EXPECT_EQ(preselect_index(colours, saved), index) << saved;
  EXPECT_EQ(find_colour(colours, "#FF6D00"), -1);
  EXPECT_EQ(COLOR_OPTS.size(), 12u);
}

TEST_F(SettingsForm, SaveWithoutAFileWritesTheKeysInOrder) {
  const SaveOutcome out = save_settings_values(settings_values_from(Json::object()));
  ASSERT_TRUE(out.written) << out.error;
  EXPECT_EQ(read_file(SETTINGS_FILE()), kDefaultFile);
  EXPECT_EQ(SETTINGS().dump(), Json::parse(kDefaultFile).dump());
}

TEST_F(SettingsForm, SaveKeepsEveryOtherKeyInItsPlace) {
  write_file(SETTINGS_FILE(), R"({"ui_lang": "es", "price_round": 7, "zz_custom": {"note": "café ☕"},
      "spread_threshold": 0.3, "disclaimer_agreed": true, "disclaimer_agreed_at": "2026-01-02 03:04"})");
  SETTINGS() = _load_settings();
  SETTINGS()["only_in_memory"] = 1;
  SettingsValues v = settings_values_from(SETTINGS());
  v.spread_threshold = 0.45;
  v.heatmap_colors[1].second = "#0077bb";
  const SaveOutcome out = save_settings_values(v);
  ASSERT_TRUE(out.written) << out.error;
  EXPECT_EQ(read_file(SETTINGS_FILE()), R"({
  "ui_lang": "es",
  "price_round": 7,
  "zz_custom": {
    "note": "café ☕"
  },
  "spread_threshold": 0.45,
  "disclaimer_agreed": true,
  "disclaimer_agreed_at": "2026-01-02 03:04",
  "accent_color": "#00b0ff",
  "obi_buy_threshold": 0.6,
  "obi_sell_threshold": 0.6,
  "sound_alert": true,
  "notif_alert": true,
  "heatmap_colors": {
    "binance": "#00b0ff",
    "bybit": "#0077bb",
    "kraken": "#d500f9"
  },
  "spread_colors": {
    "binance": "#00b0ff",
    "bybit": "#ff6d00",
    "kraken": "#d500f9"
  },
  "heatmap_alpha": 220,
  "hm_side_color": false,
  "hm_bid_color_binance": "#00c853",
  "hm_ask_color_binance": "#ff1744",
  "hm_bid_color_bybit": "#00e5ff",
  "hm_ask_color_bybit": "#f50057",
  "hm_bid_color_kraken": "#ffd600",
  "hm_ask_color_kraken": "#d500f9",
  "trade_size_btc": 0.1,
  "taker_fee_binance": 0.1,
  "taker_fee_bybit": 0.1,
  "taker_fee_kraken": 0.26,
  "entry_uses_net": false
})");
  // The settings map took every written key and kept its own.
  EXPECT_EQ(SETTINGS()["spread_threshold"], 0.45);
  EXPECT_EQ(SETTINGS()["only_in_memory"], 1);
  EXPECT_EQ(SETTINGS()["zz_custom"]["note"], "café ☕");
}

TEST_F(SettingsForm, BoxesWithoutAColourSaveTheFallbacks) {
  write_file(SETTINGS_FILE(), R"({"accent_color": "#abcdef"})");
  SettingsValues v = settings_values_from(Json::object());
  v.accent.clear();
  for (auto& [ex, c] : v.heatmap_colors) c.clear();
  v.spread_colors.clear();
  v.side_colors[0].second.bid.clear();
  ASSERT_TRUE(save_settings_values(v).written);
  const Json file = _load_settings();
  EXPECT_EQ(file["accent_color"], "#abcdef");  // the re-read file's accent stays
  EXPECT_EQ(file["heatmap_colors"],
            Json::parse(R"({"binance": "#00b0ff", "bybit": "#ff6d00", "kraken": "#d500f9"})"));
  EXPECT_EQ(file["spread_colors"], file["heatmap_colors"]);
  EXPECT_EQ(file["hm_bid_color_binance"], "#00c853");

  std::filesystem::remove(SETTINGS_FILE());
  ASSERT_TRUE(save_settings_values(v).written);
  EXPECT_EQ(_load_settings()["accent_color"], "#00b0ff");
}

TEST_F(SettingsForm, UnreadableFileAtSaveIsTreatedAsEmpty) {
  write_file(SETTINGS_FILE(), R"(["not", "an", "object"])");
  SETTINGS() = Json::parse(R"({"ui_lang": "ja"})");
  ASSERT_TRUE(save_settings_values(settings_values_from(Json::object())).written);
  EXPECT_EQ(read_file(SETTINGS_FILE()), kDefaultFile);
  EXPECT_EQ(SETTINGS()["ui_lang"], "ja");  // the map keeps its other values for this run
}

TEST_F(SettingsForm, FailedWriteSaysSoAndLeavesTheFileWhole) {
  const std::string before = R"({"ui_lang": "en", "spread_threshold": 0.2})";
  write_file(SETTINGS_FILE(), before);
  SETTINGS() = _load_settings();
  // The temporary file vanishes before the rename, as on a failing disk.
  platform::set_before_rename_hook([](const std::filesystem::path& tmp) { std::filesystem::remove(tmp); });
  SettingsValues v = settings_values_from(SETTINGS());
  v.spread_threshold = 0.9;
  const SaveOutcome out = save_settings_values(v);
  EXPECT_FALSE(out.written);
  EXPECT_FALSE(out.error.empty());
  EXPECT_EQ(read_file(SETTINGS_FILE()), before);
  EXPECT_EQ(SETTINGS()["spread_threshold"], 0.9);  // merged before the write
  EXPECT_EQ(SETTINGS()["ui_lang"], "en");
}
