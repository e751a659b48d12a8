// The venues' parsers and book synchronisers, fed recorded-style messages.

#include <gtest/gtest.h>

#include <map>

#include <string>
#include <vector>

#include <zlib.h>

#include "feeds/binance.hpp"
#include "feeds/bybit.hpp"
#include "feeds/hyperliquid.hpp"
#include "feeds/kraken.hpp"
#include "market/coin_table.hpp"

namespace fd = quorvane::server::feeds;
namespace bn = quorvane::server::feeds::binance;

namespace {

bn::DepthDiff diff(std::int64_t U, std::int64_t u, std::vector<fd::Level> bids = {},
                   std::vector<fd::Level> asks = {}) {
  return {U, u, std::move(bids), std::move(asks)};
}

bn::DepthSnapshot snapshot(std::int64_t id) {
  return {id, {{100.0, 1.0}, {99.0, 2.0}}, {{101.0, 1.0}, {102.0, 3.0}}};
}

}  // namespace

// The venue's procedure, including the cases its prose gets wrong: a snapshot
// ending exactly where an event begins, and events spanning many update ids.
TEST(BinanceBookSync, FollowsTheSnapshotAndBufferedDiffs) {
  using R = bn::BookSync::Result;
  struct Case {
    const char* name;
    std::vector<bn::DepthDiff> buffered;
    std::int64_t snapshot_id;
    R result;
    bool synced;
    std::int64_t last_id;  // when synced
    std::size_t kept;      // buffered events kept for the next snapshot
  };
  const std::vector<Case> cases = {
      {"event straddles the snapshot",
       {diff(90, 95), diff(96, 102), diff(103, 105)},
       100,
       R::applied,
       true,
       105,
       0},
      {"snapshot ends at an event boundary", {diff(95, 100), diff(101, 104)}, 100, R::applied, true, 104, 0},
      {"every buffered event is older", {diff(80, 90), diff(91, 99)}, 100, R::applied, true, 100, 0},
      {"snapshot older than the events",
       {diff(105, 110), diff(111, 112)},
       100,
       R::need_snapshot,
       false,
       0,
       2},
      {"a gap among the buffered events",
       {diff(96, 102), diff(104, 106)},
       100,
       R::need_snapshot,
       false,
       0,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bn::BookSync sync;
    for (const auto& d : c.buffered) EXPECT_EQ(sync.on_diff(d), R::buffered);
    EXPECT_EQ(sync.on_snapshot(snapshot(c.snapshot_id)), c.result);
    EXPECT_EQ(sync.synced(), c.synced);
    if (c.synced) {
      EXPECT_EQ(sync.last_update_id(), c.last_id);
    } else {
      EXPECT_TRUE(sync.book().empty()) << "never served half synchronised";
    }
    EXPECT_EQ(sync.buffered(), c.kept);
  }
}

TEST(BinanceBookSync, AppliesLevelsAndAsksForASnapshotAfterAGap) {
  using R = bn::BookSync::Result;
  bn::BookSync sync;
  sync.on_diff(diff(99, 101, {{100.0, 0.0}, {98.0, 4.0}}, {{101.5, 2.0}}));
  ASSERT_EQ(sync.on_snapshot(snapshot(100)), R::applied);
  const auto top = sync.book().top(10);
  EXPECT_EQ(top.bids, (std::vector<fd::Level>{{99.0, 2.0}, {98.0, 4.0}}));  // 100 removed by quantity 0
  EXPECT_EQ(top.asks, (std::vector<fd::Level>{{101.0, 1.0}, {101.5, 2.0}, {102.0, 3.0}}));
  EXPECT_EQ(sync.on_diff(diff(90, 101)), R::stale);
  EXPECT_EQ(sync.on_diff(diff(102, 110)), R::applied);
  EXPECT_EQ(sync.on_diff(diff(112, 115)), R::need_snapshot);
  EXPECT_FALSE(sync.synced());
  EXPECT_TRUE(sync.book().empty());
  // The event that showed the gap is where the next snapshot continues.
  EXPECT_EQ(sync.on_diff(diff(116, 118)), R::buffered);
  EXPECT_EQ(sync.on_snapshot(snapshot(113)), R::applied);
  EXPECT_EQ(sync.last_update_id(), 118);
}

TEST(BinanceParsers, ReadStreamsSnapshotsAndFunding) {
  const auto depth = bn::parse_ws(
      R"({"stream":"btcusdt@depth@100ms","data":{"e":"depthUpdate","E":1,"s":"BTCUSDT","U":157,"u":160,)"
      R"("b":[["0.0024","10"]],"a":[["0.0026","100"],["0.0027","0"]]}})");
  ASSERT_EQ(depth.kind, bn::WsMessage::Kind::depth);
  EXPECT_EQ(depth.depth.first_id, 157);
  EXPECT_EQ(depth.depth.final_id, 160);
  EXPECT_EQ(depth.depth.asks.size(), 2u);
  const auto ticker = bn::parse_ws(R"({"e":"24hrTicker","s":"BTCUSDT","c":"97000.5","q":"1500000000.25"})");
  ASSERT_EQ(ticker.kind, bn::WsMessage::Kind::ticker);
  EXPECT_EQ(ticker.ticker.last, 97000.5);
  EXPECT_EQ(bn::parse_ws(R"({"result":null,"id":1})").kind, bn::WsMessage::Kind::control);
  // Depth events are read without a document; these forms must come out as a
  // document would have them.
  const auto raw = bn::parse_ws(
      R"({"e":"depthUpdate","U":7,"u":9,"b":[[100.5,1],["100","0","x"]],"a":[],"U":8,"b":[["99","2"]]})");
  ASSERT_EQ(raw.kind, bn::WsMessage::Kind::depth);
  EXPECT_EQ(raw.depth.first_id, 8) << "the last of repeated members counts";
  EXPECT_EQ(raw.depth.final_id, 9);
  EXPECT_EQ(raw.depth.bids, (std::vector<fd::Level>{{99, 2}}));
  const auto extra = bn::parse_ws(R"({"e":"depthUpdate","U":1,"u":2,"b":[["100.5","1","x"]],"a":[[101,2]]})");
  ASSERT_EQ(extra.kind, bn::WsMessage::Kind::depth);
  EXPECT_EQ(extra.depth.bids, (std::vector<fd::Level>{{100.5, 1}}));
  EXPECT_EQ(extra.depth.asks, (std::vector<fd::Level>{{101, 2}}));
  for (const char* bad :
       {"", "{", "[]", R"({"e":"depthUpdate","U":5,"u":4,"b":[],"a":[]})",
        R"({"e":"depthUpdate","U":1,"u":2,"b":[["x","1"]],"a":[]})",
        R"({"e":"depthUpdate","U":1,"u":2,"b":[["1"]],"a":[]})",
        R"({"e":"depthUpdate","U":1,"u":2,"b":[["0","1"]],"a":[]})",
        R"({"e":"depthUpdate","U":1.5,"u":2,"b":[],"a":[]})", R"({"e":"depthUpdate","U":1,"u":2,"b":[]})",
        R"({"e":"depthUpdate","U":1,"u":2,"b":[],"a":[]} trailing)",
        R"({"e":"depthUpdate","U":1,"u":2,"b":[],"a":[],"data":"x"})",
        R"({"e":"depthUpdate","U":1,"u":2,"b":[[["1","2"]]],"a":[]})",
        R"({"e":"24hrTicker","c":"","q":"1"})"}) {
    EXPECT_EQ(bn::parse_ws(bad).kind, bn::WsMessage::Kind::malformed) << bad;
  }
  std::vector<fd::FundingRow> rows;
  ASSERT_TRUE(
      bn::parse_premium_index(R"([{"symbol":"BTCUSDT","markPrice":"97000.1","lastFundingRate":"0.00010000"},)"
                              R"({"symbol":"BTCUSDT_250328","markPrice":"98000","lastFundingRate":""}])",
                              rows));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].rate, 0.0001);
  EXPECT_FALSE(rows[1].rate) << "a dated contract's empty rate is no rate";

  // fundingInfo lists only the symbols that are not 8 h.
  fd::FundingIntervals intervals;
  ASSERT_TRUE(bn::parse_funding_info(
      R"([{"symbol":"BLZUSDT","adjustedFundingRateCap":"0.03000000","adjustedFundingRateFloor":"-0.03000000",)"
      R"("fundingIntervalHours":4,"disclaimer":false},{"symbol":"ONEUSDT","fundingIntervalHours":1},)"
      R"({"symbol":"BADUSDT","fundingIntervalHours":0},{"fundingIntervalHours":4}])",
      intervals));
  EXPECT_EQ(intervals.hours, (std::map<std::string, double>{{"BLZUSDT", 4}, {"ONEUSDT", 1}}));
  EXPECT_EQ(intervals.others, 8.0);
  EXPECT_FALSE(bn::parse_funding_info(R"({"code":-1003,"msg":"Too many requests"})", intervals));

  for (const char* shutdown : {R"({"e":"serverShutdown","E":1})", R"({"event":{"e":"serverShutdown","E":1}})",
                               R"({"stream":"x","data":{"e":"serverShutdown"}})"}) {
    EXPECT_TRUE(bn::is_server_shutdown(shutdown)) << shutdown;
  }
  EXPECT_FALSE(bn::is_server_shutdown(R"({"e":"24hrTicker","s":"serverShutdown"})"));
}

TEST(BybitBookSync, SnapshotDeltasGapsAndRestart) {
  using R = fd::bybit::BookSync::Result;
  auto msg = [](const char* type, int u, const char* b, const char* a) {
    const std::string text = std::string(R"({"topic":"orderbook.50.BTCUSDT","type":")") + type +
                             R"(","ts":1,"data":{"s":"BTCUSDT","b":)" + b + R"(,"a":)" + a + R"(,"u":)" +
                             std::to_string(u) + R"(,"seq":7}})";
    const auto m = fd::bybit::parse_ws(text);
    EXPECT_EQ(m.kind, fd::bybit::WsMessage::Kind::book) << text;
    return m.book;
  };
  struct Step {
    fd::bybit::BookMessage m;
    R result;
    double best_bid;  // 0: no book
  };
  const std::vector<Step> steps = {
      {msg("delta", 5, R"([["100","1"]])", "[]"), R::ignored, 0},
      {msg("snapshot", 10, R"([["100","1"],["99","2"]])", R"([["101","1"]])"), R::reset, 100},
      {msg("delta", 11, R"([["100","0"]])", "[]"), R::applied, 99},
      {msg("delta", 13, R"([["98","1"]])", "[]"), R::need_snapshot, 0},
      {msg("snapshot", 20, R"([["97","1"]])", R"([["101","1"]])"), R::reset, 97},
      {msg("snapshot", 1, R"([["96","1"]])", R"([["101","1"]])"), R::reset, 96},
      {msg("delta", 2, R"([["96.5","1"]])", "[]"), R::applied, 96.5},
  };
  fd::bybit::BookSync sync;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sync.on_message(steps[i].m), steps[i].result);
    EXPECT_EQ(sync.synced(), steps[i].best_bid > 0);
    if (steps[i].best_bid > 0) {
      EXPECT_EQ(sync.book().bids().begin()->first, steps[i].best_bid);
    }
  }
}

TEST(BybitParsers, ControlTickerAndLinearFunding) {
  const auto pong = fd::bybit::parse_ws(R"({"success":true,"ret_msg":"pong","conn_id":"x","op":"ping"})");
  EXPECT_EQ(pong.kind, fd::bybit::WsMessage::Kind::control);
  const auto refused = fd::bybit::parse_ws(
      R"({"success":false,"ret_msg":"error:already subscribed,topic:orderbook.50.BTCUSDT","op":"subscribe"})");
  EXPECT_FALSE(refused.success);
  const auto ticker = fd::bybit::parse_ws(
      R"({"topic":"tickers.BTCUSDT","ts":1,"type":"snapshot","data":{"symbol":"BTCUSDT","lastPrice":"97001.2",)"
      R"("volume24h":"10","turnover24h":"970012"}})");
  ASSERT_EQ(ticker.kind, fd::bybit::WsMessage::Kind::ticker);
  EXPECT_EQ(ticker.ticker.volume_usd, 970012);
  std::vector<fd::FundingRow> rows;
  ASSERT_TRUE(fd::bybit::parse_linear_tickers(
      R"({"retCode":0,"retMsg":"OK","result":{"category":"linear","list":[)"
      R"({"symbol":"ETHUSDT","lastPrice":"3650","bid1Price":"3649","ask1Price":"3651","fundingRate":"-0.0001"},)"
      R"({"symbol":"BTC-27DEC24","lastPrice":"99000","fundingRate":""}]}})",
      rows));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].rate, -0.0001);
  EXPECT_EQ(rows[0].ref_px, 3650);
  EXPECT_FALSE(rows[1].rate);
  EXPECT_FALSE(fd::bybit::parse_linear_tickers(R"({"retCode":10001,"retMsg":"bad"})", rows));

  // instruments-info pages: minutes to hours, dated futures (0) left out.
  fd::FundingIntervals intervals;
  std::string cursor;
  ASSERT_TRUE(fd::bybit::parse_instruments_page(
      R"({"retCode":0,"retMsg":"OK","result":{"category":"linear","list":[)"
      R"({"symbol":"BTCUSDT","status":"Trading","fundingInterval":480},)"
      R"({"symbol":"ETHUSDT","fundingInterval":240},{"symbol":"BTC-27DEC24","fundingInterval":0}],)"
      R"("nextPageCursor":"first%3D100%26last%3D200"}})",
      intervals, cursor));
  EXPECT_EQ(cursor, "first%3D100%26last%3D200");
  ASSERT_TRUE(fd::bybit::parse_instruments_page(
      R"({"retCode":0,"result":{"list":[{"symbol":"XUSDT","fundingInterval":60}],"nextPageCursor":""}})",
      intervals, cursor));
  EXPECT_TRUE(cursor.empty());
  EXPECT_EQ(intervals.hours, (std::map<std::string, double>{{"BTCUSDT", 8}, {"ETHUSDT", 4}, {"XUSDT", 1}}));
  EXPECT_FALSE(intervals.others) << "every linear symbol is listed; one left out is unknown";
  EXPECT_FALSE(fd::bybit::parse_instruments_page(R"({"retCode":10006,"retMsg":"Too many visits!"})",
                                                 intervals, cursor));
}

// The checksum runs over the precision-formatted texts, not the shortest
// form the numbers arrive in: 0.001 is "0.00100000", written "100000".
TEST(KrakenBook, ChecksumOverPrecisionFormattedTopTenLevels) {
  auto crc = [](const std::string& s) {
    return static_cast<std::uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(s.data()), s.size()));
  };
  fd::LocalBook book;
  book.set(false, 45285.2, 0.001);
  book.set(false, 45286.0, 1.5);
  book.set(true, 45283.5, 0.5);
  book.set(true, 9.1, 12);
  EXPECT_EQ(fd::kraken::checksum(book, 1, 8), crc("452852100000"
                                                  "452860150000000"
                                                  "45283550000000"
                                                  "911200000000"));

  // The venue's own worked example (its book checksum guide, v1, whose
  // algorithm the v2 guide keeps): ten asks from 0.05005 and ten bids from
  // 0.05000, each 0.00000500, published with checksum 974947235. An eleventh
  // bid lies outside the top ten.
  fd::LocalBook guide;
  for (int i = 0; i < 10; ++i) guide.set(false, (5005 + 5 * i) / 100000.0, 0.000005);
  for (const int p : {5000, 4995, 4990, 4980, 4975, 4970, 4965, 4960, 4955, 4950, 4945}) {
    guide.set(true, p / 100000.0, 0.000005);
  }
  EXPECT_EQ(fd::kraken::checksum(guide, 5, 8), 974947235u);

  auto message = [](const char* type, const std::string& bids, const std::string& asks, std::uint32_t sum) {
    return std::string(R"({"channel":"book","type":")") + type + R"(","data":[{"symbol":"BTC/USD","bids":)" +
           bids + R"(,"asks":)" + asks + R"(,"checksum":)" + std::to_string(sum) + "}]}";
  };
  // Depth 2: an insert pushes the worst bid out without a removal message.
  fd::kraken::BookSync sync(2);
  fd::LocalBook expect;
  expect.set(true, 100.0, 1);
  expect.set(true, 99.0, 2);
  expect.set(false, 101.0, 0.5);
  const auto snap =
      fd::kraken::parse_ws(message("snapshot", R"([{"price":100.0,"qty":1},{"price":99.0,"qty":2}])",
                                   R"([{"price":101.0,"qty":0.5}])", fd::kraken::checksum(expect, 1, 8)));
  ASSERT_EQ(snap.kind, fd::kraken::WsMessage::Kind::book);
  EXPECT_EQ(sync.on_message(snap.book), fd::kraken::BookSync::Result::applied);

  expect.set(true, 100.5, 3);
  expect.truncate(2);
  const auto good = fd::kraken::parse_ws(
      message("update", R"([{"price":100.5,"qty":3}])", "[]", fd::kraken::checksum(expect, 1, 8)));
  EXPECT_EQ(sync.on_message(good.book), fd::kraken::BookSync::Result::applied);
  EXPECT_EQ(sync.book().bids().size(), 2u);
  EXPECT_EQ(std::prev(sync.book().bids().end())->first, 100.0);

  const auto bad = fd::kraken::parse_ws(message("update", R"([{"price":100.6,"qty":1}])", "[]", 12345));
  EXPECT_EQ(sync.on_message(bad.book), fd::kraken::BookSync::Result::checksum_mismatch);
  EXPECT_FALSE(sync.synced());
  EXPECT_EQ(sync.on_message(good.book), fd::kraken::BookSync::Result::ignored)
      << "updates wait for a snapshot";
}

TEST(KrakenParsers, TickerInDollarsAndControlMessages) {
  const auto t = fd::kraken::parse_ws(
      R"({"channel":"ticker","type":"update","data":[{"symbol":"BTC/USD","bid":97000.0,"ask":97000.1,)"
      R"("last":97000.1,"volume":100.5,"vwap":96000.0}]})");
  ASSERT_EQ(t.kind, fd::kraken::WsMessage::Kind::ticker);
  EXPECT_DOUBLE_EQ(t.ticker.volume_usd, 100.5 * 96000.0);
  EXPECT_EQ(fd::kraken::parse_ws(R"({"channel":"heartbeat"})").kind, fd::kraken::WsMessage::Kind::control);
  EXPECT_EQ(fd::kraken::parse_ws(R"({"method":"pong","req_id":1})").kind,
            fd::kraken::WsMessage::Kind::control);
  EXPECT_EQ(fd::kraken::parse_ws(R"({"channel":"book","type":"update","data":[{"checksum":-1}]})").kind,
            fd::kraken::WsMessage::Kind::malformed);
}

TEST(HyperliquidParsers, AssetsTradesAndDeduplication) {
  std::vector<fd::HlAsset> assets;
  ASSERT_TRUE(fd::hyperliquid::parse_meta_and_asset_ctxs(
      R"([{"universe":[{"name":"BTC","szDecimals":5},{"name":"OLD","szDecimals":0,"isDelisted":true},)"
      R"({"name":"kPEPE","szDecimals":0}]},)"
      R"([{"funding":"0.0000125","openInterest":"100.5","premium":"0.0003","markPx":"97000.0","dayNtlVlm":"1e9"},)"
      R"({"funding":"0.0","openInterest":"0.0","premium":null,"markPx":null,"dayNtlVlm":"0.0"},)"
      R"({"funding":"0.00002","openInterest":"5e9","premium":"-0.0001","markPx":"0.0182","dayNtlVlm":"6e7"}]])",
      assets));
  ASSERT_EQ(assets.size(), 3u);
  EXPECT_EQ(assets[0].funding_1h, 0.0000125);
  EXPECT_TRUE(assets[1].delisted);
  EXPECT_FALSE(assets[1].mark_px) << "a delisted coin has no price";
  EXPECT_FALSE(fd::hyperliquid::parse_meta_and_asset_ctxs(R"([{"universe":[{"name":"BTC"}]},[]])", assets));

  const auto m = fd::hyperliquid::parse_ws(
      R"({"channel":"trades","data":[{"coin":"BTC","side":"B","px":"97000.0","sz":"1.5","time":1700000000000,)"
      R"("hash":"0x0","tid":42,"users":["a","b"]}]})");
  ASSERT_EQ(m.kind, fd::hyperliquid::WsMessage::Kind::trades);
  ASSERT_EQ(m.trades.size(), 1u);
  EXPECT_TRUE(m.trades[0].buy);
  EXPECT_EQ(m.trades[0].tid, 42);
  EXPECT_EQ(fd::hyperliquid::parse_ws(R"({"channel":"pong"})").kind,
            fd::hyperliquid::WsMessage::Kind::control);
  // One unreadable trade costs itself, not the batch.
  const auto mixed = fd::hyperliquid::parse_ws(
      R"({"channel":"trades","data":[{"coin":"BTC","side":"X"},)"
      R"({"coin":"ETH","side":"A","px":"3000","sz":"2","time":1700000000001,"tid":43},)"
      R"({"coin":"SOL","side":"B","px":"-1","sz":"2","time":1700000000002,"tid":44}]})");
  ASSERT_EQ(mixed.kind, fd::hyperliquid::WsMessage::Kind::trades);
  ASSERT_EQ(mixed.trades.size(), 1u);
  EXPECT_EQ(mixed.trades[0].tid, 43);
  EXPECT_EQ(mixed.skipped_trades, 2);
  EXPECT_EQ(fd::hyperliquid::parse_ws(R"({"channel":"trades","data":{}})").kind,
            fd::hyperliquid::WsMessage::Kind::malformed);

  fd::hyperliquid::TradeDedup dedup(3);
  EXPECT_TRUE(dedup.first_time(1));
  EXPECT_FALSE(dedup.first_time(1)) << "replayed after a reconnect";
  EXPECT_TRUE(dedup.first_time(2));
  EXPECT_TRUE(dedup.first_time(3));
  EXPECT_TRUE(dedup.first_time(4));
  EXPECT_TRUE(dedup.first_time(1)) << "only the latest ids are remembered";
}

TEST(CoinTable, JoinsCentralisedSymbolsToHyperliquidCoins) {
  using quorvane::server::market::hl_coin_of;
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"BTCUSDT", "BTC"},   {"1000PEPEUSDT", "kPEPE"}, {"1000BONKUSDT", "kBONK"}, {"BTCUSDT_250328", nullptr},
      {"BTCUSDC", nullptr}, {"BTC-27DEC24", nullptr},  {"USDT", nullptr}};
  for (const auto& [symbol, coin] : cases) {
    const auto got = hl_coin_of(symbol);
    if (coin) {
      EXPECT_EQ(got.value_or("<none>"), coin) << symbol;
    } else {
      EXPECT_FALSE(got) << symbol;
    }
  }
}
