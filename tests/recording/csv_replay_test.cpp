/*
 * Checks CSV text in both directions, and the step from parsed rows to plot coordinates.
 * csv_value_text and csv_field turn values into field text; parse_csv and read_csv_file turn text
 * into CsvRows, which are read by row number and column index. replay_x and replay_y then take
 * such rows and give one double per row. Most tests walk a table of cases and name the failing
 * one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "recording/csv_format.h"
#include "recording/replay.h"
#include "support/temp_home.h"

using namespace quorvane;

namespace {

// A comma, a quote, LF or CR brings on quoting; a space or non-ASCII text does not. Quotes inside
// a quoted field are doubled.
TEST(CsvFormat, FieldsAreQuotedOnlyWhenNeeded) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"67000.5", "67000.5"},
      {"a b", "a b"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"a\nb", "\"a\nb\""},
      {"a\rb", "\"a\rb\""},
      {"日本", "日本"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(csv_field(in), out) << in;
}

TEST(CsvFormat, ValuesUseTheShortestNumberText) {
  // Null and NaN both become an empty field. An integer and a double of the same value stay apart
  // as 67000 and 67000.0. The text "x,y" comes back unquoted, since quoting is csv_field's
  // separate step.
  const std::vector<std::pair<Json, std::string>> cases = {
      {nullptr, ""},
      {Json(67000), "67000"},
      {Json(-3), "-3"},
      {Json(67000.0), "67000.0"},
      {Json(0.1), "0.1"},
      {Json(1.25e-05), "1.25e-05"},
      {Json(1e300), "1e+300"},
      {Json("x,y"), "x,y"},
      {Json(std::numeric_limits<double>::quiet_NaN()), ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(csv_value_text(in), out) << in.dump();
}

TEST(CsvReader, FindsColumnsByNameWhateverTheirOrder) {
  const CsvRows rows = parse_csv("b,extra,a\r\n2,x,1\r\n4,y,3\r\n");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows.text(0, "a"), "1");
  EXPECT_EQ(rows.text(1, "b"), "4");
  std::string_view f;
  // An unknown column and a row index equal to the row count are both reported by a false return.
  EXPECT_FALSE(rows.field(0, rows.column("missing"), &f));
  EXPECT_FALSE(rows.field(2, 0, &f));
  EXPECT_EQ(rows.row(1), (std::map<std::string, std::string>{{"a", "3"}, {"b", "4"}, {"extra", "y"}}));
}

// Each case: text, and the rows expected as "field|field" per row.
TEST(CsvReader, ReadsWhatItCanAndNoMore) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> rows;
  };
  // A line that ends properly is kept even when short. A last line without a line end must look
  // complete: "3,4" under "a,b" is kept, while "5," and, under three columns, "4,5" are dropped as
  // cut off. An unclosed quote takes the following line break into its field, so that row never
  // ends and is dropped too.
  const std::vector<Case> cases = {
      {"empty text", "", {}},
      {"header only", "a,b\r\n", {}},
      {"header without line end", "a,b", {}},
      {"cut off mid-row", "a,b\r\n1,2\r\n3,4\r\n5,", {"1|2", "3|4"}},
      {"cut off inside quotes", "a,b\r\n1,2\r\n\"3,4\r\n", {"1|2"}},
      {"complete last row without line end", "a,b\r\n1,2\r\n3,4", {"1|2", "3|4"}},
      {"complete quoted last row without line end", "a,b\r\n1,\"x,y\"", {"1|x,y"}},
      {"last row short of columns without line end", "a,b,c\r\n1,2,3\r\n4,5", {"1|2|3"}},
      {"short line lacks columns", "a,b,c\r\n1\r\n", {"1"}},
      {"long line loses extras", "a,b\r\n1,2,3,4\r\n", {"1|2"}},
      {"blank lines skipped", "\r\na,b\r\n\r\n1,2\n\n3,4\r\n", {"1|2", "3|4"}},
      {"quoted separators, quotes and line breaks",
       "a,b\r\n\"x,\"\"y\"\"\",\"l1\r\nl2\"\r\n",
       {"x,\"y\"|l1\r\nl2"}},
      {"quoted fields: empty, lone quote, text after the closing quote",
       "a,b,c,d\r\n\"\",\"\"\"\",\"q\"r,\"\"\"s\"\"\"t\r\n",
       {"|\"|qr|\"s\"t"}},
      {"quoted header names", "\"a\",\"b,c\"\r\n1,2\r\n", {"1|2"}},
      {"LF and CR line ends", "a,b\n1,2\r3,4\n", {"1|2", "3|4"}},
      {"byte-order mark dropped",
       "\xEF\xBB\xBF"
       "a,b\r\n1,2\r\n",
       {"1|2"}},
      {"stops at bytes that are not UTF-8", "a,b\r\n1,2\r\n3,\xFF\r\n5,6\r\n", {"1|2"}},
      {"UTF-8 text kept", "a,b\r\n\xE6\x97\xA5,2\r\n", {"\xE6\x97\xA5|2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CsvRows rows = parse_csv(c.text);
    std::vector<std::string> got;
    for (size_t r = 0; r < rows.size(); ++r) {
      std::string s;
      // Going by the row's own field count lets a short row show as "1" and not as "1||".
      for (size_t i = 0; i < rows.field_count(r); ++i) {
        std::string_view f;
        rows.field(r, static_cast<int>(i), &f);
        s += (i ? "|" : "") + std::string(f);
      }
      got.push_back(s);
    }
    EXPECT_EQ(got, c.rows);
    // A byte-order mark or a leading blank line taken into the header would show in the first
    // column's name.
    if (!c.rows.empty()) {
      EXPECT_EQ(rows.columns.front(), "a");
    }
  }
}

TEST(CsvReader, MissingFileGivesNoRows) {
  TempHome home;
  EXPECT_TRUE(read_csv_file(home.path() / "nope.csv").empty());
  EXPECT_TRUE(read_csv_file(home.path()).empty());  // a folder
}

TEST(Replay, StampsParseOnlyInTheRecordedForm) {
  EXPECT_EQ(parse_utc_stamp("1970-01-01T00:00:00Z"), 0);
  EXPECT_EQ(parse_utc_stamp("2024-02-29T23:59:59Z"), 1709251199);
  // One second before the epoch is a valid -1, so a failed parse needs an empty optional and not a
  // special number.
  EXPECT_EQ(parse_utc_stamp("1969-12-31T23:59:59Z"), -1);
  for (const char* bad :
       {"", "2024-03-01 12:00:00Z", "2024-03-01T12:00:00", "2024-03-01T12:00:00+00:00",
        "2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z", "2024-03-01T24:00:00Z", "2024-03-01T12:60:00Z",
        "2024-03-01T12:00:60Z", "2024-3-01T12:00:00Z", "2024-03-01T12:00:0xZ", "0000-01-01T00:00:00Z"})
    EXPECT_FALSE(parse_utc_stamp(bad).has_value()) << bad;
}

TEST(Replay, XCountsSecondsSinceTheFirstRow) {
  struct Case {
    const char* name;
    std::vector<std::string> stamps;
    std::vector<double> x;
  };
  // t1 is one second after 12:00:00, so t1 - 1 is the first row's time in the bad-stamp case. An
  // unreadable stamp counts as 0 before the first row's time is taken off: 0 - (t1 - 1). If the
  // first stamp is the bad one, 0 is taken off and t1 stays whole.
  const double t1 = static_cast<double>(*parse_utc_stamp("2024-03-01T12:00:01Z"));
  const std::vector<Case> cases = {
      {"one second apart",
       {"2024-03-01T12:00:00Z", "2024-03-01T12:00:01Z", "2024-03-01T12:00:02Z", "2024-03-01T12:00:03Z"},
       {0, 1, 2, 3}},
      {"an hour's pause",
       {"2024-03-01T12:00:00Z", "2024-03-01T12:00:01Z", "2024-03-01T13:00:01Z", "2024-03-01T13:00:02Z"},
       {0, 1, 3601, 3602}},
      {"a bad stamp lands at minus the first time",
       {"2024-03-01T12:00:00Z", "garbage", "2024-03-01T12:00:02Z"},
       {0, -(t1 - 1), 2}},
      {"a bad first stamp leaves full epoch seconds", {"bad", "2024-03-01T12:00:01Z", ""}, {0, t1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "ts,v\r\n";
    for (const auto& s : c.stamps) text += s + ",1\r\n";
    EXPECT_EQ(replay_x(parse_csv(text)), c.x);
  }
  // Without a ts column every row is at 0.
  EXPECT_EQ(replay_x(parse_csv("v\r\n1\r\n2\r\n")), (std::vector<double>{0, 0}));
}

TEST(Replay, YLeavesGapsWhereThereIsNoNumber) {
  const CsvRows rows = parse_csv("ts,v\r\n,1.5\r\n,\r\n,abc\r\n,-2e-3\r\n,1e999\r\n,nan\r\n, 7 \r\n,\r\n");
  const std::vector<double> y = replay_y(rows, "v");
  ASSERT_EQ(y.size(), 8u);
  // 1e999 does not fit a double and becomes a gap, not infinity; the text "nan" is a gap as well.
  // Spaces around 7 are ignored.
  const std::vector<bool> gap = {false, true, true, false, true, true, false, true};
  for (size_t i = 0; i < y.size(); ++i) EXPECT_EQ(std::isnan(y[i]), gap[i]) << i;
  EXPECT_EQ(y[0], 1.5);
  EXPECT_EQ(y[3], -0.002);
  EXPECT_EQ(y[6], 7);
  for (double v : replay_y(rows, "missing")) EXPECT_TRUE(std::isnan(v));
  // A short row lacks the column.
  EXPECT_TRUE(std::isnan(replay_y(parse_csv("ts,v\r\nx\r\n"), "v")[0]));
}

}  // namespace
