#include "views/market/heatmap_model.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/settings.h"
#include "net/levels.h"

namespace quorvane {

namespace {

const QString WHITE = QStringLiteral("#ffffff");

std::map<QString, QString> resolve_colours(const char* map_key, const ColourTable& defaults) {
  std::map<QString, QString> out;
  const Json& custom = setting_object(map_key);
  for (const auto& [ex, def] : defaults) {
    const std::string key = ex.toStdString();
    std::string c = setting_string(key + "_color", "");
    if (c.empty()) c = jstr(custom, key, "");
    out[ex] = c.empty() ? def : QString::fromStdString(c);
  }
  return out;
}

// A best price for the record: the first level's price, read as a number.
bool first_price(const Json& levels, double* out) {
  if (!levels.is_array() || levels.empty()) return false;
  const Json& lv = levels.front();
  return lv.is_array() && !lv.empty() && read_number(lv[0], out);
}

void add_levels(const Json& levels, double size, std::map<double, double>& buckets) {
  if (!levels.is_array()) return;
  int n = 0;
  for (const Json& lv : levels) {
    if (n++ == HeatmapModel::N_LEVELS) break;
    double price, qty;
    if (!read_level(lv, &price, &qty, NumericText::Accept)) continue;
    const double bucket = bucket_price(price, size);
    if (std::isfinite(bucket)) buckets[bucket] += qty;
  }
}

HmSide make_side(const std::map<double, double>& buckets, double size, double* max_qty) {
  HmSide side;
  side.buckets.reserve(buckets.size());
  for (const auto& [price, qty] : buckets) {
    side.buckets.push_back({price, qty, std::log1p(qty), 0, 0});
    *max_qty = std::max(*max_qty, qty);
  }
  compute_bands(side.buckets, size);
  return side;
}

}  // namespace

QString table_colour(const ColourTable& table, const QString& ex) {
  for (const auto& [key, colour] : table)
    if (key == ex) return colour;
  return {};
}

Qt::PenStyle spread_style(const QString& ex) {
  const Exchange* e = find_exchange(ex);
  return e ? e->spread_style : Qt::SolidLine;
}

ColourTable exchange_colours(const char* Exchange::*field) {
  ColourTable t;
  for (const Exchange& e : EXCHANGES) t.emplace_back(QLatin1String(e.key), QLatin1String(e.*field));
  return t;
}

std::vector<std::pair<QString, SideColours>> side_colours_default() {
  std::vector<std::pair<QString, SideColours>> t;
  t.reserve(EXCHANGES.size());
  for (const Exchange& e : EXCHANGES)
    t.push_back({QLatin1String(e.key), {QLatin1String(e.bid_colour), QLatin1String(e.ask_colour)}});
  return t;
}

std::map<std::string, bool> HeatmapModel::all_enabled() {
  std::map<std::string, bool> m;
  for (const Exchange& e : EXCHANGES) m[e.key] = true;
  return m;
}

std::map<QString, QString> _get_hm_colors() { return resolve_colours("heatmap_colors", HM_COLORS_DEFAULT); }

std::map<QString, QString> _get_sp_colors() { return resolve_colours("spread_colors", SP_COLORS_DEFAULT); }

QString hm_base_colour(const std::map<QString, QString>& hm_colors, bool side_mode, const QString& ex,
                       const char* side) {
  if (side_mode) {
    std::string c = setting_string("hm_" + std::string(side) + "_color_" + ex.toStdString(), "");
    if (!c.empty()) return QString::fromStdString(c);
    for (const auto& [key, colours] : HM_SIDE_COLORS_DEFAULT)
      if (key == ex) return std::string_view(side) == "bid" ? colours.bid : colours.ask;
  } else {
    auto it = hm_colors.find(ex);
    if (it != hm_colors.end()) return it->second;
  }
  return WHITE;
}

QString sp_line_colour(const std::map<QString, QString>& sp_colors, const QString& ex) {
  auto it = sp_colors.find(ex);
  if (it != sp_colors.end() && !it->second.isEmpty()) return it->second;
  QString def = table_colour(SP_COLORS_DEFAULT, ex);
  return def.isEmpty() ? WHITE : def;
}

int hm_alpha(double intensity, int alpha_max) {
  double a = alpha_max * (0.06 + intensity * 0.94);
  if (!(a > 0)) return 0;
  return a >= 255 ? 255 : static_cast<int>(a);
}

double glow_value(int phase) { return 0.5 + 0.5 * std::sin(phase * M_PI / 30); }

int glow_alpha(double fraction, double glow) {
  double a = 255 * fraction * (0.55 + 0.45 * glow);
  if (!(a > 0)) return 0;
  return a >= 255 ? 255 : static_cast<int>(a);
}

int _hm_alpha_max() {
  const double a = setting_number("heatmap_alpha", 220);
  if (!std::isfinite(a)) return 220;
  return static_cast<int>(std::clamp(a, 0.0, 255.0));
}

double bucket_price(double price, double size) { return std::nearbyint(price / size) * size; }

void compute_bands(std::vector<HmBucket>& b, double size) {
  const size_t n = b.size();
  for (size_t j = 0; j < n; ++j) {
    b[j].lo = j == 0 ? b[j].price - size : (b[j - 1].price + b[j].price) / 2;
    b[j].hi = j + 1 == n ? b[j].price + size : (b[j].price + b[j + 1].price) / 2;
  }
}

size_t HmSide::first_visible(double y0) const {
  return static_cast<size_t>(
      std::partition_point(buckets.begin(), buckets.end(), [y0](const HmBucket& b) { return b.hi < y0; }) -
      buckets.begin());
}

bool HeatmapModel::enabled(const std::string& ex) const {
  auto it = _enabled.find(ex);
  return it == _enabled.end() || it->second;
}

void HeatmapModel::clear() {
  ++_switch_revision;
  ++_spread_revision;
  _history.clear();
  _spread_hist.clear();
  _max_vol = 1.0;
  _glow_phase = 0;
}

void HeatmapModel::update_data(const Json& orderbooks, double now) {
  HmSnapshot snap;
  snap.serial = _next_serial++;
  snap.time = now;
  SpreadRecord record;
  record.time = now;

  double size = setting_number("price_round", PRICE_ROUND);
  // Only a hand-edited file can hold a size that is not positive.
  if (!(size > 0) || !std::isfinite(size)) size = PRICE_ROUND;
  snap.size = size;

  if (orderbooks.is_object()) {
    for (const auto& [ex, book] : orderbooks.items()) {
      const Json& bids = jget(book, "bids");
      const Json& asks = jget(book, "asks");
      double best_bid, best_ask;
      if (first_price(bids, &best_bid) && first_price(asks, &best_ask))
        record.prices.push_back({ex, best_bid, best_ask});
      if (!enabled(ex)) continue;

      std::map<double, double> bid_buckets, ask_buckets;
      add_levels(bids, size, bid_buckets);
      add_levels(asks, size, ask_buckets);
      if (bid_buckets.empty() && ask_buckets.empty()) continue;
      HmBook hb;
      hb.ex = ex;
      hb.bid = make_side(bid_buckets, size, &snap.max_qty);
      hb.ask = make_side(ask_buckets, size, &snap.max_qty);
      snap.books.push_back(std::move(hb));
    }
  }

  if (snap.max_qty > 0) {
    _max_vol = std::max(_max_vol, snap.max_qty);
    _history.push_back(std::move(snap));
    if (_history.size() > MAX_HISTORY) _history.erase(_history.begin());
    // Once the window is full the maximum follows it, down as well as up.
    if (_history.size() == MAX_HISTORY) {
      double m = _history.front().max_qty;
      for (const HmSnapshot& s : _history) m = std::max(m, s.max_qty);
      _max_vol = m;
    }
  }

  if (!record.prices.empty()) {
    _spread_hist.push_back(std::move(record));
    if (_spread_hist.size() > MAX_HISTORY) _spread_hist.erase(_spread_hist.begin());
    ++_spread_revision;
  }
}

}  // namespace quorvane
