#include <gtest/gtest.h>

#include <unistd.h>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/locales.h"
#include "core/paths.h"
#include "net/background_posts.h"
#include "signals/signal_engine.h"
#include "support/english_locale.h"
#include "support/loopback.h"
#include "support/temp_home.h"
#include "support/test_servers.h"

using namespace quorvane;
using std::chrono::system_clock;

namespace {

system_clock::time_point utc(int y, int mo, int d, int h, int mi, int s, long us = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return system_clock::from_time_t(timegm(&tm)) + std::chrono::microseconds(us);
}

Json cond(const std::string& ind, const std::string& op, const Json& value) {
  Json c = Json::object();
  c["indicator"] = ind;
  c["operator"] = op;
  c["value"] = value;
  return c;
}

Json signal(const std::string& id, Json conditions, const std::string& logic = "AND", long long cooldown = 60,
            const std::string& url = "") {
  Json s = Json::object();
  s["id"] = id;
  s["name"] = "sig " + id;
  s["enabled"] = true;
  s["logic"] = logic;
  s["conditions"] = std::move(conditions);
  s["webhook_url"] = url;
  s["cooldown_sec"] = cooldown;
  s["last_fired"] = 0;
  return s;
}

// A snapshot carrying one spread, one book and one ticker.
Json snap(double spread_bb, double obi_bnc = 0.0, double price_bnc = 100.0) {
  Json s;
  s["prices"]["exchanges"]["binance"] = {{"last", price_bnc}, {"volume", 5.0}};
  s["prices"]["spreads"]["binance_vs_bybit"] = spread_bb;
  s["orderbooks"]["binance"] = {{"bids", Json::array()}, {"asks", Json::array()}, {"obi", obi_bnc}};
  return s;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { build_signal_catalogues(); }
  TempHome home;
};

}  // namespace

TEST_F(EngineTest, CataloguesKeepTheirOrderAndTheStartUpLanguage) {
  ASSERT_EQ(IND_KEYS().size(), 21u);
  EXPECT_EQ(IND_KEYS().front(), "spread_binance_vs_bybit");
  EXPECT_EQ(IND_KEYS()[3], "obi_binance");
  EXPECT_EQ(IND_KEYS()[12], "wall_bid_ratio_binance");
  EXPECT_EQ(IND_KEYS()[17], "wall_ask_ratio_kraken");
  // The net executable spreads follow the original eighteen.
  EXPECT_EQ(IND_KEYS()[18], "net_spread_binance_vs_bybit");
  EXPECT_EQ(IND_KEYS()[19], "net_spread_binance_vs_kraken");
  EXPECT_EQ(IND_KEYS().back(), "net_spread_bybit_vs_kraken");
  EXPECT_EQ(indicator_label("net_spread_binance_vs_kraken"), QStringLiteral("Net exec. spread BNC-KRK (%)"));
  EXPECT_EQ(OP_KEYS(), (std::vector<std::string>{">", "<", ">=", "<=", "crosses_above", "crosses_below"}));
  EXPECT_EQ(INDICATORS()[3].second, QStringLiteral("Order-book imbalance OBI (Binance)"));

  ScopedLanguage japanese("ja");  // a later change of language leaves the labels as built
  EXPECT_EQ(OPERATORS()[4].second, QStringLiteral("↑ crosses above"));
  EXPECT_EQ(indicator_label("obi_binance"), QStringLiteral("Order-book imbalance OBI (Binance)"));
  EXPECT_EQ(indicator_label("funding_x"), QStringLiteral("funding_x"));
  build_signal_catalogues();
  EXPECT_EQ(OPERATORS()[4].second, QStringLiteral("↑ 上抜け"));
}

TEST_F(EngineTest, ExtractReadsWhateverTheSnapshotCarriesWithZeroDefaults) {
  const Json s = Json::parse(R"({
    "prices": {
      "exchanges": {"binance": {"last": 101.5, "volume": 7}, "kraken": {"last": null}, "okx": {"last": 3}},
      "spreads": {"binance_vs_kraken": 0.12, "binance_vs_okx": null}
    },
    "orderbooks": {
      "binance": {"obi": 0.4, "wall_bid": {"ratio": 3.5}, "wall_ask": null},
      "kraken": {"obi": null}
    }
  })");
  const MetricMap expected{
      {"price_binance", 101.5},
      {"volume_binance", 7},
      {"price_kraken", 0},
      {"volume_kraken", 0},
      {"price_okx", 3},
      {"volume_okx", 0},
      {"spread_binance_vs_kraken", 0.12},
      {"spread_binance_vs_okx", 0},
      {"obi_binance", 0.4},
      {"wall_bid_ratio_binance", 3.5},
      {"wall_ask_ratio_binance", 0},
      {"obi_kraken", 0},
      {"wall_bid_ratio_kraken", 0},
      {"wall_ask_ratio_kraken", 0},
  };
  EXPECT_EQ(_extract(s), expected);
  EXPECT_TRUE(_extract(Json::parse(R"({"prices": 5, "orderbooks": []})")).empty());
  EXPECT_TRUE(_extract(Json()).empty());
}

// A signals file written before the net indicators existed and one that uses
// them load side by side; the new condition reads the tick's net spread, and
// a pair the books cannot fill for the size reads 0 like a missing one.
TEST_F(EngineTest, NetSpreadIndicatorsLoadAndFire) {
  write_file(SIGNALS_FILE(), R"([
  {
    "id": "old",
    "name": "old file",
    "enabled": true,
    "logic": "AND",
    "conditions": [{"indicator": "spread_binance_vs_bybit", "operator": ">", "value": "0.1"}],
    "webhook_url": "",
    "cooldown_sec": 0,
    "last_fired": 0
  },
  {
    "id": "net",
    "name": "net file",
    "enabled": true,
    "logic": "AND",
    "conditions": [{"indicator": "net_spread_binance_vs_kraken", "operator": ">=", "value": "0.05"}],
    "webhook_url": "",
    "cooldown_sec": 0,
    "last_fired": 0
  }
])");
  SignalEngine engine;
  ASSERT_EQ(engine.get_signals().size(), 2u);
  ExecSpreads net;
  ExecFill fill;
  fill.net_pct = 0.07;
  net["binance_vs_kraken"] = fill;
  EXPECT_EQ(_extract(snap(0.2), &net).at("net_spread_binance_vs_kraken"), 0.07);

  SignalStates states = engine.evaluate(snap(0.2), &net);
  EXPECT_TRUE(states.at("old"));
  EXPECT_TRUE(states.at("net"));
  net["binance_vs_kraken"].net_pct = 0.04;
  EXPECT_FALSE(engine.evaluate(snap(0.2), &net).at("net"));
  net["binance_vs_kraken"].net_pct = 0.5;
  net["binance_vs_kraken"].partial = true;
  EXPECT_FALSE(_extract(snap(0.2), &net).count("net_spread_binance_vs_kraken"));
  EXPECT_FALSE(engine.evaluate(snap(0.2), &net).at("net"));
  EXPECT_FALSE(engine.evaluate(snap(0.2)).at("net"));  // no net spreads at all
  EXPECT_TRUE(engine.evaluate(snap(0.2)).at("old"));
}

TEST_F(EngineTest, CrossingsCompareWithThePreviousTick) {
  struct Case {
    const char* op;
    double prev, cur, value;
    bool expected;
  };
  const Case cases[] = {
      {"crosses_above", 0.5, 0.7, 0.6, true},
      {"crosses_above", 0.6, 0.7, 0.6, true},
      {"crosses_above", 0.5, 0.6, 0.6, false},
      {"crosses_above", 0.7, 0.8, 0.6, false},
      {"crosses_below", 0.7, 0.5, 0.6, true},
      {"crosses_below", 0.6, 0.5, 0.6, true},
      {"crosses_below", 0.7, 0.6, 0.6, false},
      {"crosses_below", 0.5, 0.4, 0.6, false},
      {">", 0.0, 0.7, 0.6, true},
      {">", 0.0, 0.6, 0.6, false},
      {">=", 0.0, 0.6, 0.6, true},
      {"<", 0.0, 0.6, 0.6, false},
      {"<=", 0.0, 0.6, 0.6, true},
      {"<", 0.0, 0.5, 0.6, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.prev) + " -> " + std::to_string(c.cur));
    std::filesystem::remove(SIGNALS_FILE());
    SignalEngine engine;
    engine.add_signal(signal("s", Json::array({cond("spread_binance_vs_bybit", c.op, "0.6")})));
    engine.evaluate(snap(c.prev));
    EXPECT_EQ(engine.evaluate(snap(c.cur)).at("s"), c.expected);
  }
}

TEST_F(EngineTest, NoCrossingOnTheFirstTickOrForAKeyMissingBefore) {
  SignalEngine engine;
  engine.add_signal(signal("s", Json::array({cond("obi_binance", "crosses_above", "0.6")})));
  EXPECT_FALSE(engine.evaluate(snap(0, 0.9)).at("s"));  // no previous tick: previous = current

  SignalEngine second;
  Json without_book = snap(0);
  without_book["orderbooks"] = Json::object();
  second.evaluate(without_book);
  EXPECT_FALSE(second.evaluate(snap(0, 0.9)).at("s"));
  EXPECT_TRUE(second.evaluate(snap(0, 0.5)).count("s"));
}

TEST_F(EngineTest, LogicOperatorsValuesAndDisabledSignals) {
  struct Case {
    const char* what;
    Json sig;
    bool expected;
  };
  const Json t = cond("price_binance", ">", "50");  // true: price 100
  const Json f = cond("price_binance", "<", "50");  // false
  Json disabled = signal("x", Json::array({t}));
  disabled["enabled"] = false;
  Json null_enabled = signal("x", Json::array({t}));
  null_enabled["enabled"] = nullptr;
  Json no_logic = signal("x", Json::array({t, f}));
  no_logic.erase("logic");
  const Case cases[] = {
      {"AND, one false", signal("x", Json::array({t, f}), "AND"), false},
      {"AND, all true", signal("x", Json::array({t, t}), "AND"), true},
      {"OR, one true", signal("x", Json::array({f, t}), "OR"), true},
      {"OR, none true", signal("x", Json::array({f, f}), "OR"), false},
      {"lower-case and means at least one", signal("x", Json::array({t, f}), "and"), true},
      {"missing logic means AND", no_logic, false},
      {"unknown operator only", signal("x", Json::array({cond("price_binance", "==", "100")})), false},
      {"unknown operator is no result under AND",
       signal("x", Json::array({t, cond("price_binance", "==", "1")}), "AND"), true},
      {"no conditions", signal("x", Json::array()), false},
      {"missing exchange reads 0", signal("x", Json::array({cond("price_kraken", "<", "10")})), true},
      {"numeric threshold", signal("x", Json::array({cond("price_binance", ">", 99.5)})), true},
      {"exponent threshold", signal("x", Json::array({cond("price_binance", "<", "1e3")})), true},
      {"disabled", disabled, false},
      {"null enabled", null_enabled, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(SIGNALS_FILE());
    SignalEngine engine;
    engine.add_signal(c.sig);
    EXPECT_EQ(engine.evaluate(snap(0.0)).at("x"), c.expected);
    EXPECT_EQ(engine.get_states().at("x"), c.expected);
  }
}

TEST_F(EngineTest, DisabledSignalNeverFires) {
  SignalEngine engine;
  Json sig = signal("x", Json::array({cond("price_binance", ">", "1")}), "AND", 0);
  sig["enabled"] = false;
  engine.add_signal(sig);
  const std::string before = read_file(SIGNALS_FILE());
  engine.evaluate(snap(0));
  EXPECT_EQ(engine.get_signals()[0]["last_fired"], 0);
  EXPECT_EQ(read_file(SIGNALS_FILE()), before);
}

TEST_F(EngineTest, CooldownLetsAnActiveSignalFireAgainOnlyWhenItHasRunOut) {
  struct Case {
    double cooldown;
    std::vector<double> ticks;  // seconds after the start, the signal active on each
    std::vector<bool> fired;
  };
  const Case cases[] = {
      {60, {0, 1, 30, 59.5, 60, 61, 119.9, 120}, {true, false, false, false, true, false, false, true}},
      {0, {0, 0.5, 1, 1.5}, {true, true, true, true}},
      {-5, {0, 0.5, 1}, {true, true, true}},
  };
  const auto start = utc(2026, 12, 15, 16, 0, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cooldown);
    std::filesystem::remove(SIGNALS_FILE());
    SignalEngine engine;
    double now_s = 0;
    engine.set_clock([&] { return start + std::chrono::microseconds(static_cast<long long>(now_s * 1e6)); });
    engine.add_signal(signal("x", Json::array({cond("price_binance", ">", "1")}), "AND", c.cooldown));
    for (size_t i = 0; i < c.ticks.size(); ++i) {
      now_s = c.ticks[i];
      const double before = engine.get_signals()[0]["last_fired"].get<double>();
      EXPECT_TRUE(engine.evaluate(snap(0)).at("x"));
      const double after = engine.get_signals()[0]["last_fired"].get<double>();
      const double expected_stamp = std::chrono::duration<double>(start.time_since_epoch()).count() + now_s;
      EXPECT_EQ(after != before, c.fired[i]) << "tick " << i;
      if (c.fired[i]) {
        EXPECT_NEAR(after, expected_stamp, 1e-6);
        // Stamped and saved even without a webhook address.
        Json on_disk = Json::parse(read_file(SIGNALS_FILE()));
        EXPECT_EQ(on_disk[0]["last_fired"].get<double>(), after);
      }
    }
  }
}

TEST_F(EngineTest, CooldownRunsOnAcrossARestart) {
  const auto start = utc(2026, 12, 15, 16, 0, 0);
  {
    SignalEngine engine;
    engine.set_clock([&] { return start; });
    engine.add_signal(signal("x", Json::array({cond("price_binance", ">", "1")}), "AND", 60));
    engine.evaluate(snap(0));
  }
  SignalEngine engine;
  engine.set_clock([&] { return start + std::chrono::seconds(30); });
  const std::string before = read_file(SIGNALS_FILE());
  EXPECT_TRUE(engine.evaluate(snap(0)).at("x"));
  EXPECT_EQ(read_file(SIGNALS_FILE()), before);
}

TEST_F(EngineTest, SignalsFileIsWrittenByteForByte) {
  SignalEngine engine;
  EXPECT_FALSE(std::filesystem::exists(SIGNALS_FILE()));
  EXPECT_TRUE(std::filesystem::is_directory(DATA_DIR()));  // created by the engine
  // Nothing listens there: the fire below posts and is refused at once.
  const std::string url = "http://" + quorvane::test::unique_loopback() + ":9/hook";
  Json a = signal("5c9e2b0a-1f4d-4e8a-9b3c-7d6e5f4a3b2c",
                  Json::array({cond("obi_binance", ">=", "0.6"),
                               cond("spread_binance_vs_bybit", "crosses_above", "-1e3")}),
                  "OR", 90, url);
  a["name"] = "BTC 裁定 ✓";
  engine.add_signal(a);
  engine.add_signal(signal("b", Json::array(), "AND", -5));
  const char* expected_text = R"([
  {
    "id": "5c9e2b0a-1f4d-4e8a-9b3c-7d6e5f4a3b2c",
    "name": "BTC 裁定 ✓",
    "enabled": true,
    "logic": "OR",
    "conditions": [
      {
        "indicator": "obi_binance",
        "operator": ">=",
        "value": "0.6"
      },
      {
        "indicator": "spread_binance_vs_bybit",
        "operator": "crosses_above",
        "value": "-1e3"
      }
    ],
    "webhook_url": "@URL@",
    "cooldown_sec": 90,
    "last_fired": 0
  },
  {
    "id": "b",
    "name": "sig b",
    "enabled": true,
    "logic": "AND",
    "conditions": [],
    "webhook_url": "",
    "cooldown_sec": -5,
    "last_fired": 0
  }
])";
  std::string expected = expected_text;
  expected.replace(expected.find("@URL@"), 5, url);
  EXPECT_EQ(read_file(SIGNALS_FILE()), expected);

  // A fire stamps last_fired with its fraction.
  engine.set_clock([] { return utc(2026, 12, 15, 16, 54, 45, 250000); });
  engine.evaluate(snap(0));  // "b" has no conditions; "a" is OR with obi 0 >= 0.6 false
  EXPECT_EQ(read_file(SIGNALS_FILE()), expected);
  engine.evaluate(snap(0, 0.7));
  std::string fired = expected;
  fired.replace(fired.find("\"last_fired\": 0"), 15, "\"last_fired\": 1797353685.25");
  EXPECT_EQ(read_file(SIGNALS_FILE()), fired);

  // A restart reads the same list back and writes the same bytes.
  SignalEngine again;
  ASSERT_EQ(again.get_signals().size(), 2u);
  again.update_signal(again.get_signals()[1]);
  EXPECT_EQ(read_file(SIGNALS_FILE()), fired);
}

TEST_F(EngineTest, UnreadableFileLoadsEmptyAndStaysUntilTheNextSave) {
  const char* bad[] = {"[{\"id\": ", "{\"id\": \"a\"}", "42", "\xff\xfe[]", ""};
  for (const char* bytes : bad) {
    SCOPED_TRACE(bytes);
    write_file(SIGNALS_FILE(), bytes);
    SignalEngine engine;
    EXPECT_TRUE(engine.get_signals().empty());
    EXPECT_TRUE(engine.evaluate(snap(0)).empty());
    EXPECT_EQ(read_file(SIGNALS_FILE()), bytes);
    engine.add_signal(signal("n", Json::array()));
    EXPECT_EQ(Json::parse(read_file(SIGNALS_FILE())).size(), 1u);
  }
}

TEST_F(EngineTest, BrokenRecordsNeitherStopTheTickNorTheOtherSignals) {
  write_file(SIGNALS_FILE(), R"([
  7,
  {"name": "no id", "conditions": [{"indicator": "price_binance", "operator": ">", "value": "1"}]},
  {"id": "bad-value", "conditions": [{"indicator": "price_binance", "operator": ">", "value": "abc"}]},
  {"id": "holes", "logic": 3, "conditions": [{"operator": "<"}, {"indicator": "price_binance"}, "x", null,
                                             {"indicator": "price_binance", "operator": ">", "value": 1}]},
  {"id": "odd-types", "name": 5, "enabled": "yes", "conditions": {"a": 1}, "cooldown_sec": "x",
   "webhook_url": 9, "last_fired": "never"},
  {"id": "good", "conditions": [{"indicator": "price_binance", "operator": ">", "value": "1"}]}
])");
  SignalEngine engine;
  ASSERT_EQ(engine.get_signals().size(), 6u);
  const std::string no_id = signal_id(engine.get_signals()[1]);
  EXPECT_EQ(no_id.size(), 36u);  // given an id of its own on loading
  SignalStates states;
  ASSERT_NO_THROW(states = engine.evaluate(snap(0)));
  EXPECT_TRUE(states.at("good"));
  EXPECT_TRUE(states.at(no_id));
  EXPECT_FALSE(states.at("bad-value"));
  EXPECT_FALSE(states.at("odd-types"));
  EXPECT_TRUE(states.at("holes"));  // conditions with holes give no result; the last one holds
  EXPECT_EQ(states.size(), 5u);
  // The fires were saved, and the record that is no object survived as it was.
  Json on_disk = Json::parse(read_file(SIGNALS_FILE()));
  EXPECT_EQ(on_disk[0], 7);
  EXPECT_GT(on_disk[5]["last_fired"].get<double>(), 0.0);
}

TEST_F(EngineTest, UpdateAndDelete) {
  SignalEngine engine;
  for (const char* id : {"a", "b", "a", "c"})
    engine.add_signal(signal(id, Json::array({cond("price_binance", ">", "1")})));
  engine.evaluate(snap(0));
  Json changed = signal("a", Json::array(), "OR");
  changed["name"] = "renamed";
  engine.update_signal(changed);
  ASSERT_EQ(engine.get_signals().size(), 4u);
  EXPECT_EQ(engine.get_signals()[0]["name"], "renamed");
  EXPECT_EQ(engine.get_signals()[2]["name"], "sig a");  // only the first match

  std::filesystem::remove(SIGNALS_FILE());
  engine.update_signal(signal("zzz", Json::array()));  // no match: saved all the same
  EXPECT_EQ(Json::parse(read_file(SIGNALS_FILE())).size(), 4u);

  ASSERT_TRUE(engine.get_states().count("a"));
  engine.delete_signal("a");
  EXPECT_FALSE(engine.get_states().count("a"));
  EXPECT_TRUE(engine.get_states().count("b"));
  ASSERT_EQ(engine.get_signals().size(), 2u);
  EXPECT_EQ(signal_id(engine.get_signals()[0]), "b");
  EXPECT_EQ(Json::parse(read_file(SIGNALS_FILE())).size(), 2u);
  engine.delete_signal("b");
  EXPECT_EQ(engine.evaluate(snap(0)), (SignalStates{{"c", true}}));
}

TEST_F(EngineTest, SaveFailureKeepsTheListAndIsReported) {
  SignalEngine engine;
  std::filesystem::create_directories(SIGNALS_FILE());  // a folder in the file's place cannot be replaced
  engine.add_signal(signal("a", Json::array()));
  EXPECT_EQ(engine.get_signals().size(), 1u);
  EXPECT_FALSE(engine.save_error().empty());
  std::filesystem::remove(SIGNALS_FILE());
  engine.add_signal(signal("b", Json::array()));
  EXPECT_TRUE(engine.save_error().empty());
  EXPECT_EQ(Json::parse(read_file(SIGNALS_FILE())).size(), 2u);
}

TEST(SignalText, IsoTimestampsDescriptionsAndIds) {
  build_signal_catalogues();
  EXPECT_EQ(iso_utc(utc(2026, 12, 15, 16, 54, 45)), "2026-12-15T16:54:45+00:00");
  EXPECT_EQ(iso_utc(utc(2026, 1, 2, 3, 4, 5, 7)), "2026-01-02T03:04:05.000007+00:00");
  EXPECT_EQ(iso_utc(utc(2026, 1, 2, 3, 4, 5, 120000)), "2026-01-02T03:04:05.120000+00:00");

  Json sig =
      signal("x", Json::array({cond("obi_binance", ">=", "0.6"), cond("price_okx", "crosses_below", 1e3),
                               cond("spread_binance_vs_bybit", "<", "-0.5")}));
  const MetricMap m{{"obi_binance", 0.75}, {"spread_binance_vs_bybit", -0.123456}};
  EXPECT_EQ(fire_description(sig, m),
            "• Order-book imbalance OBI (Binance)  >=  0.6  (0.7500)\n"
            "• price_okx  crosses_below  1000.0  (0.0000)\n"
            "• Spread Binance–Bybit (%)  <  -0.5  (-0.1235)");
  EXPECT_EQ(fire_description(signal("y", Json::array()), m), "");

  EXPECT_EQ(new_signal_id().size(), 36u);
  EXPECT_EQ(new_signal_id()[14], '4');
}

// --- webhook posts against a receiver on loopback ---

namespace {

struct Receiver {
  httplib::Server srv;
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::string>> posts;  // content type, body
  int status = 200;
  bool hold = false;  // answer only once released
  bool released = false;
  int answered = 0;

  Receiver() {
    srv.Post("/hook", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(m);
      posts.emplace_back(req.get_header_value("Content-Type"), req.body);
      cv.notify_all();
      if (hold) cv.wait_for(lock, std::chrono::seconds(20), [this] { return released; });
      ++answered;
      res.status = status;
    });
  }
  bool wait_posts(size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return posts.size() >= n; });
  }
  void release() {
    std::lock_guard lock(m);
    released = true;
    cv.notify_all();
  }
};

}  // namespace

TEST_F(EngineTest, AFirePostsTheEmbedBody) {
  Receiver rx;
  quorvane::test::ServerRunner run(rx.srv, quorvane::test::unique_loopback());
  SignalEngine engine;
  Json sig = signal(
      "x", Json::array({cond("obi_binance", ">=", "0.6"), cond("spread_binance_vs_bybit", ">", "0.05")}),
      "AND", 0, "  " + run.url("/hook") + "  ");
  sig["name"] = "BTC ✓";
  engine.add_signal(sig);

  engine.set_clock([] { return utc(2026, 12, 15, 16, 54, 45); });
  engine.evaluate(snap(0.1234, 0.75));
  ASSERT_TRUE(rx.wait_posts(1));
  engine.set_clock([] { return utc(2026, 12, 15, 16, 54, 46, 500); });
  engine.evaluate(snap(0.1234, 0.75));
  ASSERT_TRUE(rx.wait_posts(2));

  std::lock_guard lock(rx.m);
  EXPECT_EQ(rx.posts[0].first, "application/json");
  // clang-format off
  const std::string expected = R"J({"embeds":[{"title":"🔔 Signal triggered: BTC ✓","description":"• Order-book imbalance OBI (Binance)  >=  0.6  (0.7500)\n• Spread Binance–Bybit (%)  >  0.05  (0.1234)","color":4176208,"timestamp":"2026-12-15T16:54:45+00:00"}]})J";
  // clang-format on
  EXPECT_EQ(rx.posts[0].second, expected);
  EXPECT_NE(rx.posts[1].second.find(R"("color":4176208,"timestamp":"2026-12-15T16:54:46.000500+00:00"}]})"),
            std::string::npos)
      << rx.posts[1].second;
}

TEST_F(EngineTest, ASlowReceiverNeverHoldsUpTheTick) {
  Receiver rx;
  rx.hold = true;
  quorvane::test::ServerRunner run(rx.srv, quorvane::test::unique_loopback());
  SignalEngine engine;
  engine.add_signal(signal("x", Json::array({cond("price_binance", ">", "1")}), "AND", 0, run.url("/hook")));
  // The receiver answers nothing until released, yet each tick returns and
  // posts again: the posts run on threads of their own.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(engine.evaluate(snap(0)).at("x"));
    ASSERT_TRUE(rx.wait_posts(static_cast<size_t>(i + 1)));
  }
  rx.release();
}

// A post belongs to the process, not to the engine that fired it: a window
// torn down for a re-login must not wait on a receiver that never answers.
TEST_F(EngineTest, DestroyingTheEngineNeverWaitsForAPost) {
  Receiver rx;
  rx.hold = true;
  quorvane::test::ServerRunner run(rx.srv, quorvane::test::unique_loopback());
  auto engine = std::make_unique<SignalEngine>();
  engine->add_signal(signal("x", Json::array({cond("price_binance", ">", "1")}), "AND", 0, run.url("/hook")));
  engine->evaluate(snap(0));
  ASSERT_TRUE(rx.wait_posts(1));
  const auto start = std::chrono::steady_clock::now();
  engine.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_GE(net::background_posts_running(), 1);
  rx.release();
}

// The title follows the language of the moment of the fire; the indicator
// labels keep the language the catalogues were built in.
TEST_F(EngineTest, FireTitleTakesTheLanguageOfTheMomentAndLabelsTheStartUpOne) {
  Receiver rx;
  quorvane::test::ServerRunner run(rx.srv, quorvane::test::unique_loopback());
  SignalEngine engine;
  Json sig = signal("x", Json::array({cond("obi_binance", ">=", "0.6")}), "AND", 0, run.url("/hook"));
  sig["name"] = "BTC";
  engine.add_signal(sig);
  ScopedLanguage japanese("ja");
  engine.set_clock([] { return utc(2026, 12, 15, 16, 54, 45); });
  engine.evaluate(snap(0, 0.75));
  ASSERT_TRUE(rx.wait_posts(1));
  std::lock_guard lock(rx.m);
  EXPECT_NE(rx.posts[0].second.find(R"("title":"🔔 シグナル発生: BTC")"), std::string::npos)
      << rx.posts[0].second;
  EXPECT_NE(rx.posts[0].second.find("Order-book imbalance OBI (Binance)  >=  0.6"), std::string::npos)
      << rx.posts[0].second;
}

TEST_F(EngineTest, TestPostsAndTheirOutcomes) {
  Receiver rx;
  quorvane::test::ServerRunner run(rx.srv, quorvane::test::unique_loopback());
  SignalEngine engine;
  engine.add_signal(signal("stored", Json::array({cond("price_binance", ">", "1")})));
  Json sig = signal("x", Json::array(), "AND", 60, run.url("/hook"));
  sig["name"] = "BTC";
  const std::string before = read_file(SIGNALS_FILE());

  struct Case {
    int status;
    bool expected;
  };
  for (const Case c :
       {Case{200, true}, Case{204, true}, Case{302, true}, Case{404, false}, Case{500, false}}) {
    {
      std::lock_guard lock(rx.m);
      rx.status = c.status;
    }
    EXPECT_EQ(engine.fire_test(sig), c.expected) << c.status;
  }
  {
    std::lock_guard lock(rx.m);
    ASSERT_EQ(rx.posts.size(), 5u);
    EXPECT_EQ(rx.posts[0].first, "application/json");
    EXPECT_EQ(
        rx.posts[0].second,
        R"({"embeds":[{"title":"🧪 Test message: BTC","description":"This is a test message from Quorvane. If you can read it, the webhook is set up correctly.","color":5809919}]})");
  }
  EXPECT_EQ(sig["last_fired"], 0);
  EXPECT_EQ(read_file(SIGNALS_FILE()), before);  // nothing stored

  sig["webhook_url"] = "   ";
  EXPECT_FALSE(engine.fire_test(sig));
}

TEST_F(EngineTest, TestPostFailsWhenRefusedOrUnanswered) {
  SignalEngine engine;
  const std::string host = quorvane::test::unique_loopback();
  int port = 0;
  const int fd = quorvane::test::bound_socket(host, &port);  // bound, never listening: refused
  Json sig = signal("x", Json::array(), "AND", 60, "http://" + host + ":" + std::to_string(port) + "/hook");
  EXPECT_FALSE(engine.fire_test(sig));
  ::close(fd);

  // A receiver that takes the post and stays silent past the time-out.
  Receiver rx;
  rx.hold = true;
  quorvane::test::ServerRunner run(rx.srv, quorvane::test::unique_loopback());
  sig["webhook_url"] = run.url("/hook");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(engine.fire_test(sig));
  // The receiver holds for 20 s; the post gives up after its 8 s.
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::seconds(7));
  EXPECT_LE(waited, std::chrono::seconds(10));
  rx.release();
}
