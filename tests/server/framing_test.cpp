// Requests on the wire: the message rules of HTTP/1.1, the limits of a header
// block, and what a refused request leaves behind (one answer, a closed
// connection, no worker held).

#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dashboard_server.hpp"
#include "raw_client.h"
#include "support/loopback.h"

namespace qs = quorvane::server;
using namespace std::chrono_literals;
using quorvane::test::count_of;
using quorvane::test::Raw;

namespace {

// The one operator token that Running gives the server; kAuth wraps it as a complete header line,
// CRLF included.
constexpr const char* kToken = "test-token";
const std::string kAuth = std::string("Authorization: Bearer ") + kToken + "\r\n";
// Stops before the blank line that ends a header block, so a case can append its own fields. The
// case must then add the closing "\r\n" itself, unless it means to leave the block open.
const std::string kDashboard = "GET /api/dashboard HTTP/1.1\r\nHost: x\r\n" + kAuth;
// Left open in the same way. Its parameters and token are good, so a refusal comes from what a
// case appends, and an answer of 200 means a key was issued.
const std::string kIssue = "POST /api/keys/generate?name=bot&expiry_days=1 HTTP/1.1\r\nHost: x\r\n" + kAuth;
// Sent behind a refused request: it must never be answered.
const std::string kFollowUp = "GET /discovery HTTP/1.1\r\nHost: x\r\n\r\n";

// Starts a server on its own loopback address for the length of one test. Port 0 lets the system
// pick a free port, so clients must take the port from server->port(), never from the options.
class Running {
 public:
  Running() {
    qs::ServerOptions o;
    o.host = quorvane::test::unique_loopback();
    o.port = 0;
    o.tokens = {kToken};
    o.seed = 11;
    o.manual_clock = true;
    o.history_seconds = 60;
    server = std::make_unique<qs::DashboardServer>(o);
    std::string error;
    // A fatal gtest assertion cannot be used in a constructor, so a failed start is recorded here
    // and the test body still runs.
    EXPECT_TRUE(server->start(error)) << error;
  }
  // Opens a new connection on each call. Cases need that, as a refused request costs them the
  // connection.
  std::unique_ptr<Raw> connect() { return std::make_unique<Raw>(server->host(), server->port()); }

  std::unique_ptr<qs::DashboardServer> server;
};

// If there is no CRLF, find gives npos and the whole text comes back. An empty answer therefore
// gives an empty line, and the comparison fails with no special case.
std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// Builds count header lines with distinct names and no closing blank line. A line takes value_size
// + 7 bytes plus the digits of its index: fields(2, 10) is two lines of 18 bytes, CRLF included.
std::string fields(int count, std::size_t value_size) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += "X-F" + std::to_string(i) + ": " + std::string(value_size, 'v') + "\r\n";
  return out;
}

}  // namespace

// Each case is one request with a single reason to be refused, sent on a connection of its own
// together with a good request behind it. Four things must hold: the status, exactly one answer, a
// "Connection: close" field and a connection that the server really closes.
TEST(ServerFraming, RequestsThatBreakTheMessageRulesGetOneAnswerAndTheConnectionCloses) {
  Running s;
  // The name only labels failures through SCOPED_TRACE. The status is kept as text because it is
  // compared with a piece of the status line.
  const struct {
    const char* name;
    std::string request;
    const char* status;
  } cases[] = {
      {"length not a number", kDashboard + "Content-Length: abc\r\n\r\n", "400"},
      {"length in hex", kDashboard + "Content-Length: 0x10\r\n\r\n", "400"},
      {"length with an exponent", kDashboard + "Content-Length: 1e9\r\n\r\n", "400"},
      {"length empty", kDashboard + "Content-Length: \r\n\r\n", "400"},
      {"length negative", kDashboard + "Content-Length: -1\r\n\r\n", "400"},
      {"length with a sign", kDashboard + "Content-Length: +5\r\n\r\n12345", "400"},
      {"two lengths", kDashboard + "Content-Length: 5\r\nContent-Length: 7\r\n\r\n1234567", "400"},
      {"a list of lengths", kDashboard + "Content-Length: 5, 7\r\n\r\n1234567", "400"},
      {"a length past every integer", kDashboard + "Content-Length: 99999999999999999999999\r\n\r\n", "400"},
      {"a length and a transfer coding",
       kIssue + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "400"},
      {"a chunked body", kIssue + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "411"},
      {"a body longer than any request needs", kIssue + "Content-Length: 1000000\r\n\r\n", "413"},
      {"NUL inside a value",
       std::string("GET /api/dashboard HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ") + kToken +
           std::string(1, '\0') + "junk\r\n\r\n",
       "400"},
      {"control character inside a value", kDashboard + "X-A: a\x01z\r\n\r\n", "400"},
      {"DEL inside a value", kDashboard + "X-A: a\x7fz\r\n\r\n", "400"},
      {"a line without a colon", kDashboard + "NoColonHere\r\n\r\n", "400"},
      {"a folded line", kDashboard + "X-A: one\r\n two\r\n\r\n", "400"},
      {"a folded line after the request line", "GET /api/dashboard HTTP/1.1\r\n Host: x\r\n" + kAuth + "\r\n",
       "400"},
      {"space before the colon", kDashboard + "X-A : 1\r\n\r\n", "400"},
      {"an empty field name", kDashboard + ": 1\r\n\r\n", "400"},
      {"a field name with a slash", kDashboard + "X/A: 1\r\n\r\n", "400"},
      {"a line ending in LF alone", kDashboard + "X-A: 1\n\r\n", "400"},
      {"LF alone everywhere", "GET /api/dashboard HTTP/1.1\nHost: x\n\n", "400"},
      {"CR alone inside a value", kDashboard + "X-A: a\rb\r\n\r\n", "400"},
      {"no Host", "GET /api/dashboard HTTP/1.1\r\n" + kAuth + "\r\n", "400"},
      {"two Hosts", kDashboard + "Host: y\r\n\r\n", "400"},
      {"two spaces in the request line", "GET  /api/dashboard HTTP/1.1\r\nHost: x\r\n" + kAuth + "\r\n",
       "400"},
      {"a request line of two words", "GET /api/dashboard\r\nHost: x\r\n\r\n", "400"},
      {"a version with a tail", "GET /api/dashboard HTTP/1.1x\r\nHost: x\r\n\r\n", "400"},
      {"a control character in the target", std::string("GET /api/dash\x01 HTTP/1.1\r\nHost: x\r\n\r\n"),
       "400"},
      {"HTTP/2.0", "GET /api/dashboard HTTP/2.0\r\nHost: x\r\n\r\n", "505"},
      {"an unknown method", "BREW /api/dashboard HTTP/1.1\r\nHost: x\r\n\r\n", "501"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto raw = s.connect();
    ASSERT_TRUE(raw->ok());
    // Both requests go out in one send, so the second is already on its way when the first is
    // refused. A server that went on reading would answer it and push the count below to 2.
    raw->send(c.request + kFollowUp);
    // Reads for a span of time rather than for one answer, so that a wrongly sent second answer is
    // seen as well.
    const std::string got = raw->read_for(3s);
    // "HTTP/1.1 " is 9 characters and the code 3, so the first 12 hold version and code; the
    // reason phrase is not compared.
    EXPECT_EQ(status_line(got).substr(0, 12), std::string("HTTP/1.1 ") + c.status) << got;
    EXPECT_EQ(count_of(got, "HTTP/1.1 "), 1) << "nothing after a refused request is read: " << got;
    EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos) << got;
    EXPECT_TRUE(raw->closed_by_server());
  }
  // Nothing of the refused requests reached a handler: no key was issued.
  EXPECT_EQ(s.server->live_keys(), 0u);
}

// The counterpart of the refusals: unusual but valid requests must be answered and must leave the
// connection in step, so that the next request on it is read from its first byte.
TEST(ServerFraming, WellFormedRequestsAreAnsweredOnceEach) {
  Running s;
  // Shaped like a request on purpose. If the server left this body unread, it would parse it as
  // the next request, and the second read would return that answer instead of the one to
  // kFollowUp.
  const std::string body_like_a_request = "GET /api/keys/generate HTTP/1.1\r\nHost: x\r\n\r\n";
  const struct {
    const char* name;
    std::string request;
    const char* status;
  } cases[] = {
      // A GET's body is read and dropped, never taken for the next request.
      {"a GET with a body",
       kDashboard + "Content-Length: " + std::to_string(body_like_a_request.size()) + "\r\n\r\n" +
           body_like_a_request,
       "200"},
      // Without a length a request has no body: it is answered at once, not
      // when the client gives up the connection.
      {"a POST without a length", kIssue + "\r\n", "200"},
      {"a POST with a length of zero", kIssue + "Content-Length: 0\r\n\r\n", "200"},
      {"a POST with a body", kIssue + "Content-Length: 5\r\n\r\nhello", "200"},
      {"an empty line before the request", "\r\n" + kDashboard + "\r\n", "200"},
      {"names in any case, blanks around values", kIssue + "content-LENGTH: \t 0 \t\r\nx-empty:\r\n\r\n",
       "200"},
      {"HTTP/1.0", "GET /discovery HTTP/1.0\r\n\r\n", "200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto raw = s.connect();
    ASSERT_TRUE(raw->ok());
    raw->send(c.request);
    // Reads a single answer, since the connection stays open afterwards and more requests follow
    // on it.
    const std::string first = raw->read_answer(5s);
    EXPECT_EQ(status_line(first).substr(0, 12), std::string("HTTP/1.1 ") + c.status) << first;
    if (std::string(c.name) == "HTTP/1.0") continue;  // closes after its answer
    // The connection carries on with the next request, and only that is answered.
    raw->send(kFollowUp);
    const std::string second = raw->read_answer(5s);
    EXPECT_EQ(status_line(second), "HTTP/1.1 200 OK") << second;
    // Asks the server to close, then counts what is still to come. A stray answer to leftover
    // bytes from the earlier requests would make it more than one.
    raw->send("GET /discovery HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::string rest = raw->read_for(5s);
    EXPECT_EQ(count_of(rest, "HTTP/1.1 "), 1) << rest;
  }
}

// With "Expect: 100-continue" the client holds its body back until the server asks for it. The
// test sends head and body apart and checks that the interim answer comes between them.
TEST(ServerFraming, AnExpectedBodyIsAskedForBeforeItIsSent) {
  Running s;
  auto raw = s.connect();
  ASSERT_TRUE(raw->ok());
  raw->send(kIssue + "Content-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  std::string got;
  // Collects slices of 50 ms until a blank line ends the interim answer, for at most 100 slices or
  // about 5 s. The short slices let the body follow soon after the server has asked.
  for (int i = 0; i < 100 && got.find("\r\n\r\n") == std::string::npos; ++i) got += raw->read_for(50ms);
  // Compares the whole text, so a final answer sent before the body arrived would fail here too.
  EXPECT_EQ(got, "HTTP/1.1 100 Continue\r\n\r\n");
  raw->send("hello");
  const std::string answer = raw->read_answer(5s);
  EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK") << answer;
  EXPECT_EQ(count_of(answer, "100 Continue"), 0) << "one interim answer is enough: " << answer;
}

TEST(ServerFraming, HeaderValuesReachTheServerAsSent) {
  Running s;
  // Header values are not URL-encoded: "%XX" stays as it is, so an escaped
  // NUL cannot cut a token short and an escaped token is not the token.
  for (const std::string& value :
       {std::string("Bearer ") + kToken + "%00junk", std::string("Bearer test%2Dtoken")}) {
    SCOPED_TRACE(value);
    auto raw = s.connect();
    raw->send("GET /api/dashboard HTTP/1.1\r\nHost: x\r\nAuthorization: " + value + "\r\n\r\n");
    // "%2D" is a hyphen, so decoding the second value would give exactly kToken and an answer of
    // 200. The 401 shows that the raw text was compared.
    EXPECT_EQ(status_line(raw->read_answer(5s)), "HTTP/1.1 401 Unauthorized");
  }
}

// Pairs blocks just inside a limit with blocks just past it. Too many fields, too many bytes in
// all or one field too long give 431, while an overlong request line gives 414.
TEST(ServerHeaderLimits, BlocksPastTheirLimitsAreRefusedAtOnce) {
  Running s;
  // kDashboard already holds 2 fields and 72 bytes. So 98 more make 100 fields, and for 16 KB each
  // added line takes (16384 - 72 - 2) / 2 = 8155 bytes, giving 72 + 2 * 8155 + 2 = 16384. A change
  // to kDashboard's fields shifts the field counts, but the byte sum adapts by itself.
  const struct {
    const char* name;
    std::string request;
    const char* status;
  } cases[] = {
      {"100 fields", kDashboard + fields(98, 10) + "\r\n", "200"},
      {"101 fields", kDashboard + fields(99, 10) + "\r\n", "431"},
      {"16 KB in all", kDashboard + fields(2, (16384 - kDashboard.size() - 2) / 2 - 8) + "\r\n", "200"},
      {"past 16 KB in all", kDashboard + fields(3, 6000) + "\r\n", "431"},
      {"one field of 9 KB", kDashboard + fields(1, 9000) + "\r\n", "431"},
      {"a request line of 9 KB",
       "GET /api/dashboard?" + std::string(9000, 'q') + " HTTP/1.1\r\nHost: x\r\n\r\n", "414"},
      // Never ends: refused when the limit is passed, not when the deadline is.
      {"20 KB without an end", kDashboard + fields(400, 40), "431"},
      {"a million lines", kDashboard + std::string(1'000'000, '\n'), "400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto raw = s.connect();
    ASSERT_TRUE(raw->ok());
    raw->send(c.request);
    // An accepted request leaves the connection open, so one answer is read. A refusal must arrive
    // within 2 s, even for a block that never ends.
    const std::string got = std::string(c.status) == "200" ? raw->read_answer(5s) : raw->read_for(2s);
    EXPECT_EQ(status_line(got).substr(0, 12), std::string("HTTP/1.1 ") + c.status) << got.substr(0, 200);
    if (std::string(c.status) != "200") {
      EXPECT_TRUE(raw->closed_by_server());
    }
  }
}

// Eighteen clients sending 0.77 MB of header lines each, reconnecting when
// cut, while a normal client polls: every poll is answered within the
// client's own 3 s time-out, as no worker waits on the senders.
TEST(ServerHeaderLimits, PollsAreAnsweredWhileClientsSendHugeHeaderBlocks) {
  Running s;
  // Shared with the sender threads, which capture the locals by reference; hence the atomics, and
  // hence the join before the test returns.
  std::atomic<bool> done{false};
  std::atomic<int> refused{0};
  std::vector<std::thread> senders;
  senders.reserve(18);
  for (int i = 0; i < 18; ++i) {
    senders.emplace_back([&] {
      const std::string lines = fields(1000, 50);  // ~57 KB a round
      while (!done) {
        Raw raw(s.server->host(), s.server->port());
        bool sent = raw.send(kDashboard);
        // Sends header lines with no blank line to end them, until 770,000 bytes are passed, a
        // send fails or the test is over.
        for (std::size_t total = 0; sent && total < 770'000 && !done; total += lines.size()) {
          sent = raw.send_within(lines, 2s);
        }
        const std::string got = raw.read_for(200ms);
        // A failed send counts as a refusal as well: when the server closes while data is still
        // arriving, the connection may be reset and the 431 lost before it is read.
        if (got.rfind("HTTP/1.1 431", 0) == 0 || !sent) ++refused;
        std::this_thread::sleep_for(50ms);
      }
    });
  }
  // Gives the senders time to connect and start, so that the first poll already meets the load.
  std::this_thread::sleep_for(300ms);
  httplib::Client client(s.server->host(), s.server->port());
  client.set_connection_timeout(3, 0);
  client.set_read_timeout(3, 0);
  const httplib::Headers auth{{"Authorization", std::string("Bearer ") + kToken}};
  int answered = 0;
  const int polls = 5;
  for (int i = 0; i < polls; ++i) {
    const auto r = client.Get("/api/dashboard", auth);
    // A request with no answer makes r false, and the && then keeps r->status from being read.
    // Such a poll just does not count.
    answered += r && r->status == 200;
    std::this_thread::sleep_for(300ms);
  }
  // Must be set before the joins, as the senders loop until they see it.
  done = true;
  for (auto& t : senders) t.join();
  // The checks wait until the threads are joined. A fatal assertion between start and join would
  // return early and destroy running threads, which ends the whole program.
  EXPECT_EQ(answered, polls);
  // A total over all senders, not proof that each of the 18 was refused once.
  EXPECT_GE(refused.load(), 18);
}
