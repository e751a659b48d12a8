/*
 * Checks the arithmetic that turns raw order books into entry signals. A book first gets its
 * imbalance and the largest level of each side; then pairs of books are combined with spreads and
 * thresholds into one record per pair. Books must therefore be enriched before the pair records
 * are built, and the last test covers the call that does both on a snapshot. Many cases compare
 * dumped JSON text, so number types, rounding and key order count as well as values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analytics/orderbook_metrics.h"
#include "core/settings.h"

using namespace quorvane;

namespace {

// The thresholds come from the global settings, so an empty object here means that the defaults
// apply unless a test sets its own.
class Analytics : public ::testing::Test {
 protected:
  void SetUp() override { SETTINGS() = Json::object(); }
  void TearDown() override { SETTINGS() = Json::object(); }
};

// Dumps compare types too: a ratio must be 2.0 (a double), a price as received.
std::string enriched(const std::string& book_text) {
  Json book = Json::parse(book_text);
  return _enrich_ob(book).dump();
}

// Parsing and dumping again drops the layout of the expected text but keeps key order and the
// difference between 9 and 9.0.
std::string canonical(const std::string& text) { return Json::parse(text).dump(); }

// Returns the keys in the object's own order, so comparing the result with a list checks order
// too.
std::vector<std::string> keys_of(const Json& obj) {
  std::vector<std::string> out;
  for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
  return out;
}

// A book whose imbalance comes out at exactly `bid` against `ask` in totals.
Json book_with(double bid_qty, double ask_qty) {
  // One level per side makes the totals equal to the two quantities: 8 against 2 gives (8 - 2) /
  // (8 + 2) = 0.6.
  return Json{{"bids", Json::array({Json::array({100, bid_qty})})},
              {"asks", Json::array({Json::array({101, ask_qty})})}};
}

}  // namespace

TEST_F(Analytics, EnrichBookCases) {
  struct Case {
    const char* what;
    const char* book;
    const char* expected;
  };
  // obi is (bids - asks) / (bids + asks), and a wall is the largest level of a side with its
  // quantity divided by that side's mean. In the worked example the bids total 6 and the asks 2,
  // so obi is 4 / 8 = 0.5; the bid mean is 1.5, so the wall of 3 has ratio 2.0. With malformed
  // levels only 1, 30 and 2 count: the mean is 11 and 30 / 11 rounds to 2.7, while the level of 40
  // is skipped because its price is a string.
  const Case cases[] = {
      {"worked example", R"({"bids": [[10, 1], [9, 3], [8, 1], [7, 1]], "asks": [[11, 1], [12, 1]]})",
       R"({"bids": [[10, 1], [9, 3], [8, 1], [7, 1]], "asks": [[11, 1], [12, 1]], "obi": 0.5,
           "wall_bid": {"price": 9, "vol": 3.0, "ratio": 2.0},
           "wall_ask": {"price": 11, "vol": 1.0, "ratio": 1.0}})"},
      {"both sides empty", R"({})",
       R"({"obi": 0.0, "wall_bid": {"price": 0.0, "vol": 0.0, "ratio": 0.0},
           "wall_ask": {"price": 0.0, "vol": 0.0, "ratio": 0.0}})"},
      {"bids only", R"({"bids": [[100.5, 2]]})",
       R"({"bids": [[100.5, 2]], "obi": 1.0, "wall_bid": {"price": 100.5, "vol": 2.0, "ratio": 1.0},
           "wall_ask": {"price": 0.0, "vol": 0.0, "ratio": 0.0}})"},
      {"equal quantities: the level nearer the top is the wall",
       R"({"bids": [[10, 1], [9, 2], [8, 2]], "asks": [[11, 2], [12, 2]]})",
       R"({"bids": [[10, 1], [9, 2], [8, 2]], "asks": [[11, 2], [12, 2]], "obi": 0.1111,
           "wall_bid": {"price": 9, "vol": 2.0, "ratio": 1.2},
           "wall_ask": {"price": 11, "vol": 2.0, "ratio": 1.0}})"},
      {"server obi replaced in place, bid_vol kept",
       R"({"obi": 0.99, "bid_vol": 123.5, "bids": [[10, 1]], "asks": [[11, 3]]})",
       R"({"obi": -0.5, "bid_vol": 123.5, "bids": [[10, 1]], "asks": [[11, 3]],
           "wall_bid": {"price": 10, "vol": 1.0, "ratio": 1.0},
           "wall_ask": {"price": 11, "vol": 3.0, "ratio": 1.0}})"},
      {"a side of zero quantities has mean 1 and ratio 0",
       R"({"bids": [[10, 0], [9, 0]], "asks": [[11, 2]]})",
       R"({"bids": [[10, 0], [9, 0]], "asks": [[11, 2]], "obi": -1.0,
           "wall_bid": {"price": 10, "vol": 0.0, "ratio": 0.0},
           "wall_ask": {"price": 11, "vol": 2.0, "ratio": 1.0}})"},
      {"ratio 2.25 rounds to even 2.2", R"({"bids": [[1, 9], [2, 3], [3, 2], [4, 2]]})",
       R"({"bids": [[1, 9], [2, 3], [3, 2], [4, 2]], "obi": 1.0,
           "wall_bid": {"price": 1, "vol": 9.0, "ratio": 2.2},
           "wall_ask": {"price": 0.0, "vol": 0.0, "ratio": 0.0}})"},
      {"ratio 2.75 rounds to even 2.8", R"({"bids": [[1, 2], [2, 11], [3, 2], [4, 1]]})",
       R"({"bids": [[1, 2], [2, 11], [3, 2], [4, 1]], "obi": 1.0,
           "wall_bid": {"price": 2, "vol": 11.0, "ratio": 2.8},
           "wall_ask": {"price": 0.0, "vol": 0.0, "ratio": 0.0}})"},
      {"ratio 2.35 (stored above) rounds up to 2.4", R"({"asks": [[1, 11], [2, 47], [3, 11], [4, 11]]})",
       R"({"asks": [[1, 11], [2, 47], [3, 11], [4, 11]], "obi": -1.0,
           "wall_bid": {"price": 0.0, "vol": 0.0, "ratio": 0.0},
           "wall_ask": {"price": 2, "vol": 47.0, "ratio": 2.4}})"},
      {"obi and vol to 4 decimals", R"({"bids": [[10, 0.123456]], "asks": [[11, 0.2]]})",
       R"({"bids": [[10, 0.123456]], "asks": [[11, 0.2]], "obi": -0.2366,
           "wall_bid": {"price": 10, "vol": 0.1235, "ratio": 1.0},
           "wall_ask": {"price": 11, "vol": 0.2, "ratio": 1.0}})"},
      {"malformed levels are skipped for totals, mean and wall; extra elements are ignored",
       R"({"bids": [[10, 1], "x", [9], [8, "2"], [7, 30, 5], null, [6, 2], {"p": 1}, [true, 4], ["5", 40]],
           "asks": "oops"})",
       R"({"bids": [[10, 1], "x", [9], [8, "2"], [7, 30, 5], null, [6, 2], {"p": 1}, [true, 4], ["5", 40]],
           "asks": "oops", "obi": 1.0,
           "wall_bid": {"price": 7, "vol": 30.0, "ratio": 2.7},
           "wall_ask": {"price": 0.0, "vol": 0.0, "ratio": 0.0}})"},
      {"an imbalance that rounds to zero from below is plain zero",
       R"({"bids": [[10, 1]], "asks": [[11, 1.00001]]})",
       R"({"bids": [[10, 1]], "asks": [[11, 1.00001]], "obi": 0.0,
           "wall_bid": {"price": 10, "vol": 1.0, "ratio": 1.0},
           "wall_ask": {"price": 11, "vol": 1.0, "ratio": 1.0}})"},
  };
  // The whole book is compared, so a level that was changed, dropped or reordered would fail a
  // case just as a wrong metric would.
  for (const auto& c : cases) EXPECT_EQ(enriched(c.book), canonical(c.expected)) << c.what;
}

TEST_F(Analytics, EnrichingTwiceGivesTheSameBook) {
  // The bids total 4 and the asks 1, so obi is 0.6 on both passes; fields written by the first
  // pass must not feed into the second.
  Json book = Json::parse(R"({"bids": [[10, 1], [9, 3]], "asks": [[11, 1]], "bid_vol": 4})");
  const std::string once = _enrich_ob(book).dump();
  EXPECT_EQ(_enrich_ob(book).dump(), once);
}

TEST_F(Analytics, PairRecordFieldsAndOrder) {
  // Kraken stands first here although binance must become the buy side, so the order in the
  // document cannot decide the roles.
  Json books = Json::parse(R"({
    "kraken":  {"bids": [[99, 2]], "asks": [[100, 8], [101, 2]]},
    "binance": {"bids": [[10, 1], [9, 3], [8, 1], [7, 1]], "asks": [[11, 1], [12, 1]]}})");
  enrich_orderbooks(books);
  // There is no bybit book, so its spread of 9 must not produce a record; pairs come from the
  // books, not from the spreads.
  const Json spreads = Json::parse(R"({"binance_vs_kraken": 0.25, "bybit_vs_kraken": 9})");
  const Json signals = build_pair_signals(books, spreads);
  // Roles follow the alphabet; wall_buy_r is the buy book's bid wall, wall_sell_r
  // the sell book's ask wall (kraken: 8 against a mean of 5).
  EXPECT_EQ(signals.dump(), canonical(R"({"binance_vs_kraken": {
      "buy_ex": "binance", "sell_ex": "kraken", "spread_pct": 0.25, "obi_buy": 0.5, "obi_sell": -0.6667,
      "wall_buy_r": 2.0, "wall_sell_r": 1.6, "spread_ok": true, "obi_buy_ok": false,
      "obi_sell_ok": true, "entry_ok": false}})"));
}

TEST_F(Analytics, ThresholdFlags) {
  // The spread and the buy obi pass at or above their thresholds. The sell threshold is stored as
  // a positive number and compared with its sign turned, so 0.6 means that the sell obi must be
  // -0.6 or lower.
  struct Case {
    const char* what;
    Json spreads;  // under "binance_vs_bybit"
    Json buy_book;
    Json sell_book;
    Json settings;
    bool spread_ok, obi_buy_ok, obi_sell_ok;
  };
  const Json at_buy = book_with(8, 2);            // obi 0.6
  const Json at_sell = book_with(2, 8);           // obi -0.6
  // The total of 10000 makes the imbalance exactly 0.5998, which survives rounding to four
  // decimals. A value nearer to 0.6, such as 0.59999, would round up to the threshold and pass.
  const Json below_buy = book_with(7999, 2001);   // obi 0.5998
  const Json above_sell = book_with(2001, 7999);  // obi -0.5998
  // Equality passes for all three flags. A missing or null spread fails only the spread flag, a
  // negative threshold is honoured, and a setting of the wrong type falls back to its default
  // rather than to zero.
  const Case cases[] = {
      {"all three exactly at their defaults",
       {{"binance_vs_bybit", 0.1}},
       at_buy,
       at_sell,
       Json::object(),
       true,
       true,
       true},
      {"all three just short",
       {{"binance_vs_bybit", 0.0999}},
       below_buy,
       above_sell,
       Json::object(),
       false,
       false,
       false},
      {"no spread for the pair", Json::object(), at_buy, at_sell, Json::object(), false, true, true},
      {"null spread", {{"binance_vs_bybit", nullptr}}, at_buy, at_sell, Json::object(), false, true, true},
      {"a spread under another key is ignored",
       {{"binance_vs_kraken", 5}},
       at_buy,
       at_sell,
       Json::object(),
       false,
       true,
       true},
      {"negative spread against a positive threshold",
       {{"binance_vs_bybit", -0.5}},
       at_buy,
       at_sell,
       Json::object(),
       false,
       true,
       true},
      {"negative spread at a negative threshold",
       {{"binance_vs_bybit", -0.3}},
       at_buy,
       at_sell,
       {{"spread_threshold", -0.3}},
       true,
       true,
       true},
      {"thresholds from the settings, equality included",
       {{"binance_vs_bybit", 0.05}},
       below_buy,
       above_sell,
       {{"spread_threshold", 0.05}, {"obi_buy_threshold", 0.5998}, {"obi_sell_threshold", 0.5998}},
       true,
       true,
       true},
      {"stricter settings",
       {{"binance_vs_bybit", 0.1}},
       at_buy,
       at_sell,
       {{"spread_threshold", 0.2}, {"obi_buy_threshold", 0.7}, {"obi_sell_threshold", 0.7}},
       false,
       false,
       false},
      {"thresholds of the wrong type take the defaults",
       {{"binance_vs_bybit", 0.1}},
       at_buy,
       at_sell,
       {{"spread_threshold", "high"}, {"obi_buy_threshold", nullptr}, {"obi_sell_threshold", true}},
       true,
       true,
       true},
  };
  for (const auto& c : cases) {
    // Replaces the settings as a whole, so no threshold is left over from the case before.
    SETTINGS() = c.settings;
    // Bybit is put in first on purpose; binance must still come out as the buy side, because it
    // sorts first.
    Json books = {{"bybit", c.sell_book}, {"binance", c.buy_book}};
    enrich_orderbooks(books);
    const Json signals = build_pair_signals(books, c.spreads);
    // The lookup below is on a const object and needs the key to exist, so a wrong key set ends
    // the test here.
    ASSERT_EQ(keys_of(signals), std::vector<std::string>{"binance_vs_bybit"}) << c.what;
    const Json& rec = signals["binance_vs_bybit"];
    EXPECT_EQ(rec["spread_ok"].get<bool>(), c.spread_ok) << c.what;
    EXPECT_EQ(rec["obi_buy_ok"].get<bool>(), c.obi_buy_ok) << c.what;
    EXPECT_EQ(rec["obi_sell_ok"].get<bool>(), c.obi_sell_ok) << c.what;
    // An entry needs all three conditions together; one failing flag is enough to refuse it.
    EXPECT_EQ(rec["entry_ok"].get<bool>(), c.spread_ok && c.obi_buy_ok && c.obi_sell_ok) << c.what;
  }
}

TEST_F(Analytics, PairsFollowTheSortedBookKeys) {
  struct Case {
    const char* what;
    const char* books;
    std::vector<std::string> pairs;
  };
  // Each pair appears once with the alphabetically smaller name first, so n books give n * (n - 1)
  // / 2 records: four books give six. Empty books count, since only their keys decide the pairs.
  const Case cases[] = {
      {"no books", R"({})", {}},
      {"one book", R"({"binance": {}})", {}},
      {"binance and kraken only", R"({"kraken": {}, "binance": {}})", {"binance_vs_kraken"}},
      {"the usual three in any document order",
       R"({"kraken": {}, "bybit": {}, "binance": {}})",
       {"binance_vs_bybit", "binance_vs_kraken", "bybit_vs_kraken"}},
      {"a fourth exchange in its sorted place",
       R"({"kraken": {}, "coinbase": {}, "binance": {}, "bybit": {}})",
       {"binance_vs_bybit", "binance_vs_coinbase", "binance_vs_kraken", "bybit_vs_coinbase",
        "bybit_vs_kraken", "coinbase_vs_kraken"}},
  };
  for (const auto& c : cases) {
    Json books = Json::parse(c.books);
    enrich_orderbooks(books);
    // The spreads are empty, which shows that a pair without a spread still gets its record.
    EXPECT_EQ(keys_of(build_pair_signals(books, Json::object())), c.pairs) << c.what;
  }
}

TEST_F(Analytics, BooksThatAreNotObjectsDoNotStopTheTick) {
  // Null and an array stand in for bad feed data; they must pass through enrichment unchanged
  // while the valid book beside them is still processed.
  Json books = Json::parse(R"({"binance": null, "bybit": [1, 2], "kraken": {"bids": [[1, 1]]}})");
  enrich_orderbooks(books);
  EXPECT_TRUE(books["binance"].is_null());
  EXPECT_EQ(books["bybit"], Json::parse("[1, 2]"));
  EXPECT_EQ(books["kraken"]["obi"], 1.0);

  const Json signals = build_pair_signals(books, Json::parse(R"({"binance_vs_bybit": 1})"));
  EXPECT_EQ(keys_of(signals),
            (std::vector<std::string>{"binance_vs_bybit", "binance_vs_kraken", "bybit_vs_kraken"}));
  // A book that is not an object contributes zeros to its records, so consumers find the same
  // fields whatever arrived.
  EXPECT_EQ(signals["binance_vs_bybit"]["obi_buy"], 0.0);
  EXPECT_EQ(signals["binance_vs_bybit"]["wall_sell_r"], 0.0);
  EXPECT_EQ(signals["bybit_vs_kraken"]["obi_sell"], 1.0);

  // A value that is no object at all yields an empty result instead of an exception.
  EXPECT_TRUE(build_pair_signals(Json("text"), Json::object()).empty());
}

TEST_F(Analytics, ThresholdsAreReadAtEveryCall) {
  Json books = {{"binance", book_with(8, 2)}, {"bybit", book_with(2, 8)}};
  enrich_orderbooks(books);
  // 0.15 lies between the default threshold of 0.1 and the 0.2 set below, so the changed setting
  // alone turns the entry from true to false.
  const Json spreads = {{"binance_vs_bybit", 0.15}};
  EXPECT_TRUE(build_pair_signals(books, spreads)["binance_vs_bybit"]["entry_ok"].get<bool>());
  SETTINGS()["spread_threshold"] = 0.2;
  EXPECT_FALSE(build_pair_signals(books, spreads)["binance_vs_bybit"]["entry_ok"].get<bool>());
}

TEST_F(Analytics, EnrichAndBuildChangesOnlyTheBooksOfTheSnapshot) {
  Json snapshot = Json::parse(R"({
    "prices": {"exchanges": {"binance": {"last": 1}}, "spreads": {"binance_vs_bybit": 0.1}},
    "orderbooks": {"bybit": {"bids": [[1, 2]], "asks": [[2, 8]]},
                   "binance": {"bids": [[1, 8]], "asks": [[2, 2]], "obi": 0.1}},
    "hl": {}})");
  // Keeps a copy, because enrich_and_build works on the snapshot in place and the prices must come
  // out untouched.
  const Json prices_before = snapshot["prices"];
  const Json signals = enrich_and_build(snapshot);

  // The signals are returned, not stored: the snapshot may gain no top-level key and must keep the
  // order of those it has.
  EXPECT_EQ(keys_of(snapshot), (std::vector<std::string>{"prices", "orderbooks", "hl"}));
  EXPECT_EQ(snapshot["prices"], prices_before);
  // The stale obi of 0.1 from the input gives way to the computed (8 - 2) / 10 = 0.6.
  EXPECT_EQ(snapshot["orderbooks"]["binance"]["obi"], 0.6);
  EXPECT_EQ(snapshot["orderbooks"]["bybit"]["wall_ask"]["vol"], 8.0);
  // Building again by hand from the enriched books gives the same records, so the combined call
  // adds no rules of its own.
  EXPECT_EQ(signals, build_pair_signals(snapshot["orderbooks"], snapshot["prices"]["spreads"]));
  EXPECT_TRUE(signals["binance_vs_bybit"]["entry_ok"].get<bool>());

  // Without an object under "orderbooks" there are no signals, and the input stays as it was; not
  // even an empty "orderbooks" key may be added.
  for (const char* text : {R"({"prices": {}})", R"({"orderbooks": [1]})", "[]", "null"}) {
    Json s = Json::parse(text);
    const Json before = s;
    EXPECT_TRUE(enrich_and_build(s).empty()) << text;
    EXPECT_EQ(s, before) << text;
  }
}
