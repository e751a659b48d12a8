// Exchange panel and ladder texts, character for character, and the price
// chart's follow range.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/locales.h"
#include "core/palette.h"
#include "core/settings.h"
#include "views/market/market_format.h"

using namespace quorvane;

namespace {

// Pins the exact HTML of the order-book ladder, the panel strings with their colours, and the
// interval that follow_range returns. Ladder expectations are joined from the coloured span
// openers below, so one changed space or bar character fails the comparison. Books and tickers are
// Json objects handed straight to the formatters, without a widget. The fixture empties the shared
// settings and sets the palette up before each ladder and panel test; the range test runs outside
// it.
const std::string ASK = "<span style='color:#c0392b'>";
const std::string BID = "<span style='color:#27ae60'>";
const std::string GOLD = "<span style='color:#ffd600'>";
const std::string DIM = "<span style='color:#64748b'>";
const std::string BLUE = "<span style='color:#00b0ff'>";
const std::string END = "</span>\n";
// Must stay below DIM and END: globals in one source file are initialised in order of definition,
// so moving it up would read strings not yet constructed.
const std::string BLANK = DIM + "             ░░░░░░░░           " + END;
const std::string RULE = "────────────────────────────────────";
const std::string PRE = "<pre style='font-size:8px; margin:0; line-height:1.4;'>";

// Keeps the order given. The ladder tests list the best price first on both sides.
Json levels(std::initializer_list<std::pair<double, double>> l) {
  Json a = Json::array();
  for (auto [p, q] : l) a.push_back({p, q});
  return a;
}

class MarketFormat : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings are global and outlive a test, while the expected colours above are fixed text, so
    // leftovers must be cleared first.
    SETTINGS() = Json::object();
    init_palette();  // accent back to its default
  }
};

TEST_F(MarketFormat, LadderWithThreeAsksAndFiveBids) {
  // Asks go in lowest first but are printed highest first, with the two blank rows on top, so the
  // best ask sits next to the middle line. The middle price is (97100.0 + 97100.5) / 2 = 97100.25.
  Json ob = {
      {"asks", levels({{97100.5, 1.0}, {97101.0, 2.5}, {97102.25, 0.75}})},
      {"bids", levels({{97100.0, 4.0}, {97099.5, 0.1}, {97099.0, 2.0}, {97098.0, 4.0}, {97097.0, 1.234}})},
      {"wall_ask", {{"price", 97101.2}, {"vol", 2.5}, {"ratio", 1.8}}},
      {"wall_bid", {{"price", 97099.25}, {"vol", 4.0}, {"ratio", 1.7}}}};
  // Both sides share one bar scale, the largest quantity, 4.0: the ask of 2.5 gets 2.5 / 4 * 8 = 5
  // blocks, and 0.75 gives 1.5, cut down to 1. The bid wall at 97099.25 lies 0.25 from two levels,
  // so both turn gold.
  const std::string expected = PRE + BLANK + BLANK +                            //
                               ASK + " 97,102.25 █░░░░░░░   0.750   " + END +   //
                               GOLD + " 97,101.00 █████░░░   2.500 ^W" + END +  //
                               ASK + " 97,100.50 ██░░░░░░   1.000   " + END +   //
                               BLUE + RULE + " 97,100.25" + END +               //
                               BID + " 97,100.00 ████████   4.000   " + END +   //
                               GOLD + " 97,099.50 █░░░░░░░   0.100 ^W" + END +  //
                               GOLD + " 97,099.00 ████░░░░   2.000 ^W" + END +  //
                               BID + " 97,098.00 ████████   4.000   " + END +   //
                               BID + " 97,097.00 ██░░░░░░   1.234   " + END + "</pre>";
  EXPECT_EQ(ladder_text(ob).toStdString(), expected);
}

TEST_F(MarketFormat, LadderEmptyOneSidedAndBlank) {
  const std::string five = BLANK + BLANK + BLANK + BLANK + BLANK;
  EXPECT_EQ(ladder_text(Json::object()).toStdString(),
            PRE + five + BLUE + RULE + " ---" + END + five + "</pre>");
  // One side only: no mid price can be formed.
  Json bids_only = {{"bids", levels({{100.0, 1.0}})}};
  // Missing bids are filled up below the real one, whereas missing asks are filled up above.
  EXPECT_EQ(ladder_text(bids_only).toStdString(), PRE + five + BLUE + RULE + " ---" + END + BID +
                                                      "    100.00 ████████   1.000   " + END + BLANK + BLANK +
                                                      BLANK + BLANK + "</pre>");
  // Differs from the ladder of an empty book: the middle line is dim instead of blue and has
  // trailing spaces.
  EXPECT_EQ(blank_ladder_text().toStdString(),
            PRE + five + DIM + RULE + " ---       " + END + five + "</pre>");
  EXPECT_EQ(BLANK_LINE().toStdString() + "\n", BLANK);
}

TEST_F(MarketFormat, WallsAreLevelsLessThanHalfADollarFromTheirOwnSidesWall) {
  struct Case {
    const char* name;
    Json wall_bid;
    bool marked;
  };
  // The limit is strict. 100.5 and 99.5 are exact in binary, so their distance from 100.0 is
  // exactly 0.5 and rounding cannot blur the edge.
  const Case cases[] = {
      {"same price", {{"price", 100.0}}, true},
      {"0.49 above", {{"price", 100.49}}, true},
      {"exactly 0.5 above", {{"price", 100.5}}, false},
      {"exactly 0.5 below", {{"price", 99.5}}, false},
      {"no wall", Json::object(), false},
      {"wall without price", {{"ratio", 3.0}}, false},
  };
  for (const Case& c : cases) {
    Json ob = {{"bids", levels({{100.0, 1.0}})}, {"wall_bid", c.wall_bid}};
    EXPECT_EQ(ladder_text(ob).contains("^W"), c.marked) << c.name;
  }
  // An ask at the bid wall's price is no wall.
  Json ob = {{"asks", levels({{101.0, 1.0}})}, {"wall_bid", {{"price", 101.0}}}};
  EXPECT_FALSE(ladder_text(ob).contains("^W"));
}

TEST_F(MarketFormat, BarsAreEightCharactersWithAtLeastOneBlock) {
  struct Case {
    double qty, scale;
    const char* bar;
  };
  // Blocks are qty / scale * 8 cut to a whole number, then raised to at least 1: 0.49 / 4 * 8 =
  // 0.98 becomes 0, then 1.
  const Case cases[] = {
      {1, 1, "████████"},        {3, 4, "██████░░"}, {0.49, 4, "█░░░░░░░"},
      {0.001, 1000, "█░░░░░░░"}, {0, 0, "█░░░░░░░"},  // scale not above zero
  };
  for (const Case& c : cases) {
    const QString line = ladder_line(100, c.qty, c.scale, false);
    // The price takes 10 characters and a space follows, so the bar starts at index 11.
    EXPECT_EQ(line.mid(11, 8).toStdString(), c.bar) << c.qty << "/" << c.scale;
    EXPECT_EQ(line.size(), 30);
  }
  // Texts longer than their fields are written in full.
  EXPECT_EQ(ladder_line(12345678.9, 12345.6789, 20000, true).toStdString(),
            "12,345,678.90 ████░░░░ 12345.679 ^W");
  // A level that is not a pair of numbers is left out.
  Json ob = {{"bids", Json::array({Json::array({"100", 1}), Json::array({99.0}), Json::array({98.0, 2.0})})}};
  // Bid green appears once per unmarked bid row, so the count shows that only the 98.0 level was
  // kept; filler rows are dim.
  EXPECT_EQ(ladder_text(ob).count(QStringLiteral("#27ae60")), 1);
}

TEST_F(MarketFormat, PanelTexts) {
  Json ticker = {{"last", 97123.456}, {"bid", 5.5}, {"ask", 1234567.891}, {"volume", 1234567.5}};
  // The wall text shows price and ratio but not the volume; 975.4 is rounded to whole dollars.
  Json ob = {{"obi", 0.25},
             {"wall_bid", {{"price", 950.0}, {"vol", 3.0}, {"ratio", 3.2}}},
             {"wall_ask", {{"price", 975.4}, {"vol", 2.0}, {"ratio", 2.8}}}};
  PanelTexts t = panel_texts(ticker, ob);
  EXPECT_EQ(t.price.toStdString(), "$97,123.46");
  EXPECT_EQ(t.bid.toStdString(), "Bid $5.50");
  EXPECT_EQ(t.ask.toStdString(), "Ask $1,234,567.89");
  EXPECT_EQ(t.obi.toStdString(), "OBI +0.250");
  EXPECT_EQ(t.obi_color, C_GREEN);
  EXPECT_EQ(t.vol.toStdString(), "Vol $1,234,568");
  EXPECT_EQ(t.wall.toStdString(), "Bid wall $950 x3.2  Ask wall $975 x2.8");

  // Everything missing: zeros, and an imbalance of zero is red.
  t = panel_texts(Json::object(), Json::object());
  EXPECT_EQ(t.price.toStdString(), "$0.00");
  EXPECT_EQ(t.obi.toStdString(), "OBI +0.000");
  EXPECT_EQ(t.obi_color, C_RED);
  EXPECT_EQ(t.vol.toStdString(), "Vol $0");
  EXPECT_EQ(t.wall.toStdString(), "Bid wall $0 x0.0  Ask wall $0 x0.0");

  t = panel_texts(Json::object(), {{"obi", -0.1236}});
  EXPECT_EQ(t.obi.toStdString(), "OBI -0.124");
  EXPECT_EQ(t.obi_color, C_RED);
}

TEST(FollowRange, FitsTheNewestPrices) {
  struct Case {
    std::vector<double> newest;
    double lo, hi;
  };
  // The margin on each side is the spread, 150 - 100 = 50, but at least 0.0012 of a price. In the
  // last case the spread of 10 gives way to 100000 * 0.0012 = 120; taking 100010 would give
  // 120.012 and fail. The third case shows that the prices need not be sorted.
  const Case cases[] = {
      {{100000}, 100000 - 120, 100000 + 120},  // p +- 0.0012 p
      {{100, 150}, 50, 200},
      {{150, 100, 120}, 50, 200},
      {{100000, 100010}, 100000 - 120, 100010 + 120},  // spread below the floor
  };
  for (const Case& c : cases) {
    double lo = 0, hi = 0;
    ASSERT_TRUE(follow_range(c.newest, &lo, &hi));
    EXPECT_DOUBLE_EQ(lo, c.lo);
    EXPECT_DOUBLE_EQ(hi, c.hi);
  }
  double lo, hi;
  // No prices means no range: the result is false, and the uninitialised lo and hi must not be
  // read.
  EXPECT_FALSE(follow_range({}, &lo, &hi));
}

}  // namespace
