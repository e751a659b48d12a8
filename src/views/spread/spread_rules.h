#pragma once
// The spread and history views' rules without a widget: the pair table and
// legend names, the signal card's row texts, bar widths and colours, the
// status line, and the reading of history records into points.

#include <QString>
#include <QVector>
#include <array>
#include <deque>
#include <string_view>
#include <utility>
#include <vector>

#include "analytics/executable_spread.h"
#include "core/json_util.h"

namespace quorvane {

// Used when `spread_threshold` is missing from the settings.
inline constexpr double THRESHOLD = 0.1;
inline constexpr double OBI_THRESHOLD = 0.6;

// Pair key to line colour, in display order (the accent is read at first use).
const std::vector<std::pair<QString, QString>>& PAIR_COLORS();

// The pairs of the signal panel, in order.
const std::vector<QString>& PAIRS();

// "binance_vs_bybit" -> "BNC→BYB" (the legends use BYB for Bybit).
QString pair_legend_name(const QString& pair_key);

// "binance_vs_bybit" -> "BINANCE → BYBIT".
QString card_title(const QString& pair_key);

// The history chart's threshold label: two decimals and "%" ("0.10%").
QString threshold_text(double val);

// The inner bar's width in pixels for a fraction of the outer bar:
// max(4, integer part of min(fraction, 1) x width). A fraction that is not a
// number, or not above 0, gives the 4-pixel minimum.
int bar_width(double fraction, int outer_width);

// The three thresholds a card compares against.
struct CardThresholds {
  double spread = THRESHOLD;
  double obi_buy = OBI_THRESHOLD;
  double obi_sell = OBI_THRESHOLD;
};

// The thresholds from the settings map, each with its default.
CardThresholds card_thresholds();

struct CardRow {
  QString value_text;  // "0.1234%", "+0.512"
  QString need_text;   // "need:≥0.10%"
  double fraction = 0;
  bool ok = false;
  QString colour;  // C_GREEN when ok, else C_RED
};

struct CardView {
  CardRow spread, obi_buy, obi_sell;
  bool entry_ok = false;
  int done = 0;  // conditions met
  QString status_text;
  QString status_colour;
};

// What a card shows for one PairSignal record; every field has its default,
// so a record of any shape gives a view.
CardView card_view(const Json& sig, const CardThresholds& thr);

// Style sheets of the card's parts.
QString value_sheet(const QString& colour);        // "color:#..; background:transparent;"
QString bar_sheet(const QString& colour);          // "background:#..; border-radius:4px;"
QString card_status_sheet(const QString& colour);  // "color:#..; font-weight:bold; background:transparent;"

// Points of one series from history records: each record holding `key`, in
// array order, gives x = ts / 1000 - now and y = its value. A record whose
// `ts` or value is not a number gives no point. `found` is true when at
// least one record holds the key; only then does the series change.
struct SeriesPoints {
  QVector<double> x, y;
  bool found = false;
};
SeriesPoints series_points(const Json& records, std::string_view key, double now);

// A trade size in BTC as the cards show it: up to four decimals, at least two
// ("0.10", "0.0001", "12.50").
QString trade_size_text(double size);
// A USD result with its sign always shown: "+$11.90", "-$1,234.50".
QString usd_text(double usd);

// The card's net line for one pair: the net spread for the trade size with
// its direction, green when it gains and red when not; the partial fill when
// the books are too thin; a dash when a venue of the pair is missing.
struct NetLineView {
  QString text;
  QString colour;
};
NetLineView net_line_view(const ExecFill* fill, double size);

// The net spreads of the ticks seen, as far back as the spread chart can
// show: the server's history holds last-price spreads only, so these lines
// come from the client's own ticks. A pair that was missing or only partly
// fillable on a tick leaves a gap.
class NetHistory {
 public:
  static constexpr double SPAN_S = 300;  // the spread chart's widest span

  // One tick at `now` seconds: adds its net spreads and forgets what is
  // older than the span.
  void add(double now, const ExecSpreads& net);
  // The points of pair `i` of PAIRS(), x relative to `now`; gaps are NaN.
  SeriesPoints points(std::size_t i, double now) const;
  std::size_t size() const { return _samples.size(); }

 private:
  struct Sample {
    double t;
    std::array<double, 3> net_pct;
  };
  std::deque<Sample> _samples;
};

}  // namespace quorvane
