/*
 * Tests the statistics code below the tab: formatting the threshold, fetching the answer, reading
 * it into records and summarising them. The request tests go through a loopback server that picks
 * its reply from an X-Mode header and notes what it received. A failed fetch is expected to return
 * an error document instead of throwing, so callers tell the outcomes apart with
 * is_error_document. The remaining tests call the functions directly on literal JSON or values.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "core/locales.h"
#include "stats/hourly_stats.h"
#include "support/loopback.h"
#include "support/test_servers.h"

using namespace quorvane;

namespace {

Json parse(const char* text) { return Json::parse(text); }

}  // namespace

// This text goes into the request's query. Whole numbers keep ".0", small ones are written without
// an exponent, and 1.1 + 2.2 needs all its digits to read back as the same double.
TEST(HourlyStats, ThresholdIsShortestDecimalWithAFraction) {
  const std::pair<double, const char*> cases[] = {
      {0.1, "0.1"},   {0.25, "0.25"},      {1.0, "1.0"},
      {5.0, "5.0"},   {0.01, "0.01"},      {2.3, "2.3"},
      {0.07, "0.07"}, {1e-7, "0.0000001"}, {1.1 + 2.2, "3.3000000000000003"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(threshold_text(v), text) << v;
}

TEST(HourlyStats, FirstCharsCountsCharactersNotBytes) {
  EXPECT_EQ(first_chars("abcdef", 3), "abc");
  EXPECT_EQ(first_chars("ab", 60), "ab");
  // These three characters take nine bytes in UTF-8; a cut after three bytes would leave only the
  // first.
  EXPECT_EQ(first_chars("日本語テキスト", 3), "日本語");
  // A character outside the basic plane is one character, never split.
  EXPECT_EQ(first_chars("\xF0\x9F\x98\x80x", 1), "\xF0\x9F\x98\x80");
  EXPECT_EQ(first_chars("", 5), "");
}

// One scripted loopback server answers every outcome the request can meet.
class StatsRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The X-Mode header selects the reply, and a value not handled below, such as "ok", gets the
    // normal JSON answer at the end. The handler runs on a server thread, so what it records is
    // written under the mutex.
    server.Get("/api/stats/hourly_probability", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex);
        seen_query = req.params.count("threshold") ? req.get_param_value("threshold") : "<none>";
        seen_auth = req.get_header_value("Authorization");
        seen_target = req.target;
      }
      const std::string mode = req.get_header_value("X-Mode");
      if (mode == "500") {
        res.status = 500;
        res.set_content("boom", "text/plain");
        return;
      }
      if (mode == "503") {
        // No body is sent here, so the reason has to come from the status alone.
        res.status = 503;
        return;
      }
      if (mode == "401") {
        res.status = 401;
        return;
      }
      if (mode == "html") {
        // A 200 whose body is not JSON, and far longer than the 60 characters allowed for a
        // reason.
        res.set_content(std::string(500, '<'), "text/html");
        return;
      }
      if (mode == "array") {
        res.set_content("[1, 2]", "application/json");
        return;
      }
      if (mode == "301") {
        res.status = 301;
        res.set_content(R"({"data": []})", "application/json");
        return;
      }
      res.set_content(R"({"threshold_pct": 0.25, "data": [{"hour": 3, "probability": 0.5}]})",
                      "application/json");
    });
    runner = std::make_unique<test::ServerRunner>(server, host);
  }
  Json fetch(const std::string& mode, double threshold = 0.25) {
    return fetch_hourly_stats(runner->url(""), {{"Authorization", "Bearer T"}, {"X-Mode", mode}}, threshold);
  }

  std::string host = test::unique_loopback();
  httplib::Server server;
  std::unique_ptr<test::ServerRunner> runner;
  std::mutex mutex;
  std::string seen_query, seen_auth, seen_target;
};

TEST_F(StatsRequest, AnswerBelow400IsTheDecodedObject) {
  // The payload's 0.25 comes back unchanged although 1.0 was asked for: fetching does not touch
  // the content.
  EXPECT_EQ(fetch("ok", 1.0), parse(R"({"threshold_pct": 0.25, "data": [{"hour": 3, "probability": 0.5}]})"));
  {
    std::lock_guard lock(mutex);
    // The raw target is compared, which pins the path and the exact spelling "1.0".
    EXPECT_EQ(seen_target, "/api/stats/hourly_probability?threshold=1.0");
    EXPECT_EQ(seen_auth, "Bearer T");
  }
  // A redirect status is below 400: its body is the answer, nothing is followed.
  EXPECT_EQ(fetch("301"), parse(R"({"data": []})"));
}

TEST_F(StatsRequest, FailuresBecomeErrorDocuments) {
  EXPECT_EQ(fetch("500"), parse(R"({"_err": "HTTP 500"})"));
  EXPECT_EQ(fetch("503"), parse(R"({"_err": "HTTP 503"})"));
  EXPECT_EQ(fetch("401"), parse(R"({"_err": "HTTP 401"})"));
  // Both arrive with status 200. The first is not JSON; the second is valid JSON but not an
  // object, and that counts as a failure too. The wording is left open apart from its length.
  for (const char* mode : {"html", "array"}) {
    const Json doc = fetch(mode);
    std::string err;
    ASSERT_TRUE(is_error_document(doc, &err)) << mode << ": " << doc.dump();
    EXPECT_FALSE(err.empty()) << mode;
    EXPECT_LE(QString::fromStdString(err).size(), 60) << err;
  }
}

TEST(HourlyStatsRefused, ReasonIsAtMostSixtyCharacters) {
  const std::string host = test::unique_loopback();
  int port = 0;
  // Closed only after the fetch, so that the port stays taken and nothing else can listen on it.
  const int fd = test::bound_socket(host, &port);  // bound, never listening: refused
  const Json doc = fetch_hourly_stats("http://" + host + ":" + std::to_string(port), {}, 0.1);
  ::close(fd);
  std::string err;
  ASSERT_TRUE(is_error_document(doc, &err)) << doc.dump();
  EXPECT_FALSE(err.empty());
  EXPECT_LE(err.size(), 60u) << err;
}

// An error document is an object whose one key is "_err". With a second key it is an ordinary
// answer, and an array holding the text "_err" does not qualify.
TEST(HourlyStats, ErrorDocumentIsOnlyTheSingleErrKey) {
  std::string err;
  EXPECT_TRUE(is_error_document(error_document("x"), &err));
  EXPECT_EQ(err, "x");
  EXPECT_FALSE(is_error_document(parse(R"({"_err": "x", "data": []})")));
  EXPECT_FALSE(is_error_document(parse(R"({"data": []})")));
  EXPECT_FALSE(is_error_document(parse(R"(["_err"])")));
}

TEST(HourlyStats, ReadingAppliesTheDefaults) {
  // Four of the eight entries survive: hours 0, 1, 2 and 23. The others have no hour, an hour of
  // 24, a fractional hour, or are not objects. 23.0 is accepted because it is a whole number, and
  // "yes" does not count as reliable because it is not a boolean.
  const Json payload = parse(R"({"data": [
      {"hour": 0, "probability": 0.25, "reliable": true, "total": 30},
      {"hour": 1, "probability": null, "total": null},
      {"hour": 2},
      {"probability": 0.9},
      {"hour": 24, "probability": 0.9},
      {"hour": 5.5, "probability": 0.9},
      "not a record",
      {"hour": 23.0, "probability": 1, "reliable": "yes", "total": "many"}]})");
  const HourlyStats s = read_hourly_stats(payload, 0.33);
  EXPECT_DOUBLE_EQ(s.threshold, 0.33);  // no threshold_pct: the caller's value
  ASSERT_EQ(s.records.size(), 4u);
  EXPECT_EQ(s.records[0].hour, 0);
  EXPECT_DOUBLE_EQ(s.records[0].prob_pct, 25.0);
  EXPECT_TRUE(s.records[0].reliable);
  EXPECT_DOUBLE_EQ(s.records[0].total, 30);
  EXPECT_EQ(s.records[1].hour, 1);
  EXPECT_DOUBLE_EQ(s.records[1].prob_pct, 0.0);  // null probability draws 0
  EXPECT_FALSE(s.records[1].reliable);
  EXPECT_DOUBLE_EQ(s.records[1].total, 0);
  EXPECT_EQ(s.records[2].hour, 2);
  EXPECT_EQ(s.records[3].hour, 23);
  EXPECT_DOUBLE_EQ(s.records[3].prob_pct, 100.0);
  EXPECT_FALSE(s.records[3].reliable);
  EXPECT_EQ(reliable_count(s.records), 1);

  // A threshold in the payload wins over the caller's. If "data" is missing or not an array, the
  // result simply has no records.
  EXPECT_DOUBLE_EQ(read_hourly_stats(parse(R"({"threshold_pct": 0.5})"), 0.1).threshold, 0.5);
  EXPECT_TRUE(read_hourly_stats(parse(R"({"data": {"hour": 1}})"), 0.1).records.empty());
  EXPECT_TRUE(read_hourly_stats(parse("{}"), 0.1).records.empty());
}

TEST(HourlyStats, PeriodFromTheLargestTotal) {
  struct Case {
    std::vector<double> totals;
    double days;
    const char* text;
  };
  // The largest total divided by 60 gives the days, so {30, 12} is 0.5 and is shown as 12.0 hours.
  // Exactly one day is still shown in days, and a negative total counts as zero.
  const Case cases[] = {
      {{120, 3}, 2.0, "about 2.0 days"}, {{60}, 1.0, "about 1.0 days"},   {{30, 12}, 0.5, "about 12.0 hours"},
      {{0, 0}, 0.0, "about 0.0 hours"},  {{-60}, 0.0, "about 0.0 hours"}, {{90}, 1.5, "about 1.5 days"},
  };
  for (const Case& c : cases) {
    std::vector<HourRecord> records;
    for (double t : c.totals) records.push_back({0, 0, false, t});
    EXPECT_DOUBLE_EQ(estimated_days(records), c.days) << c.text;
    EXPECT_EQ(period_text(estimated_days(records)).toStdString(), c.text);
  }
}

TEST(HourlyStats, SummaryAndHourLabels) {
  const HourlyStats s = read_hourly_stats(parse(R"({"threshold_pct": 0.25, "data": [
      {"hour": 7, "probability": 0.5, "reliable": true, "total": 120},
      {"hour": 8, "probability": 0.1, "total": 10}]})"),
                                          0.1);
  // The largest total, 120, gives 2.0 days. Hour 8 has no "reliable" and so is not counted, and
  // the payload's 0.25 replaces the 0.1 passed in.
  EXPECT_EQ(summary_text(s).toStdString(), "Threshold 0.25% · Period: about 2.0 days · Reliable hours: 1/2");
  EXPECT_EQ(hour_label(0), "00:00");
  EXPECT_EQ(hour_label(9), "09:00");
  EXPECT_EQ(hour_label(23), "23:00");
}
