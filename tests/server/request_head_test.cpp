// The request head reader on its own: what a sound head tells, where each
// limit falls, and that the outcome never depends on how the bytes arrive.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "request_head.hpp"

namespace qs = quorvane::server;
using State = qs::RequestHeadReader::State;

namespace {

struct Outcome {
  State state = State::incomplete;
  int status = 0;
  qs::RequestHead head;
};

// Feeds `bytes` in pieces of `step` (all at once for 0), as a socket might.
Outcome read_in_steps(const std::string& bytes, std::size_t step, qs::HeadLimits limits = {}) {
  qs::RequestHeadReader reader(limits);
  std::string received;
  for (std::size_t at = 0; at < bytes.size() && reader.state() == State::incomplete;) {
    const std::size_t n = step == 0 ? bytes.size() : std::min(step, bytes.size() - at);
    received.append(bytes, at, n);
    at += n;
    reader.read(received);
  }
  return {reader.state(), reader.status(), reader.head()};
}

}  // namespace

TEST(ServerRequestHead, ASoundHeadTellsWhereTheRequestEndsAndHowTheConnectionGoesOn) {
  const struct {
    std::string bytes;
    std::size_t skipped, body;
    bool close, expect_continue;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 0, 0, false, false},
      {"\r\n\r\nPOST /k HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", 4, 5, false, false},
      {"GET / HTTP/1.0\r\n\r\n", 0, 0, true, false},
      {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", 0, 0, false, false},
      {"GET / HTTP/1.1\r\nHost: x\r\nConnection: keep-alive, Close\r\n\r\n", 0, 0, true, false},
      {"POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-Continue\r\nContent-Length: 1\r\n\r\n", 0, 1, false, true},
      {"POST / HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 1\r\n\r\n", 0, 1, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const Outcome o = read_in_steps(c.bytes, 0);
    ASSERT_EQ(o.state, State::complete);
    EXPECT_EQ(o.head.skipped, c.skipped);
    EXPECT_EQ(o.head.size, c.bytes.find("\r\n\r\n", c.skipped) + 4 - c.skipped);
    EXPECT_EQ(o.head.body, c.body);
    EXPECT_EQ(o.head.close, c.close);
    EXPECT_EQ(o.head.expect_continue, c.expect_continue);
  }
  const Outcome o =
      read_in_steps("GET /a?b=%20 HTTP/1.1\r\nhost:x\r\nX-Token: \t a%00b c \t\r\nX-Empty:\r\n\r\n", 0);
  ASSERT_EQ(o.state, State::complete);
  EXPECT_EQ(o.head.method, "GET");
  EXPECT_EQ(o.head.target, "/a?b=%20");
  EXPECT_EQ(o.head.version, "HTTP/1.1");
  const std::vector<std::pair<std::string, std::string>> as_sent{
      {"host", "x"}, {"X-Token", "a%00b c"}, {"X-Empty", ""}};
  EXPECT_EQ(o.head.fields, as_sent);
}

TEST(ServerRequestHead, EachLimitFallsWhereItSays) {
  qs::HeadLimits limits;
  limits.max_line = 32;
  limits.max_bytes = 96;
  limits.max_fields = 3;
  limits.max_body = 10;
  const std::string start = "GET / HTTP/1.1\r\n";  // 16 bytes
  auto line = [](std::size_t size) { return "X: " + std::string(size - 5, 'v') + "\r\n"; };
  const struct {
    const char* name;
    std::string bytes;
    State state;
    int status;
  } cases[] = {
      {"a request line of 32", "GET /" + std::string(16, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n",
       State::complete, 0},
      {"a request line of 33", "GET /" + std::string(17, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n",
       State::refused, 414},
      {"an unfinished request line past 32", "GET /" + std::string(40, 'a'), State::refused, 414},
      {"a field line of 32", start + "Host: x\r\n" + line(32) + "\r\n", State::complete, 0},
      {"a field line of 33", start + "Host: x\r\n" + line(33) + "\r\n", State::refused, 431},
      {"an unfinished field line past 32", start + "Host: x\r\nX: " + std::string(40, 'v'), State::refused,
       431},
      {"three fields", start + "Host: x\r\nA: 1\r\nB: 2\r\n\r\n", State::complete, 0},
      {"four fields", start + "Host: x\r\nA: 1\r\nB: 2\r\nC: 3\r\n\r\n", State::refused, 431},
      {"96 bytes in all", "GET /aaaaa HTTP/1.1\r\nHost: x\r\n" + line(32) + line(32) + "\r\n",
       State::complete, 0},
      {"97 bytes in all", "GET /aaaaaa HTTP/1.1\r\nHost: x\r\n" + line(32) + line(32) + "\r\n",
       State::refused, 431},
      {"a body of 10", start + "Host: x\r\nContent-Length: 10\r\n\r\n", State::complete, 0},
      {"a body of 11", start + "Host: x\r\nContent-Length: 11\r\n\r\n", State::refused, 413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = read_in_steps(c.bytes, 0, limits);
    EXPECT_EQ(o.state, c.state);
    EXPECT_EQ(o.status, c.status);
  }
}

TEST(ServerRequestHead, TheOutcomeDoesNotDependOnHowTheBytesArrive) {
  const std::string requests[] = {
      "GET /api/dashboard HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer t\r\n\r\n",
      "\r\nPOST /k?n=a HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabcGET",
      "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: x\r\nX: a\rb\r\n\r\n",
      "GET / HTTP/1.1\nHost: x\n\n",
      "GET / HTTP/1.1\r\nHost: x\r\n folded\r\n\r\n",
      std::string("GET / HTTP/1.1\r\nHost: x\r\nX: a") + '\0' + "b\r\n\r\n",
      "BREW / HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET / HTTP/3.0\r\n\r\n",
      "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: x\r\n" + std::string(20000, 'h'),
  };
  for (const auto& r : requests) {
    SCOPED_TRACE(r.substr(0, 80));
    const Outcome whole = read_in_steps(r, 0);
    EXPECT_NE(whole.state, State::incomplete);
    for (const std::size_t step : {1u, 2u, 7u, 100u}) {
      const Outcome pieces = read_in_steps(r, step);
      EXPECT_EQ(pieces.state, whole.state) << step;
      EXPECT_EQ(pieces.status, whole.status) << step;
      EXPECT_EQ(pieces.head.fields, whole.head.fields) << step;
      EXPECT_EQ(pieces.head.body, whole.head.body) << step;
    }
  }
}
