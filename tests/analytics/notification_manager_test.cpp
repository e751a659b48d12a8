/*
 * Runs the alert check over made-up signal maps and compares the alerts it raises with the
 * expected ones. Most tests use a subclass that turns beeps and messages into strings, so a tick
 * is a settings change, a call to check() and a look at the recorded events. The manager carries
 * the last readiness of each pair from tick to tick, which is why the order of ticks matters. The
 * last test uses the real tray icon instead.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QSystemTrayIcon>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "analytics/ui/notification_manager.h"
#include "core/locales.h"
#include "core/settings.h"
#include "support/english_locale.h"

using namespace quorvane;

namespace {

// Records alerts instead of beeping or touching the tray.
class RecordingManager : public NotificationManager {
 public:
  RecordingManager() : NotificationManager(qApp) {}
  std::vector<std::string> events;

 protected:
  void start_beep() override { events.push_back("beep"); }
  void show_message(const QString& title, const QString& body) override {
    events.push_back("msg " + title.toStdString() + " " + body.toStdString());
  }
};

// Settings are global, so they are emptied before and after each test; otherwise the alert
// switches of one test would reach the next.
class Alerts : public ::testing::Test {
 protected:
  void SetUp() override { SETTINGS() = Json::object(); }
  void TearDown() override { SETTINGS() = Json::object(); }

  // Short texts keep the expected events readable; the shipped texts have a test of their own.
  ScopedLocales texts{
      Json::parse(R"({"en": {"notif_signal_title": "{buy}>{sell}", "notif_signal_body": "{spread}"}})")};
};

// One tick: which alert kinds are on ("SN", "S-", "-N", "--") and each
// present pair's entry_ok (pairs not listed are absent from the map).
struct Tick {
  // Position matters: the first character is 'S' for sound, the second 'N' for the tray message,
  // and any other character turns that kind off.
  const char* kinds;
  std::vector<std::pair<const char*, bool>> pairs;
};

Json signals_of(const Tick& t) {
  Json m = Json::object();
  // The spread is fixed at 0.12, so the message body is the same for each pair and the title tells
  // them apart.
  for (const auto& [key, ok] : t.pairs) m[key] = {{"spread_pct", 0.12}, {"entry_ok", ok}};
  return m;
}

const char* BK = "binance_vs_kraken";
const char* BB = "binance_vs_bybit";

}  // namespace

TEST_F(Alerts, RisingEdgesRaiseTheSwitchedOnKinds) {
  using Events = std::vector<std::string>;
  const std::string beep = "beep", bk = "msg BINANCE>KRAKEN 0.12", bb = "msg BINANCE>BYBIT 0.12";
  struct Case {
    const char* what;
    std::vector<Tick> ticks;
    std::vector<Events> expected;  // per tick
  };
  // An alert needs a change from not ready (or unknown) to ready. A pair missing from a tick keeps
  // its remembered state, so ready, absent, ready alerts once. With both kinds off nothing is
  // remembered: a rise from false to true in that time still alerts once a kind is on, while true,
  // false, true goes unnoticed.
  const std::vector<Case> cases = {
      {"ready on the first tick", {{"SN", {{BK, true}}}}, {{beep, bk}}},
      {"ready, ready, ready, not ready, ready",
       {{"SN", {{BK, true}}},
        {"SN", {{BK, true}}},
        {"SN", {{BK, true}}},
        {"SN", {{BK, false}}},
        {"SN", {{BK, true}}}},
       {{beep, bk}, {}, {}, {}, {beep, bk}}},
      {"sound only", {{"S-", {{BK, true}}}}, {{beep}}},
      {"tray only", {{"-N", {{BK, true}}}}, {{bk}}},
      {"both off across ready -> not ready -> ready, then one on while ready",
       {{"SN", {{BK, true}}}, {"--", {{BK, false}}}, {"--", {{BK, true}}}, {"S-", {{BK, true}}}},
       {{beep, bk}, {}, {}, {}}},
      {"both off across not ready -> ready, then one on while still ready",
       {{"SN", {{BK, false}}}, {"--", {{BK, true}}}, {"-N", {{BK, true}}}},
       {{}, {}, {bk}}},
      {"absent for some ticks after ready",
       {{"SN", {{BK, true}}}, {"SN", {}}, {"SN", {{BB, false}}}, {"SN", {{BK, true}}}},
       {{beep, bk}, {}, {}, {}}},
      {"absent for some ticks after not ready",
       {{"SN", {{BK, false}}}, {"SN", {}}, {"SN", {{BK, true}}}},
       {{}, {}, {beep, bk}}},
      {"two pairs ready on one tick alert in map order",
       {{"SN", {{BB, true}, {BK, true}}}},
       {{beep, bb, beep, bk}}},
      {"with one kind on the edges are still tracked",
       {{"S-", {{BK, true}}}, {"-N", {{BK, true}}}, {"-N", {{BK, false}}}, {"-N", {{BK, true}}}},
       {{beep}, {}, {}, {bk}}},
  };
  for (const auto& c : cases) {
    RecordingManager mgr;
    // A failed assertion leaves the test here, before expected[i] could be read past its end.
    ASSERT_EQ(c.ticks.size(), c.expected.size()) << c.what;
    for (size_t i = 0; i < c.ticks.size(); ++i) {
      const std::string kinds = c.ticks[i].kinds;
      SETTINGS()["sound_alert"] = kinds[0] == 'S';
      SETTINGS()["notif_alert"] = kinds[1] == 'N';
      // Only the events are cleared; the manager lives through all ticks of a case, because its
      // memory of earlier ticks is what is tested.
      mgr.events.clear();
      mgr.check(signals_of(c.ticks[i]));
      EXPECT_EQ(mgr.events, c.expected[i]) << c.what << ", tick " << i + 1;
    }
  }
}

TEST_F(Alerts, MissingSettingsAndOddRecords) {
  RecordingManager mgr;  // no alert settings at all: both kinds on
  // Only a real boolean true counts as ready, so "yes" and null raise nothing. A missing or
  // non-numeric spread shows as 0.0, and a key without "_vs_" becomes the buy name with an empty
  // sell name.
  mgr.check(Json::parse(R"({"a_vs_b": {"entry_ok": true}, "c_vs_d": {"entry_ok": "yes"}, "e_vs_f": null,
                            "g_vs_h": {"entry_ok": true, "spread_pct": "wide"}, "nokey": {"entry_ok": true}})"));
  EXPECT_EQ(mgr.events, (std::vector<std::string>{"beep", "msg A>B 0.0", "beep", "msg G>H 0.0", "beep",
                                                  "msg NOKEY> 0.0"}));
  EXPECT_EQ(mgr._prev_ok.size(), 5u);
  EXPECT_FALSE(mgr._prev_ok["c_vs_d"]);

  mgr.events.clear();
  mgr.check(Json::parse("[1, 2]"));
  mgr.check(Json());
  EXPECT_TRUE(mgr.events.empty());
}

TEST_F(Alerts, ShippedTextsNameThePairAndSpread) {
  LOCALES() = shipped_locales();
  RecordingManager mgr;
  SETTINGS()["sound_alert"] = false;
  mgr.check(Json::parse(R"({"bybit_vs_kraken": {"spread_pct": 0.1234, "entry_ok": true}})"));
  ASSERT_EQ(mgr.events.size(), 1u);
  const std::string& msg = mgr.events[0];
  EXPECT_NE(msg.find("BYBIT"), std::string::npos) << msg;
  EXPECT_NE(msg.find("KRAKEN"), std::string::npos) << msg;
  EXPECT_NE(msg.find("0.123"), std::string::npos) << msg;
  // No brace may remain, which shows that the placeholders in the shipped texts were all filled
  // in.
  EXPECT_EQ(msg.find('{'), std::string::npos) << msg;
}

// The real tray and message path must run where no tray exists (offscreen).
TEST_F(Alerts, TrayIconBelongsToTheApplicationAndGoesWithTheManager) {
  // QPointer turns null when its object is deleted, so it can still be tested after the manager is
  // gone.
  QPointer<QSystemTrayIcon> tray;
  {
    NotificationManager mgr(qApp);
    tray = mgr._tray;
    ASSERT_TRUE(tray);
    // The parent is the application, so Qt's parent ownership alone would keep the icon until the
    // application ends; the check after the block needs it deleted with the manager.
    EXPECT_EQ(tray->parent(), qApp);
    EXPECT_FALSE(tray->icon().isNull());
    SETTINGS()["sound_alert"] = false;
    mgr.check(Json::parse(R"({"binance_vs_bybit": {"spread_pct": 0.2, "entry_ok": true}})"));
    EXPECT_TRUE(mgr._prev_ok["binance_vs_bybit"]);
  }
  EXPECT_FALSE(tray);
}
