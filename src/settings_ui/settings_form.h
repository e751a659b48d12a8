#pragma once
// The settings tab's rules without a widget: the colour options, the values
// the form starts from, and the save (re-read the file, set the form's keys in
// their fixed order, merge into the settings map, write).

#include <QString>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "analytics/executable_spread.h"
#include "core/json_util.h"

namespace quorvane {

struct ColourOption {
  const char* name_key;
  const char* colour;
};

// Shared by every colour box of the tab, in this order.
inline constexpr std::array<ColourOption, 12> COLOR_OPTS = {{
    {"color_neon_blue", "#00b0ff"},
    {"color_solar_orange", "#ff6d00"},
    {"color_cyber_purple", "#d500f9"},
    {"color_emerald_green", "#00c853"},
    {"color_hot_pink", "#f50057"},
    {"color_ice_cyan", "#00e5ff"},
    {"color_gold", "#ffd600"},
    {"color_red", "#ff1744"},
    {"color_white", "#e8e8e8"},
    {"color_cb_blue", "#0077bb"},
    {"color_cb_orange", "#ee7733"},
    {"color_cb_red", "#cc3311"},
}};

inline constexpr std::array<int, 5> PRICE_BUCKETS = {1, 5, 10, 25, 50};

// The entry to show for a saved colour: the first whose colour text equals it
// character for character, else the first entry.
int preselect_index(const std::vector<QString>& colours, const QString& saved);

// The first entry with exactly this colour, or -1.
int find_colour(const std::vector<QString>& colours, const QString& colour);

struct SideColour {
  QString bid;
  QString ask;
};

// Every value the form edits. An empty colour stands for a box that carries
// none; the save then writes the fallback.
struct SettingsValues {
  QString accent;
  double spread_threshold = 0.1;
  double obi_buy_threshold = 0.6;
  double obi_sell_threshold = 0.6;
  bool sound_alert = true;
  bool notif_alert = true;
  std::vector<std::pair<QString, QString>> heatmap_colors;  // binance, bybit, kraken
  std::vector<std::pair<QString, QString>> spread_colors;
  long long heatmap_alpha = 220;
  bool hm_side_color = false;
  std::vector<std::pair<QString, SideColour>> side_colors;
  long long price_round = 5;
  // Execution: the trade size in BTC, each venue's taker fee in percent (in
  // the order of TAKER_FEE_DEFAULTS), and whether entry compares the net spread.
  double trade_size_btc = TRADE_SIZE_DEFAULT;
  std::array<double, TAKER_FEE_DEFAULTS.size()> taker_fees = ExecParams{}.fee_pct;
  bool entry_uses_net = false;
};

// The values the form starts from: each setting of the map, else its default.
SettingsValues settings_values_from(const Json& settings);

// Sets the form's keys in `map`, in the save order; keys `map` already holds
// keep their place, new ones follow. When the accent box carries no colour,
// the accent `map` already holds stays (else the default).
void apply_settings_values(Json& map, const SettingsValues& values);

struct SaveOutcome {
  bool written = false;
  std::string error;  // why the file was not written
  Json map;           // what was merged (and written, when `written`)
};

// The whole save: re-read the settings file (empty when unreadable), set the
// form's keys, merge into the settings map, then write the file whole. A
// failed write leaves the file as it was; the settings map holds the new values.
SaveOutcome save_settings_values(const SettingsValues& values);

}  // namespace quorvane
