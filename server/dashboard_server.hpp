#pragma once
// quorvane-server's HTTP side: the bearer-token check, the fault injection,
// and the documents of the simulated market, which a background thread
// advances once a second and publishes pre-serialized, so a request only
// copies a finished body.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "access.hpp"
#include "feeds/live_feed.hpp"
#include "hourly_stats.hpp"
#include "market.hpp"
#include "options.hpp"
#include "rng.hpp"
#include "store/recording.hpp"
#include "store/store.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace quorvane::server {

class GatedHttpServer;

class DashboardServer {
 public:
  // ms since the epoch; decides when issued keys expire.
  using Clock = std::function<std::int64_t()>;

  // Without a clock the server's time is the market's: with a manual clock the
  // market time, otherwise the start time plus the real time elapsed.
  explicit DashboardServer(ServerOptions options, Clock clock = {});
  ~DashboardServer();
  DashboardServer(const DashboardServer&) = delete;
  DashboardServer& operator=(const DashboardServer&) = delete;

  // Simulates the market's past, binds the address and starts serving.
  // False, with a message in `error`, when the address cannot be used.
  bool start(std::string& error);
  // Stops serving and joins every thread; also done by the destructor.
  void stop();

  int port() const { return port_; }
  const std::string& host() const { return options_.host; }
  std::uint64_t seed() const { return seed_; }
  std::int64_t now_ms() const;

  // Advances the market by `seconds` at once and publishes the result; the
  // way to move a manual-clock market.
  void advance(int seconds);

  // Issued keys still valid at now_ms().
  std::size_t live_keys() const { return access_.live_keys(now_ms()); }

  // Connections held open, including those ending after their last answer.
  std::size_t open_connections() const;

 private:
  struct Published {
    std::string dashboard;
    std::string history;
    std::string cvd;
  };
  struct Answer {
    Answer(int s, std::string b, std::function<void()> u = {})
        : status(s), body(std::move(b)), undo(std::move(u)) {}
    int status;
    std::string body;
    // Takes back what the answer promised (an issued key) when it cannot be
    // delivered whole.
    std::function<void()> undo;
  };
  using ApiHandler = std::function<Answer(const httplib::Request&, AccessControl::Role)>;

  void publish();  // call with market_mutex_ held
  // Publishes a dashboard of the market as of `now`; with market_mutex_ held.
  void publish_dashboard(Json dashboard, std::int64_t now);
  // Runs the venues' feeds, or a recording of them, in place of the simulation.
  bool start_live(std::string& error);
  // Feeds the recording through the live feed at its pace; on its own thread.
  void run_replay();
  Json feeds_status() const;
  // The "recording" and "store" blocks of /api/feeds.
  Json store_status() const;
  // Hands one second of the market to the store; on the market's thread.
  void keep(const MarketState& state, std::int64_t now);
  std::shared_ptr<const Published> published() const;
  void run_clock();
  void route();
  void serve_api(const httplib::Request& req, httplib::Response& res, const ApiHandler& handler);
  bool draw(double rate);
  // Whether the authorised call with this index falls in the rejection window.
  bool rejected_now(std::int64_t call_index) const;

  Answer generate_key(const httplib::Request& req, AccessControl::Role role);
  Answer hourly(const httplib::Request& req) const;

  ServerOptions options_;
  Clock clock_;
  std::uint64_t seed_;
  std::int64_t start_ms_;
  int port_ = 0;

  AccessControl access_;
  // History, CVD and hourly statistics, kept across restarts.
  std::unique_ptr<store::Store> store_;

  std::mutex market_mutex_;
  std::unique_ptr<Market> market_;
  std::atomic<std::int64_t> market_now_{0};

  mutable std::mutex published_mutex_;
  std::shared_ptr<const Published> published_;

  std::mutex fault_mutex_;
  Rng fault_rng_;
  std::atomic<std::int64_t> authorised_calls_{0};

  // The live source, when the market comes from the venues.
  std::unique_ptr<LiveFeed> live_;
  std::unique_ptr<store::RecordingWriter> recording_;  // --record
  std::unique_ptr<store::RecordingReader> replay_;     // --feed replay
  std::optional<store::RecordedMessage> replay_next_;  // read ahead to set the clock
  std::atomic<std::int64_t> replay_now_{-1};           // the replayed time; -1 before
  store::ReplayTimes replay_times_;
  std::thread replay_thread_;

  std::unique_ptr<GatedHttpServer> http_;
  std::thread listener_;
  std::atomic<bool> listener_done_{false};
  std::thread clock_thread_;
  std::mutex clock_mutex_;
  std::condition_variable clock_cv_;
  bool stopping_ = false;
  std::chrono::steady_clock::time_point started_at_;
};

}  // namespace quorvane::server
