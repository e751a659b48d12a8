/*
 * Drives the hourly statistics tab against a real HTTP server on a loopback address. A test
 * scripts an answer per threshold, builds the tab, presses load and pumps the event loop until the
 * status or the bars change. The server answers on its own thread, so its script table, counter
 * and hold flags are shared under one mutex. Settings, API base and token are globals that the
 * fixture sets before each test, and the tab must be built after them.
 */
#include <gtest/gtest.h>

#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <condition_variable>
#include <map>
#include <mutex>

#include "core/locales.h"
#include "core/palette.h"
#include "core/settings.h"
#include "net/connection.h"
#include "plot/ui/plot_widget.h"
#include "plot/ui/qcp.h"
#include "stats/hourly_stats.h"
#include "stats/ui/hourly_stats_tab.h"
#include "support/loopback.h"
#include "support/pump.h"
#include "support/test_servers.h"

using namespace quorvane;

namespace {

// Tests fill this by position, so the field order matters: {200, kMixed, 0, true} means no delay
// but a hold. A threshold without a script gets these defaults, a 200 with an empty body.
struct Script {
  int status = 200;
  std::string body;
  int delay_ms = 0;
  bool hold = false;  // wait for release()
};

// The statistics endpoint, answering per threshold as scripted.
class StatsServer {
 public:
  StatsServer() {
    server.Get("/api/stats/hourly_probability", [this](const httplib::Request& req, httplib::Response& res) {
      Script s;
      {
        // The script is copied and the lock dropped before any hold or delay, so a slow answer
        // does not block other requests or the test's own calls.
        std::lock_guard lock(m);
        auto it = scripts.find(req.get_param_value("threshold"));
        if (it != scripts.end()) s = it->second;
        ++requests;
      }
      if (s.hold) {
        // Announces that the request has arrived, then waits for release(). The wait gives up the
        // mutex, which lets release() take it. If five seconds pass first, released_in_time stays
        // false and the answer goes out anyway.
        std::unique_lock lock(m);
        held = true;
        cv.notify_all();
        released_in_time = cv.wait_for(lock, std::chrono::seconds(5), [this] { return released; });
      }
      if (s.delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(s.delay_ms));
      res.status = s.status;
      res.set_content(s.body, "application/json");
    });
    runner = std::make_unique<test::ServerRunner>(server, host);
  }
  // The key must match the query text exactly, so a threshold of one is scripted as "1.0", not
  // "1".
  void script(const std::string& threshold, Script s) {
    std::lock_guard lock(m);
    scripts[threshold] = std::move(s);
  }
  void release() {
    std::lock_guard lock(m);
    released = true;
    cv.notify_all();
  }
  // False means that no held request arrived in time. One that arrived before this call counts,
  // because the flag is checked before waiting.
  bool wait_held(int ms) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return held; });
  }
  std::string base() const { return runner->url(""); }

  std::string host = test::unique_loopback();
  httplib::Server server;
  std::unique_ptr<test::ServerRunner> runner;
  std::mutex m;
  std::condition_variable cv;
  std::map<std::string, Script> scripts;
  int requests = 0;
  bool held = false, released = false, released_in_time = false;
};

const char* kMixed = R"({"threshold_pct": 0.25, "data": [
  {"hour": 0, "probability": 0.8, "reliable": true, "total": 120},
  {"hour": 1, "probability": null, "reliable": false, "total": 40},
  {"hour": 13, "probability": 0.3, "reliable": true, "total": 100}]})";

class StatsTab : public ::testing::Test {
 protected:
  void SetUp() override {
    SETTINGS() = Json::object();
    net::API_BASE() = srv.base();
    net::set_token("T");
  }
  // Kept apart from SetUp so that a test can change the settings first; the tab takes its initial
  // threshold from them when it is constructed.
  void build() {
    tab = std::make_unique<HourlyStatsTab>();
    tab->resize(900, 600);
    tab->show();
  }
  QString status() const { return tab->status_label()->text(); }
  // Presses load at `threshold` and waits until the status leaves "loading".
  void load(double threshold) {
    tab->threshold_box()->setValue(threshold);
    tab->load_button()->click();
    // Checked before the event loop is pumped: the press itself must switch the status, or the
    // wait below would end at once on the old text.
    EXPECT_EQ(status(), tr("stats_loading"));
    pump_until([this] { return status() != tr("stats_loading"); }, 8000);
  }
  std::vector<QPointF> points(BarSeries* s) const {
    std::vector<QPointF> out;
    // Hidden bars count as no points, so the tests need not tell a hidden series from an empty
    // one.
    if (!s->visible()) return out;
    for (int i = 0; i < s->count(); ++i) out.push_back(s->point(i));
    return out;
  }

  // Declared before the tab, so the tab is destroyed first.
  StatsServer srv;
  std::unique_ptr<HourlyStatsTab> tab;
};

}  // namespace

TEST_F(StatsTab, BuiltWithTheHintAnEmptyChartAndTheHalfLine) {
  SETTINGS()["spread_threshold"] = 0.37;
  build();
  EXPECT_DOUBLE_EQ(tab->threshold_box()->value(), 0.37);
  EXPECT_EQ(status(), tr("stats_load_hint"));
  EXPECT_EQ(srv.requests, 0);  // nothing asked before a press
  EXPECT_FALSE(tab->reliable_bars()->visible());
  EXPECT_FALSE(tab->unreliable_bars()->visible());
  ASSERT_TRUE(tab->half_line());
  EXPECT_DOUBLE_EQ(tab->half_line()->value(), 50);
  EXPECT_EQ(tab->half_line()->label(), "50%");
  EXPECT_EQ(tab->half_line()->pen().style(), Qt::DashLine);
  EXPECT_EQ(tab->plot()->y_range(), std::make_pair(0.0, 100.0));
  EXPECT_EQ(tab->plot()->axis_label(Axis::Y), tr("stats_ax_prob"));

  // The box keeps to its bounds; a later change of the setting does not reach it.
  tab->threshold_box()->setValue(0.001);
  EXPECT_DOUBLE_EQ(tab->threshold_box()->value(), 0.01);
  tab->threshold_box()->setValue(9);
  EXPECT_DOUBLE_EQ(tab->threshold_box()->value(), 5.0);
  SETTINGS()["spread_threshold"] = 1.0;
  EXPECT_DOUBLE_EQ(tab->threshold_box()->value(), 5.0);
}

TEST_F(StatsTab, DefaultThresholdWithoutSetting) {
  build();
  EXPECT_DOUBLE_EQ(tab->threshold_box()->value(), 0.1);
}

TEST_F(StatsTab, RequestRunsOffTheGuiThreadWhileTheTabShowsLoading) {
  srv.script("0.25", {200, kMixed, 0, true});
  build();
  tab->threshold_box()->setValue(0.25);
  tab->load_button()->click();
  // The press returned while the server still holds the answer.
  EXPECT_EQ(status(), tr("stats_loading"));
  // This waits without pumping the event loop, so the request can arrive only if it is sent from
  // another thread. A press that blocked for the answer would use up the server's five seconds and
  // fail the released_in_time check below.
  ASSERT_TRUE(srv.wait_held(5000));
  srv.release();
  pump_until([this] { return status() != tr("stats_loading"); }, 8000);
  EXPECT_TRUE(srv.released_in_time) << "the press blocked until the server gave up";
  EXPECT_EQ(status().toStdString(), "Threshold 0.25% · Period: about 2.0 days · Reliable hours: 2/3");
}

TEST_F(StatsTab, ChartsReliableGreenAndOtherDimWithHourTicks) {
  srv.script("0.25", {200, kMixed});
  build();
  load(0.25);
  EXPECT_EQ(points(tab->reliable_bars()), (std::vector<QPointF>{{0, 80}, {13, 30}}));
  EXPECT_EQ(points(tab->unreliable_bars()), (std::vector<QPointF>{{1, 0}}));  // null probability: 0
  QColor green(C_GREEN), dim(C_DIM);
  // Alpha runs to 255, so 153 is 60% opaque and 136 about 53%.
  green.setAlpha(153);
  dim.setAlpha(136);
  EXPECT_EQ(tab->reliable_bars()->brush().color(), green);
  EXPECT_EQ(tab->unreliable_bars()->brush().color(), dim);
  EXPECT_DOUBLE_EQ(tab->half_line()->value(), 50);
  EXPECT_EQ(tab->plot()->y_range(), std::make_pair(0.0, 100.0));

  // Exactly one tick per record, labelled with its hour.
  tab->plot()->replot_now();
  const QCPAxis* x = tab->plot()->inspect().xAxis;
  // The cast gives null for any other kind of ticker. Ticks are keyed by position, so the labels
  // come out in ascending hour order.
  auto ticker = x->ticker().dynamicCast<QCPAxisTickerText>();
  ASSERT_TRUE(ticker);
  QVector<QString> labels;
  for (auto it = ticker->ticks().begin(); it != ticker->ticks().end(); ++it) labels.push_back(it.value());
  EXPECT_EQ(labels, (QVector<QString>{"00:00", "01:00", "13:00"}));
}

TEST_F(StatsTab, AllOrNoneReliable) {
  srv.script("0.5", {200, R"({"data": [{"hour": 4, "probability": 0.5, "reliable": true, "total": 30}]})"});
  // Neither record has "reliable", so both count as unreliable, and hour 6 without a probability
  // is drawn as 0.
  srv.script("0.6", {200, R"({"data": [{"hour": 5, "probability": 0.2, "total": 0}, {"hour": 6}]})"});
  build();
  load(0.5);
  EXPECT_EQ(points(tab->reliable_bars()).size(), 1u);
  EXPECT_TRUE(points(tab->unreliable_bars()).empty());
  // The total of 30 is half a day at 60 per day, and periods below one day are shown in hours.
  EXPECT_EQ(status().toStdString(), "Threshold 0.50% · Period: about 12.0 hours · Reliable hours: 1/1");
  load(0.6);
  // Hour 4 from the first load must be gone: a new answer replaces both series, even when one of
  // them ends up empty.
  EXPECT_TRUE(points(tab->reliable_bars()).empty());
  EXPECT_EQ(points(tab->unreliable_bars()), (std::vector<QPointF>{{5, 20}, {6, 0}}));
  // No threshold_pct: the box's value; every total 0: zero hours.
  EXPECT_EQ(status().toStdString(), "Threshold 0.60% · Period: about 0.0 hours · Reliable hours: 0/2");
}

TEST_F(StatsTab, FailuresAndEmptyAnswersKeepTheBars) {
  srv.script("0.25", {200, kMixed});
  srv.script("1.0", {500, "<html>oops</html>"});
  srv.script("2.0", {200, R"({"threshold_pct": 2.0, "data": []})"});
  srv.script("3.0", {200, "not json at all"});
  build();
  load(0.25);
  // Taken after the good load, to be compared once the three bad answers have been shown.
  const auto green = points(tab->reliable_bars());
  const auto dim = points(tab->unreliable_bars());

  load(1.0);
  EXPECT_EQ(status(), tr("stats_error", {{"msg", "HTTP 500"}}));
  load(2.0);
  EXPECT_EQ(status(), tr("stats_no_data"));
  load(3.0);
  // The wording after the prefix is left open. An empty msg yields the prefix, which works as long
  // as the translation puts the message last.
  EXPECT_TRUE(status().startsWith(tr("stats_error", {{"msg", ""}}))) << status().toStdString();

  EXPECT_EQ(points(tab->reliable_bars()), green);
  EXPECT_EQ(points(tab->unreliable_bars()), dim);
}

TEST_F(StatsTab, RefusedConnectionShowsAShortReason) {
  int port = 0;
  // The socket stays open until the load is over, so no other program can start listening on this
  // port meanwhile.
  const int fd = test::bound_socket(srv.host, &port);  // bound, never listening: refused
  net::API_BASE() = "http://" + srv.host + ":" + std::to_string(port);
  build();
  load(0.1);
  ::close(fd);
  const QString prefix = tr("stats_error", {{"msg", ""}});
  ASSERT_TRUE(status().startsWith(prefix)) << status().toStdString();
  const QString reason = status().mid(prefix.size());
  EXPECT_FALSE(reason.isEmpty());
  EXPECT_LE(reason.size(), 60);
}

// A second press does not cancel the first. The answer for 0.3 is delayed by 700 ms, so hour 4
// appears first and hour 3 then replaces it, although it was asked for earlier.
TEST_F(StatsTab, TheAnswerThatArrivesLastWinsTheChart) {
  srv.script("0.3", {200, R"({"data": [{"hour": 3, "probability": 0.3, "reliable": true}]})", 700});
  srv.script("0.4", {200, R"({"data": [{"hour": 4, "probability": 0.4, "reliable": true}]})"});
  build();
  tab->threshold_box()->setValue(0.3);
  tab->load_button()->click();
  tab->threshold_box()->setValue(0.4);
  tab->load_button()->click();
  pump_until([this] { return points(tab->reliable_bars()) == std::vector<QPointF>{{4, 40}}; }, 5000);
  // Stops here if the quick answer never showed, since the next wait would then prove nothing
  // about replacement.
  ASSERT_EQ(points(tab->reliable_bars()), (std::vector<QPointF>{{4, 40}}));
  pump_until([this] { return points(tab->reliable_bars()) == std::vector<QPointF>{{3, 30}}; }, 5000);
  EXPECT_EQ(points(tab->reliable_bars()), (std::vector<QPointF>{{3, 30}}));
}

TEST_F(StatsTab, AnAnswerForAClosedTabIsDropped) {
  srv.script("0.25", {200, kMixed, 300});
  build();
  tab->threshold_box()->setValue(0.25);
  tab->load_button()->click();
  tab.reset();
  build();  // a new tab while the answer for the closed one is on its way
  const QString idle = status();
  // Longer than the server's 300 ms delay, so the late answer has time to arrive while events are
  // being handled.
  pump_for(800);
  {
    // The server thread writes the counter under this mutex. A count of one also shows that the
    // new tab sent no request of its own.
    std::lock_guard lock(srv.m);
    EXPECT_EQ(srv.requests, 1);  // the answer was sent
  }
  // ...and reached no tab: the new one shows what it showed when built.
  EXPECT_EQ(status(), idle);
  EXPECT_TRUE(points(tab->reliable_bars()).empty());
  EXPECT_TRUE(points(tab->unreliable_bars()).empty());
}
