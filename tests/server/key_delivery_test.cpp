// An issued key lives only when its answer reached the caller: callers that
// vanish before reading leave no key behind, callers that read keep theirs.

#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "dashboard_server.hpp"
#include "raw_client.h"
#include "support/loopback.h"

namespace qs = quorvane::server;
using namespace std::chrono_literals;
using quorvane::test::count_of;
using quorvane::test::Raw;

namespace {

constexpr const char* kToken = "test-token";
const std::string kIssue =
    std::string("POST /api/keys/generate?name=bot&expiry_days=1 HTTP/1.1\r\nHost: x\r\n") +
    "Authorization: Bearer " + kToken + "\r\nContent-Length: 0\r\n";

class Running {
 public:
  Running() {
    qs::ServerOptions o;
    o.host = quorvane::test::unique_loopback();
    o.port = 0;
    o.tokens = {kToken};
    o.seed = 5;
    o.manual_clock = true;
    o.history_seconds = 60;
    server = std::make_unique<qs::DashboardServer>(o);
    std::string error;
    EXPECT_TRUE(server->start(error)) << error;
  }
  // Every connection has ended on the server's side too, so whatever it
  // concludes about delivery is settled.
  bool settled() {
    for (int i = 0; i < 200 && server->open_connections() > 0; ++i) std::this_thread::sleep_for(50ms);
    return server->open_connections() == 0;
  }
  int dashboard_status(const std::string& token) {
    httplib::Client c(server->host(), server->port());
    const auto r = c.Get("/api/dashboard", {{"Authorization", "Bearer " + token}});
    return r ? r->status : 0;
  }

  std::unique_ptr<qs::DashboardServer> server;
};

std::string token_in(const std::string& answer) {
  std::smatch m;
  return std::regex_search(answer, m, std::regex("qv_[0-9a-f]{40}")) ? m.str() : std::string();
}

}  // namespace

TEST(ServerKeyDelivery, KeysOfCallersThatVanishBeforeReadingAreWithdrawn) {
  const struct {
    const char* name;
    const char* extra;  // header lines
    std::function<void(Raw&)> vanish;
  } cases[] = {
      {"reset 2 ms after sending", "",
       [](Raw& r) {
         std::this_thread::sleep_for(2ms);
         r.reset();
       }},
      {"reset at once", "", [](Raw& r) { r.reset(); }},
      {"reset 2 ms after asking for the connection to close", "Connection: close\r\n",
       [](Raw& r) {
         std::this_thread::sleep_for(2ms);
         r.reset();
       }},
      {"closed at once without reading", "", [](Raw& r) { r.close(); }},
      {"closed 2 ms after sending without reading", "",
       [](Raw& r) {
         std::this_thread::sleep_for(2ms);
         r.close();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Running s;
    for (int i = 0; i < 60; ++i) {
      Raw raw(s.server->host(), s.server->port());
      ASSERT_TRUE(raw.ok());
      raw.send(kIssue + c.extra + "\r\n");
      c.vanish(raw);
    }
    ASSERT_TRUE(s.settled());
    EXPECT_EQ(s.server->live_keys(), 0u);
  }
}

TEST(ServerKeyDelivery, CallersThatReadTheAnswerKeepTheirKeys) {
  const struct {
    const char* name;
    std::function<std::string(Running&)> issue;  // the key as the caller read it
  } cases[] = {
      {"a library client, the connection closed after the answer",
       [](Running& s) {
         httplib::Client c(s.server->host(), s.server->port());
         const auto r = c.Post("/api/keys/generate?name=bot&expiry_days=1",
                               {{"Authorization", std::string("Bearer ") + kToken}}, "", "text/plain");
         return r && r->status == 200 ? token_in(r->body) : std::string();
       }},
      {"a keep-alive client that asks again on the same connection",
       [](Running& s) {
         Raw raw(s.server->host(), s.server->port());
         raw.send(kIssue + "\r\n");
         std::string token = token_in(raw.read_answer(5s));
         raw.send("GET /api/dashboard HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token + "\r\n\r\n");
         EXPECT_EQ(raw.read_answer(5s).rfind("HTTP/1.1 200", 0), 0u);
         return token;
       }},
      {"a client that ends its side after sending, then reads",
       [](Running& s) {
         Raw raw(s.server->host(), s.server->port());
         raw.send(kIssue + "\r\n");
         raw.shutdown_write();
         const std::string answer = raw.read_for(5s);
         EXPECT_EQ(count_of(answer, "HTTP/1.1 200"), 1) << answer;
         return token_in(answer);
       }},
      {"a client that reads, then closes without a word",
       [](Running& s) {
         Raw raw(s.server->host(), s.server->port());
         raw.send(kIssue + "\r\n");
         return token_in(raw.read_answer(5s));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Running s;
    const std::string token = c.issue(s);
    ASSERT_FALSE(token.empty());
    ASSERT_TRUE(s.settled());
    EXPECT_EQ(s.server->live_keys(), 1u);
    EXPECT_EQ(s.dashboard_status(token), 200);
  }
}
