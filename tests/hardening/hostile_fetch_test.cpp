#include <gtest/gtest.h>

#include <QSignalSpy>
#include <atomic>
#include <string>

#include "core/json_util.h"
#include "net/data_fetcher.h"
#include "net/http_client.h"
#include "support/loopback.h"
#include "support/pump.h"
#include "support/temp_home.h"
#include "support/test_servers.h"

using namespace quorvane;
using namespace quorvane::net;
using quorvane::test::ServerRunner;

namespace {

const char* kSnapshot =
    R"({"prices": {"exchanges": {}}, "orderbooks": {"binance": {"bids": [[1, 2]], "asks": [[2, 1]]}},
        "hl": {"meta": {}, "large_trades": [], "cvd_data": {}}})";

std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nested_objects(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += R"({"a":)";
  s += "1";
  s += std::string(depth, '}');
  return s;
}

// A well-formed document of about 5 MB: a book with a great many levels.
std::string five_megabytes() {
  std::string levels;
  while (levels.size() < size_t{5} * 1000 * 1000) levels += "[60000.12345,0.12345678],";
  levels.pop_back();
  return R"({"orderbooks": {"binance": {"bids": [)" + levels + R"(], "asks": []}}})";
}

}  // namespace

// Each hostile body fails its own poll with a text; the next poll still runs
// and a good document after them all arrives whole.
TEST(HostileDashboard, EachBodyFailsItsPollAndPollingGoesOn) {
  TempHome home;
  const std::vector<std::string> bodies = {nested_arrays(200000), nested_objects(5000), five_megabytes()};
  std::atomic<int> served{0};
  httplib::Server srv;
  srv.Get("/api/dashboard", [&](const httplib::Request&, httplib::Response& res) {
    const int n = served++;
    res.set_content(n < static_cast<int>(bodies.size()) ? bodies[n] : std::string(kSnapshot),
                    "application/json");
  });
  srv.Get("/api/history", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(nested_arrays(200000), "application/json");
  });
  srv.Get("/api/hl_cvd", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(nested_objects(5000), "application/json");
  });
  ServerRunner run(srv, quorvane::test::unique_loopback());

  DataFetcher f;
  f.set_base(run.url(""), {});
  f.set_tick_interval_ms(50);
  QSignalSpy errors(&f, &DataFetcher::error_signal);
  QSignalSpy data(&f, &DataFetcher::data_updated);
  QSignalSpy history(&f, &DataFetcher::history_updated);
  QSignalSpy cvd(&f, &DataFetcher::cvd_updated);
  f.start();
  pump_until([&] { return data.count() > 0; }, 15000);
  // Long enough for side fetches with hostile bodies to have been answered.
  pump_for(300);
  const bool still_polling = f.running();
  f.stop();

  ASSERT_EQ(errors.count(), 3);
  EXPECT_NE(errors.at(0).at(0).toString().indexOf("nested deeper"), -1)
      << errors.at(0).at(0).toString().toStdString();
  EXPECT_NE(errors.at(1).at(0).toString().indexOf("nested deeper"), -1)
      << errors.at(1).at(0).toString().toStdString();
  EXPECT_NE(errors.at(2).at(0).toString().indexOf("longer than"), -1)
      << errors.at(2).at(0).toString().toStdString();
  ASSERT_GE(data.count(), 1);
  EXPECT_EQ(data.at(0).at(0).value<Json>(), Json::parse(kSnapshot));
  EXPECT_TRUE(still_polling);
  // Undecodable side documents are dropped, as any undecodable side body is.
  EXPECT_EQ(history.count(), 0);
  EXPECT_EQ(cvd.count(), 0);
}

// The cap is the caller's: a body one byte over fails, one at the cap arrives.
TEST(HostileDashboard, BodyCapIsExact) {
  httplib::Server srv;
  srv.Get("/b", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(1000, 'x'), "text/plain");
  });
  ServerRunner run(srv, quorvane::test::unique_loopback());
  const HttpResult at = http_get(run.url("/b"), {}, {}, 3000, 3000, 1000);
  EXPECT_TRUE(at.ok());
  EXPECT_EQ(at.body.size(), 1000u);
  const HttpResult over = http_get(run.url("/b"), {}, {}, 3000, 3000, 999);
  EXPECT_FALSE(over.answered());
  EXPECT_EQ(over.error_text, "answer longer than 999 bytes");
}

// Depth is counted outside strings only, and exactly at the limit.
TEST(HostileDashboard, DepthLimitIsExactAndIgnoresBracketsInStrings) {
  Json doc;
  EXPECT_TRUE(decode_json(nested_arrays(MAX_JSON_DEPTH), &doc));
  EXPECT_FALSE(decode_json(nested_arrays(MAX_JSON_DEPTH + 1), &doc));
  EXPECT_TRUE(decode_json("{\"s\": \"" + std::string(100000, '[') + "\\\"\"}", &doc));
  EXPECT_EQ(doc["s"].get<std::string>().size(), 100001u);
}
