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

}  // namespace

ScriptedVenues::ScriptedVenues(const std::string& address, VenuePrices prices)
    : prices_(prices), binance_(address), bybit_(address), kraken_(address), hl_(address) {
  const VenuePrices p = prices_;
  binance_.on_open = [this, p](const FakeVenue::ConnPtr& c) {
    // One diff right after the snapshot's id, then the ticker over and over.
    c->send(R"({"stream":"btcusdt@depth@100ms","data":{"e":"depthUpdate","U":101,"u":101,"b":[[)" +
            quoted(p.binance_bid - 1) + R"(,"1"]],"a":[]}})");
    const std::string ticker = R"({"stream":"btcusdt@ticker","data":{"e":"24hrTicker","c":)" +
                               quoted(p.binance_bid) + R"(,"q":"1500000000"}})";
    c->send(ticker);
    std::lock_guard lock(mutex_);
    tickers_.emplace_back(c, ticker);
  };
  binance_.on_http = [p](const std::string&, const std::string& target, const std::string&) {
    if (target.rfind("/api/v3/depth", 0) == 0) {
      return FakeVenue::HttpAnswer{200, R"({"lastUpdateId":100,"bids":[[)" + quoted(p.binance_bid) +
                                            R"(,"2"]],"asks":[[)" + quoted(p.binance_ask) + R"(,"2"]]})"};
    }
    if (target == "/fapi/v1/premiumIndex") {
      return FakeVenue::HttpAnswer{
          200, R"([{"symbol":"BTCUSDT","markPrice":"100000","lastFundingRate":"0.0001"}])"};
    }
    return FakeVenue::HttpAnswer{404, "{}"};
  };
  bybit_.on_message = [this, p](const FakeVenue::ConnPtr& c, const std::string& text) {
    if (text.find(R"("op":"subscribe")") == std::string::npos) return;
    c->send(R"({"success":true,"ret_msg":"","op":"subscribe"})");
    c->send(R"({"topic":"orderbook.50.BTCUSDT","type":"snapshot","ts":1,"data":{"s":"BTCUSDT","b":[[)" +
            quoted(p.bybit_bid) + R"(,"1"]],"a":[[)" + quoted(p.bybit_ask) + R"(,"1"]],"u":10,"seq":1}})");
    const std::string ticker =
        R"({"topic":"tickers.BTCUSDT","ts":3,"type":"snapshot","data":{"symbol":"BTCUSDT",)"
        R"("lastPrice":)" +
        quoted(p.bybit_bid) + R"(,"turnover24h":"800000000"}})";
    c->send(ticker);
    std::lock_guard lock(mutex_);
    tickers_.emplace_back(c, ticker);
  };
  bybit_.on_http = [](const std::string&, const std::string&, const std::string&) {
    return FakeVenue::HttpAnswer{200,
                                 R"({"retCode":0,"retMsg":"OK","result":{"category":"linear","list":[)"
                                 R"({"symbol":"BTCUSDT","lastPrice":"100000","fundingRate":"-0.0001"}]}})"};
  };
  kraken_.on_message = [this, p](const FakeVenue::ConnPtr& c, const std::string& text) {
    const Json m = Json::parse(text, nullptr, false);
    if (!m.is_object() || m.value("method", "") != "subscribe" || !m.contains("params")) return;
    const std::string channel = m["params"].value("channel", "");
    if (channel == "book") {
      fd::LocalBook book;
      book.set(true, p.kraken_bid, 0.5);
      book.set(false, p.kraken_ask, 0.25);
      const Json msg{{"channel", "book"},
                     {"type", "snapshot"},
                     {"data", Json::array({{{"symbol", "BTC/USD"},
                                            {"bids", Json::array({{{"price", p.kraken_bid}, {"qty", 0.5}}})},
                                            {"asks", Json::array({{{"price", p.kraken_ask}, {"qty", 0.25}}})},
                                            {"checksum", fd::kraken::checksum(book, 1, 8)}}})}};
      c->send(msg.dump());
    } else if (channel == "ticker") {
      const std::string ticker =
          R"({"channel":"ticker","type":"snapshot","data":[{"symbol":"BTC/USD","last":)" + num(p.kraken_bid) +
          R"(,"volume":10,"vwap":100000}]})";
      c->send(ticker);
      std::lock_guard lock(mutex_);
      tickers_.emplace_back(c, ticker);
    }
  };
  hl_.on_http = [](const std::string&, const std::string&, const std::string&) {
    return FakeVenue::HttpAnswer{
        200,
        R"([{"universe":[{"name":"BTC","szDecimals":5},{"name":"ETH","szDecimals":4}]},)"
        R"([{"funding":"0.0000125","openInterest":"1000","premium":"0.0001","markPx":"100100","dayNtlVlm":"1e9"},)"
        R"({"funding":"0.00003","openInterest":"1000","premium":"0.0","markPx":"3000","dayNtlVlm":"1e8"}]])"};
  };
  hl_.on_message = [](const FakeVenue::ConnPtr& c, const std::string& text) {
    const Json m = Json::parse(text, nullptr, false);
    if (!m.is_object() || m.value("method", "") != "subscribe" || !m.contains("subscription") ||
        m["subscription"].value("coin", "") != "BTC") {
      return;
    }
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
  tickers_.clear();
}

void ScriptedVenues::keep_alive() {
  while (!stopping_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::lock_guard lock(mutex_);
    for (const auto& [conn, text] : tickers_) conn->send(text);
  }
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
