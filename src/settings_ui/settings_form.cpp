#include "settings_ui/settings_form.h"

#include <algorithm>

#include "core/exchanges.h"
#include "core/palette.h"
#include "core/settings.h"
#include "views/market/heatmap_model.h"

namespace quorvane {

namespace {

QString qstr(const std::string& s) { return QString::fromStdString(s); }

// A colour text from `obj`[`key`], else `def`.
QString colour_of(const Json& obj, std::string_view key, const QString& def) {
  const Json& v = jget(obj, key);
  return v.is_string() ? qstr(v.get<std::string>()) : def;
}

QString side_default(const QString& ex, bool bid) {
  for (const auto& [key, colours] : HM_SIDE_COLORS_DEFAULT)
    if (key == ex) return bid ? colours.bid : colours.ask;
  return {};
}

std::string or_default(const QString& chosen, const QString& fallback) {
  return (chosen.isEmpty() ? fallback : chosen).toStdString();
}

}  // namespace

int find_colour(const std::vector<QString>& colours, const QString& colour) {
  for (size_t i = 0; i < colours.size(); ++i)
    if (colours[i] == colour) return static_cast<int>(i);
  return -1;
}

int preselect_index(const std::vector<QString>& colours, const QString& saved) {
  const int i = find_colour(colours, saved);
  return i < 0 ? 0 : i;
}

SettingsValues settings_values_from(const Json& s) {
  SettingsValues v;
  v.accent = colour_of(s, "accent_color", DEFAULT_ACCENT);
  v.spread_threshold = jnum(s, "spread_threshold", 0.1);
  v.obi_buy_threshold = jnum(s, "obi_buy_threshold", 0.6);
  v.obi_sell_threshold = jnum(s, "obi_sell_threshold", 0.6);
  v.sound_alert = jbool(s, "sound_alert", true);
  v.notif_alert = jbool(s, "notif_alert", true);
  const Json& hm = jobj(s, "heatmap_colors");
  const Json& sp = jobj(s, "spread_colors");
  for (const Exchange& e : EXCHANGES) {
    const QString ex = QString::fromLatin1(e.key);
    v.heatmap_colors.emplace_back(ex, colour_of(hm, e.key, table_colour(HM_COLORS_DEFAULT, ex)));
    v.spread_colors.emplace_back(ex, colour_of(sp, e.key, table_colour(SP_COLORS_DEFAULT, ex)));
    const std::string bid_key = std::string("hm_bid_color_") + e.key;
    const std::string ask_key = std::string("hm_ask_color_") + e.key;
    v.side_colors.emplace_back(ex, SideColour{colour_of(s, bid_key, side_default(ex, true)),
                                              colour_of(s, ask_key, side_default(ex, false))});
  }
  // As the heatmap reads it: a fraction from a hand-edited file is dropped.
  const double alpha = jnum(s, "heatmap_alpha", 220);
  v.heatmap_alpha = static_cast<long long>(std::clamp(alpha, -1e9, 1e9));
  v.hm_side_color = jbool(s, "hm_side_color", false);
  v.price_round = jint(s, "price_round", 5);
  // As saved: the number boxes show a value outside their range at its bound.
  v.trade_size_btc = jnum(s, "trade_size_btc", TRADE_SIZE_DEFAULT);
  for (std::size_t i = 0; i < TAKER_FEE_DEFAULTS.size(); ++i)
    v.taker_fees[i] = jnum(s, TAKER_FEE_DEFAULTS[i].setting, TAKER_FEE_DEFAULTS[i].pct);
  v.entry_uses_net = jbool(s, "entry_uses_net", false);
  return v;
}

void apply_settings_values(Json& map, const SettingsValues& v) {
  if (!map.is_object()) map = Json::object();
  if (!v.accent.isEmpty())
    map["accent_color"] = v.accent.toStdString();
  else
    map["accent_color"] = jstr(map, "accent_color", DEFAULT_ACCENT.toStdString());
  map["spread_threshold"] = v.spread_threshold;
  map["obi_buy_threshold"] = v.obi_buy_threshold;
  map["obi_sell_threshold"] = v.obi_sell_threshold;
  map["sound_alert"] = v.sound_alert;
  map["notif_alert"] = v.notif_alert;

  auto colour_table = [](const std::vector<std::pair<QString, QString>>& chosen,
                         const ColourTable& defaults) {
    Json obj = Json::object();
    for (const Exchange& e : EXCHANGES) {
      const QString ex = QString::fromLatin1(e.key);
      QString c;
      for (const auto& [key, colour] : chosen)
        if (key == ex) c = colour;
      obj[e.key] = or_default(c, table_colour(defaults, ex));
    }
    return obj;
  };
  map["heatmap_colors"] = colour_table(v.heatmap_colors, HM_COLORS_DEFAULT);
  map["spread_colors"] = colour_table(v.spread_colors, SP_COLORS_DEFAULT);
  map["heatmap_alpha"] = v.heatmap_alpha;
  map["hm_side_color"] = v.hm_side_color;
  for (const Exchange& e : EXCHANGES) {
    const QString ex = QString::fromLatin1(e.key);
    SideColour c;
    for (const auto& [key, colours] : v.side_colors)
      if (key == ex) c = colours;
    map[std::string("hm_bid_color_") + e.key] = or_default(c.bid, side_default(ex, true));
    map[std::string("hm_ask_color_") + e.key] = or_default(c.ask, side_default(ex, false));
  }
  map["price_round"] = v.price_round;
  map["trade_size_btc"] = v.trade_size_btc;
  for (std::size_t i = 0; i < TAKER_FEE_DEFAULTS.size(); ++i)
    map[TAKER_FEE_DEFAULTS[i].setting] = v.taker_fees[i];
  map["entry_uses_net"] = v.entry_uses_net;
}

SaveOutcome save_settings_values(const SettingsValues& values) {
  SaveOutcome out;
  out.map = _load_settings();
  apply_settings_values(out.map, values);
  merge_settings(out.map);
  out.written = _save_settings(out.map, &out.error);
  if (!out.written && out.error.empty()) out.error = "the settings file could not be written";
  return out;
}

}  // namespace quorvane
