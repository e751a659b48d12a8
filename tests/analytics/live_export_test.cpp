#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>

#include "analytics/live_export.h"
#include "analytics/orderbook_metrics.h"
#include "core/paths.h"
#include "core/settings.h"
#include "support/temp_home.h"

using namespace quorvane;
namespace fs = std::filesystem;

namespace {

// Tickers: one with a book, one with nulls, zeros and a text, one without a
// book. Books: one with server totals, one without asks, one without a ticker
// whose top bid is malformed.
const char* FIXTURE = R"({
  "prices": {
    "exchanges": {
      "binance": {"last": 65000.5, "bid": 65000, "ask": 65001, "volume": 1234567.89},
      "bybit": {"last": null, "bid": 64999.5, "ask": 0, "volume": "n/a"},
      "okx": {"last": 65010, "bid": 65009, "ask": 65011}
    },
    "spreads": {"binance_vs_bybit": 0.0123, "binance_vs_kraken": null, "bybit_vs_kraken": -0.05}
  },
  "orderbooks": {
    "binance": {"bids": [[65000, 1.5], [64999, 3]], "asks": [[65001, 2]], "bid_vol": 4.5, "ask_vol": 2},
    "bybit": {"bids": [[64999.5, 0.25]]},
    "kraken": {"bids": [["bad", 1], [64990, 1]], "asks": [[65020, 0.5]], "obi": 0.9}
  }
})";

// Everything after the time stamp, byte for byte.
const std::string FIXTURE_TAIL =
    R"(, "prices": {"binance": {"last": 65000.5, "bid": 65000, "ask": 65001, "volume": 1234567.89}, )"
    R"("bybit": {"last": 0.0, "bid": 64999.5, "ask": 0.0, "volume": 0.0}, )"
    R"("okx": {"last": 65010, "bid": 65009, "ask": 65011, "volume": 0.0}}, )"
    R"("spreads": {"binance_vs_bybit": 0.0123, "binance_vs_kraken": null, "bybit_vs_kraken": -0.05}, )"
    R"("orderbooks": {)"
    R"("binance": {"obi": 0.3846, "bid_vol": 4.5, "ask_vol": 2, )"
    R"("wall_bid": {"price": 64999, "vol": 3.0, "ratio": 1.3}, "wall_ask": {"price": 65001, "vol": 2.0, "ratio": 1.0}, )"
    R"("best_bid": 65000, "best_ask": 65001}, )"
    R"("bybit": {"obi": 1.0, "bid_vol": 0.0, "ask_vol": 0.0, )"
    R"("wall_bid": {"price": 64999.5, "vol": 0.25, "ratio": 1.0}, "wall_ask": {"price": 0.0, "vol": 0.0, "ratio": 0.0}, )"
    R"("best_bid": 64999.5, "best_ask": 0.0}, )"
    R"("kraken": {"obi": 0.3333, "bid_vol": 0.0, "ask_vol": 0.0, )"
    R"("wall_bid": {"price": 64990, "vol": 1.0, "ratio": 1.0}, "wall_ask": {"price": 65020, "vol": 0.5, "ratio": 1.0}, )"
    R"("best_bid": 64990, "best_ask": 65020}}, )"
    R"("signals": {)"
    R"("binance_vs_bybit": {"buy_ex": "binance", "sell_ex": "bybit", "spread_pct": 0.0123, "obi_buy": 0.3846, )"
    R"("obi_sell": 1.0, "wall_buy_r": 1.3, "wall_sell_r": 0.0, "spread_ok": false, "obi_buy_ok": false, )"
    R"("obi_sell_ok": false, "entry_ok": false}, )"
    R"("binance_vs_kraken": {"buy_ex": "binance", "sell_ex": "kraken", "spread_pct": 0.0, "obi_buy": 0.3846, )"
    R"("obi_sell": 0.3333, "wall_buy_r": 1.3, "wall_sell_r": 1.0, "spread_ok": false, "obi_buy_ok": false, )"
    R"("obi_sell_ok": false, "entry_ok": false}, )"
    R"("bybit_vs_kraken": {"buy_ex": "bybit", "sell_ex": "kraken", "spread_pct": -0.05, "obi_buy": 1.0, )"
    R"("obi_sell": 0.3333, "wall_buy_r": 1.0, "wall_sell_r": 1.0, "spread_ok": false, "obi_buy_ok": true, )"
    R"("obi_sell_ok": false, "entry_ok": false}}})";

struct Tick {
  Json snapshot;
  Json signals;
  const Json& exchanges() const { return jobj(jobj(snapshot, "prices"), "exchanges"); }
  const Json& orderbooks() const { return jobj(snapshot, "orderbooks"); }
  const Json& spreads() const { return jobj(jobj(snapshot, "prices"), "spreads"); }
};

Tick fixture_tick() {
  Tick t{Json::parse(FIXTURE), {}};
  t.signals = enrich_and_build(t.snapshot);
  return t;
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class LiveExport : public ::testing::Test {
 protected:
  void SetUp() override { SETTINGS() = Json::object(); }
  void TearDown() override { SETTINGS() = Json::object(); }
};

}  // namespace

TEST_F(LiveExport, DocumentTextByteForByte) {
  const Tick t = fixture_tick();
  const Json doc = build_live_document(t.exchanges(), t.orderbooks(), t.spreads(), t.signals, 1700000000123);
  EXPECT_EQ(live_data_text(doc), R"({"ts": 1700000000123)" + FIXTURE_TAIL);
}

TEST_F(LiveExport, WrittenFileIsTheDocumentStampedNow) {
  TempHome home;
  fs::create_directories(DATA_DIR());
  const Tick t = fixture_tick();
  const std::int64_t before = now_ms();
  ASSERT_TRUE(write_live_data(t.exchanges(), t.orderbooks(), t.spreads(), t.signals));
  const std::int64_t after = now_ms();

  const std::string text = read_file(LIVE_DATA_FILE());
  const std::int64_t ts = Json::parse(text)["ts"].get<std::int64_t>();
  EXPECT_GE(ts, before);
  EXPECT_LE(ts, after);
  EXPECT_EQ(text, R"({"ts": )" + std::to_string(ts) + FIXTURE_TAIL);
  EXPECT_FALSE(fs::exists(DATA_DIR() / "live_data.tmp"));
}

TEST_F(LiveExport, EmptyInputsGiveEmptySections) {
  Json snapshot = Json::parse(R"({"prices": {"exchanges": {"binance": {"last": 1}}},
                                   "orderbooks": {"binance": {"bids": [[1, 1]]}}})");
  const Json signals = enrich_and_build(snapshot);
  const Json doc = build_live_document(jobj(jobj(snapshot, "prices"), "exchanges"),
                                       jobj(snapshot, "orderbooks"), Json(), signals, 5);
  EXPECT_EQ(live_data_text(doc),
            R"({"ts": 5, "prices": {"binance": {"last": 1, "bid": 0.0, "ask": 0.0, "volume": 0.0}}, )"
            R"("spreads": {}, "orderbooks": {"binance": {"obi": 1.0, "bid_vol": 0.0, "ask_vol": 0.0, )"
            R"("wall_bid": {"price": 1, "vol": 1.0, "ratio": 1.0}, "wall_ask": {"price": 0.0, "vol": 0.0, )"
            R"("ratio": 0.0}, "best_bid": 1, "best_ask": 0.0}}, "signals": {}})");
}

TEST_F(LiveExport, TextSeparatorsEscapesAndNumbersReadBack) {
  const Json value = Json::parse(
      "{\"a\": [1, 2.5, -0.0, 1e300, 0.30000000000000004, 18446744073709551615, -9223372036854775808],"
      " \"s\": \"q\\\"b\\\\ \\n\\t\\u0001 \\u00e9 \xe6\x97\xa5\xe6\x9c\xac\", \"e\": {}, \"ea\": [],"
      " \"n\": null, \"t\": true, \"nested\": {\"x\": [{\"y\": false}, []]}}");
  const std::string text = json_text(value);
  EXPECT_EQ(
      text,
      "{\"a\": [1, 2.5, -0.0, 1e+300, 0.30000000000000004, 18446744073709551615, -9223372036854775808], "
      "\"s\": \"q\\\"b\\\\ \\n\\t\\u0001 \xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\", \"e\": {}, \"ea\": [], "
      "\"n\": null, \"t\": true, \"nested\": {\"x\": [{\"y\": false}, []]}}");
  const Json back = Json::parse(text);
  EXPECT_EQ(back, value);
  EXPECT_TRUE(std::signbit(back["a"][2].get<double>()));
}

TEST_F(LiveExport, FailuresWriteNothingAndLeaveThePreviousFile) {
  struct Case {
    const char* what;
    void (*arrange)();
    bool previous_file;  // a previous live_data.json must survive unchanged
    bool folder_absent;  // the data folder must not be created
  };
  const Case cases[] = {
      {"data folder missing", [] {}, false, true},
      {"data folder is a file", [] { write_file(DATA_DIR(), "x"); }, false, false},
      {"temporary name taken by a folder",
       [] {
         write_file(LIVE_DATA_FILE(), "previous");
         fs::create_directories(DATA_DIR() / "live_data.tmp" / "inside");
       },
       true, false},
      {"target is a folder that cannot be replaced",
       [] { fs::create_directories(LIVE_DATA_FILE() / "inside"); }, false, false},
  };
  for (const auto& c : cases) {
    TempHome home;
    c.arrange();
    const Tick t = fixture_tick();
    EXPECT_FALSE(write_live_data(t.exchanges(), t.orderbooks(), t.spreads(), t.signals)) << c.what;
    if (c.previous_file) {
      EXPECT_EQ(read_file(LIVE_DATA_FILE()), "previous") << c.what;
    }
    if (c.folder_absent) {
      EXPECT_FALSE(fs::exists(DATA_DIR())) << c.what;
    }
    if (fs::is_directory(DATA_DIR()) && !fs::is_directory(DATA_DIR() / "live_data.tmp")) {
      EXPECT_FALSE(fs::exists(DATA_DIR() / "live_data.tmp")) << c.what;
    }
  }
}

// A reader polling the file while ticks are written must only ever meet whole
// documents. Each tick's spreads hold a tick number and a tick-dependent count
// of entries, so a mix of two documents would not match its own count.
TEST_F(LiveExport, ConcurrentReaderNeverSeesAPartialDocument) {
  TempHome home;
  fs::create_directories(DATA_DIR());
  Tick t = fixture_tick();

  auto write_tick = [&](int n) {
    Json spreads = Json::object();
    spreads["tick"] = n;
    for (int i = 0; i < n % 40; ++i) spreads["pad_" + std::to_string(i)] = i * 0.001;
    return write_live_data(t.exchanges(), t.orderbooks(), spreads, t.signals);
  };
  ASSERT_TRUE(write_tick(0));

  std::atomic<bool> done{false};
  std::atomic<int> written{1};
  std::thread writer([&] {
    for (int n = 1; !done.load(); ++n) {
      if (!write_tick(n)) ADD_FAILURE() << "write " << n << " failed";
      written = n + 1;
    }
  });

  int bad = 0, distinct = 0, last_tick = -1;
  std::string last_bad;
  for (int i = 0; i < 10000; ++i) {
    const std::string text = read_file(LIVE_DATA_FILE());
    Json doc = Json::parse(text, nullptr, false);
    const Json& spreads = jobj(doc, "spreads");
    const int tick = static_cast<int>(jint(spreads, "tick", -1));
    const bool whole = !doc.is_discarded() && doc.size() == 5 && tick >= 0 &&
                       spreads.size() == static_cast<std::size_t>(tick % 40 + 1) &&
                       jobj(doc, "signals").size() == 3;
    if (!whole) {
      ++bad;
      last_bad = text;
    }
    if (tick != last_tick) ++distinct;
    last_tick = tick;
  }
  done = true;
  writer.join();

  EXPECT_EQ(bad, 0) << last_bad;
  EXPECT_GT(written.load(), 1);
  EXPECT_GT(distinct, 1) << "the reader never saw the file change";
}

// The tick hands documents over and goes on; the file shows the newest one
// whole, and a document still waiting when the writer goes is written first.
TEST_F(LiveExport, WriterThreadKeepsTheNewestDocument) {
  TempHome home;
  fs::create_directories(DATA_DIR());
  const auto doc = [](int n) {
    Json d = Json::object();
    d["ts"] = n;
    d["spreads"] = Json::object({{"n", n}});
    return d;
  };
  {
    LiveExportWriter writer;
    for (int n = 1; n <= 200; ++n) writer.submit(doc(n));
    writer.wait_idle();
    EXPECT_EQ(read_file(LIVE_DATA_FILE()), R"({"ts": 200, "spreads": {"n": 200}})");
    writer.submit(doc(201));
  }
  EXPECT_EQ(read_file(LIVE_DATA_FILE()), R"({"ts": 201, "spreads": {"n": 201}})");
  EXPECT_FALSE(fs::exists(DATA_DIR() / "live_data.tmp"));

  // A failed write (no data folder) is swallowed and the writer goes on.
  fs::remove_all(DATA_DIR());
  LiveExportWriter writer;
  writer.submit(doc(1));
  writer.wait_idle();
  EXPECT_FALSE(fs::exists(LIVE_DATA_FILE()));
  fs::create_directories(DATA_DIR());
  writer.submit(doc(2));
  writer.wait_idle();
  EXPECT_EQ(read_file(LIVE_DATA_FILE()), R"({"ts": 2, "spreads": {"n": 2}})");
}
