#pragma once
// The depth heatmap without a widget: colour tables and their resolution from
// the settings, price bucketing, the 120-snapshot window with its
// normalisation maximum, the best-price records, the column and band geometry
// and the opacity rules. The painter only walks what this prepares.

#include <QString>
#include <Qt>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/exchanges.h"
#include "core/json_util.h"
#include "net/levels.h"

namespace quorvane {

// Exchange key to colour text, always binance, bybit, kraken.
using ColourTable = std::vector<std::pair<QString, QString>>;

ColourTable exchange_colours(const char* Exchange::*field);

inline const ColourTable HM_COLORS_DEFAULT = exchange_colours(&Exchange::hm_colour);
inline const ColourTable SP_COLORS_DEFAULT = exchange_colours(&Exchange::hm_colour);
inline const ColourTable CB_HM_COLORS = exchange_colours(&Exchange::cb_colour);
inline const ColourTable CB_SP_COLORS = exchange_colours(&Exchange::cb_colour);

struct SideColours {
  QString bid;
  QString ask;
};
std::vector<std::pair<QString, SideColours>> side_colours_default();
inline const std::vector<std::pair<QString, SideColours>> HM_SIDE_COLORS_DEFAULT = side_colours_default();

// The entry of `ex` in a table, or empty.
QString table_colour(const ColourTable& table, const QString& ex);
Qt::PenStyle spread_style(const QString& ex);

// Colour of each exchange: `<ex>_color`, else the entry of `heatmap_colors`
// (`spread_colors`), else the default table; empty values fall through.
std::map<QString, QString> _get_hm_colors();
std::map<QString, QString> _get_sp_colors();

// Base colour of one side's depth: in side-colour mode `hm_<side>_color_<ex>`,
// else the side default; otherwise the exchange's heatmap colour; '#ffffff'
// for a key none of these covers. `side` is "bid" or "ask".
QString hm_base_colour(const std::map<QString, QString>& hm_colors, bool side_mode, const QString& ex,
                       const char* side);
// Line colour of an exchange: `_get_sp_colors`, else the default, else '#ffffff'.
QString sp_line_colour(const std::map<QString, QString>& sp_colors, const QString& ex);

// Alpha for an intensity in 0..1: int(alpha_max * (0.06 + intensity * 0.94)),
// truncated, within 0..255 (anything not a number gives 0).
int hm_alpha(double intensity, int alpha_max = 220);

// The glow pulse: 0.5 + 0.5 sin(phase * pi / 30).
double glow_value(int phase);
// Alpha of a glow pen: int(255 * fraction * (0.55 + 0.45 * glow)), at most 255.
int glow_alpha(double fraction, double glow);

// The four glow pens, widest first: width in device pixels, opacity fraction,
// and whether the pen takes the exchange's own style.
struct GlowPen {
  double width;
  double fraction;
  bool ex_style;
};
inline constexpr GlowPen GLOW_PENS[4] = {
    {7, 0.06, false}, {4, 0.15, false}, {2, 0.35, false}, {1, 0.8, true}};

// The opacity maximum from `heatmap_alpha` (default 220), within 0..255; a
// fractional value from a hand-edited file counts, its fraction dropped.
int _hm_alpha_max();

// The bucket of a price: price / size rounded to the nearest integer, ties
// to even, times size.
double bucket_price(double price, double size);

// One bucket with its band: [lo, hi] in dollars and ln(1 + qty) kept for the
// opacity, which only the normaliser changes between frames.
struct HmBucket {
  double price;
  double qty;
  double log_qty;
  double lo;
  double hi;
};

// A side's buckets in ascending price; bands ascend too and do not overlap.
struct HmSide {
  std::vector<HmBucket> buckets;
  // Index of the first band that reaches up to y0 or beyond.
  size_t first_visible(double y0) const;
};

struct HmBook {
  std::string ex;
  HmSide bid;
  HmSide ask;
};

struct HmSnapshot {
  std::uint64_t serial = 0;  // unique within its model, rising
  double time = 0;           // seconds since the epoch, on arrival
  double size = 5;           // the bucket size it was made with
  double max_qty = 0;
  std::vector<HmBook> books;
};

struct BestPrice {
  std::string ex;
  double bid;
  double ask;
};

struct SpreadRecord {
  double time = 0;
  std::vector<BestPrice> prices;
};

// Band limits of ascending bucket prices with bucket size `size`.
void compute_bands(std::vector<HmBucket>& buckets, double size);

class HeatmapModel {
 public:
  static constexpr size_t MAX_HISTORY = 120;
  static constexpr int N_LEVELS = 100;
  static constexpr double PRICE_ROUND = 5;

  // Records one tick from exchange key -> OrderBook at time `now` (seconds).
  void update_data(const Json& orderbooks, double now);

  void tick_glow() { _glow_phase = (_glow_phase + 1) % 60; }
  int glow_phase() const { return _glow_phase; }
  double get_max_vol() const { return _max_vol; }

  void set_enabled(const std::string& ex, bool val) {
    _enabled[ex] = val;
    ++_switch_revision;
  }
  bool enabled(const std::string& ex) const;

  const std::vector<HmSnapshot>& history() const { return _history; }
  const std::vector<SpreadRecord>& spread_hist() const { return _spread_hist; }

  // Changes only when an exchange is switched on or off or the history is
  // cleared: a snapshot's picture depends on nothing else of the model but
  // the maximum.
  unsigned long long switch_revision() const { return _switch_revision; }
  // Changes whenever the best-price records change.
  unsigned long long spread_revision() const { return _spread_revision; }

  // Test and benchmark seams.
  void clear();
  void set_glow_phase(int phase) { _glow_phase = phase; }

 private:
  std::vector<HmSnapshot> _history;
  std::vector<SpreadRecord> _spread_hist;
  std::map<std::string, bool> _enabled = all_enabled();
  static std::map<std::string, bool> all_enabled();
  double _max_vol = 1.0;
  int _glow_phase = 0;
  unsigned long long _switch_revision = 0;
  unsigned long long _spread_revision = 0;
  std::uint64_t _next_serial = 1;
};

// Time extent of record i of a series of times, relative to `now`: from its
// own time to the next one's, the newest up to 0.
struct Extent {
  double left;
  double right;
};
template <typename Seq>
Extent column_extent(const Seq& seq, size_t i, double now) {
  double left = -(now - seq[i].time);
  double right = i + 1 < seq.size() ? -(now - seq[i + 1].time) : 0.0;
  return {left, right};
}
// A column more than half a second outside x0..x1 is skipped.
inline bool column_visible(const Extent& e, double x0, double x1) {
  return !(e.right < x0 - 0.5 || e.left > x1 + 0.5);
}
inline constexpr double MIN_COLUMN_WIDTH = 0.05;

}  // namespace quorvane
