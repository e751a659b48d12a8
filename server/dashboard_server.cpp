#include "dashboard_server.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string_view>
#include <utility>

#include <sys/socket.h>

#include <httplib.h>

#include "core/text.h"
#include "http_gate.hpp"

namespace quorvane::server {
namespace {

// The store's columns follow the market's order of pairs and exchanges.
constexpr bool same_names(const char* const (&a)[3], const char* const (&b)[3]) {
  for (int i = 0; i < 3; ++i) {
    if (std::string_view(a[i]) != std::string_view(b[i])) return false;
  }
  return true;
}
static_assert(same_names(kPairKeys, store::kPairNames));
static_assert(same_names(kExchangeKeys, store::kExchangeNames));
static_assert(same_names(kCvdCoins, store::kCvdCoins));

using namespace std::chrono_literals;

constexpr const char* kJson = "application/json";
// A clock thread that fell further behind than this (a suspended machine)
// skips the lost seconds instead of replaying them.
constexpr int kMaxCatchUpSteps = 5;
constexpr std::size_t kMaxKeyName = 100;

std::string error_body(std::string_view message) { return Json{{"error", message}}.dump(); }

std::int64_t system_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query parameter as an HTML form encodes it ("+" is a space, %XX a byte),
// read from the raw request target: the library's own parameter map leaves
// "+" as it is. Nothing when absent; the first occurrence wins.
std::optional<std::string> form_param(const std::string& target, std::string_view name) {
  const auto q = target.find('?');
  if (q == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(target).substr(q + 1);
  auto decode = [](std::string_view in) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
      if (in[i] == '+') {
        out += ' ';
      } else if (in[i] == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 &&
                 hex_value(in[i + 2]) >= 0) {
        out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
        i += 2;
      } else {
        out += in[i];
      }
    }
    return out;
  };
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    const auto eq = pair.find('=');
    if (decode(pair.substr(0, eq)) != name) continue;
    return eq == std::string_view::npos ? std::string() : decode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

}  // namespace

DashboardServer::DashboardServer(ServerOptions options, Clock clock)
    : options_(std::move(options)),
      clock_(std::move(clock)),
      seed_(options_.seed ? *options_.seed
                          : (std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}()),
      start_ms_(options_.start_ms ? *options_.start_ms : system_now_ms()),
      access_(options_.tokens),
      fault_rng_(mix64(seed_ ^ 0xfa017ULL)) {}

DashboardServer::~DashboardServer() { stop(); }

std::int64_t DashboardServer::now_ms() const {
  if (clock_) return clock_();
  if (const auto replayed = replay_now_.load(); replayed >= 0) return replayed;
  if (options_.manual_clock) return market_now_.load();
  const auto elapsed = std::chrono::steady_clock::now() - started_at_;
  return start_ms_ + std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

bool DashboardServer::start(std::string& error) {
  const bool replaying = options_.feed == ServerOptions::Feed::replay;
  if (replaying) {
    // Read first: the recording's first time decides whether a given store may take it.
    replay_ = store::RecordingReader::open(options_.replay_path, error);
    if (!replay_) return false;
    store::RecordedMessage first;
    while (replay_->next(first)) {
      std::int64_t at = 0;
      if (replay_times_.check(first.t_ms, at) != store::ReplayTimes::Verdict::ok) continue;
      first.t_ms = at;
      replay_now_.store(at);
      replay_next_ = std::move(first);
      break;
    }
  }
  store::StoreOptions kept;
  // A replay writes into a folder only when told to, never into the live history.
  kept.dir = replaying && !options_.data_dir_given ? std::string() : options_.data_dir;
  kept.retention_days = options_.retention_days;
  kept.history_seconds = options_.history_seconds;
  store_ = store::Store::open(std::move(kept), error);
  if (!store_) return false;
  if (replaying && replay_next_ && store_->newest_ms() >= replay_next_->t_ms) {
    error = "the store in " + options_.data_dir + " holds seconds up to " + format_utc(store_->newest_ms()) +
            ", as new as or newer than the recording's first (" + format_utc(replay_next_->t_ms) +
            "); replay without --data-dir, or into an empty folder";
    store_.reset();
    return false;
  }
  const std::int64_t past_ms = start_ms_ - std::int64_t{options_.history_seconds} * 1000;
  const bool live = options_.feed != ServerOptions::Feed::sim;
  // A live store holds only what the venues said.
  if (store_->was_empty() && !live) {
    // The statistics' past ends where the market's simulated hour begins.
    store_->add_minutes(simulated_minutes(seed_, std::min(options_.stats_days, options_.retention_days),
                                          store::floor_div(past_ms, 60'000)));
  }
  if (live) {
    if (!start_live(error)) return false;
  } else {
    std::lock_guard lock(market_mutex_);
    MarketConfig config;
    config.seed = seed_;
    config.start_ms = start_ms_;
    config.history_seconds = options_.history_seconds;
    config.on_second = [this](const MarketState& state, std::int64_t now) { keep(state, now); };
    market_ = std::make_unique<Market>(config);
    publish();
  }

  http_ = std::make_unique<GatedHttpServer>();
  http_->set_payload_max_length(size_t{64} * 1024);  // the client never sends a body
  // The library's default adds SO_REUSEPORT, which would let a second server
  // share a busy port silently; we want "port in use" instead.
  http_->set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  route();

  errno = 0;
  if (options_.port == 0) {
    port_ = http_->bind_to_any_port(options_.host);
  } else {
    port_ = http_->bind_to_port(options_.host, options_.port) ? options_.port : -1;
  }
  if (port_ <= 0) {
    const int err = errno;
    error = "cannot listen on " + options_.host + ":" + std::to_string(options_.port) + ": " +
            (err == EADDRINUSE ? std::string("the port is already in use")
             : err != 0        ? std::string(std::strerror(err))
                               : std::string("the address is not available"));
    http_.reset();
    port_ = 0;
    return false;
  }
  http_->widen_backlog();
  started_at_ = std::chrono::steady_clock::now();
  listener_ = std::thread([this] {
    http_->listen_after_bind();
    listener_done_ = true;
  });
  // A stop() before the accept loop has started would be lost and the
  // listener would never end, so wait until it runs.
  while (!http_->is_running() && !listener_done_) std::this_thread::sleep_for(1ms);
  if (replay_) {
    replay_thread_ = std::thread([this] { run_replay(); });
  } else if (live) {
    live_->start();
  } else if (!options_.manual_clock) {
    clock_thread_ = std::thread([this] { run_clock(); });
  }
  return true;
}

void DashboardServer::stop() {
  {
    std::lock_guard lock(clock_mutex_);
    stopping_ = true;
  }
  clock_cv_.notify_all();
  if (clock_thread_.joinable()) clock_thread_.join();
  if (replay_thread_.joinable()) replay_thread_.join();
  if (live_) live_->stop();
  if (http_) http_->stop();
  if (listener_.joinable()) listener_.join();
  // The gate's workers serve /api/feeds, which reads the recording: they
  // are joined before the recording goes.
  if (http_) http_->shutdown_gate();
  recording_.reset();  // ends the file's stream
  // Writes what is pending and lets another server have the data folder.
  std::lock_guard lock(market_mutex_);
  store_.reset();
}

std::size_t DashboardServer::open_connections() const { return http_ ? http_->open_connections() : 0; }

void DashboardServer::advance(int seconds) {
  std::lock_guard lock(market_mutex_);
  if (!market_) return;  // the live market moves by itself
  for (int i = 0; i < seconds; ++i) market_->step();
  publish();
}

void DashboardServer::keep(const MarketState& state, std::int64_t now) {
  if (!store_) return;
  const auto point = state.history_point(now);
  store::Sample sample;
  sample.ts_ms = now;
  sample.spread = point.spreads;
  sample.obi = point.obi;
  store_->add(sample);
  const auto cvd = state.last_cvd_points();
  for (int coin = 0; coin < 3; ++coin) {
    if (cvd[coin]) store_->add_cvd(coin, cvd[coin]->first, cvd[coin]->second);
  }
}

void DashboardServer::publish() {
  if (!store_ || !market_) return;
  publish_dashboard(market_->dashboard(), market_->now_ms());
}

void DashboardServer::publish_dashboard(Json dashboard, std::int64_t now) {
  if (!store_) return;
  auto p = std::make_shared<Published>();
  // History and CVD come from the store, which remembers them across
  // restarts; the dashboard's CVD is the same series.
  Json cvd = store_->cvd_data();
  dashboard["hl"]["cvd_data"] = cvd;
  p->dashboard = dashboard.dump();
  p->history = store_->history_body();
  p->cvd = Json{{"cvd_data", std::move(cvd)}}.dump();
  market_now_.store(now);
  std::lock_guard lock(published_mutex_);
  published_ = std::move(p);
}

bool DashboardServer::start_live(std::string& error) {
  if (options_.feed == ServerOptions::Feed::replay) {
    // The recording was opened by start().
  } else if (!options_.record_path.empty()) {
    recording_ = store::RecordingWriter::create(options_.record_path, error);  // failures go to stderr
    if (!recording_) return false;
  }
  LiveFeedConfig config;
  for (const auto& [name, url] : options_.endpoints) config.endpoints[name] = url;
  config.market.large_trade_usd = options_.large_trade_usd;
  // The same path as the simulation's second: into the store, then published.
  live_ = std::make_unique<LiveFeed>(
      std::move(config),
      [this](const MarketState& state, std::int64_t now) {
        std::lock_guard lock(market_mutex_);
        keep(state, now);
        publish_dashboard(state.dashboard(now), now);
        // Once a second, so a recording that cannot be written is known at once.
        if (recording_) recording_->flush();
      },
      clock_ ? LiveFeed::Clock(clock_) : LiveFeed::Clock{});
  if (recording_) {
    live_->set_tap([w = recording_.get()](std::int64_t t, std::string_view source, std::string_view event,
                                          std::string_view text) {
      w->write(store::RecordedMessage{t, std::string(source), std::string(event), std::string(text)});
    });
  }
  std::lock_guard lock(market_mutex_);
  // Something to answer with before the first second: an empty market.
  publish_dashboard(MarketState(LiveFeedConfig{}.market).dashboard(now_ms()), now_ms());
  return true;
}

void DashboardServer::run_replay() {
  // Waits end early when the server stops.
  store::ReplayPacer pacer(options_.replay_speed, [this](std::chrono::nanoseconds d) {
    std::unique_lock lock(clock_mutex_);
    clock_cv_.wait_for(lock, d, [this] { return stopping_; });
  });
  const auto stopping = [this] {
    std::lock_guard lock(clock_mutex_);
    return stopping_;
  };
  store::RecordedMessage m;
  bool have = replay_next_.has_value();
  if (have) m = std::move(*replay_next_);
  std::uint64_t out_of_range = 0, backwards = 0;
  while (have && !stopping()) {
    pacer.wait_for(m.t_ms);
    if (stopping()) break;
    live_->replay(m.t_ms, m.feed, m.event, m.text);
    have = false;
    while (!have && replay_->next(m)) {
      // Never backwards, whatever order the lines are in; a time out of
      // range, or far behind, is a damaged line.
      std::int64_t at = 0;
      const auto verdict = replay_times_.check(m.t_ms, at);
      if (verdict == store::ReplayTimes::Verdict::ok) {
        m.t_ms = at;
        replay_now_.store(at);
        have = true;
      } else if ((verdict == store::ReplayTimes::Verdict::out_of_range ? out_of_range++ : backwards++) == 0) {
        std::fprintf(stderr, "quorvane-server: %s: skipping a message at %lld ms (%s)\n",
                     options_.replay_path.c_str(), static_cast<long long>(m.t_ms),
                     verdict == store::ReplayTimes::Verdict::out_of_range
                         ? "a time out of range"
                         : "more than a minute before the time reached");
      }
    }
  }
  if (out_of_range + backwards > 0) {
    std::fprintf(stderr,
                 "quorvane-server: %s: skipped %llu message(s) with times out of range, %llu far back\n",
                 options_.replay_path.c_str(), static_cast<unsigned long long>(out_of_range),
                 static_cast<unsigned long long>(backwards));
  }
}

Json DashboardServer::store_status() const {
  Json recording = {{"state", "off"}};
  if (recording_) {
    const std::string error = recording_->error();
    recording = error.empty() ? Json{{"state", "on"}, {"file", options_.record_path}}
                              : Json{{"state", "failed"}, {"error", error}};
  }
  Json kept = Json::object();
  if (store_) {
    const auto st = store_->status();
    kept = {{"state", st.state},
            {"file", store_->path()},
            {"checked", st.checked},
            {"refused_ahead_of_clock", st.refused_ahead},
            {"rows_ahead_of_clock", st.rows_ahead}};
    if (!st.error.empty()) kept["error"] = st.error;
  }
  return Json{{"recording", std::move(recording)}, {"store", std::move(kept)}};
}

Json DashboardServer::feeds_status() const {
  if (live_) {
    Json status = live_->status();
    // A replayed market must not pass for the venues' current one.
    if (options_.feed == ServerOptions::Feed::replay) status["source"] = "replay";
    return status;
  }
  // The simulation is one source that is always up to date.
  return Json{{"source", "sim"},
              {"ts", now_ms()},
              {"feeds",
               {{"simulation",
                 {{"state", "live"},
                  {"last_message_age_ms", 0},
                  {"reconnects", 0},
                  {"resyncs", 0},
                  {"checksum_failures", 0},
                  {"skipped_messages", 0}}}}}};
}

std::shared_ptr<const DashboardServer::Published> DashboardServer::published() const {
  std::lock_guard lock(published_mutex_);
  return published_;
}

void DashboardServer::run_clock() {
  // Steps fall on whole seconds after the start, so market time keeps pace
  // with the wall clock however long a step takes.
  auto next = started_at_ + 1s;
  std::unique_lock lock(clock_mutex_);
  while (!stopping_) {
    if (clock_cv_.wait_until(lock, next, [this] { return stopping_; })) break;
    int due = 0;
    const auto now = std::chrono::steady_clock::now();
    while (now >= next && due < kMaxCatchUpSteps) {
      ++due;
      next += 1s;
    }
    if (now >= next) next = now + 1s;
    lock.unlock();
    advance(due);
    lock.lock();
  }
}

bool DashboardServer::rejected_now(std::int64_t call_index) const {
  if (!options_.unauthorized_after || call_index < *options_.unauthorized_after) return false;
  return !options_.unauthorized_for || call_index - *options_.unauthorized_after < *options_.unauthorized_for;
}

bool DashboardServer::draw(double rate) {
  if (rate <= 0) return false;
  if (rate >= 1) return true;
  std::lock_guard lock(fault_mutex_);
  return fault_rng_.chance(rate);
}

void DashboardServer::serve_api(const httplib::Request& req, httplib::Response& res,
                                const ApiHandler& handler) {
  auto reply = [&res](int status, const std::string& body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(body, kJson);
  };
  if (options_.latency_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options_.latency_ms));

  const auto role = access_.check(bearer_token(req.get_header_value("Authorization")), now_ms());
  if (role == AccessControl::Role::none) {
    res.set_header("WWW-Authenticate", "Bearer");
    return reply(401, error_body("missing or unknown access token"));
  }
  if (options_.unauthorized_after && rejected_now(authorised_calls_.fetch_add(1))) {
    res.set_header("WWW-Authenticate", "Bearer");
    return reply(401, error_body("access token no longer accepted"));
  }
  if (draw(options_.error_rate)) return reply(500, error_body("internal server error"));

  Answer answer = handler(req, role);
  try {
    if (answer.status == 200 && draw(options_.malformed_rate)) {
      // A body cut in half, as from a dropped connection: never valid JSON,
      // so nothing it promised reaches the caller.
      answer.body.resize(answer.body.size() / 2);
      if (answer.undo) std::exchange(answer.undo, nullptr)();
    }
    reply(answer.status, answer.body);
    if (answer.undo) GatedHttpServer::on_undelivered(std::move(answer.undo));
  } catch (...) {
    if (answer.undo) answer.undo();
    throw;
  }
}

void DashboardServer::route() {
  auto api_get = [this](const char* path, const ApiHandler& handler) {
    http_->Get(path, [this, handler](const httplib::Request& req, httplib::Response& res) {
      serve_api(req, res, handler);
    });
  };
  api_get("/api/dashboard", [this](const httplib::Request&, AccessControl::Role) {
    return Answer{200, published()->dashboard};
  });
  api_get("/api/history", [this](const httplib::Request&, AccessControl::Role) {
    return Answer{200, published()->history};
  });
  api_get("/api/hl_cvd", [this](const httplib::Request&, AccessControl::Role) {
    return Answer{200, published()->cvd};
  });
  api_get("/api/feeds", [this](const httplib::Request&, AccessControl::Role) {
    Json doc = feeds_status();
    const Json kept = store_status();
    doc["recording"] = kept["recording"];
    doc["store"] = kept["store"];
    return Answer{200, doc.dump()};
  });
  api_get("/api/stats/hourly_probability",
          [this](const httplib::Request& req, AccessControl::Role) { return hourly(req); });
  http_->Post("/api/keys/generate", [this](const httplib::Request& req, httplib::Response& res) {
    serve_api(req, res,
              [this](const httplib::Request& r, AccessControl::Role role) { return generate_key(r, role); });
  });
  http_->Get("/api/keys/generate", [](const httplib::Request&, httplib::Response& res) {
    res.status = 405;
    res.set_header("Allow", "POST");
    res.set_content(error_body("use POST"), kJson);
  });

  http_->Get("/discovery", [this](const httplib::Request& req, httplib::Response& res) {
    if (options_.latency_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options_.latency_ms));
    // The address the caller reached us on, which is right even when listening
    // on every interface.
    std::string addr = req.local_addr.empty() ? options_.host : req.local_addr;
    if (addr.rfind("::ffff:", 0) == 0) addr.erase(0, 7);
    res.set_header("Cache-Control", "no-store");
    res.set_content(addr, "text/plain");
  });

  http_->set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, const std::exception_ptr&) {
        res.status = 500;
        res.set_content(error_body("internal server error"), kJson);
      });
}

DashboardServer::Answer DashboardServer::generate_key(const httplib::Request& req, AccessControl::Role role) {
  if (role != AccessControl::Role::operator_token) {
    return {401, error_body("bot keys cannot issue keys")};
  }
  const std::string name{trim(form_param(req.target, "name").value_or(""))};
  if (name.empty()) return {400, error_body("name is required")};
  if (name.size() > kMaxKeyName) return {400, error_body("name is longer than 100 bytes")};
  // The answer is JSON, which cannot carry broken UTF-8, and a name is shown
  // to people, where control characters only hide or garble it.
  if (!is_clean_text(name)) {
    return {400, error_body("name must be UTF-8 text without control characters")};
  }
  const std::string days_text = form_param(req.target, "expiry_days").value_or("");
  int days = 0;
  const auto [end, ec] = std::from_chars(days_text.data(), days_text.data() + days_text.size(), days);
  if (days_text.empty() || ec != std::errc() || end != days_text.data() + days_text.size() || days < 1 ||
      days > 3650) {
    return {400, error_body("expiry_days must be a whole number of days from 1 to 3650")};
  }
  // The answer is built before the key is stored, so a key nobody can learn
  // is never accepted.
  const auto now = now_ms();
  const IssuedKey key = AccessControl::make_key(name, days, now);
  std::string body =
      Json{{"token", key.token}, {"expires_at", format_utc(key.expires_ms)}, {"name", key.name}}.dump();
  if (!access_.store(key, now)) return {503, error_body("too many live keys")};
  return {200, std::move(body), [this, token = key.token] { access_.revoke(token); }};
}

DashboardServer::Answer DashboardServer::hourly(const httplib::Request& req) const {
  double threshold = 0.1;  // the client's default spread threshold
  if (const auto param = form_param(req.target, "threshold")) {
    const std::string& text = *param;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), threshold);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(threshold) ||
        threshold < 0 || threshold > 100) {
      return {400, error_body("threshold must be a number of percent from 0 to 100")};
    }
  }
  return {200, store_->hourly_document(threshold).dump()};
}

}  // namespace quorvane::server
