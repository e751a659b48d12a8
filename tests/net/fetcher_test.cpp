#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <atomic>
#include <mutex>
#include <regex>

#include "core/paths.h"
#include "net/data_fetcher.h"
#include "support/loopback.h"
#include "support/pump.h"
#include "support/temp_home.h"
#include "support/test_servers.h"

using namespace quorvane;
using namespace quorvane::net;
using quorvane::test::ServerRunner;

namespace {

const char* kSnapshot =
    R"({"prices": {"exchanges": {}}, "orderbooks": {"binance": {"bids": [[1, 2], [0.5, 1]], "asks": [[2, 1]], "obi": 0.25},
        "kraken": {"bids": [], "asks": []}}, "hl": {"meta": {"ts": 1, "fr_list": []}, "large_trades": [{}, {}],
        "cvd_data": {"BTC": [{"ts": 1, "cvd": 2}], "ETH": []}}})";

// A scripted dashboard server that records what it was asked.
struct Scripted {
  std::mutex m;
  std::vector<std::string> log;  // paths in arrival order
  std::vector<int> side_ticks_h, side_ticks_c,
      side_ticks_f;                    // dashboard requests seen before each side request
  std::atomic<int> feeds_status{200};  // 404: a server without the call
  std::vector<std::chrono::steady_clock::time_point> dash_times;
  std::function<void(int, httplib::Response&)> dashboard = [](int, httplib::Response& res) {
    res.set_content(kSnapshot, "application/json");
  };
  httplib::Server srv;
  std::unique_ptr<ServerRunner> run;

  explicit Scripted(const std::string& host) {
    srv.Get("/api/dashboard", [this](const httplib::Request&, httplib::Response& res) {
      int n;
      std::function<void(int, httplib::Response&)> answer;
      {
        std::lock_guard lock(m);
        log.push_back("D");
        dash_times.push_back(std::chrono::steady_clock::now());
        n = static_cast<int>(dash_times.size()) - 1;
        answer = dashboard;
      }
      answer(n, res);
    });
    srv.Get("/api/history", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(m);
      log.push_back("H");
      side_ticks_h.push_back(static_cast<int>(dash_times.size()));
      res.set_content(R"({"spread_history": [], "depth_history": []})", "application/json");
    });
    srv.Get("/api/hl_cvd", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(m);
      log.push_back("C");
      side_ticks_c.push_back(static_cast<int>(dash_times.size()));
      res.set_content(R"({"cvd_data": {"BTC": []}})", "application/json");
    });
    srv.Get("/api/feeds", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(m);
      log.push_back("F");
      side_ticks_f.push_back(static_cast<int>(dash_times.size()));
      res.status = feeds_status;
      if (feeds_status == 200) res.set_content(R"({"source": "live", "feeds": {}})", "application/json");
    });
    run = std::make_unique<ServerRunner>(srv, host);
  }
  std::string base() { return run->url(""); }
  // Tests change the answer while the server runs.
  void set_dashboard(std::function<void(int, httplib::Response&)> answer) {
    std::lock_guard lock(m);
    dashboard = std::move(answer);
  }
  int count(const std::string& what) {
    std::lock_guard lock(m);
    return static_cast<int>(std::count(log.begin(), log.end(), what));
  }
};

}  // namespace

class FetcherTest : public ::testing::Test {
 protected:
  TempHome home;
};

TEST_F(FetcherTest, TickScheduleHistoryCvdAndFeeds) {
  Scripted s(quorvane::test::unique_loopback());
  auto* f = new DataFetcher;
  f->set_base(s.base(), {{"Authorization", "Bearer t"}});
  // Long enough that each side request reaches the server before the next
  // dashboard request, so its phase can be read off the arrival order.
  f->set_tick_interval_ms(250);
  QSignalSpy data(f, &DataFetcher::data_updated);
  QSignalSpy hist(f, &DataFetcher::history_updated);
  QSignalSpy cvd(f, &DataFetcher::cvd_updated);
  QSignalSpy feeds(f, &DataFetcher::feeds_updated);
  f->start();
  pump_until([&] { return s.count("D") >= 12; }, 5000);
  f->stop();
  pump_for(400);  // let the last tick and its one-shot fetches finish
  const int ticks = s.count("D");
  int want_h = 0, want_c = 0, want_f = 0;
  for (int t = 0; t < ticks; ++t) {
    want_h += t % 5 == 3;
    want_c += t % 5 == 1;
    want_f += t % 5 == 0;
  }
  EXPECT_EQ(s.count("H"), want_h);
  EXPECT_EQ(s.count("C"), want_c);
  EXPECT_EQ(data.count(), ticks);
  EXPECT_EQ(hist.count(), want_h);
  EXPECT_EQ(cvd.count(), want_c);
  EXPECT_EQ(s.count("F"), want_f);
  EXPECT_EQ(feeds.count(), want_f);
  // Each side request follows the dashboard request of its own tick: history
  // on ticks 3, 8, 13 ... and CVD on ticks 1, 6, 11 ... (counted from 0).
  std::lock_guard lock(s.m);
  EXPECT_EQ(s.log[0], "D");
  EXPECT_EQ(s.log[1], "F");  // the first feeds status comes with tick 0
  for (int seen : s.side_ticks_h) EXPECT_EQ((seen - 1) % 5, 3) << "history after dashboard request " << seen;
  for (int seen : s.side_ticks_c) EXPECT_EQ((seen - 1) % 5, 1) << "CVD after dashboard request " << seen;
  for (int seen : s.side_ticks_f) EXPECT_EQ((seen - 1) % 5, 0) << "feeds after dashboard request " << seen;
  delete f;
}

TEST_F(FetcherTest, UnauthorizedStopsEverythingOnce) {
  Scripted s(quorvane::test::unique_loopback());
  s.set_dashboard([](int n, httplib::Response& res) {
    if (n >= 2) {
      res.status = 401;
      return;
    }
    res.set_content(kSnapshot, "application/json");
  });
  DataFetcher f;
  f.set_base(s.base(), {});
  f.set_tick_interval_ms(50);
  QSignalSpy auth(&f, &DataFetcher::auth_failed);
  QSignalSpy errors(&f, &DataFetcher::error_signal);
  QSignalSpy data(&f, &DataFetcher::data_updated);
  f.start();
  pump_until([&] { return auth.count() > 0; }, 3000);
  pump_for(600);
  EXPECT_EQ(auth.count(), 1);
  EXPECT_EQ(errors.count(), 0);
  EXPECT_EQ(data.count(), 2);
  EXPECT_EQ(s.count("D"), 3);
  EXPECT_EQ(s.count("C"), 1);  // tick 1 only; tick 2 ended at the 401
  EXPECT_EQ(s.count("H"), 0);
  EXPECT_EQ(s.count("F"), 1);  // tick 0 only
  EXPECT_FALSE(f.running());
}

// The tick handler takes each snapshot over, whole, after the signal's
// receivers have seen it.
TEST_F(FetcherTest, TakerGetsEachSnapshotAfterTheSignal) {
  Scripted s(quorvane::test::unique_loopback());
  s.set_dashboard([](int, httplib::Response& res) { res.set_content(kSnapshot, "application/json"); });
  DataFetcher f;
  f.set_base(s.base(), {});
  f.set_tick_interval_ms(50);
  std::vector<std::string> seen;
  QObject::connect(&f, &DataFetcher::data_updated,
                   [&](const Json& doc) { seen.push_back("signal " + doc.dump()); });
  f.set_snapshot_taker([&](Json&& doc) {
    const Json mine = std::move(doc);
    seen.push_back("taker " + mine.dump());
  });
  f.start();
  pump_until([&] { return seen.size() >= 6; }, 3000);
  f.stop();
  pump_for(200);
  ASSERT_GE(seen.size(), 6u);
  ASSERT_EQ(seen.size() % 2, 0u);
  const std::string doc = Json::parse(kSnapshot).dump();
  for (size_t i = 0; i < seen.size(); i += 2) {
    EXPECT_EQ(seen[i], "signal " + doc);
    EXPECT_EQ(seen[i + 1], "taker " + doc);
  }
}

// A server without /api/feeds, or one that fails it, changes nothing: no
// signal, no error text, and polling keeps its pace.
TEST_F(FetcherTest, FeedsFailuresAreSilent) {
  for (int status : {404, 500, 401}) {
    Scripted s(quorvane::test::unique_loopback());
    s.feeds_status = status;
    DataFetcher f;
    f.set_base(s.base(), {});
    f.set_tick_interval_ms(50);
    QSignalSpy feeds(&f, &DataFetcher::feeds_updated);
    QSignalSpy errors(&f, &DataFetcher::error_signal);
    QSignalSpy auth(&f, &DataFetcher::auth_failed);
    QSignalSpy data(&f, &DataFetcher::data_updated);
    f.start();
    pump_until([&] { return data.count() >= 12; }, 5000);
    EXPECT_TRUE(f.running()) << status;
    f.stop();
    pump_for(200);
    EXPECT_GE(data.count(), 12) << status;
    EXPECT_GE(s.count("F"), 3) << status << ": asked again every fifth tick";
    EXPECT_EQ(feeds.count(), 0) << status;
    EXPECT_EQ(errors.count(), 0) << status;
    EXPECT_EQ(auth.count(), 0) << status;
  }
}

TEST_F(FetcherTest, FailuresAreReportedAndPollingGoesOn) {
  Scripted s(quorvane::test::unique_loopback());
  s.set_dashboard([](int n, httplib::Response& res) {
    if (n == 0) {
      res.status = 500;
    } else if (n == 1) {
      res.set_content("{not json", "application/json");
    } else if (n == 2) {
      res.status = 401 + 2;  // 403
    } else {
      res.set_content(kSnapshot, "application/json");
    }
  });
  DataFetcher f;
  f.set_base(s.base(), {});
  f.set_tick_interval_ms(50);
  QSignalSpy errors(&f, &DataFetcher::error_signal);
  QSignalSpy data(&f, &DataFetcher::data_updated);
  f.start();
  pump_until([&] { return data.count() > 0; }, 3000);
  f.stop();
  pump_for(300);  // the feeds request of tick 0 hands its answer over before the test ends
  ASSERT_GE(errors.count(), 3);
  EXPECT_EQ(errors.at(0).at(0).toString(), "HTTP 500");
  EXPECT_FALSE(errors.at(1).at(0).toString().isEmpty());
  EXPECT_NE(errors.at(1).at(0).toString(), "HTTP 200");
  EXPECT_EQ(errors.at(2).at(0).toString(), "HTTP 403");
  EXPECT_EQ(data.count(), 1);
  // The receiver gets the document itself.
  Json got = data.at(0).at(0).value<Json>();
  EXPECT_EQ(got, Json::parse(kSnapshot));
}

TEST_F(FetcherTest, RefusedConnectionGivesDescription) {
  DataFetcher f;
  f.set_base("http://127.0.0.34:1", {});
  f.set_tick_interval_ms(50);
  QSignalSpy errors(&f, &DataFetcher::error_signal);
  f.start();
  pump_until([&] { return errors.count() >= 2; }, 3000);
  f.stop();
  ASSERT_GE(errors.count(), 2);
  EXPECT_FALSE(errors.at(0).at(0).toString().isEmpty());
}

TEST_F(FetcherTest, TimeoutIsFollowedAtOnceByNextTick) {
  Scripted s(quorvane::test::unique_loopback());
  s.set_dashboard([](int n, httplib::Response& res) {
    if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    res.set_content(kSnapshot, "application/json");
  });
  DataFetcher f;
  f.set_base(s.base(), {});
  QSignalSpy errors(&f, &DataFetcher::error_signal);
  f.start();
  pump_until([&] { return s.count("D") >= 2; }, 6000);
  f.stop();
  pump_for(300);  // tick 0's feeds request, sent after the time-out, hands its answer over
  ASSERT_EQ(s.count("D"), 2);
  std::lock_guard lock(s.m);
  const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(s.dash_times[1] - s.dash_times[0]);
  EXPECT_GE(gap.count(), 2900);
  EXPECT_LT(gap.count(), 3600);  // 3 s time-out, no extra second of sleep
}

TEST_F(FetcherTest, StopDuringSleepSendsNothingMore) {
  Scripted s(quorvane::test::unique_loopback());
  DataFetcher f;
  f.set_base(s.base(), {});
  f.set_tick_interval_ms(800);
  QSignalSpy data(&f, &DataFetcher::data_updated);
  f.start();
  pump_until([&] { return data.count() == 1; }, 3000);
  f.stop();
  pump_for(1500);
  EXPECT_EQ(s.count("D"), 1);
}

TEST_F(FetcherTest, DebugLogAtTickZeroAndUnwritableFolderChangesNothing) {
  {
    Scripted s(quorvane::test::unique_loopback());
    DataFetcher f;
    f.set_base(s.base(), {});
    f.set_tick_interval_ms(20);
    QSignalSpy data(&f, &DataFetcher::data_updated);
    f.start();
    pump_until([&] { return data.count() >= 32; }, 5000);
    f.stop();
    pump_for(100);
    std::string log = read_file(DEBUG_LOG_FILE());
    std::regex head(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] tick=(\d+)\n)");
    std::vector<std::string> ticks;
    for (std::sregex_iterator it(log.begin(), log.end(), head), end; it != end; ++it)
      ticks.push_back((*it)[1]);
    EXPECT_EQ(ticks, (std::vector<std::string>{"0", "30"}));
  }
  // A plain file where the data folder belongs: nothing can be logged, and
  // polling and hand-over go on.
  std::filesystem::remove_all(DATA_DIR());
  write_file(DATA_DIR(), "x");
  Scripted s(quorvane::test::unique_loopback());
  DataFetcher f;
  f.set_base(s.base(), {});
  f.set_tick_interval_ms(20);
  QSignalSpy data(&f, &DataFetcher::data_updated);
  QSignalSpy errors(&f, &DataFetcher::error_signal);
  f.start();
  pump_until([&] { return data.count() >= 3; }, 3000);
  f.stop();
  EXPECT_GE(data.count(), 3);
  EXPECT_EQ(errors.count(), 0);
  EXPECT_EQ(read_file(DATA_DIR()), "x");
}

TEST(DebugBlock, ByteExact) {
  Json snap = Json::parse(kSnapshot);
  EXPECT_EQ(debug_block(snap, 30, "2026-12-15 09:05:03"),
            "[2026-12-15 09:05:03] tick=30\n"
            "  CVD coins=['BTC', 'ETH']  lengths={'BTC': 1, 'ETH': 0}\n"
            "  OB exchanges=['binance', 'kraken']\n"
            "    binance: bids=2 asks=1 obi=0.25\n"
            "    kraken: bids=0 asks=0 obi=None\n"
            "  HL large_trades=2  meta_keys=['ts', 'fr_list']\n");
  EXPECT_EQ(debug_block(Json::object(), 0, "2026-01-01 00:00:00"),
            "[2026-01-01 00:00:00] tick=0\n"
            "  CVD coins=[]  lengths={}\n"
            "  OB exchanges=[]\n"
            "  HL large_trades=0  meta_keys=[]\n");
  Json odd = snap;
  odd["orderbooks"]["binance"]["obi"] = 0.1 + 0.2;
  EXPECT_NE(debug_block(odd, 0, "x").find("obi=0.30000000000000004\n"), std::string::npos);
  odd["orderbooks"]["binance"]["obi"] = "high";
  EXPECT_EQ(debug_block(odd, 0, "x"), "");
  odd = snap;
  odd["orderbooks"] = Json::array();
  EXPECT_EQ(debug_block(odd, 0, "x"), "");
}
