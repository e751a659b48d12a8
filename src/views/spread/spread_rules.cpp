#include "views/spread/spread_rules.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/locales.h"
#include "core/number_format.h"
#include "core/palette.h"
#include "core/settings.h"

namespace quorvane {

namespace {

const QString VS = QStringLiteral("_vs_");

// Three decimals with the sign always shown ("+0.000" for zero).
QString signed3(double v) {
  QString s = fmt_fixed(v, 3, false);
  if (!s.startsWith(QLatin1Char('-'))) s.prepend(QLatin1Char('+'));
  return s;
}

CardRow make_row(QString value, const QString& need, double fraction, bool ok) {
  CardRow r;
  r.value_text = std::move(value);
  r.need_text = QStringLiteral("need:") + need;
  r.fraction = fraction;
  r.ok = ok;
  r.colour = ok ? C_GREEN : C_RED;
  return r;
}

}  // namespace

const std::vector<std::pair<QString, QString>>& PAIR_COLORS() {
  static const std::vector<std::pair<QString, QString>> table = {
      {QStringLiteral("binance_vs_bybit"), C_BLUE()},
      {QStringLiteral("binance_vs_kraken"), C_ORANGE},
      {QStringLiteral("bybit_vs_kraken"), C_GREEN},
  };
  return table;
}

const std::vector<QString>& PAIRS() {
  static const std::vector<QString> pairs = {QStringLiteral("binance_vs_bybit"),
                                             QStringLiteral("binance_vs_kraken"),
                                             QStringLiteral("bybit_vs_kraken")};
  return pairs;
}

QString pair_legend_name(const QString& pair_key) {
  QString s = pair_key;
  s.replace(VS, QStringLiteral("→"));
  s.replace(QStringLiteral("binance"), QStringLiteral("BNC"));
  s.replace(QStringLiteral("bybit"), QStringLiteral("BYB"));
  s.replace(QStringLiteral("kraken"), QStringLiteral("KRK"));
  return s;
}

QString card_title(const QString& pair_key) {
  return pair_key.split(VS).join(QStringLiteral(" → ")).toUpper();
}

QString threshold_text(double val) { return fmt_fixed(val, 2, false) + QLatin1Char('%'); }

int bar_width(double fraction, int outer_width) {
  // Written so that NaN fails the test and lands on the minimum.
  if (!(fraction > 0) || outer_width <= 0) return 4;
  const double filled = std::min(fraction, 1.0) * outer_width;
  return std::max(4, static_cast<int>(filled));
}

CardThresholds card_thresholds() {
  CardThresholds t;
  t.spread = setting_number("spread_threshold", THRESHOLD);
  t.obi_buy = setting_number("obi_buy_threshold", OBI_THRESHOLD);
  t.obi_sell = setting_number("obi_sell_threshold", OBI_THRESHOLD);
  return t;
}

CardView card_view(const Json& sig, const CardThresholds& thr) {
  const double spread = jnum(sig, "spread_pct");
  const double obi_buy = jnum(sig, "obi_buy");
  const double obi_sell = jnum(sig, "obi_sell");
  CardView v;
  v.spread = make_row(fmt_fixed(spread, 4, false) + QLatin1Char('%'),
                      QStringLiteral("≥") + fmt_fixed(thr.spread, 2, false) + QLatin1Char('%'),
                      thr.spread > 0 ? spread / thr.spread : 0, jbool(sig, "spread_ok"));
  v.obi_buy = make_row(signed3(obi_buy), QStringLiteral("≥+") + fmt_fixed(thr.obi_buy, 2, false),
                       obi_buy > 0 && thr.obi_buy > 0 ? obi_buy / thr.obi_buy : 0, jbool(sig, "obi_buy_ok"));
  // Unlike the buy row, any sell-side imbalance fills its bar, whatever its sign.
  v.obi_sell = make_row(signed3(obi_sell), QStringLiteral("≤-") + fmt_fixed(thr.obi_sell, 2, false),
                        thr.obi_sell > 0 ? std::fabs(obi_sell) / thr.obi_sell : 0, jbool(sig, "obi_sell_ok"));
  v.entry_ok = jbool(sig, "entry_ok");
  v.done = int(v.spread.ok) + int(v.obi_buy.ok) + int(v.obi_sell.ok);
  if (v.entry_ok) {
    v.status_text = quorvane::tr("sig_ok");
    v.status_colour = C_GREEN;
  } else {
    v.status_text = quorvane::tr(
        "sig_conditions",
        {{"done", v.done}, {"buy_r", jnum(sig, "wall_buy_r")}, {"sell_r", jnum(sig, "wall_sell_r")}});
    v.status_colour = v.done >= 2 ? C_YELLOW : C_DIM;
  }
  return v;
}

QString value_sheet(const QString& colour) {
  return QStringLiteral("color:") + colour + QStringLiteral("; background:transparent;");
}

QString bar_sheet(const QString& colour) {
  return QStringLiteral("background:") + colour + QStringLiteral("; border-radius:4px;");
}

QString card_status_sheet(const QString& colour) {
  return QStringLiteral("color:") + colour + QStringLiteral("; font-weight:bold; background:transparent;");
}

SeriesPoints series_points(const Json& records, std::string_view key, double now) {
  SeriesPoints out;
  if (!records.is_array()) return out;
  out.x.reserve(static_cast<int>(records.size()));
  out.y.reserve(static_cast<int>(records.size()));
  for (const Json& rec : records) {
    if (!rec.is_object()) continue;
    const auto it = rec.find(key);
    if (it == rec.end()) continue;
    out.found = true;
    const Json& ts = jget(rec, "ts");
    if (!ts.is_number() || !it->is_number()) continue;
    out.x.push_back(ts.get<double>() / 1000.0 - now);
    out.y.push_back(it->get<double>());
  }
  return out;
}

QString trade_size_text(double size) {
  QString s = fmt_fixed(size, 4, false);
  // Trailing zeros go, down to two decimals.
  const int dot = s.indexOf(QLatin1Char('.'));
  if (dot < 0) return s;
  while (s.size() > dot + 3 && s.endsWith(QLatin1Char('0'))) s.chop(1);
  return s;
}

QString usd_text(double usd) {
  QString amount = fmt_fixed(std::fabs(usd), 2, true);
  // A loss that rounds to zero is no loss.
  const bool negative = usd < 0 && amount != QStringLiteral("0.00");
  return (negative ? QStringLiteral("-$") : QStringLiteral("+$")) + amount;
}

NetLineView net_line_view(const ExecFill* fill, double size) {
  const QString size_text = trade_size_text(size);
  if (!fill) return {quorvane::tr("sig_net_missing", {{"size", size_text}}), C_DIM};
  if (fill->partial)
    return {quorvane::tr("sig_net_thin", {{"filled", trade_size_text(fill->filled)}, {"size", size_text}}),
            C_YELLOW};
  const QString buy = QString::fromStdString(fill->buy_ex).toUpper();
  const QString sell = QString::fromStdString(fill->sell_ex).toUpper();
  const QString text = quorvane::tr("sig_net", {{"size", size_text},
                                                {"pct", fill->net_pct},
                                                {"usd", usd_text(fill->net_usd)},
                                                {"buy", buy},
                                                {"sell", sell}});
  return {text, fill->net_pct > 0 ? C_GREEN : C_RED};
}

void NetHistory::add(double now, const ExecSpreads& net) {
  Sample s{now, {}};
  const std::vector<QString>& pairs = PAIRS();
  for (std::size_t i = 0; i < s.net_pct.size() && i < pairs.size(); ++i) {
    const auto it = net.find(pairs[i].toStdString());
    const bool usable = it != net.end() && exec_usable(it->second);
    s.net_pct[i] = usable ? it->second.net_pct : std::numeric_limits<double>::quiet_NaN();
  }
  _samples.push_back(s);
  while (!_samples.empty() && _samples.front().t < now - SPAN_S) _samples.pop_front();
}

SeriesPoints NetHistory::points(std::size_t i, double now) const {
  SeriesPoints out;
  if (i >= 3) return out;
  out.x.reserve(static_cast<int>(_samples.size()));
  out.y.reserve(static_cast<int>(_samples.size()));
  for (const Sample& s : _samples) {
    out.x.push_back(s.t - now);
    out.y.push_back(s.net_pct[i]);
    if (!std::isnan(s.net_pct[i])) out.found = true;
  }
  return out;
}

}  // namespace quorvane
