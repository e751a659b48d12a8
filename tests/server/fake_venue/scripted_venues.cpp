#include "scripted_venues.hpp"

#include <chrono>
#include <cstdint>
#include <string>

#include "feeds/book.hpp"
#include "feeds/kraken.hpp"
#include "market/market_state.hpp"

namespace quorvane::test {
namespace {

namespace fd = quorvane::server::feeds;
using quorvane::server::Json;

std::string num(double v) { return Json(v).dump(); }
std::string quoted(double v) { return "\"" + num(v) + "\""; }

std::string kraken_book(const char* type, double bid, double ask, bool wrong_checksum) {
  fd::LocalBook book;
  book.set(true, bid, 0.5);
  book.set(false, ask, 0.25);
  const Json msg{
      {"channel", "book"},
      {"type", type},
      {"data", Json::array({{{"symbol", "BTC/USD"},
                             {"bids", Json::array({{{"price", bid}, {"qty", 0.5}}})},
                             {"asks", Json::array({{{"price", ask}, {"qty", 0.25}}})},
                             {"checksum", fd::kraken::checksum(book, 1, 8) + (wrong_checksum ? 1 : 0)}}})}};
  return msg.dump();
}

// Funding per interval: 0.01 % on Binance, -0.01 % on Bybit, for symbols that
// settle every 8 h (BTC), 4 h (ETH) and 1 h (SOL).
constexpr const char* kPremiumIndex =
    R"([{"symbol":"BTCUSDT","markPrice":"100000","lastFundingRate":"0.00010000"},)"
    R"({"symbol":"ETHUSDT","markPrice":"3000","lastFundingRate":"0.00010000"},)"
    R"({"symbol":"SOLUSDT","markPrice":"200","lastFundingRate":"0.00010000"}])";
constexpr const char* kFundingInfo =
    R"([{"symbol":"ETHUSDT","adjustedFundingRateCap":"0.03","adjustedFundingRateFloor":"-0.03",)"
    R"("fundingIntervalHours":4,"disclaimer":false},{"symbol":"SOLUSDT","fundingIntervalHours":1}])";
constexpr const char* kLinearTickers = R"({"retCode":0,"retMsg":"OK","result":{"category":"linear","list":[)"
                                       R"({"symbol":"BTCUSDT","lastPrice":"100000","fundingRate":"-0.0001"},)"
                                       R"({"symbol":"ETHUSDT","lastPrice":"3000","fundingRate":"-0.0001"},)"
                                       R"({"symbol":"SOLUSDT","lastPrice":"200","fundingRate":"-0.0001"}]}})";
// Two pages, the second behind a cursor that needs encoding.
constexpr const char* kInstrumentsPage1 =
    R"({"retCode":0,"retMsg":"OK","result":{"category":"linear","list":[)"
    R"({"symbol":"BTCUSDT","status":"Trading","fundingInterval":480},)"
    R"({"symbol":"ETHUSDT","status":"Trading","fundingInterval":240}],"nextPageCursor":"p=2&x"}})";
constexpr const char* kInstrumentsPage2 =
    R"({"retCode":0,"retMsg":"OK","result":{"category":"linear","list":[)"
    R"({"symbol":"SOLUSDT","status":"Trading","fundingInterval":60}],"nextPageCursor":""}})";

}  // namespace

ScriptedVenues::ScriptedVenues(const std::string& address, VenuePrices prices, VenueFaults faults)
    : prices_(prices), faults_(faults), binance_(address), bybit_(address), kraken_(address), hl_(address) {
  const VenuePrices p = prices_;
  const VenueFaults f = faults_;
  rest_429_left_ = f.rest_429;
  binance_.on_open = [this, p, f](const FakeVenue::ConnPtr& c) {
    // One diff right after the snapshot's id, then the ticker and a diff that
    // re-states a level, over and over.
    c->send(R"({"stream":"btcusdt@depth@100ms","data":{"e":"depthUpdate","U":101,"u":101,"b":[[)" +
            quoted(p.binance_bid - 1) + R"(,"1"]],"a":[]}})");
    if (f.close_after_first) return c->close();
    const std::string ticker = R"({"stream":"btcusdt@ticker","data":{"e":"24hrTicker","c":)" +
                               quoted(p.binance_bid) + R"(,"q":"1500000000"}})";
    c->send(ticker);
    auto id = std::make_shared<std::int64_t>(101);
    Stream s{c, ticker, nullptr};
    if (!f.freeze_books) {
      s.book_update = [id, p] {
        ++*id;
        return R"({"stream":"btcusdt@depth@100ms","data":{"e":"depthUpdate","U":)" + std::to_string(*id) +
               R"(,"u":)" + std::to_string(*id) + R"(,"b":[[)" + quoted(p.binance_bid - 1) +
               R"(,"1"]],"a":[]}})";
      };
    }
    add_stream(std::move(s));
    if (f.server_shutdown && binance_.ws_opened() == 1) {
      std::thread([c] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        c->send(R"({"event":{"e":"serverShutdown","E":1}})");
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        c->close();
      }).detach();
    }
  };
  binance_.on_http = [this, p](const std::string&, const std::string& target, const std::string&) {
    if (target.rfind("/api/v3/depth", 0) == 0 && rest_429_left_ > 0) {
      --rest_429_left_;
      FakeVenue::HttpAnswer a{429, R"({"code":-1003,"msg":"Too many requests."})", {}};
      if (faults_.retry_after_s >= 0)
        a.headers.emplace_back("Retry-After", std::to_string(faults_.retry_after_s));
      return a;
    }
    if (target.rfind("/api/v3/depth", 0) == 0) {
      return FakeVenue::HttpAnswer{200,
                                   R"({"lastUpdateId":100,"bids":[[)" + quoted(p.binance_bid) +
                                       R"(,"2"]],"asks":[[)" + quoted(p.binance_ask) + R"(,"2"]]})",
                                   {}};
    }
    if (target == "/fapi/v1/premiumIndex") return FakeVenue::HttpAnswer{200, kPremiumIndex, {}};
    if (target == "/fapi/v1/fundingInfo") return FakeVenue::HttpAnswer{200, kFundingInfo, {}};
    return FakeVenue::HttpAnswer{404, "{}", {}};
  };
  bybit_.on_message = [this, p, f](const FakeVenue::ConnPtr& c, const std::string& text) {
    const Json m = Json::parse(text, nullptr, false);
    const std::string op = m.is_object() ? m.value("op", "") : "";
    if (op == "unsubscribe") {
      if (!f.ignore_unsubscribe) c->send(R"({"success":true,"ret_msg":"","op":"unsubscribe"})");
      return;
    }
    if (op != "subscribe") return;
    if (f.refuse_subscription) {
      c->send(R"({"success":false,"ret_msg":"error:handler not found","op":"subscribe"})");
      return;
    }
    c->send(R"({"success":true,"ret_msg":"","op":"subscribe"})");
    if (f.close_after_first) return c->close();
    // A first delta with a gap makes the feed resubscribe.
    const bool gap = f.ignore_unsubscribe;
    c->send(R"({"topic":"orderbook.50.BTCUSDT","type":"snapshot","ts":1,"data":{"s":"BTCUSDT","b":[[)" +
            quoted(p.bybit_bid) + R"(,"1"]],"a":[[)" + quoted(p.bybit_ask) + R"(,"1"]],"u":10,"seq":1}})");
    if (gap) {
      c->send(R"({"topic":"orderbook.50.BTCUSDT","type":"delta","ts":2,"data":{"s":"BTCUSDT","b":[],"a":[],)"
              R"("u":12,"seq":3}})");
    }
    const std::string ticker =
        R"({"topic":"tickers.BTCUSDT","ts":3,"type":"snapshot","data":{"symbol":"BTCUSDT",)"
        R"("lastPrice":)" +
        quoted(p.bybit_bid) + R"(,"turnover24h":"800000000"}})";
    c->send(ticker);
    auto id = std::make_shared<std::int64_t>(10);
    Stream s{c, ticker, nullptr};
    if (!f.freeze_books && !gap) {
      s.book_update = [id, p] {
        ++*id;
        return R"({"topic":"orderbook.50.BTCUSDT","type":"delta","ts":4,"data":{"s":"BTCUSDT","b":[[)" +
               quoted(p.bybit_bid) + R"(,"1"]],"a":[],"u":)" + std::to_string(*id) + R"(,"seq":5}})";
      };
    }
    add_stream(std::move(s));
  };
  bybit_.on_http = [](const std::string&, const std::string& target, const std::string&) {
    if (target == "/v5/market/tickers?category=linear") return FakeVenue::HttpAnswer{200, kLinearTickers, {}};
    if (target == "/v5/market/instruments-info?category=linear&limit=1000")
      return FakeVenue::HttpAnswer{200, kInstrumentsPage1, {}};
    if (target == "/v5/market/instruments-info?category=linear&limit=1000&cursor=p%3D2%26x")
      return FakeVenue::HttpAnswer{200, kInstrumentsPage2, {}};
    return FakeVenue::HttpAnswer{404, R"({"retCode":10001,"retMsg":"unknown"})", {}};
  };
  kraken_.on_message = [this, p, f](const FakeVenue::ConnPtr& c, const std::string& text) {
    const Json m = Json::parse(text, nullptr, false);
    if (!m.is_object() || !m.contains("params") || !m["params"].is_object()) return;
    const std::string method = m.value("method", "");
    const std::string channel = m["params"].value("channel", "");
    if (method == "unsubscribe") {
      if (!f.ignore_unsubscribe) {
        c->send(R"({"method":"unsubscribe","success":true,"result":{"channel":")" + channel + R"("}})");
      }
      return;
    }
    if (method != "subscribe") return;
    if (f.refuse_subscription) {
      c->send(
          R"({"method":"subscribe","success":false,"error":"Currency pair not supported","symbol":"BTC/USD"})");
      return;
    }
    if (channel == "book") {
      // With ignore_unsubscribe the first book is out of sync, so the feed unsubscribes.
      const bool wrong = f.bad_checksums || f.ignore_unsubscribe;
      c->send(kraken_book("snapshot", p.kraken_bid, p.kraken_ask, wrong));
      if (f.close_after_first) return c->close();
      Stream s{c, "", nullptr};
      if (!f.freeze_books && !f.ignore_unsubscribe) {
        s.book_update = [p, wrong] { return kraken_book("update", p.kraken_bid, p.kraken_ask, wrong); };
      }
      add_stream(std::move(s));
    } else if (channel == "ticker") {
      const std::string ticker =
          R"({"channel":"ticker","type":"snapshot","data":[{"symbol":"BTC/USD","last":)" + num(p.kraken_bid) +
          R"(,"volume":10,"vwap":100000}]})";
      c->send(ticker);
      add_stream({c, ticker, nullptr});
    }
  };
  hl_.on_http = [this, f](const std::string&, const std::string&, const std::string&) {
    if (f.info_fails && info_answers_++ > 0) return FakeVenue::HttpAnswer{500, "{}", {}};
    // BTC, ETH and SOL, and a delisted coin that still has a price.
    return FakeVenue::HttpAnswer{
        200,
        R"([{"universe":[{"name":"BTC","szDecimals":5},{"name":"ETH","szDecimals":4},{"name":"SOL","szDecimals":2},)"
        R"({"name":"LUNA","szDecimals":0,"isDelisted":true}]},)"
        R"([{"funding":"0.0000125","openInterest":"1000","premium":"0.0001","markPx":"100100","dayNtlVlm":"1e9"},)"
        R"({"funding":"0.00003","openInterest":"1000","premium":"0.0","markPx":"3000","dayNtlVlm":"1e8"},)"
        R"({"funding":"0.00001","openInterest":"1000","premium":"0.0","markPx":"200","dayNtlVlm":"1e7"},)"
        R"({"funding":"0.0","openInterest":"1e9","premium":"0.0","markPx":"1.0","dayNtlVlm":"0"}]])",
        {}};
  };
  hl_.on_message = [f](const FakeVenue::ConnPtr& c, const std::string& text) {
    const Json m = Json::parse(text, nullptr, false);
    if (!m.is_object()) return;
    const std::string method = m.value("method", "");
    if (method == "ping") return c->send(R"({"channel":"pong"})");
    if (method != "subscribe" || !m.contains("subscription") || !m["subscription"].is_object()) return;
    c->send(Json{{"channel", "subscriptionResponse"}, {"data", m}}.dump());
    if (f.close_after_first) return c->close();
    if (f.quiet_trades || m["subscription"].value("coin", "") != "BTC") return;
    c->send(
        R"({"channel":"trades","data":[{"coin":"BTC","side":"B","px":"100000","sz":"2","time":1700000000000,)"
        R"("hash":"0x1","tid":7,"users":["a","b"]}]})");
  };
  ticker_thread_ = std::thread([this] { keep_alive(); });
}

ScriptedVenues::~ScriptedVenues() {
  stopping_ = true;
  ticker_thread_.join();
  std::lock_guard lock(mutex_);
  streams_.clear();
}

void ScriptedVenues::add_stream(Stream s) {
  std::lock_guard lock(mutex_);
  streams_.push_back(std::move(s));
}

void ScriptedVenues::keep_alive() {
  while (!stopping_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::lock_guard lock(mutex_);
    for (auto& s : streams_) {
      if (s.book_update) s.conn->send(s.book_update());
      if (!s.ticker.empty()) s.conn->send(s.ticker);
    }
  }
}

const FakeVenue& ScriptedVenues::venue(const std::string& name) const {
  if (name == "binance") return binance_;
  if (name == "bybit") return bybit_;
  if (name == "kraken") return kraken_;
  return hl_;
}

std::map<std::string, std::string> ScriptedVenues::endpoints() const {
  return {{"binance.rest", binance_.http_url()},
          {"binance.ws", binance_.ws_url()},
          {"binance.futures", binance_.http_url()},
          {"bybit.rest", bybit_.http_url()},
          {"bybit.ws", bybit_.ws_url()},
          {"kraken.ws", kraken_.ws_url()},
          {"hyperliquid.rest", hl_.http_url()},
          {"hyperliquid.ws", hl_.ws_url()}};
}

std::vector<std::string> ScriptedVenues::endpoint_args() const {
  std::vector<std::string> args;
  for (const auto& [name, url] : endpoints()) {
    args.push_back("--endpoint");
    args.push_back(name + "=" + url);
  }
  return args;
}

}  // namespace quorvane::test
