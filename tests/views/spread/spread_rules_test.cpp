// The spread and history views' rules without a window: card rows, bars and
// status line, legend names and titles, and the reading of history records.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "core/locales.h"
#include "core/palette.h"
#include "core/settings.h"
#include "support/english_locale.h"
#include "views/spread/spread_rules.h"

using namespace quorvane;

namespace {

class SpreadRules : public ::testing::Test {
 protected:
  void SetUp() override {
    SETTINGS() = Json::object();
    init_palette();
  }
};

const CardRow& row_of(const CardView& v, const std::string& key) {
  return key == "spread" ? v.spread : key == "obi_buy" ? v.obi_buy : v.obi_sell;
}

}  // namespace

// One table for the card: value and need texts, fraction, bar width on a
// 100-pixel bar, row colour and status colour.
TEST_F(SpreadRules, CardRowsBarsAndStatus) {
  struct Case {
    const char* name;
    const char* sig;
    CardThresholds thr;
    const char* row;
    const char* value;
    const char* need;
    double fraction;
    int bar;
    QString colour;
    QString status_colour;
  };
  const CardThresholds std_thr{0.1, 0.6, 0.6};
  const Case cases[] = {
      {"spread exactly at threshold fills the bar", R"({"spread_pct": 0.1, "spread_ok": true})", std_thr,
       "spread", "0.1000%", "need:≥0.10%", 1.0, 100, C_GREEN, C_DIM},
      {"twice the threshold fills it no further", R"({"spread_pct": 0.2, "spread_ok": true})", std_thr,
       "spread", "0.2000%", "need:≥0.10%", 2.0, 100, C_GREEN, C_DIM},
      {"negative buy imbalance: red, 4 px minimum", R"({"obi_buy": -0.25})", std_thr, "obi_buy", "-0.250",
       "need:≥+0.60", 0.0, 4, C_RED, C_DIM},
      {"sell +0.5 at 0.6 fills five sixths, in red", R"({"obi_sell": 0.5})", std_thr, "obi_sell", "+0.500",
       "need:≤-0.60", 0.5 / 0.6, 83, C_RED, C_DIM},
      {"sell -0.9 met", R"({"obi_sell": -0.9, "obi_sell_ok": true})", std_thr, "obi_sell", "-0.900",
       "need:≤-0.60", 1.5, 100, C_GREEN, C_DIM},
      {"buy half way", R"({"obi_buy": 0.3, "obi_buy_ok": false})", std_thr, "obi_buy", "+0.300",
       "need:≥+0.60", 0.5, 50, C_RED, C_DIM},
      {"two conditions met: yellow",
       R"({"spread_pct": 0.3, "spread_ok": true, "obi_buy": 0.7, "obi_buy_ok": true})", std_thr, "obi_buy",
       "+0.700", "need:≥+0.60", 0.7 / 0.6, 100, C_GREEN, C_YELLOW},
      {"one condition met: dim", R"({"obi_buy": 0.7, "obi_buy_ok": true})", std_thr, "spread", "0.0000%",
       "need:≥0.10%", 0.0, 4, C_RED, C_DIM},
      {"entry: green status",
       R"({"spread_ok": true, "obi_buy_ok": true, "obi_sell_ok": true, "entry_ok": true})", std_thr, "spread",
       "0.0000%", "need:≥0.10%", 0.0, 4, C_GREEN, C_GREEN},
      {"zero spread threshold gives fraction 0",
       R"({"spread_pct": 0.5})",
       {0, 0.6, 0.6},
       "spread",
       "0.5000%",
       "need:≥0.00%",
       0.0,
       4,
       C_RED,
       C_DIM},
      {"zero buy threshold gives fraction 0",
       R"({"obi_buy": 0.5})",
       {0.1, 0, 0.6},
       "obi_buy",
       "+0.500",
       "need:≥+0.00",
       0.0,
       4,
       C_RED,
       C_DIM},
      {"negative sell threshold gives fraction 0",
       R"({"obi_sell": -0.5})",
       {0.1, 0.6, -0.2},
       "obi_sell",
       "-0.500",
       "need:≤--0.20",
       0.0,
       4,
       C_RED,
       C_DIM},
      {"fields of the wrong type read as defaults",
       R"({"spread_pct": "0.3", "spread_ok": 1, "entry_ok": "yes"})", std_thr, "spread", "0.0000%",
       "need:≥0.10%", 0.0, 4, C_RED, C_DIM},
      {"a record that is not an object", R"([1, 2])", std_thr, "obi_sell", "+0.000", "need:≤-0.60", 0.0, 4,
       C_RED, C_DIM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CardView v = card_view(Json::parse(c.sig), c.thr);
    const CardRow& r = row_of(v, c.row);
    EXPECT_EQ(r.value_text, QString::fromUtf8(c.value));
    EXPECT_EQ(r.need_text, QString::fromUtf8(c.need));
    EXPECT_NEAR(r.fraction, c.fraction, 1e-12);
    EXPECT_EQ(bar_width(r.fraction, 100), c.bar);
    EXPECT_EQ(r.colour, c.colour);
    EXPECT_EQ(v.status_colour, c.status_colour);
  }
}

TEST_F(SpreadRules, StatusTexts) {
  CardView v = card_view(Json::parse(R"({"spread_ok": true, "obi_sell_ok": true, "wall_buy_r": 3.25,
                                         "wall_sell_r": 1})"),
                         CardThresholds{});
  EXPECT_EQ(v.done, 2);
  EXPECT_EQ(v.status_text, "2/3 met · Walls 3.2x / 1.0x");
  EXPECT_EQ(card_status_sheet(v.status_colour),
            "color:" + C_YELLOW + "; font-weight:bold; background:transparent;");

  v = card_view(Json::parse(R"({"entry_ok": true})"), CardThresholds{});
  EXPECT_TRUE(v.entry_ok);
  EXPECT_EQ(v.status_text, quorvane::tr("sig_ok"));

  EXPECT_EQ(value_sheet(C_RED), "color:#ff1744; background:transparent;");
  EXPECT_EQ(bar_sheet(C_GRAY), "background:#2a2a2a; border-radius:4px;");
}

TEST_F(SpreadRules, BarWidthEdges) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double fraction;
    int width;
    int bar;
  } cases[] = {{0.999, 100, 99}, {0.02, 100, 4}, {0.05, 100, 5}, {-1, 100, 4}, {nan, 100, 4},
               {inf, 100, 100},  {1, 0, 4},      {1, -5, 4},     {0.5, 3, 4}};
  for (const Case& c : cases)
    EXPECT_EQ(bar_width(c.fraction, c.width), c.bar) << c.fraction << " " << c.width;
}

TEST_F(SpreadRules, ThresholdsFollowTheSettings) {
  CardThresholds t = card_thresholds();
  EXPECT_EQ(t.spread, 0.1);
  EXPECT_EQ(t.obi_buy, 0.6);
  EXPECT_EQ(t.obi_sell, 0.6);
  SETTINGS() =
      Json::parse(R"({"spread_threshold": 0.25, "obi_buy_threshold": 0.4, "obi_sell_threshold": "x"})");
  t = card_thresholds();
  EXPECT_EQ(t.spread, 0.25);
  EXPECT_EQ(t.obi_buy, 0.4);
  EXPECT_EQ(t.obi_sell, 0.6);
}

TEST_F(SpreadRules, NamesAndLabels) {
  ASSERT_EQ(PAIR_COLORS().size(), 3u);
  EXPECT_EQ(PAIR_COLORS()[0], std::make_pair(QString("binance_vs_bybit"), C_BLUE()));
  EXPECT_EQ(PAIR_COLORS()[1], std::make_pair(QString("binance_vs_kraken"), C_ORANGE));
  EXPECT_EQ(PAIR_COLORS()[2], std::make_pair(QString("bybit_vs_kraken"), C_GREEN));
  EXPECT_EQ(pair_legend_name("binance_vs_bybit"), "BNC→BYB");
  EXPECT_EQ(pair_legend_name("binance_vs_kraken"), "BNC→KRK");
  EXPECT_EQ(pair_legend_name("bybit_vs_kraken"), "BYB→KRK");
  EXPECT_EQ(card_title("binance_vs_bybit"), "BINANCE → BYBIT");
  EXPECT_EQ(card_title("bybit_vs_kraken"), "BYBIT → KRAKEN");
  EXPECT_EQ(threshold_text(0.1), "0.10%");
  EXPECT_EQ(threshold_text(0.125), "0.12%");  // an exact half goes to even
  EXPECT_EQ(threshold_text(1.5), "1.50%");
}

TEST_F(SpreadRules, SeriesPointsSkipWhatCannotBeRead) {
  const Json records = Json::parse(R"([
    {"ts": 1000000, "a": 0.1, "b": 1},
    {"ts": 1002000, "b": 2},
    {"ts": "1003000", "a": 0.3},
    {"ts": 1004000, "a": "0.4"},
    {"ts": 1005000, "a": null},
    {"a": 0.6},
    {"ts": true, "a": 0.7},
    "not a record",
    [1, 2],
    {"ts": 1006000, "a": 0.8}
  ])");
  SeriesPoints a = series_points(records, "a", 1010.0);
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.x, (QVector<double>{-10.0, -4.0}));
  EXPECT_EQ(a.y, (QVector<double>{0.1, 0.8}));

  SeriesPoints b = series_points(records, "b", 1000.0);
  EXPECT_EQ(b.x, (QVector<double>{0.0, 2.0}));
  EXPECT_EQ(b.y, (QVector<double>{1.0, 2.0}));

  SeriesPoints c = series_points(records, "c", 0);
  EXPECT_FALSE(c.found);
  EXPECT_TRUE(c.x.isEmpty());

  // Records that hold the key but no usable value: found, yet no points.
  SeriesPoints d = series_points(Json::parse(R"([{"ts": 1, "d": "x"}])"), "d", 0);
  EXPECT_TRUE(d.found);
  EXPECT_TRUE(d.x.isEmpty());

  for (const char* doc : {"{}", "null", "3", R"("text")", "[]"}) {
    SeriesPoints none = series_points(Json::parse(doc), "a", 0);
    EXPECT_FALSE(none.found) << doc;
  }
}

TEST_F(SpreadRules, TradeSizeAndUsdTexts) {
  const std::pair<double, const char*> sizes[] = {{0.1, "0.10"},    {0.0001, "0.0001"}, {0.06, "0.06"},
                                                  {0.125, "0.125"}, {12.5, "12.50"},    {1000, "1000.00"}};
  for (const auto& [v, text] : sizes) EXPECT_EQ(trade_size_text(v), text) << v;
  const std::pair<double, const char*> usd[] = {
      {11.9, "+$11.90"}, {-3.2, "-$3.20"}, {0, "+$0.00"}, {-0.001, "+$0.00"}, {-1234.5, "-$1,234.50"}};
  for (const auto& [v, text] : usd) EXPECT_EQ(usd_text(v), text) << v;
}

// The card's net line in every language: value, sign colour, direction,
// partial fill and a missing venue.
TEST_F(SpreadRules, NetLineInFourLanguages) {
  ExecFill gain;
  gain.buy_ex = "bybit";
  gain.sell_ex = "kraken";
  gain.size = gain.filled = 0.1;
  gain.net_pct = 0.0123;
  gain.net_usd = 11.9;
  ExecFill loss = gain;
  loss.buy_ex = "kraken";
  loss.sell_ex = "binance";
  loss.net_pct = -0.3;
  loss.net_usd = -30.15;
  ExecFill zero = gain;
  zero.net_pct = 0;
  zero.net_usd = 0;
  ExecFill thin = gain;
  thin.partial = true;
  thin.filled = 0.06;

  struct Expected {
    const char* lang;
    const char* gain;
    const char* loss;
    const char* thin;
    const char* missing;
  };
  const Expected table[] = {
      {"en", "Net for 0.10 BTC: +0.012 % (+$11.90) · buy BYBIT → sell KRAKEN",
       "Net for 0.10 BTC: -0.300 % (-$30.15) · buy KRAKEN → sell BINANCE", "book too thin: 0.06 of 0.10 BTC",
       "Net for 0.10 BTC: —"},
      {"ja", "0.10 BTCのネット: +0.012 % (+$11.90) · 買い BYBIT → 売り KRAKEN",
       "0.10 BTCのネット: -0.300 % (-$30.15) · 買い KRAKEN → 売り BINANCE",
       "板が薄い: 0.10 BTC中 0.06 BTCのみ", "0.10 BTCのネット: —"},
      {"zh", "0.10 BTC 净收益: +0.012 % (+$11.90) · 买入 BYBIT → 卖出 KRAKEN",
       "0.10 BTC 净收益: -0.300 % (-$30.15) · 买入 KRAKEN → 卖出 BINANCE", "盘口太薄: 0.10 BTC 中仅 0.06 BTC",
       "0.10 BTC 净收益: —"},
      {"es", "Neto para 0.10 BTC: +0.012 % (+$11.90) · compra BYBIT → venta KRAKEN",
       "Neto para 0.10 BTC: -0.300 % (-$30.15) · compra KRAKEN → venta BINANCE",
       "libro demasiado fino: 0.06 de 0.10 BTC", "Neto para 0.10 BTC: —"},
  };
  for (const Expected& e : table) {
    SCOPED_TRACE(e.lang);
    ScopedLanguage lang(e.lang);
    NetLineView v = net_line_view(&gain, 0.1);
    EXPECT_EQ(v.text, QString::fromUtf8(e.gain));
    EXPECT_EQ(v.colour, C_GREEN);
    v = net_line_view(&loss, 0.1);
    EXPECT_EQ(v.text, QString::fromUtf8(e.loss));
    EXPECT_EQ(v.colour, C_RED);
    EXPECT_EQ(net_line_view(&zero, 0.1).colour, C_RED);  // nothing gained is not green
    v = net_line_view(&thin, 0.1);
    EXPECT_EQ(v.text, QString::fromUtf8(e.thin));
    EXPECT_EQ(v.colour, C_YELLOW);
    v = net_line_view(nullptr, 0.1);
    EXPECT_EQ(v.text, QString::fromUtf8(e.missing));
    EXPECT_EQ(v.colour, C_DIM);
  }
}

// The client's own buffer of net spreads: as long as the chart's widest span,
// a gap where a pair was missing or only partly fillable.
TEST_F(SpreadRules, NetHistoryKeepsTheSpanWithGaps) {
  NetHistory h;
  ExecSpreads net;
  ExecFill f;
  f.net_pct = 0.05;
  net["binance_vs_bybit"] = f;
  f.net_pct = -0.2;
  f.partial = true;
  net["bybit_vs_kraken"] = f;
  for (int t = 0; t <= 400; ++t) h.add(1000.0 + t, net);
  EXPECT_EQ(h.size(), 301u);  // 300 s back from the last tick, both ends included
  const SeriesPoints bb = h.points(0, 1400);
  ASSERT_EQ(bb.x.size(), 301);
  EXPECT_EQ(bb.x.front(), -300);
  EXPECT_EQ(bb.x.back(), 0);
  EXPECT_EQ(bb.y.back(), 0.05);
  EXPECT_TRUE(bb.found);
  for (std::size_t i : {std::size_t{1}, std::size_t{2}}) {
    const SeriesPoints gap = h.points(i, 1400);
    EXPECT_FALSE(gap.found);
    EXPECT_TRUE(std::isnan(gap.y.back()));
  }
  EXPECT_TRUE(h.points(3, 1400).x.isEmpty());
}
