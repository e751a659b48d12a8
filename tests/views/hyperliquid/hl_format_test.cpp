// Texts and colours of the Hyperliquid cells, without a window.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/locales.h"
#include "core/palette.h"
#include "core/settings.h"
#include "views/hyperliquid/hl_format.h"

using namespace quorvane;

namespace {

class HlFormat : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings are emptied before the palette is set up, so no test depends on what another one
    // stored.
    SETTINGS() = Json::object();
    init_palette();
  }
};

TEST_F(HlFormat, SignedPercentHasAnExplicitSignAndFourCorrectlyRoundedDecimals) {
  // The sign comes from the value before rounding: -0.00001 prints as -0.0000%, while negative
  // zero counts as zero and gets a plus.
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {0.0, "+0.0000%"},
      {-0.0, "+0.0000%"},
      {0.00001, "+0.0000%"},
      {-0.00001, "-0.0000%"},
      {1.23456, "+1.2346%"},
      {-0.1, "-0.1000%"},
      // 0.00015 is stored just below the half, 0.00005 just above it.
      {0.00015, "+0.0001%"},
      {0.00005, "+0.0001%"},
      {-12.5, "-12.5000%"},
  };
  for (const auto& c : cases) EXPECT_EQ(signed_pct(c.v), QString::fromUtf8(c.text)) << c.v;
}

TEST_F(HlFormat, ColourRulesAtTheirBounds) {
  // Zero is dim for sign_color() but red for arb_sign_color(), where only values above zero are
  // green.
  EXPECT_EQ(sign_color(0.0), C_DIM);
  EXPECT_EQ(sign_color(-0.00001), C_RED);  // follows the unrounded value
  EXPECT_EQ(sign_color(0.00001), C_GREEN);
  EXPECT_EQ(arb_sign_color(0.0), C_RED);
  EXPECT_EQ(arb_sign_color(0.00001), C_GREEN);

  // All three rules go by magnitude but treat their bounds differently. The difference takes a
  // colour only beyond 0.05, the premium already at 0.05, and the glow starts at exactly 0.1.
  struct Case {
    double v;
    const QString& diff;
    const QString& premium;
    bool glows;
  } cases[] = {
      {0.05, C_DIM, C_ORANGE, false},     {-0.05, C_DIM, C_ORANGE, false},
      {0.0501, C_GREEN, C_ORANGE, false}, {-0.0501, C_RED, C_ORANGE, false},
      {0.0499, C_DIM, C_DIM, false},      {0.1, C_GREEN, C_ORANGE, true},
      {-0.1, C_RED, C_ORANGE, true},      {0.0999999, C_GREEN, C_ORANGE, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fr_diff_color(c.v), c.diff) << c.v;
    EXPECT_EQ(premium_color(c.v), c.premium) << c.v;
    EXPECT_EQ(divergence_glows(c.v), c.glows) << c.v;
  }

  // Both bounds belong to the higher band: 20 is green and 10 is yellow.
  EXPECT_EQ(apr_color(20), C_GREEN);
  EXPECT_EQ(apr_color(19.999), C_YELLOW);
  EXPECT_EQ(apr_color(10), C_YELLOW);
  EXPECT_EQ(apr_color(9.999), C_DIM);
}

TEST_F(HlFormat, SizesInThousandsOrMillions) {
  // Unit and colour follow the unrounded amount: 999,999 stays in thousands as $1000K, and 499,999
  // reads $500K yet keeps the plain colour. Exact halves go to the even neighbour, so 500.5 gives
  // 500 and 501.5 gives 502.
  struct Case {
    double usd;
    const char* text;
    const QString& color;
  } cases[] = {
      {1'000'000, "$1.00M", C_YELLOW}, {999'999, "$1000K", C_ORANGE},   {500'000, "$500K", C_ORANGE},
      {499'999, "$500K", C_TEXT},      {2'500'000, "$2.50M", C_YELLOW}, {750'000, "$750K", C_ORANGE},
      {500'500, "$500K", C_ORANGE},    {501'500, "$502K", C_ORANGE},    {1'234, "$1K", C_TEXT},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(usd_size_text(c.usd), QString::fromUtf8(c.text)) << c.usd;
    EXPECT_EQ(usd_size_color(c.usd), c.color) << c.usd;
  }
  // Divides by 1e8; the second argument is the number of decimals.
  EXPECT_EQ(hundred_millions(250'000'000, 2), "2.50");
  EXPECT_EQ(hundred_millions(123'456'789, 3), "1.235");
}

TEST_F(HlFormat, TimesOfDayInUtcOrNothing) {
  // 2025-01-01T14:05:09Z
  EXPECT_EQ(utc_hms(Json(1735740309000LL)), "14:05:09");
  // Parts of a second are cut off, not rounded: 9.9995 s still reads 09.
  EXPECT_EQ(utc_hms(Json(1735740309999.5)), "14:05:09");
  EXPECT_EQ(utc_hms(Json(-1)), "23:59:59");  // the last millisecond of 1969
  // The last second of the year 9999. One second later is refused in the list below, as are digits
  // in a string, a bool and numbers far out of range.
  EXPECT_EQ(utc_hms(Json(253402300799000LL)), "23:59:59");
  for (const Json& bad : {Json(), Json("1735740309000"), Json(true), Json::object(), Json(253402300800000LL),
                          Json(1e300), Json(-1e300), Json(18446744073709551615ULL)})
    EXPECT_FALSE(utc_hms(bad)) << bad.dump();

  // The status time adds the zone and, as the loop shows, takes 0 to mean that there is no time.
  EXPECT_EQ(hl_status_time(Json(1735740309000LL)), "14:05:09 UTC");
  for (const Json& none : {Json(0), Json(0.0), Json(), Json("x"), Json(1e300)})
    EXPECT_FALSE(hl_status_time(none)) << none.dump();
}

// An empty entry means that the table cell keeps what it shows. The marker tells this apart from
// "---", which is a text to be written.
QString text(const RowCells& cells, int col) {
  return cells.at(col) ? cells.at(col)->text : QStringLiteral("<kept>");
}

TEST_F(HlFormat, FundingRowNullsAndUnreadableFields) {
  // Starts as true to prove that the call itself writes false when the row has no divergence.
  bool glows = true;
  RowCells c = fr_row_cells(Json::parse(R"({"coin": "HYPE", "hl_fr_1h_pct": 0.0125, "hl_fr_8h_pct": 0.1,
      "bnc_8h_pct": null, "bbt_8h_pct": 0.02, "premium_pct": -0.01, "oi_usd": 250000000})"),
                            &glows);
  EXPECT_FALSE(glows);
  ASSERT_EQ(c.size(), 9u);
  EXPECT_EQ(text(c, 0), "HYPE");
  EXPECT_EQ(c[0]->align, Qt::AlignHCenter);
  EXPECT_EQ(text(c, 3), "---");
  EXPECT_EQ(c[3]->color, C_DIM);
  EXPECT_EQ(c[3]->align, Qt::AlignHCenter);
  EXPECT_EQ(text(c, 4), "+0.0200%");
  EXPECT_EQ(c[4]->align, Qt::AlignRight);
  // The difference needs bnc_8h_pct, which is null here, so there is nothing to subtract although
  // bbt_8h_pct is present.
  EXPECT_EQ(text(c, 5), "---");  // Bybit plays no part in the difference
  EXPECT_EQ(text(c, 7), "2.50");
  EXPECT_EQ(text(c, 8), "---");  // an absent divergence

  c = fr_row_cells(Json::parse(R"({"coin": "BTC", "hl_fr_1h_pct": 0.001, "hl_fr_8h_pct": 0.01,
      "bnc_8h_pct": 0.01, "bbt_8h_pct": null, "premium_pct": 0, "oi_usd": 1, "price_div_pct": -0.1})"),
                   &glows);
  // -0.1 lies exactly on the glow's bound, which counts for negative values too.
  EXPECT_TRUE(glows);
  EXPECT_EQ(text(c, 3), "+0.0100%");
  EXPECT_EQ(text(c, 4), "---");
  // Both 8-hour rates are 0.01, so the difference is zero: a plus sign and the dim colour.
  EXPECT_EQ(text(c, 5), "+0.0000%");
  EXPECT_EQ(c[5]->color, C_DIM);
  EXPECT_EQ(text(c, 8), "-0.1000%");
  EXPECT_EQ(c[8]->color, C_RED);

  // Wrong types keep their cells; a row that is no object keeps all of them.
  c = fr_row_cells(
      Json::parse(R"({"coin": 5, "hl_fr_8h_pct": "x", "bnc_8h_pct": 0.01, "price_div_pct": "0.5"})"), &glows);
  // glows was true after the previous call, so it has to be reset; the string "0.5" is not read as
  // a number.
  EXPECT_FALSE(glows);
  // Column 5 is kept too, because one side of its difference is a text. Column 3 does not depend
  // on that field and is still written.
  for (int col : {0, 1, 2, 5, 6, 7, 8}) EXPECT_FALSE(c[col]) << col;
  EXPECT_EQ(text(c, 3), "+0.0100%");
  c = fr_row_cells(Json("row"), &glows);
  for (int col : {0, 1, 2, 6, 7}) EXPECT_FALSE(c[col]) << col;
}

TEST_F(HlFormat, TradeAndOpenInterestRows) {
  // BUY has two spaces before its arrow and SELL one, which brings both to six characters.
  const QString buy = QStringLiteral("BUY  \u2191"), sell = QStringLiteral("SELL \u2193");
  EXPECT_EQ(buy_text(), buy);
  EXPECT_EQ(sell_text(), sell);
  EXPECT_EQ(buy.size(), 6);
  EXPECT_EQ(sell.size(), 6);
  // Only an exact "B" is a buy; a lower-case b, an empty text or another letter gives a sell.
  for (const char* side : {"S", "A", "", "b"}) {
    RowCells c = trade_row_cells(Json{{"side", side}});
    EXPECT_EQ(c[2]->text, sell) << side;
    EXPECT_EQ(c[2]->color, C_RED) << side;
  }
  RowCells c = trade_row_cells(Json::parse(R"({"time": 1735740309000, "coin": "ETH", "side": "B",
      "px": 3650.5, "sz": 273.97, "usd": 1000000})"));
  EXPECT_EQ(text(c, 0), "14:05:09");
  EXPECT_EQ(c[0]->color, C_DIM);
  EXPECT_EQ(c[2]->text, buy);
  EXPECT_EQ(c[2]->color, C_GREEN);
  EXPECT_EQ(text(c, 3), "$3,650.50");
  EXPECT_EQ(text(c, 4), "273.9700");
  EXPECT_EQ(text(c, 5), "$1.00M");
  EXPECT_EQ(c[5]->color, C_YELLOW);
  EXPECT_EQ(text(trade_row_cells(Json{{"coin", "BTC"}}), 0), "---");  // no time
  // A null side is treated as a sell, like an unknown letter.
  EXPECT_EQ(text(trade_row_cells(Json{{"side", nullptr}}), 2), sell);

  c = oi_row_cells(
      Json::parse(R"({"coin": "SOL", "oi_usd": 123456789, "oi_tok": 1234567.25, "mark_px": 97123.456})"), 19);
  // The row index 19 is shown as a rank counted from 1.
  EXPECT_EQ(text(c, 0), "20");
  EXPECT_EQ(text(c, 2), "1.235");
  EXPECT_EQ(text(c, 3), "1,234,567.2");  // 1234567.25 halves to even
  EXPECT_EQ(c[3]->color, C_DIM);
  EXPECT_EQ(text(c, 4), "$97,123.46");
  EXPECT_EQ(text(c, 5), "0.00");  // no daily volume
  // A daily volume of the wrong type keeps the cell, whereas a missing one writes 0.00.
  EXPECT_FALSE(oi_row_cells(Json{{"day_vol", "lots"}}, 0)[5]);
}

TEST_F(HlFormat, AprTextThroughTheLocalisedFormat) {
  RowCells c = arb_row_cells(Json::parse(R"({"coin": "ENA", "exchange": "Bybit", "hl_8h_pct": 0,
      "cex_8h_pct": -0.01, "diff_pct": 0.01, "direction": "Short HL / Long Bybit", "apr_pct": 19.99})"));
  EXPECT_EQ(text(c, 1), "Bybit");
  EXPECT_EQ(c[1]->align, Qt::AlignHCenter);
  EXPECT_EQ(text(c, 2), "+0.0000%");
  // A rate of zero is red here, as with arb_sign_color(), not dim as in the funding rows.
  EXPECT_EQ(c[2]->color, C_RED);
  EXPECT_EQ(text(c, 5), "Short HL / Long Bybit");
  // 19.99 rounds up to 20.0 in the text but is still below the green bound of 20.
  EXPECT_EQ(text(c, 6), "20.0%");
  EXPECT_EQ(c[6]->color, C_YELLOW);  // the unrounded value decides
}

}  // namespace
