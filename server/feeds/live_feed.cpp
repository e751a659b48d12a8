#include "feeds/live_feed.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <utility>

#include "feeds/binance.hpp"
#include "feeds/bybit.hpp"
#include "feeds/feed_json.hpp"
#include "feeds/hyperliquid.hpp"
#include "feeds/kraken.hpp"
#include "feeds/transport.hpp"

namespace quorvane::server {
namespace {

using feeds::Endpoint;
using feeds::EventLoop;
using feeds::Exchange;
using std::chrono::milliseconds;

std::int64_t system_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Rows of GET /api/feeds, in this order.
enum Feed {
  kBinance,
  kBinanceFunding,
  kBybit,
  kBybitFunding,
  kKraken,
  kHyperliquid,
  kHyperliquidTrades,
  kFeeds
};
constexpr const char* kFeedNames[kFeeds] = {
    "binance", "binance_funding", "bybit", "bybit_funding", "kraken", "hyperliquid", "hyperliquid_trades"};

struct FeedStatus {
  const char* state = "connecting";  // connecting, syncing, live
  std::int64_t last_msg = 0;
  std::int64_t reconnects = 0;
  std::int64_t resyncs = 0;
  std::int64_t checksum_failures = 0;
  std::int64_t skipped = 0;
  int poll_ms = 0;  // REST feeds: the polling period
};

}  // namespace

std::map<std::string, std::string> default_endpoints() {
  return {{"binance.rest", "https://api.binance.com"},
          {"binance.ws", "wss://stream.binance.com:9443"},
          {"binance.futures", "https://fapi.binance.com"},
          {"bybit.rest", "https://api.bybit.com"},
          {"bybit.ws", "wss://stream.bybit.com"},
          {"kraken.ws", "wss://ws.kraken.com"},
          {"hyperliquid.rest", "https://api.hyperliquid.xyz"},
          {"hyperliquid.ws", "wss://api.hyperliquid.xyz"}};
}

bool LiveFeed::check_endpoints(const std::map<std::string, std::string>& endpoints, std::string& error) {
  const auto defaults = default_endpoints();
  for (const auto& [name, url] : endpoints) {
    if (!defaults.count(name)) {
      error = "unknown endpoint name '" + name + "'";
      return false;
    }
    const auto ep = feeds::parse_endpoint(url);
    const bool ws_name = name.size() > 3 && name.compare(name.size() - 3, 3, ".ws") == 0;
    const bool ws_url = url.rfind("ws", 0) == 0;
    if (!ep || ws_name != ws_url) {
      error = "endpoint " + name + ": '" + url + "' is not a " +
              (ws_name ? "ws:// or wss://" : "http:// or https://") + " URL";
      return false;
    }
  }
  return true;
}

// Sources of REST answers in a tap; WebSocket sources are their feed's name.
constexpr const char* kBinanceDepthSource = "binance_depth";
// The source of the publishing seconds' "tick" events.
constexpr const char* kPublishSource = "publish";

struct LiveFeed::Impl {
  LiveFeedConfig config;
  OnSecond on_second;
  Clock clock;
  Tap tap;
  // While replaying, the time of the message being fed; -1 otherwise.
  std::atomic<std::int64_t> replay_now{-1};
  // While a live message is handled, the time it came, so its handlers see the
  // time a recording keeps; -1 otherwise.
  std::atomic<std::int64_t> handling_now{-1};
  EventLoop loop;
  MarketState state;
  std::mt19937_64 rng{std::random_device{}()};

  mutable std::mutex status_mutex;
  std::array<FeedStatus, kFeeds> status;

  // One WebSocket with its reconnection, silence watch and back-off.
  struct Link {
    Impl* f = nullptr;
    Feed feed{};
    Endpoint ep;
    std::string target;
    std::function<void()> on_open;
    std::function<void(std::string_view)> on_message;
    std::function<void()> on_down;
    std::shared_ptr<feeds::WsConnection> conn;
    std::int64_t last_activity = 0;
    int attempt = 0;
    bool got_data = false;
    EventLoop::TimerId reconnect_timer = 0;

    void open() {
      reconnect_timer = 0;
      last_activity = f->now();
      got_data = false;
      f->set_state(feed, "connecting");
      feeds::WsHandlers h;
      h.on_open = [this] {
        f->tapped(kFeedNames[feed], "open");
        last_activity = f->now();
        f->set_state(feed, "syncing");
        if (on_open) on_open();
      };
      h.on_message = [this](std::string_view text) {
        f->handle(kFeedNames[feed], text, [&] {
          last_activity = f->now();
          if (!got_data) {
            got_data = true;
            attempt = 0;  // a working connection ends the back-off
          }
          on_message(text);
        });
      };
      h.on_closed = [this](const std::string&) { down(); };
      conn = f->loop.websocket(ep, target, std::move(h));
    }
    void send(std::string text) {
      if (conn) conn->send(std::move(text));
    }
    void drop() {
      if (conn) conn->close();  // down() follows at once
    }
    void down() {
      f->tapped(kFeedNames[feed], "drop");
      lost();
      // Exponential back-off from 1 s to 30 s, with jitter so reconnecting
      // connectors do not move in step.
      const int base = std::min(f->config.backoff_max_ms, f->config.backoff_min_ms << std::min(attempt, 16));
      ++attempt;
      std::uniform_int_distribution<int> jitter(base / 2, base);
      reconnect_timer = f->loop.after(milliseconds(jitter(f->rng)), [this] { open(); });
    }
    // The connection is gone: what down() does before it reconnects.
    void lost() {
      conn.reset();
      f->with_status(feed, [](FeedStatus& s) {
        s.state = "connecting";
        ++s.reconnects;
      });
      if (on_down) on_down();
    }
    void watch(std::int64_t now) {
      if (conn && now - last_activity > f->config.silence_ms) drop();
    }
  };

  // Binance spot.
  Link binance;
  feeds::binance::BookSync binance_book;
  bool snapshot_in_flight = false;
  std::int64_t last_snapshot_request = 0;
  EventLoop::TimerId snapshot_timer = 0;
  int binance_generation = 0;

  // Bybit spot.
  Link bybit;
  feeds::bybit::BookSync bybit_book{50};
  bool bybit_resubscribe = false;
  EventLoop::TimerId bybit_ping = 0;

  // Kraken.
  Link kraken;
  feeds::kraken::BookSync kraken_book{100, 1, 8};
  bool kraken_resubscribe = false;

  // Hyperliquid.
  Link hl;
  feeds::hyperliquid::TradeDedup dedup;
  EventLoop::TimerId hl_ping = 0;

  std::map<std::string, Endpoint> eps;
  std::int64_t last_history = 0, last_cvd = 0;

  Impl(LiveFeedConfig c, OnSecond p, Clock clk)
      : config(std::move(c)), on_second(std::move(p)), clock(std::move(clk)), state(config.market) {
    auto all = default_endpoints();
    for (const auto& [k, v] : config.endpoints) all[k] = v;
    for (const auto& [k, v] : all) {
      if (auto ep = feeds::parse_endpoint(v)) eps[k] = *ep;
    }
    status[kBinanceFunding].poll_ms = config.funding_poll_ms;
    status[kBybitFunding].poll_ms = config.funding_poll_ms;
    status[kHyperliquid].poll_ms = config.hl_poll_ms;
  }

  std::int64_t now() const {
    if (const auto replayed = replay_now.load(); replayed >= 0) return replayed;
    if (const auto handled = handling_now.load(); handled >= 0) return handled;
    return clock ? clock() : system_now_ms();
  }

  bool replaying() const { return replay_now.load() >= 0; }

  void start_links() {
    start_binance();
    start_bybit();
    start_kraken();
    start_hyperliquid();
  }

  void tapped(std::string_view source, std::string_view event) {
    if (tap) tap(now(), source, event, {});
  }
  // One raw message: into the tap, then to its handler.
  template <typename F>
  void handle(std::string_view source, std::string_view text, F&& handler) {
    const auto t = now();
    if (tap) tap(t, source, "", text);
    handling_now.store(t);
    handler();
    handling_now.store(-1);
  }

  template <typename F>
  void with_status(Feed feed, F&& fn) {
    std::lock_guard lock(status_mutex);
    fn(status[feed]);
  }
  void set_state(Feed feed, const char* s) {
    with_status(feed, [s](FeedStatus& st) { st.state = s; });
  }
  void got_message(Feed feed) {
    const auto t = now();
    with_status(feed, [t](FeedStatus& st) { st.last_msg = t; });
  }
  void skipped(Feed feed) {
    with_status(feed, [](FeedStatus& st) { ++st.skipped; });
  }
  void resynced(Feed feed, bool checksum = false) {
    with_status(feed, [checksum](FeedStatus& st) {
      ++st.resyncs;
      st.checksum_failures += checksum ? 1 : 0;
      st.state = "syncing";
    });
  }

  void setup_link(Link& l, Feed feed, const char* ep_name, const std::string& path) {
    l.f = this;
    l.feed = feed;
    l.ep = eps.at(ep_name);
    l.target = l.ep.base_path + path;
  }

  // ---- Binance -------------------------------------------------------------

  void start_binance() {
    setup_link(binance, kBinance, "binance.ws", "/stream?streams=btcusdt@depth@100ms/btcusdt@ticker");
    binance.on_open = [this] {
      binance_book.reset();
      ++binance_generation;
      state.drop_book(Exchange::binance);
    };
    binance.on_message = [this](std::string_view text) { on_binance(text); };
    binance.on_down = [this] {
      binance_book.reset();
      ++binance_generation;
      state.drop_book(Exchange::binance);
    };
    if (!replaying()) binance.open();
  }

  void publish_binance_book() {
    state.on_book(Exchange::binance, binance_book.book().top(config.market.book_levels), now());
    set_state(kBinance, "live");
  }

  void on_binance(std::string_view text) {
    got_message(kBinance);
    auto m = feeds::binance::parse_ws(text);
    switch (m.kind) {
      case feeds::binance::WsMessage::Kind::malformed:
        skipped(kBinance);
        return;
      case feeds::binance::WsMessage::Kind::control:
        break;
      case feeds::binance::WsMessage::Kind::ticker:
        state.on_ticker(Exchange::binance, m.ticker, now());
        break;
      case feeds::binance::WsMessage::Kind::depth: {
        using R = feeds::binance::BookSync::Result;
        const R r = binance_book.on_diff(std::move(m.depth));
        if (r == R::applied) {
          publish_binance_book();
        } else if (r == R::need_snapshot) {
          resynced(kBinance);
          state.drop_book(Exchange::binance);
          request_snapshot();
        } else if (r == R::buffered) {
          request_snapshot();
        }
        break;
      }
    }
    if (binance_book.synced()) state.on_alive(Exchange::binance, now());
  }

  // The REST snapshot, spaced so a venue in trouble is not hammered.
  void request_snapshot() {
    // A replay's recording holds the snapshots the session got.
    if (replaying() || snapshot_in_flight || snapshot_timer) return;
    const auto wait = last_snapshot_request + config.snapshot_spacing_ms - now();
    if (wait > 0) {
      snapshot_timer = loop.after(milliseconds(wait), [this] {
        snapshot_timer = 0;
        if (!binance_book.synced() && binance.conn) request_snapshot();
      });
      return;
    }
    snapshot_in_flight = true;
    last_snapshot_request = now();
    const Endpoint& ep = eps.at("binance.rest");
    const int generation = binance_generation;
    loop.http(ep, "GET", ep.base_path + "/api/v3/depth?symbol=BTCUSDT&limit=1000", "", milliseconds(10'000),
              [this, generation](feeds::HttpResult r) {
                snapshot_in_flight = false;
                if (generation != binance_generation || binance_book.synced()) return;
                bool parsed = false;
                if (r.ok && r.status == 200) {
                  handle(kBinanceDepthSource, r.body, [&] { parsed = on_binance_snapshot(r.body); });
                }
                if (!parsed) {
                  if (r.ok) skipped(kBinance);
                  request_snapshot();
                }
              });
  }

  // False for an answer that is no snapshot.
  bool on_binance_snapshot(std::string_view body) {
    feeds::binance::DepthSnapshot snap;
    if (!feeds::binance::parse_depth_snapshot(body, snap)) return false;
    if (binance_book.on_snapshot(snap) == feeds::binance::BookSync::Result::applied) {
      publish_binance_book();
      state.on_alive(Exchange::binance, now());
    } else {
      request_snapshot();  // older than the buffered events: ask again
    }
    return true;
  }

  // ---- Bybit ---------------------------------------------------------------

  static std::string bybit_request(const char* op, const std::vector<std::string>& topics) {
    feeds::VJson j = {{"op", op}, {"args", topics}};
    return j.dump();
  }

  void start_bybit() {
    setup_link(bybit, kBybit, "bybit.ws", "/v5/public/spot");
    bybit.on_open = [this] {
      bybit_book.reset();
      bybit_resubscribe = false;
      state.drop_book(Exchange::bybit);
      bybit.send(bybit_request("subscribe", {"orderbook.50.BTCUSDT", "tickers.BTCUSDT"}));
      schedule_bybit_ping();
    };
    bybit.on_message = [this](std::string_view text) { on_bybit(text); };
    bybit.on_down = [this] {
      bybit_book.reset();
      state.drop_book(Exchange::bybit);
      loop.cancel(bybit_ping);
      bybit_ping = 0;
    };
    if (!replaying()) bybit.open();
  }

  void schedule_bybit_ping() {
    loop.cancel(bybit_ping);
    bybit_ping = loop.after(milliseconds(config.bybit_ping_ms), [this] {
      bybit_ping = 0;
      if (!bybit.conn) return;
      bybit.send(R"({"op":"ping"})");
      schedule_bybit_ping();
    });
  }

  void on_bybit(std::string_view text) {
    got_message(kBybit);
    const auto m = feeds::bybit::parse_ws(text);
    using K = feeds::bybit::WsMessage::Kind;
    if (m.kind == K::malformed) return skipped(kBybit);
    if (m.kind == K::control) {
      if (m.op == "unsubscribe" && bybit_resubscribe) {
        // The venue refuses a second subscription to a topic it still sends.
        bybit_resubscribe = false;
        bybit.send(bybit_request("subscribe", {"orderbook.50.BTCUSDT"}));
      } else if (m.op == "subscribe" && !m.success) {
        skipped(kBybit);
        bybit.drop();  // a fresh connection subscribes from scratch
        return;
      }
    } else if (m.kind == K::ticker) {
      state.on_ticker(Exchange::bybit, m.ticker, now());
    } else if (m.kind == K::book) {
      using R = feeds::bybit::BookSync::Result;
      const R r = bybit_book.on_message(m.book);
      if (r == R::applied || r == R::reset) {
        state.on_book(Exchange::bybit, bybit_book.book().top(config.market.book_levels), now());
        set_state(kBybit, "live");
      } else if (r == R::need_snapshot && !bybit_resubscribe) {
        resynced(kBybit);
        state.drop_book(Exchange::bybit);
        bybit_resubscribe = true;
        bybit.send(bybit_request("unsubscribe", {"orderbook.50.BTCUSDT"}));
      }
    }
    if (bybit_book.synced()) state.on_alive(Exchange::bybit, now());
  }

  // ---- Kraken --------------------------------------------------------------

  static std::string kraken_request(const char* method, const char* channel, bool depth) {
    feeds::VJson params = {{"channel", channel}, {"symbol", {"BTC/USD"}}};
    if (depth) params["depth"] = 100;
    return feeds::VJson{{"method", method}, {"params", params}}.dump();
  }

  void start_kraken() {
    setup_link(kraken, kKraken, "kraken.ws", "/v2");
    kraken.on_open = [this] {
      kraken_book.reset();
      kraken_resubscribe = false;
      state.drop_book(Exchange::kraken);
      kraken.send(kraken_request("subscribe", "book", true));
      kraken.send(kraken_request("subscribe", "ticker", false));
    };
    kraken.on_message = [this](std::string_view text) { on_kraken(text); };
    kraken.on_down = [this] {
      kraken_book.reset();
      state.drop_book(Exchange::kraken);
    };
    if (!replaying()) kraken.open();
  }

  void on_kraken(std::string_view text) {
    got_message(kKraken);
    const auto m = feeds::kraken::parse_ws(text);
    using K = feeds::kraken::WsMessage::Kind;
    if (m.kind == K::malformed) return skipped(kKraken);
    if (m.kind == K::control) {
      if (m.method == "unsubscribe" && kraken_resubscribe) {
        kraken_resubscribe = false;
        kraken.send(kraken_request("subscribe", "book", true));
      }
    } else if (m.kind == K::ticker) {
      state.on_ticker(Exchange::kraken, m.ticker, now());
    } else if (m.kind == K::book) {
      using R = feeds::kraken::BookSync::Result;
      const R r = kraken_book.on_message(m.book);
      if (r == R::applied) {
        state.on_book(Exchange::kraken, kraken_book.book().top(config.market.book_levels), now());
        set_state(kKraken, "live");
      } else if (r == R::checksum_mismatch && !kraken_resubscribe) {
        resynced(kKraken, true);
        state.drop_book(Exchange::kraken);
        kraken_resubscribe = true;
        kraken.send(kraken_request("unsubscribe", "book", true));
      }
    }
    if (kraken_book.synced()) state.on_alive(Exchange::kraken, now());
  }

  // ---- Hyperliquid ---------------------------------------------------------

  void start_hyperliquid() {
    setup_link(hl, kHyperliquidTrades, "hyperliquid.ws", "/ws");
    hl.on_open = [this] {
      for (const char* coin : kCvdCoins) {
        hl.send(feeds::VJson{{"method", "subscribe"}, {"subscription", {{"type", "trades"}, {"coin", coin}}}}
                    .dump());
      }
      set_state(kHyperliquidTrades, "live");
      schedule_hl_ping();
    };
    hl.on_message = [this](std::string_view text) {
      got_message(kHyperliquidTrades);
      const auto m = feeds::hyperliquid::parse_ws(text);
      using K = feeds::hyperliquid::WsMessage::Kind;
      if (m.kind == K::malformed || m.kind == K::error) return skipped(kHyperliquidTrades);
      for (const auto& t : m.trades) {
        // Trades seen before a reconnect may come again.
        if (dedup.first_time(t.tid)) state.on_trade(t);
      }
    };
    hl.on_down = [this] {
      loop.cancel(hl_ping);
      hl_ping = 0;
    };
    if (replaying()) return;
    hl.open();
    poll_hl();
  }

  // The venue closes a connection that sends nothing for a minute.
  void schedule_hl_ping() {
    loop.cancel(hl_ping);
    hl_ping = loop.after(milliseconds(config.hl_ping_ms), [this] {
      hl_ping = 0;
      if (!hl.conn) return;
      hl.send(R"({"method":"ping"})");
      schedule_hl_ping();
    });
  }

  void poll_hl() {
    const Endpoint& ep = eps.at("hyperliquid.rest");
    loop.http(ep, "POST", ep.base_path + "/info", R"({"type":"metaAndAssetCtxs"})", milliseconds(10'000),
              [this](feeds::HttpResult r) {
                if (r.ok && r.status == 200) {
                  handle(kFeedNames[kHyperliquid], r.body, [&] { on_hl_assets(r.body); });
                } else if (r.ok) {
                  skipped(kHyperliquid);
                }
                loop.after(milliseconds(config.hl_poll_ms), [this] { poll_hl(); });
              });
  }

  void on_hl_assets(std::string_view body) {
    std::vector<feeds::HlAsset> assets;
    if (!feeds::hyperliquid::parse_meta_and_asset_ctxs(body, assets)) return skipped(kHyperliquid);
    got_message(kHyperliquid);
    set_state(kHyperliquid, "live");
    state.on_hl_assets(std::move(assets), now());
  }

  // ---- Funding -------------------------------------------------------------

  void poll_funding(Feed feed) {
    const bool bnc = feed == kBinanceFunding;
    const Endpoint& ep = eps.at(bnc ? "binance.futures" : "bybit.rest");
    const std::string target =
        ep.base_path + (bnc ? "/fapi/v1/premiumIndex" : "/v5/market/tickers?category=linear");
    loop.http(ep, "GET", target, "", milliseconds(10'000), [this, feed](feeds::HttpResult r) {
      if (r.ok && r.status == 200) {
        handle(kFeedNames[feed], r.body, [&] { on_funding(feed, r.body); });
      } else if (r.ok) {
        skipped(feed);
      }
      loop.after(milliseconds(config.funding_poll_ms), [this, feed] { poll_funding(feed); });
    });
  }

  void on_funding(Feed feed, std::string_view body) {
    const bool bnc = feed == kBinanceFunding;
    std::vector<feeds::FundingRow> rows;
    const bool parsed = bnc ? feeds::binance::parse_premium_index(body, rows)
                            : feeds::bybit::parse_linear_tickers(body, rows);
    if (!parsed) return skipped(feed);
    got_message(feed);
    set_state(feed, "live");
    state.on_funding(bnc ? FundingVenue::binance : FundingVenue::bybit, rows, now());
  }

  // ---- Publishing ----------------------------------------------------------

  void tick() {
    const auto t = now();
    for (Link* l : {&binance, &bybit, &kraken, &hl}) l->watch(t);
    if (tap) tap(t, kPublishSource, "tick", {});
    second(t);
    loop.after(milliseconds(config.publish_ms), [this] { tick(); });
  }

  void second(std::int64_t t) {
    if (t - last_history >= config.history_interval_ms) {
      state.record_history(t);
      last_history = t;
    }
    if (t - last_cvd >= config.cvd_interval_ms) {
      state.record_cvd_point(t);
      last_cvd = t;
    }
    if (on_second) on_second(state, t);
  }

  void replay(std::string_view source, std::string_view event, std::string_view text) {
    if (source == kPublishSource) {
      if (event == "tick") second(now());
      if (event == "start") last_history = last_cvd = now();
      return;
    }
    for (Link* l : {&binance, &bybit, &kraken, &hl}) {
      if (source != kFeedNames[l->feed]) continue;
      if (event == "open") {
        set_state(l->feed, "syncing");
        if (l->on_open) l->on_open();
      } else if (event == "drop") {
        l->lost();
      } else if (event.empty()) {
        l->on_message(text);
      }
      return;
    }
    if (!event.empty()) return;
    if (source == kBinanceDepthSource) {
      if (!binance_book.synced() && !on_binance_snapshot(text)) skipped(kBinance);
    } else if (source == kFeedNames[kHyperliquid]) {
      on_hl_assets(text);
    } else if (source == kFeedNames[kBinanceFunding]) {
      on_funding(kBinanceFunding, text);
    } else if (source == kFeedNames[kBybitFunding]) {
      on_funding(kBybitFunding, text);
    }
  }

  Json status_json() const {
    const auto t = now();
    Json venues = Json::object();
    std::lock_guard lock(status_mutex);
    for (int i = 0; i < kFeeds; ++i) {
      const FeedStatus& s = status[i];
      std::string st = s.state;
      const std::int64_t age = s.last_msg ? t - s.last_msg : -1;
      if (s.poll_ms > 0) {
        // A polled source is stale once it missed two polls.
        if (s.last_msg && age > 2 * s.poll_ms + 10'000) st = "stale";
      } else if (st == "live" && (age < 0 || age > config.market.stale_ms)) {
        st = "stale";
      }
      venues[kFeedNames[i]] = {{"state", st},
                               {"last_message_age_ms", s.last_msg ? Json(age) : Json(nullptr)},
                               {"reconnects", s.reconnects},
                               {"resyncs", s.resyncs},
                               {"checksum_failures", s.checksum_failures},
                               {"skipped_messages", s.skipped}};
    }
    return Json{{"source", "live"}, {"ts", t}, {"feeds", std::move(venues)}};
  }
};

LiveFeed::LiveFeed(LiveFeedConfig config, OnSecond on_second, Clock clock)
    : impl_(std::make_unique<Impl>(std::move(config), std::move(on_second), std::move(clock))) {}

LiveFeed::~LiveFeed() { stop(); }

void LiveFeed::start() {
  Impl& f = *impl_;
  f.loop.post([&f] {
    f.start_links();
    f.poll_funding(kBinanceFunding);
    f.poll_funding(kBybitFunding);
    f.last_history = f.last_cvd = f.now();
    // History and CVD seconds count from here, in a replay as well.
    if (f.tap) f.tap(f.last_history, kPublishSource, "start", {});
    f.tick();
  });
  f.loop.start();
}

void LiveFeed::stop() { impl_->loop.stop(); }

void LiveFeed::set_tap(Tap tap) { impl_->tap = std::move(tap); }

void LiveFeed::replay(std::int64_t t, std::string_view source, std::string_view event,
                      std::string_view text) {
  Impl& f = *impl_;
  if (f.replay_now.exchange(t) < 0) {
    // The links exist, without connections, so messages find their handlers.
    f.start_links();
    f.last_history = f.last_cvd = t;
  }
  f.replay(source, event, text);
}

Json LiveFeed::status() const { return impl_->status_json(); }

}  // namespace quorvane::server
