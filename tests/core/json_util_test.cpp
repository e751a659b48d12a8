#include <gtest/gtest.h>

#include "core/json_util.h"

using namespace quorvane;

TEST(RoundTo, NearestOfExactDoubleTiesToEven) {
  struct Case {
    double in;
    int digits;
    double out;
  };
  const Case cases[] = {
      {2.25, 1, 2.2},  // exact half: even
      {2.75, 1, 2.8},  // exact half: even
      {2.35, 1, 2.4},  // 2.35 is stored slightly above the half
      {2.45, 1, 2.5},  // stored above
      {0.125, 2, 0.12},        {0.375, 2, 0.38},     {-2.25, 1, -2.2},
      {0.61234567, 4, 0.6123}, {0.61235, 4, 0.6123},  // stored below the half
      {12345.0, 4, 12345.0},
  };
  for (const auto& c : cases) EXPECT_EQ(round_to(c.in, c.digits), c.out) << c.in << " to " << c.digits;
}

TEST(JsonFields, DefaultsForMissingNullAndWrongTypes) {
  Json doc = Json::parse(R"({"n": 1.5, "i": 3, "s": "x", "b": true, "nul": null, "o": {"k": 1}, "a": [1]})");
  EXPECT_EQ(jnum(doc, "n"), 1.5);
  EXPECT_EQ(jnum(doc, "i"), 3.0);
  EXPECT_EQ(jnum(doc, "s", -1), -1);
  EXPECT_EQ(jnum(doc, "b", -1), -1);
  EXPECT_EQ(jnum(doc, "nul", -1), -1);
  EXPECT_EQ(jnum(doc, "missing", 7), 7);
  EXPECT_EQ(jint(doc, "n", 9), 9);
  EXPECT_EQ(jstr(doc, "s"), "x");
  EXPECT_EQ(jstr(doc, "n", "d"), "d");
  EXPECT_TRUE(jbool(doc, "b"));
  EXPECT_EQ(jobj(doc, "o").size(), 1u);
  EXPECT_TRUE(jobj(doc, "a").is_object());
  EXPECT_TRUE(jarr(doc, "o").is_array());
  // A document that is not an object never throws.
  Json arr = Json::array({1, 2});
  EXPECT_EQ(jnum(arr, "n", 4), 4);
  EXPECT_TRUE(jobj(Json("text"), "x").empty());
}

TEST(ShortestNumber, ReadsBackToSameDouble) {
  EXPECT_EQ(shortest_number(0.1), "0.1");
  EXPECT_EQ(shortest_number(100000.5), "100000.5");
  EXPECT_EQ(shortest_number(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(shortest_number(3.0), "3.0");
}

TEST(DecodeJson, RefusesDeepNestingAndBadBytesWithoutThrowing) {
  const auto nested = [](int depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  struct Case {
    std::string body;
    bool ok;
  };
  const Case cases[] = {
      {nested(MAX_JSON_DEPTH, '[', ']'), true},
      {nested(MAX_JSON_DEPTH + 1, '[', ']'), false},
      {nested(200000, '[', ']'), false},  // a few hundred KB that once crashed the client
      {std::string(5000, '{'), false},    // unterminated and deep
      // Brackets inside strings, escaped quotes included, are not nesting.
      {"{\"a\":\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"}", true},
      {"{\"a\": 1", false},
      {"\xff\xfe", false},
      {"", false},
  };
  for (const Case& c : cases) {
    Json doc;
    std::string error;
    EXPECT_EQ(decode_json(c.body, &doc, &error), c.ok) << c.body.substr(0, 40);
    EXPECT_EQ(error.empty(), c.ok) << error;
  }
}

TEST(ReserveMembers, GrowsAnObjectWithoutCopyingItsValues) {
  Json book = Json::object();
  book["bids"] = Json::array({{100.0, 1.5}, {99.5, 2.0}});
  book["asks"] = Json::array({{100.5, 0.5}});
  book["ts"] = 7;
  const Json* first_bid = &book["bids"][0];
  const Json* first_ask = &book["asks"][0];

  reserve_members(book, 40);
  for (int i = 0; i < 40; ++i) book["k" + std::to_string(i)] = i;  // no further growth

  // The arrays' own storage is the one they had: moved, never copied.
  EXPECT_EQ(&book["bids"][0], first_bid);
  EXPECT_EQ(&book["asks"][0], first_ask);
  EXPECT_EQ(book.dump().substr(0, 61), R"({"bids":[[100.0,1.5],[99.5,2.0]],"asks":[[100.5,0.5]],"ts":7,)");
  EXPECT_EQ(book.size(), 43u);

  Json not_object = Json::array({1, 2});
  reserve_members(not_object, 5);  // left alone
  EXPECT_EQ(not_object, Json::array({1, 2}));
}

// The decoder builds what the library's own parser builds: member order, a
// repeated key in its first place with its last value, number kinds.
TEST(DecodeJson, BuildsWhatTheLibraryParserBuilds) {
  std::string wide = "{";
  for (int i = 0; i < 40; ++i) wide += "\"k" + std::to_string(i % 37) + "\": " + std::to_string(i) + ", ";
  wide += "\"last\": {\"x\": [1, 2.0, -3, 18446744073709551615]}}";
  const std::string cases[] = {
      R"({"b": 1, "a": [1, 2, {"c": null, "d": true}], "b": 2})",
      R"({"orderbooks": {"x": {"bids": [[1.5, 2], [1, 3]], "asks": []}, "y": {}}, "prices": {"e": {}}})",
      wide,
      R"([[], {}, [[[]]], "\u00e9\ud83d\ude00", -0.0, 1e308, 0.1])",
      R"("text")",
      "42",
      "null",
  };
  for (const std::string& text : cases) {
    Json doc;
    std::string error;
    ASSERT_TRUE(decode_json(text, &doc, &error)) << error;
    const Json expected = Json::parse(text);
    EXPECT_EQ(doc, expected) << text;
    EXPECT_EQ(doc.dump(), expected.dump()) << text;  // order and number kinds
  }
  Json doc;
  std::string error;
  EXPECT_FALSE(decode_json(R"({"a": [1, 2}, "b": 3})", &doc, &error));
  EXPECT_NE(error.find("parse error"), std::string::npos) << error;
}
