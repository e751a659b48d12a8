#include "views/market/market_format.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/locales.h"
#include "core/number_format.h"
#include "core/palette.h"
#include "net/levels.h"

namespace quorvane {

namespace {

const QString ASK_COLOR = QStringLiteral("#c0392b");
const QString BID_COLOR = QStringLiteral("#27ae60");
const int LADDER_DEPTH = 5;

QString span(const QString& colour, const QString& text) {
  return QStringLiteral("<span style='color:") + colour + QStringLiteral("'>") + text +
         QStringLiteral("</span>");
}

QString mid_rule() { return QString(36, QChar(0x2500)); }

QString pad_left(const QString& s, int width) {
  return s.size() >= width ? s : QString(width - s.size(), QLatin1Char(' ')) + s;
}

struct Level {
  double price;
  double qty;
};

// The first five entries of one side; an entry that is not a pair of numbers
// is left out.
std::vector<Level> top_levels(const Json& ob, std::string_view side) {
  std::vector<Level> out;
  const Json& levels = jarr(ob, side);
  int taken = 0;
  for (const Json& lv : levels) {
    if (taken++ == LADDER_DEPTH) break;
    Level level;
    if (!read_level(lv, &level.price, &level.qty)) continue;
    out.push_back(level);
  }
  return out;
}

}  // namespace

namespace {
LadderLine blank_line() {
  return {C_DIM, QString(13, QLatin1Char(' ')) + QString(8, QChar(0x2591)) + QString(11, QLatin1Char(' '))};
}
}  // namespace

const QString& BLANK_LINE() {
  static const QString line = [] {
    const LadderLine l = blank_line();
    return span(l.colour, l.text);
  }();
  return line;
}

QString ladder_line(double price, double qty, double scale, bool wall) {
  int n = 1;
  if (scale > 0) {
    double blocks = qty / scale * 8;
    // A NaN or a quantity beyond the scale must still give an eight-character bar.
    n = std::isfinite(blocks) ? static_cast<int>(std::clamp(blocks, 1.0, 8.0)) : 1;
  }
  QString bar = QString(n, QChar(0x2588)) + QString(8 - n, QChar(0x2591));
  return pad_left(fmt_fixed(price, 2, true), 10) + QLatin1Char(' ') + bar + QLatin1Char(' ') +
         pad_left(fmt_fixed(qty, 3, false), 7) + QLatin1Char(' ') +
         (wall ? QStringLiteral("^W") : QStringLiteral("  "));
}

std::vector<LadderLine> ladder_lines(const Json& ob) {
  const std::vector<Level> bids = top_levels(ob, "bids");
  const std::vector<Level> asks = top_levels(ob, "asks");
  const double wall_bid = jnum(jobj(ob, "wall_bid"), "price", -1);
  const double wall_ask = jnum(jobj(ob, "wall_ask"), "price", -1);

  double scale = 1;
  if (!bids.empty() || !asks.empty()) {
    scale = -INFINITY;
    for (const Level& l : bids) scale = std::max(scale, l.qty);
    for (const Level& l : asks) scale = std::max(scale, l.qty);
  }

  auto line = [&](const Level& l, double wall_price, const QString& colour) {
    bool wall = std::fabs(l.price - wall_price) < 0.5;
    return LadderLine{wall ? C_GOLD : colour, ladder_line(l.price, l.qty, scale, wall)};
  };

  std::vector<LadderLine> out;
  out.reserve(2 * LADDER_DEPTH + 1);
  for (size_t i = asks.size(); i < LADDER_DEPTH; ++i) out.push_back(blank_line());
  for (auto it = asks.rbegin(); it != asks.rend(); ++it) out.push_back(line(*it, wall_ask, ASK_COLOR));

  // Without both best prices there is no mid; half of one side's price would
  // read as a real (and absurd) mid price.
  const QString mid = (bids.empty() || asks.empty())
                          ? QStringLiteral("---")
                          : fmt_fixed((bids.front().price + asks.front().price) / 2, 2, true);
  out.push_back({C_BLUE(), mid_rule() + QLatin1Char(' ') + mid});

  for (const Level& l : bids) out.push_back(line(l, wall_bid, BID_COLOR));
  for (size_t i = bids.size(); i < LADDER_DEPTH; ++i) out.push_back(blank_line());
  return out;
}

std::vector<LadderLine> blank_ladder_lines() {
  std::vector<LadderLine> out(LADDER_DEPTH, blank_line());
  out.push_back({C_DIM, mid_rule() + QStringLiteral(" ---") + QString(7, QLatin1Char(' '))});
  out.insert(out.end(), LADDER_DEPTH, blank_line());
  return out;
}

QString ladder_html(const std::vector<LadderLine>& lines) {
  QString out = QStringLiteral("<pre style='font-size:8px; margin:0; line-height:1.4;'>");
  for (const LadderLine& l : lines) out += span(l.colour, l.text) + QLatin1Char('\n');
  out += QStringLiteral("</pre>");
  return out;
}

QString ladder_text(const Json& ob) { return ladder_html(ladder_lines(ob)); }

QString blank_ladder_text() { return ladder_html(blank_ladder_lines()); }

PanelTexts panel_texts(const Json& ticker, const Json& ob) {
  const double last = jnum(ticker, "last");
  const double bid = jnum(ticker, "bid");
  const double ask = jnum(ticker, "ask");
  const double volume = jnum(ticker, "volume");
  const double obi = jnum(ob, "obi");
  const Json& wall_bid = jobj(ob, "wall_bid");
  const Json& wall_ask = jobj(ob, "wall_ask");

  PanelTexts t;
  t.price = fmt_usd(last);
  t.bid = QStringLiteral("Bid ") + fmt_usd(bid);
  t.ask = QStringLiteral("Ask ") + fmt_usd(ask);
  QString obi_text = fmt_fixed(obi, 3, false);
  if (!obi_text.startsWith(QLatin1Char('-'))) obi_text.prepend(QLatin1Char('+'));
  t.obi = QStringLiteral("OBI ") + obi_text;
  t.obi_color = obi > 0 ? C_GREEN : C_RED;
  t.vol = QStringLiteral("Vol $") + fmt_fixed(volume, 0, true);
  t.wall = tr("ex_wall_side_bid") + QStringLiteral(" $") + fmt_fixed(jnum(wall_bid, "price"), 0, true) +
           QStringLiteral(" x") + fmt_fixed(jnum(wall_bid, "ratio"), 1, false) + QStringLiteral("  ") +
           tr("ex_wall_side_ask") + QStringLiteral(" $") + fmt_fixed(jnum(wall_ask, "price"), 0, true) +
           QStringLiteral(" x") + fmt_fixed(jnum(wall_ask, "ratio"), 1, false);
  return t;
}

bool follow_range(const std::vector<double>& newest, double* lo_out, double* hi_out) {
  if (newest.empty()) return false;
  const auto [lo_it, hi_it] = std::minmax_element(newest.begin(), newest.end());
  const double lo = *lo_it, hi = *hi_it;
  const double m = std::max(hi - lo, lo * 0.0012);
  *lo_out = lo - m;
  *hi_out = hi + m;
  return true;
}

}  // namespace quorvane
