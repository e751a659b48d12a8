// Slow, idle and numerous clients: they are cut at their deadlines and never
// keep a normal client from its answer.

#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dashboard_server.hpp"
#include "http_gate.hpp"
#include "raw_client.h"
#include "support/loopback.h"

namespace qs = quorvane::server;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using quorvane::test::count_of;
using quorvane::test::Raw;

namespace {

constexpr const char* kToken = "test-token";

// The gate alone, with short limits, around one trivial route.
class Gate {
 public:
  explicit Gate(qs::GateLimits limits) : host(quorvane::test::unique_loopback()), server(limits) {
    server.Get("/ping", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("pong", "text/plain");
    });
    // Far more than the socket buffers hold; each answer counts when it is not delivered.
    server.Get("/big", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(8 << 20, 'x'), "text/plain");
      qs::GatedHttpServer::on_undelivered([this] { ++undelivered; });
    });
    port = server.bind_to_any_port(host);
    server.widen_backlog();
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~Gate() {
    server.stop();
    thread.join();
    server.shutdown_gate();
  }
  bool ping() {
    httplib::Client c(host, port);
    c.set_connection_timeout(2, 0);
    c.set_read_timeout(2, 0);
    const auto r = c.Get("/ping");
    return r && r->status == 200 && r->body == "pong";
  }

  std::string host;
  int port = 0;
  std::atomic<int> undelivered{0};
  qs::GatedHttpServer server;
  std::thread thread;
};

qs::GateLimits short_limits() {
  qs::GateLimits l;
  l.header_deadline = 600ms;
  l.idle_timeout = 600ms;
  l.workers = 2;
  return l;
}

}  // namespace

TEST(SlowClients, HeadersThatTrickleAreCutAtTheDeadlineNotPerRead) {
  Gate g(short_limits());
  Raw slow(g.host, g.port);
  ASSERT_TRUE(slow.ok());
  const auto t0 = SteadyClock::now();
  ASSERT_TRUE(slow.send("GET /ping HTTP/1.1\r\nHost: x\r\n"));
  // A line every 200 ms: each read is quick, the whole never ends.
  bool cut = false;
  while (SteadyClock::now() - t0 < 6s && !cut) {
    slow.send("X-Slow: 1\r\n");
    std::this_thread::sleep_for(200ms);
    cut = slow.closed_by_server();
  }
  EXPECT_TRUE(cut);
  EXPECT_LT(SteadyClock::now() - t0, 3s) << "a deadline of 0.6 s";

  Raw silent(g.host, g.port);  // connects and says nothing
  ASSERT_TRUE(silent.ok());
  EXPECT_EQ(silent.read_for(2s), "");
  EXPECT_TRUE(silent.closed_by_server());
  EXPECT_TRUE(g.ping());
  // The ping's connection closes just after its answer.
  for (int i = 0; i < 100 && g.server.open_connections() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(g.server.open_connections(), 0u);
}

TEST(SlowClients, KeepAliveServesRequestsInTurnThenIdleConnectionsClose) {
  Gate g(short_limits());
  Raw c(g.host, g.port);
  ASSERT_TRUE(c.ok());
  // Two requests in one write: the second must not be lost with the first.
  ASSERT_TRUE(c.send("GET /ping HTTP/1.1\r\nHost: x\r\n\r\nGET /ping HTTP/1.1\r\nHost: x\r\n\r\n"));
  const auto t0 = SteadyClock::now();
  const std::string answers = c.read_for(5s);
  const auto closed_after = SteadyClock::now() - t0;
  EXPECT_EQ(count_of(answers, "HTTP/1.1 200"), 2) << answers;
  EXPECT_EQ(count_of(answers, "pong"), 2) << answers;
  // read_for ended because the idle connection was closed, not at its 5 s.
  EXPECT_LT(closed_after, 2500ms);

  Raw half(g.host, g.port);  // a request arriving in pieces inside its deadline is answered
  ASSERT_TRUE(half.ok());
  half.send("GET /pi");
  std::this_thread::sleep_for(150ms);
  half.send("ng HTTP/1.1\r\nHo");
  std::this_thread::sleep_for(150ms);
  half.send("st: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(count_of(half.read_for(2s), "pong"), 1);
}

TEST(SlowClients, ClientsThatDoNotReadHoldNoWorkerAndTheirAnswersCountAsUndelivered) {
  auto limits = short_limits();
  limits.workers = 1;
  limits.write_timeout = 1s;
  Gate g(limits);
  std::vector<std::unique_ptr<Raw>> sinks;
  for (int i = 0; i < 3; ++i) {
    sinks.push_back(std::make_unique<Raw>(g.host, g.port, 4096));
    sinks.back()->send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(g.ping()) << "the one worker is free while three answers wait to be read";
  std::this_thread::sleep_for(1500ms);  // past the write time-out
  EXPECT_EQ(g.undelivered.load(), 3);
  for (auto& s : sinks) EXPECT_TRUE(s->closed_by_server());

  Raw reader(g.host, g.port);
  reader.send("GET /big HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_GT(reader.read_for(5s).size(), std::size_t{8} << 20);
  EXPECT_EQ(g.undelivered.load(), 3) << "a delivered answer keeps what it promised";
}

TEST(SlowClients, AtTheConnectionCapTheStalestMakesRoom) {
  auto limits = short_limits();
  limits.header_deadline = 30s;  // nothing expires on its own during the test
  limits.max_connections = 20;
  Gate g(limits);
  std::vector<std::unique_ptr<Raw>> hogs;
  for (int i = 0; i < 40; ++i) {
    hogs.push_back(std::make_unique<Raw>(g.host, g.port));
    hogs.back()->send("GET /ping HTTP/1.1\r\n");
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_LE(g.server.open_connections(), 20u);
  EXPECT_TRUE(g.ping());
  int cut = 0;
  for (auto& h : hogs) cut += h->closed_by_server();
  EXPECT_GE(cut, 20);
}

// The load the server must bear: 200 connections each sending a header line
// every 2 s (and reconnecting when cut), while a normal client polls once a
// second. Every poll is answered within the client's own 3 s time-out.
TEST(SlowClients, TwoHundredSlowConnectionsDoNotStarveAPoller) {
  qs::ServerOptions o;
  o.host = quorvane::test::unique_loopback();
  o.port = 0;
  o.tokens = {kToken};
  o.seed = 7;
  o.manual_clock = true;
  o.history_seconds = 60;
  qs::DashboardServer server(o);
  std::string error;
  ASSERT_TRUE(server.start(error)) << error;

  std::atomic<bool> done{false};
  std::atomic<int> reconnects{0};
  std::thread slow([&] {
    std::vector<std::unique_ptr<Raw>> conns;
    auto open = [&] {
      auto c = std::make_unique<Raw>(o.host, server.port());
      c->send("GET /api/dashboard HTTP/1.1\r\nHost: x\r\n");
      return c;
    };
    conns.reserve(200);
    for (int i = 0; i < 200; ++i) conns.push_back(open());
    int line = 0;
    while (!done) {
      for (int i = 0; i < 20 && !done; ++i) std::this_thread::sleep_for(100ms);
      ++line;
      for (auto& c : conns) {
        if (c->closed_by_server() || !c->send("X-Line-" + std::to_string(line) + ": 1\r\n")) {
          c = open();
          ++reconnects;
        }
      }
    }
  });

  std::this_thread::sleep_for(300ms);  // the slow ones are in first
  httplib::Client client(o.host, server.port());
  client.set_connection_timeout(3, 0);
  client.set_read_timeout(3, 0);
  const httplib::Headers auth{{"Authorization", std::string("Bearer ") + kToken}};
  int answered = 0;
  const int polls = 9;
  for (int i = 0; i < polls; ++i) {
    const auto r = client.Get("/api/dashboard", auth);
    answered += r && r->status == 200;
    std::this_thread::sleep_for(1s);
  }
  done = true;
  slow.join();
  EXPECT_EQ(answered, polls);
  // The slow ones were cut at their header deadline and came back.
  EXPECT_GE(reconnects.load(), 200);
}
