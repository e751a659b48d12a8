#include "feeds/live_feed.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <iostream>
#include <random>
#include <set>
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
  std::int64_t last_book = 0;  // book feeds: the book stream's last message
  bool book_feed = false;
  std::int64_t reconnects = 0;
  std::int64_t resyncs = 0;
  std::int64_t checksum_failures = 0;
  std::int64_t skipped = 0;
  std::int64_t rate_limited = 0;  // 429 and 418 answers
  std::string last_error;
  std::int64_t stale_ms = 0;  // REST feeds: no answer for this long is stale
};

// Percent-encodes a query value (Bybit's page cursor).
std::string url_encode(std::string_view v) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : v) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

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

// Sources of REST answers in a tap; WebSocket sources are their link's name.
constexpr const char* kBinanceDepthSource = "binance_depth";
constexpr const char* kBinanceFundingInfoSource = "binance_funding_info";
constexpr const char* kBybitInstrumentsSource = "bybit_instruments";
// The second Binance connection, opened before the first one must close.
constexpr const char* kBinanceNextSource = "binance_next";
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
  std::set<std::string> logged_failures;  // sources whose handler threw, told once

  // One WebSocket with its reconnection, deadlines and back-off.
  struct Link {
    Impl* f = nullptr;
    Feed feed{};
    std::string source;  // its name in a tap
    Endpoint ep;
    std::string target;
    int ping_ms = 0;          // our heartbeat; the silence limit adds it
    bool shows_state = true;  // a standby connection leaves the feed's row alone
    std::function<void()> on_open;
    std::function<void(std::string_view)> on_message;
    std::function<void()> on_down;
    std::shared_ptr<feeds::WsConnection> conn;
    std::int64_t opened_at = 0;
    std::int64_t last_activity = 0;
    std::int64_t healthy_since = 0;  // in sync since; 0 while not
    std::int64_t sync_deadline = 0;  // 0 while no sync is awaited
    int attempt = 0;                 // failures since the last healthy stretch
    bool retiring = false;           // closed on purpose: no back-off, no reconnect
    EventLoop::TimerId reconnect_timer = 0;
    EventLoop::TimerId resync_timer = 0;

    void open() {
      reconnect_timer = 0;
      retiring = false;
      opened_at = last_activity = f->now();
      healthy_since = sync_deadline = 0;
      if (shows_state) f->set_state(feed, "connecting");
      feeds::WsHandlers h;
      h.on_open = [this] {
        f->tapped(source, "open");
        f->guarded(source, this, [&] { opened(); });
      };
      h.on_message = [this](std::string_view text) {
        f->handle(
            source, text, [&] { received(text); }, this);
      };
      h.on_closed = [this](const std::string& reason) { down(reason); };
      conn = f->loop.websocket(ep, target, std::move(h));
    }
    // The connection is up (or a recording says it came up).
    void opened() {
      last_activity = f->now();
      expect_sync();
      if (shows_state) f->set_state(feed, "syncing");
      if (on_open) on_open();
    }
    void received(std::string_view text) {
      last_activity = f->now();
      // Only a stretch in sync and flowing proves the venue well again.
      if (healthy_since && last_activity - healthy_since >= f->config.healthy_ms) attempt = 0;
      on_message(text);
    }
    void expect_sync() {
      healthy_since = 0;
      sync_deadline = f->now() + f->config.sync_timeout_ms;
    }
    void in_sync() {
      sync_deadline = 0;
      if (!healthy_since) healthy_since = f->now();
    }
    // 1, 2, 4 ... 30 s for the attempt count, drawn between half and all of it
    // so connectors do not move in step; counts one more attempt.
    int next_delay() {
      const int base = std::min(f->config.backoff_max_ms, f->config.backoff_min_ms << std::min(attempt, 16));
      ++attempt;
      std::uniform_int_distribution<int> jitter(base / 2, base);
      return jitter(f->rng);
    }
    // A resynchronisation: the first after a healthy stretch at once, repeated
    // ones after the same back-off as reconnects. `request` asks the venue.
    void resync(std::function<void()> request) {
      if (resync_timer) return;
      healthy_since = sync_deadline = 0;
      auto go = [this, request = std::move(request)] {
        resync_timer = 0;
        if (!conn && !f->replaying()) return;
        expect_sync();
        request();
      };
      if (attempt == 0 || f->replaying()) {
        ++attempt;
        go();
        return;
      }
      resync_timer = f->loop.after(milliseconds(next_delay()), std::move(go));
    }
    void send(std::string text) {
      if (conn) conn->send(std::move(text));
    }
    void drop(const std::string& why) {
      if (!conn) return;
      if (shows_state) f->with_status(feed, [&why](FeedStatus& s) { s.last_error = why; });
      conn->close();  // down() follows at once
    }
    // Closes without counting a failure and without reconnecting.
    void retire() {
      f->loop.cancel(reconnect_timer);
      reconnect_timer = 0;
      if (!conn) return;
      retiring = true;
      conn->close();
    }
    void down(const std::string& reason) {
      f->tapped(source, "drop");
      f->loop.cancel(resync_timer);
      resync_timer = 0;
      if (retiring) {
        retiring = false;
        conn.reset();
        healthy_since = sync_deadline = 0;
        return;
      }
      lost(reason);
      reconnect_timer = f->loop.after(milliseconds(next_delay()), [this] { open(); });
    }
    // The connection is gone: what down() does before it reconnects.
    void lost(const std::string& reason) {
      conn.reset();
      healthy_since = sync_deadline = 0;
      if (shows_state) {
        f->with_status(feed, [&reason](FeedStatus& s) {
          s.state = "connecting";
          ++s.reconnects;
          if (reason != "closed by us") s.last_error = reason;
        });
      }
      if (on_down) on_down();
    }
    void watch(std::int64_t now) {
      if (!conn) return;
      if (now - last_activity > f->config.silence_ms + ping_ms) return drop("silent");
      if (sync_deadline && now > sync_deadline) return drop("not in sync in time");
    }
  };

  // Binance spot: the serving connection and, around a planned disconnect, a
  // second one that takes over once its book is in sync.
  struct BinanceConn {
    Link link;
    feeds::binance::BookSync book;
    bool snapshot_in_flight = false;
    std::int64_t last_snapshot_request = 0;
    int snapshot_failures = 0;
    EventLoop::TimerId snapshot_timer = 0;
    int generation = 0;
  };
  std::array<BinanceConn, 2> bnc;
  int bnc_active = 0;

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

  // Funding: the latest rates of each venue and its interval list.
  std::array<std::vector<feeds::FundingRow>, 2> funding_rows;
  std::array<std::int64_t, 2> funding_at{};
  std::array<std::optional<feeds::FundingIntervals>, 2> intervals;
  feeds::FundingIntervals bybit_pages;  // instruments-info pages read so far

  // REST hosts that answered 429 or 418, and until when they are left alone.
  std::map<std::string, std::int64_t> rest_blocked_until;

  std::map<std::string, Endpoint> eps;
  std::int64_t last_history = 0, last_cvd = 0;

  Impl(LiveFeedConfig c, OnSecond p, Clock clk)
      : config(std::move(c)), on_second(std::move(p)), clock(std::move(clk)), state(config.market) {
    auto all = default_endpoints();
    for (const auto& [k, v] : config.endpoints) all[k] = v;
    for (const auto& [k, v] : all) {
      if (auto ep = feeds::parse_endpoint(v)) eps[k] = *ep;
    }
    // A polled source is stale once it missed two polls.
    status[kBinanceFunding].stale_ms = 2LL * config.funding_poll_ms + 10'000;
    status[kBybitFunding].stale_ms = 2LL * config.funding_poll_ms + 10'000;
    status[kHyperliquid].stale_ms = config.hl_stale_ms;
    // Trades come when they come; pongs show the stream alive meanwhile.
    status[kHyperliquidTrades].stale_ms = std::int64_t{config.silence_ms} + config.hl_ping_ms;
    for (Feed book_feed : {kBinance, kBybit, kKraken}) status[book_feed].book_feed = true;
    if (!config.test_ca_file.empty()) {
      std::string error;
      if (!loop.trust_only(config.test_ca_file, error)) std::cerr << "quorvane-server: " << error << "\n";
    }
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
  // Runs a handler; one that throws drops its connection (if any) and is told
  // on stderr once per source, never ending the loop.
  template <typename F>
  void guarded(std::string_view source, Link* link, F&& handler) {
    std::string what;
    try {
      handler();
      return;
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = "unknown exception";
    }
    if (logged_failures.insert(std::string(source)).second) {
      std::cerr << "quorvane-server: feed " << source << ": handler failed: " << what
                << (link ? "; connection dropped" : "") << " (not reported again)\n";
    }
    if (link) {
      with_status(link->feed, [](FeedStatus& s) { ++s.skipped; });
      link->drop("handler failed: " + what);
    }
  }
  // One raw message: into the tap, then to its handler.
  template <typename F>
  void handle(std::string_view source, std::string_view text, F&& handler, Link* link = nullptr) {
    const auto t = now();
    if (tap) tap(t, source, "", text);
    handling_now.store(t);
    guarded(source, link, std::forward<F>(handler));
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
  void got_book(Feed feed) {
    const auto t = now();
    with_status(feed, [t](FeedStatus& st) {
      st.last_book = t;
      st.state = "live";
    });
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

  void setup_link(Link& l, Feed feed, const char* source, const char* ep_name, const std::string& path,
                  int ping_ms = 0) {
    l.f = this;
    l.feed = feed;
    l.source = source;
    l.ep = eps.at(ep_name);
    l.target = l.ep.base_path + path;
    l.ping_ms = ping_ms;
  }

  // ---- REST ----------------------------------------------------------------

  // One request to a venue's REST host. A host that answered 429 or 418 gets
  // nothing until its Retry-After has passed: the request waits for that.
  void rest(const char* ep_name, Feed feed, const char* method, const std::string& path, std::string body,
            std::function<void(feeds::HttpResult)> done) {
    const Endpoint& ep = eps.at(ep_name);
    const std::string host = ep.host + ":" + ep.port;
    if (const auto wait = rest_blocked_until[host] - now(); wait > 0) {
      loop.after(milliseconds(wait), [this, ep_name, feed, method, path, body = std::move(body),
                                      done = std::move(done)]() mutable {
        rest(ep_name, feed, method, path, std::move(body), std::move(done));
      });
      return;
    }
    loop.http(ep, method, ep.base_path + path, std::move(body), milliseconds(10'000),
              [this, host, feed, done = std::move(done)](feeds::HttpResult r) {
                if (r.ok && (r.status == 429 || r.status == 418)) limited(host, feed, r);
                if (!r.ok) {
                  // A refused certificate, a timeout: shown where the user looks.
                  with_status(feed, [&](FeedStatus& s) { s.last_error = host + ": " + r.error; });
                }
                done(std::move(r));
              });
  }

  void limited(const std::string& host, Feed feed, const feeds::HttpResult& r) {
    const std::int64_t ms = r.retry_after_s >= 0 ? r.retry_after_s * 1000LL
                            : r.status == 429    ? config.rate_limit_default_ms
                                                 : config.ban_default_ms;
    auto& until = rest_blocked_until[host];
    until = std::max(until, now() + ms);
    const std::string why = "HTTP " + std::to_string(r.status) + " from " + host + ": no requests for " +
                            std::to_string(ms / 1000) + " s";
    std::cerr << "quorvane-server: " << why << "\n";
    with_status(feed, [&why](FeedStatus& s) {
      ++s.rate_limited;
      s.last_error = why;
    });
  }

  // ---- Binance -------------------------------------------------------------

  void start_binance() {
    for (int i = 0; i < 2; ++i) {
      BinanceConn& c = bnc[i];
      setup_link(c.link, kBinance, i == 0 ? kFeedNames[kBinance] : kBinanceNextSource, "binance.ws",
                 "/stream?streams=btcusdt@depth@100ms/btcusdt@ticker");
      c.link.shows_state = i == bnc_active;
      c.link.on_open = [this, i] {
        reset_binance(i);
        // A fresh serving connection makes a standby one needless.
        if (i == bnc_active) bnc[1 - i].link.retire();
      };
      c.link.on_message = [this, i](std::string_view text) { on_binance(i, text); };
      c.link.on_down = [this, i] { reset_binance(i); };
    }
    if (!replaying()) bnc[bnc_active].link.open();
  }

  void reset_binance(int i) {
    BinanceConn& c = bnc[i];
    c.book.reset();
    ++c.generation;
    c.snapshot_failures = 0;
    loop.cancel(c.snapshot_timer);
    c.snapshot_timer = 0;
    if (i == bnc_active) state.drop_book(Exchange::binance);
  }

  // The serverShutdown notice or the connection's age: open the next
  // connection now; the current one serves until the next is in sync.
  void start_standby() {
    Link& next = bnc[1 - bnc_active].link;
    if (replaying() || next.conn || next.reconnect_timer) return;
    next.shows_state = false;
    next.open();
  }

  void promote(int i) {
    const int old = bnc_active;
    bnc_active = i;
    bnc[i].link.shows_state = true;
    bnc[old].link.shows_state = false;
    bnc[old].link.retire();
    reset_binance(old);
    publish_binance_book();
  }

  void publish_binance_book() {
    state.on_book(Exchange::binance, bnc[bnc_active].book.book().top(config.market.book_levels), now());
    got_book(kBinance);
  }

  // The book of connection i moved: serve it, or let a standby take over.
  void binance_synced(int i) {
    BinanceConn& c = bnc[i];
    c.snapshot_failures = 0;
    c.link.in_sync();
    if (i == bnc_active) {
      publish_binance_book();
    } else {
      promote(i);
    }
  }

  void binance_lost_sync(int i) {
    BinanceConn& c = bnc[i];
    if (i == bnc_active) {
      resynced(kBinance);
      state.drop_book(Exchange::binance);
    }
    c.book.reset();
    c.link.resync([this, i] { request_snapshot(i); });
  }

  void on_binance(int i, std::string_view text) {
    BinanceConn& c = bnc[i];
    if (i == bnc_active) got_message(kBinance);
    if (feeds::binance::is_server_shutdown(text)) {
      if (i == bnc_active) start_standby();
      return;
    }
    auto m = feeds::binance::parse_ws(text);
    switch (m.kind) {
      case feeds::binance::WsMessage::Kind::malformed:
        skipped(kBinance);
        return;
      case feeds::binance::WsMessage::Kind::control:
        break;
      case feeds::binance::WsMessage::Kind::ticker:
        if (i == bnc_active) state.on_ticker(Exchange::binance, m.ticker, now());
        break;
      case feeds::binance::WsMessage::Kind::depth: {
        using R = feeds::binance::BookSync::Result;
        const R r = c.book.on_diff(std::move(m.depth));
        if (r == R::applied) {
          if (c.book.book().crossed()) return binance_lost_sync(i);
          binance_synced(i);
        } else if (r == R::need_snapshot) {
          binance_lost_sync(i);
        } else if (r == R::buffered) {
          request_snapshot(i);
        } else if (r == R::stale && c.book.synced() && i == bnc_active) {
          state.on_alive(Exchange::binance, now());
          got_book(kBinance);
        }
        break;
      }
    }
  }

  // The REST snapshot, spaced so a venue in trouble is not hammered: at least
  // snapshot_spacing_ms apart, and exponentially further after failures.
  void request_snapshot(int i) {
    BinanceConn& c = bnc[i];
    // A replay's recording holds the snapshots the session got.
    if (replaying() || c.snapshot_in_flight || c.snapshot_timer) return;
    std::int64_t spacing = config.snapshot_spacing_ms;
    if (c.snapshot_failures > 0) {
      spacing = std::max<std::int64_t>(
          spacing, std::min<std::int64_t>(config.backoff_max_ms, std::int64_t{config.backoff_min_ms}
                                                                     << std::min(c.snapshot_failures, 16)));
    }
    const auto wait = c.last_snapshot_request + spacing - now();
    if (wait > 0) {
      c.snapshot_timer = loop.after(milliseconds(wait), [this, i] {
        bnc[i].snapshot_timer = 0;
        if (!bnc[i].book.synced() && bnc[i].link.conn) request_snapshot(i);
      });
      return;
    }
    c.snapshot_in_flight = true;
    c.last_snapshot_request = now();
    const int generation = c.generation;
    rest("binance.rest", kBinance, "GET", "/api/v3/depth?symbol=BTCUSDT&limit=1000", "",
         [this, i, generation](feeds::HttpResult r) {
           BinanceConn& bc = bnc[i];
           bc.snapshot_in_flight = false;
           if (generation != bc.generation || bc.book.synced()) return;
           bool parsed = false;
           if (r.ok && r.status == 200) {
             handle(kBinanceDepthSource, r.body, [&] { parsed = on_binance_snapshot(i, r.body); });
           }
           if (!parsed) {
             ++bc.snapshot_failures;
             if (r.ok && r.status == 200) skipped(kBinance);
             request_snapshot(i);
           }
         });
  }

  // False for an answer that is no snapshot.
  bool on_binance_snapshot(int i, std::string_view body) {
    BinanceConn& c = bnc[i];
    feeds::binance::DepthSnapshot snap;
    if (!feeds::binance::parse_depth_snapshot(body, snap)) return false;
    if (c.book.on_snapshot(snap) == feeds::binance::BookSync::Result::applied && !c.book.book().crossed()) {
      binance_synced(i);
    } else {
      // Older than the buffered events (or crossed): ask again, later.
      if (c.book.synced()) c.book.reset();
      ++c.snapshot_failures;
      request_snapshot(i);
    }
    return true;
  }

  // ---- Bybit ---------------------------------------------------------------

  static std::string bybit_request(const char* op, const std::vector<std::string>& topics) {
    feeds::VJson j = {{"op", op}, {"args", topics}};
    return j.dump();
  }

  void start_bybit() {
    setup_link(bybit, kBybit, kFeedNames[kBybit], "bybit.ws", "/v5/public/spot", config.bybit_ping_ms);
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

  void bybit_lost_sync() {
    resynced(kBybit);
    state.drop_book(Exchange::bybit);
    bybit_book.reset();
    bybit.resync([this] {
      bybit_resubscribe = true;
      bybit.send(bybit_request("unsubscribe", {"orderbook.50.BTCUSDT"}));
    });
  }

  void on_bybit(std::string_view text) {
    got_message(kBybit);
    const auto m = feeds::bybit::parse_ws(text);
    using K = feeds::bybit::WsMessage::Kind;
    if (m.kind == K::malformed) return skipped(kBybit);
    if (m.kind == K::control) {
      if ((m.op == "subscribe" || m.op == "unsubscribe") && !m.success) {
        // A refused request is a failed connection: a fresh one, after the
        // back-off, subscribes from scratch.
        skipped(kBybit);
        bybit.drop("subscription refused: " + m.message);
        return;
      }
      if (m.op == "unsubscribe" && bybit_resubscribe) {
        // The venue refuses a second subscription to a topic it still sends.
        bybit_resubscribe = false;
        bybit.send(bybit_request("subscribe", {"orderbook.50.BTCUSDT"}));
      }
    } else if (m.kind == K::ticker) {
      state.on_ticker(Exchange::bybit, m.ticker, now());
    } else if (m.kind == K::book) {
      using R = feeds::bybit::BookSync::Result;
      const R r = bybit_book.on_message(m.book);
      if (r == R::applied || r == R::reset) {
        if (bybit_book.book().crossed()) return bybit_lost_sync();
        bybit.in_sync();
        state.on_book(Exchange::bybit, bybit_book.book().top(config.market.book_levels), now());
        got_book(kBybit);
      } else if (r == R::need_snapshot && !bybit_resubscribe) {
        bybit_lost_sync();
      }
    }
  }

  // ---- Kraken --------------------------------------------------------------

  static std::string kraken_request(const char* method, const char* channel, bool depth) {
    feeds::VJson params = {{"channel", channel}, {"symbol", {"BTC/USD"}}};
    if (depth) params["depth"] = 100;
    return feeds::VJson{{"method", method}, {"params", params}}.dump();
  }

  void start_kraken() {
    setup_link(kraken, kKraken, kFeedNames[kKraken], "kraken.ws", "/v2");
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

  void kraken_lost_sync(bool checksum) {
    resynced(kKraken, checksum);
    state.drop_book(Exchange::kraken);
    kraken_book.reset();
    kraken.resync([this] {
      kraken_resubscribe = true;
      kraken.send(kraken_request("unsubscribe", "book", true));
    });
  }

  void on_kraken(std::string_view text) {
    got_message(kKraken);
    const auto m = feeds::kraken::parse_ws(text);
    using K = feeds::kraken::WsMessage::Kind;
    if (m.kind == K::malformed) return skipped(kKraken);
    if (m.kind == K::control) {
      if ((m.method == "subscribe" || m.method == "unsubscribe") && !m.success) {
        skipped(kKraken);
        kraken.drop("subscription refused");
        return;
      }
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
        if (kraken_book.book().crossed()) return kraken_lost_sync(false);
        kraken.in_sync();
        state.on_book(Exchange::kraken, kraken_book.book().top(config.market.book_levels), now());
        got_book(kKraken);
      } else if (r == R::checksum_mismatch && !kraken_resubscribe) {
        kraken_lost_sync(true);
      }
    }
  }

  // ---- Hyperliquid ---------------------------------------------------------

  void start_hyperliquid() {
    setup_link(hl, kHyperliquidTrades, kFeedNames[kHyperliquidTrades], "hyperliquid.ws", "/ws",
               config.hl_ping_ms);
    hl.on_open = [this] {
      for (const char* coin : kCvdCoins) {
        hl.send(feeds::VJson{{"method", "subscribe"}, {"subscription", {{"type", "trades"}, {"coin", coin}}}}
                    .dump());
      }
      schedule_hl_ping();
    };
    hl.on_message = [this](std::string_view text) {
      got_message(kHyperliquidTrades);
      const auto m = feeds::hyperliquid::parse_ws(text);
      using K = feeds::hyperliquid::WsMessage::Kind;
      if (m.kind == K::malformed || m.kind == K::error) return skipped(kHyperliquidTrades);
      // Pongs and subscription answers show the stream works as well as trades.
      hl.in_sync();
      set_state(kHyperliquidTrades, "live");
      if (m.skipped_trades > 0) skipped(kHyperliquidTrades);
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
    rest("hyperliquid.rest", kHyperliquid, "POST", "/info", R"({"type":"metaAndAssetCtxs"})",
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

  static int venue_of(Feed feed) { return feed == kBinanceFunding ? 0 : 1; }

  void poll_funding(Feed feed) {
    const bool bnc_feed = feed == kBinanceFunding;
    rest(bnc_feed ? "binance.futures" : "bybit.rest", feed, "GET",
         bnc_feed ? "/fapi/v1/premiumIndex" : "/v5/market/tickers?category=linear", "",
         [this, feed](feeds::HttpResult r) {
           if (r.ok && r.status == 200) {
             handle(kFeedNames[feed], r.body, [&] { on_funding(feed, r.body); });
           } else if (r.ok) {
             skipped(feed);
           }
           loop.after(milliseconds(config.funding_poll_ms), [this, feed] { poll_funding(feed); });
         });
  }

  void on_funding(Feed feed, std::string_view body) {
    const int v = venue_of(feed);
    std::vector<feeds::FundingRow> rows;
    const bool parsed = v == 0 ? feeds::binance::parse_premium_index(body, rows)
                               : feeds::bybit::parse_linear_tickers(body, rows);
    if (!parsed) return skipped(feed);
    got_message(feed);
    set_state(feed, "live");
    funding_rows[v] = std::move(rows);
    funding_at[v] = now();
    publish_funding(v);
  }

  // The venue's rates with their intervals as far as they are known.
  void publish_funding(int v) {
    if (!funding_at[v]) return;
    auto rows = funding_rows[v];
    for (auto& r : rows) {
      r.interval_hours.reset();
      if (!intervals[v]) continue;
      const auto it = intervals[v]->hours.find(r.symbol);
      r.interval_hours =
          it != intervals[v]->hours.end() ? std::optional<double>(it->second) : intervals[v]->others;
    }
    state.on_funding(v == 0 ? FundingVenue::binance : FundingVenue::bybit, rows, funding_at[v]);
  }

  // The interval lists: at start and hourly; a failed poll is tried again at
  // the rate polls' pace.
  void poll_binance_funding_info() {
    rest("binance.futures", kBinanceFunding, "GET", "/fapi/v1/fundingInfo", "", [this](feeds::HttpResult r) {
      bool ok = false;
      if (r.ok && r.status == 200) {
        handle(kBinanceFundingInfoSource, r.body, [&] { ok = on_binance_funding_info(r.body); });
      }
      if (!ok && r.ok && r.status == 200) skipped(kBinanceFunding);
      loop.after(milliseconds(ok ? config.funding_info_poll_ms : config.funding_poll_ms),
                 [this] { poll_binance_funding_info(); });
    });
  }

  bool on_binance_funding_info(std::string_view body) {
    feeds::FundingIntervals list;
    if (!feeds::binance::parse_funding_info(body, list)) return false;
    intervals[0] = std::move(list);
    publish_funding(0);
    return true;
  }

  void poll_bybit_instruments(const std::string& cursor = {}, int page = 0) {
    if (cursor.empty()) bybit_pages = {};
    std::string path = "/v5/market/instruments-info?category=linear&limit=1000";
    if (!cursor.empty()) path += "&cursor=" + url_encode(cursor);
    rest("bybit.rest", kBybitFunding, "GET", path, "", [this, cursor, page](feeds::HttpResult r) {
      bool ok = false;
      std::string next;
      if (r.ok && r.status == 200) {
        handle(kBybitInstrumentsSource, r.body, [&] { ok = on_bybit_instruments(r.body, next); });
      }
      if (!ok && r.ok && r.status == 200) skipped(kBybitFunding);
      // A cursor that repeats or never ends is the venue's fault: start over later.
      if (ok && !next.empty() && next != cursor && page < 50) return poll_bybit_instruments(next, page + 1);
      const bool complete = ok && next.empty();
      loop.after(milliseconds(complete ? config.funding_info_poll_ms : config.funding_poll_ms),
                 [this] { poll_bybit_instruments(); });
    });
  }

  // One page; the list is taken when its last page has come.
  bool on_bybit_instruments(std::string_view body, std::string& next) {
    if (!feeds::bybit::parse_instruments_page(body, bybit_pages, next)) return false;
    if (next.empty()) {
      intervals[1] = std::move(bybit_pages);
      bybit_pages = {};
      publish_funding(1);
    }
    return true;
  }

  // ---- Publishing ----------------------------------------------------------

  void tick() {
    const auto t = now();
    for (Link* l : {&bnc[0].link, &bnc[1].link, &bybit, &kraken, &hl}) l->watch(t);
    // Reconnect on our own schedule before the venue's 24 h close.
    const Link& serving = bnc[bnc_active].link;
    if (serving.conn && t - serving.opened_at >= config.binance_rotate_ms) start_standby();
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
    for (Link* l : {&bnc[0].link, &bnc[1].link, &bybit, &kraken, &hl}) {
      if (source != l->source) continue;
      if (event == "open") {
        l->opened();
      } else if (event == "drop") {
        l->lost("closed");
      } else if (event.empty()) {
        guarded(source, nullptr, [&] { l->received(text); });
      }
      return;
    }
    if (!event.empty()) return;
    if (source == kBinanceDepthSource) {
      // The serving connection's book first, else the one taking over.
      const int i = bnc[bnc_active].book.synced() ? 1 - bnc_active : bnc_active;
      if (!bnc[i].book.synced() && !on_binance_snapshot(i, text)) skipped(kBinance);
    } else if (source == kFeedNames[kHyperliquid]) {
      on_hl_assets(text);
    } else if (source == kFeedNames[kBinanceFunding]) {
      on_funding(kBinanceFunding, text);
    } else if (source == kFeedNames[kBybitFunding]) {
      on_funding(kBybitFunding, text);
    } else if (source == kBinanceFundingInfoSource) {
      on_binance_funding_info(text);
    } else if (source == kBybitInstrumentsSource) {
      std::string next;
      on_bybit_instruments(text, next);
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
      if (s.stale_ms > 0) {
        if (st == "live" && s.last_msg && age > s.stale_ms) st = "stale";
      } else if (s.book_feed) {
        // A venue is live while its book stream is, whatever else arrives.
        if (st == "live" && (!s.last_book || t - s.last_book > config.market.stale_ms)) st = "stale";
      } else if (st == "live" && (age < 0 || age > config.market.stale_ms)) {
        st = "stale";
      }
      venues[kFeedNames[i]] = {{"state", st},
                               {"last_message_age_ms", s.last_msg ? Json(age) : Json(nullptr)},
                               {"reconnects", s.reconnects},
                               {"resyncs", s.resyncs},
                               {"checksum_failures", s.checksum_failures},
                               {"skipped_messages", s.skipped},
                               {"rate_limited", s.rate_limited},
                               {"last_error", s.last_error.empty() ? Json(nullptr) : Json(s.last_error)}};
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
    f.poll_binance_funding_info();
    f.poll_bybit_instruments();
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
