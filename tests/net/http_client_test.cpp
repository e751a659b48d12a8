#include "net/http_client.h"
#include "support/loopback.h"

#include "support/test_servers.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace quorvane::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quorvane::test::ScriptedServer;
using quorvane::test::ServerRunner;

std::string describe(const HttpResult& r) {
  return "failure=" + std::to_string(static_cast<int>(r.failure)) + " status=" + std::to_string(r.status) +
         " error=" + r.error_text;
}

// What the server saw of the last request.
struct Seen {
  std::mutex mutex;
  httplib::Request request;

  void store(const httplib::Request& req) {
    std::lock_guard lock(mutex);
    request = req;
  }
  httplib::Request get() {
    std::lock_guard lock(mutex);
    return request;
  }
};

TEST(HttpClient, StatusCodesArriveWithTheirBody) {
  httplib::Server server;
  server.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    if (res.status == 302) res.set_header("Location", "/status/200");
    res.set_content("body of " + req.matches[1].str(), "text/plain");
  });
  ServerRunner run(server, quorvane::test::unique_loopback());

  // 302: redirects are reported, not followed.
  for (int status : {200, 302, 401, 404, 500, 503}) {
    const HttpResult r = http_get(run.url("/status/" + std::to_string(status)));
    ASSERT_TRUE(r.answered()) << status << ' ' << describe(r);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.body, "body of " + std::to_string(status));
    EXPECT_EQ(r.ok(), status < 400) << status;
  }
}

TEST(HttpClient, HeadersAndQueryArriveAsSent) {
  Seen seen;
  httplib::Server server;
  server.Get("/echo", [&](const httplib::Request& req, httplib::Response& res) {
    seen.store(req);
    res.set_content("ok", "text/plain");
  });
  ServerRunner run(server, quorvane::test::unique_loopback());

  const HttpResult r = http_get(
      run.url("/echo"), {{"X-Token", "abc 123=="}, {"X-Empty", ""}},
      {{"n\xC3\xA4me", "J\xC3\xBCrgen M\xC3\xBCller"}, {"expr", "a&b=c+d/e"}, {"sym", "BTC-USD_1.0~"}});
  ASSERT_TRUE(r.ok()) << describe(r);

  const httplib::Request req = seen.get();
  EXPECT_EQ(req.target, "/echo?n%C3%A4me=J%C3%BCrgen+M%C3%BCller&expr=a%26b%3Dc%2Bd%2Fe&sym=BTC-USD_1.0~");
  EXPECT_EQ(req.get_param_value("n\xC3\xA4me"), "J\xC3\xBCrgen M\xC3\xBCller");
  EXPECT_EQ(req.get_param_value("expr"), "a&b=c+d/e");
  EXPECT_EQ(req.get_param_value("sym"), "BTC-USD_1.0~");
  EXPECT_EQ(req.params.size(), 3u);
  EXPECT_EQ(req.get_header_value("X-Token"), "abc 123==");
  EXPECT_EQ(req.get_header_value("User-Agent"), "Quorvane/0.1");
  EXPECT_EQ(req.method, "GET");

  // cpp-httplib drops headers with empty values, so look at the wire.
  std::string head;
  {
    ScriptedServer raw(quorvane::test::unique_loopback(), [&head](int fd) {
      head = quorvane::test::read_request_head(fd);
      quorvane::test::send_all(fd, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
      ::close(fd);
    });
    const HttpResult empty = http_get(raw.url("/"), {{"X-Empty", ""}});
    ASSERT_TRUE(empty.ok()) << describe(empty);
  }
  EXPECT_NE(head.find("\r\nX-Empty:\r\n"), std::string::npos) << head;
}

TEST(HttpClient, PostSendsJsonBody) {
  Seen seen;
  httplib::Server server;
  server.Post("/hook", [&](const httplib::Request& req, httplib::Response& res) {
    seen.store(req);
    res.status = 201;
    res.set_content("stored", "text/plain");
  });
  ServerRunner run(server, quorvane::test::unique_loopback());

  // Big enough that curl would otherwise ask "Expect: 100-continue" first.
  const std::string big = R"({"rows":")" + std::string(1 << 20, 'x') + R"("})";
  const std::string small = R"({"text":"Spread \u00e9 > 0.5%","v":[1,2]})";
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> content_type;
    HeaderList extra;
  };
  const Case cases[] = {
      {"small", small, "application/json", {}},
      {"large", big, "application/json", {}},
      {"empty", "", std::nullopt, {}},
      {"caller's content type",
       small,
       "application/json; charset=utf-8",
       {{"content-type", "application/json; charset=utf-8"}}},
  };
  for (const auto& c : cases) {
    HeaderList headers = {{"Authorization", "Bearer t"}};
    headers.insert(headers.end(), c.extra.begin(), c.extra.end());
    const HttpResult r = http_post_json(run.url("/hook"), c.body, headers, {{"id", "7 8"}});
    ASSERT_TRUE(r.answered()) << c.name << ' ' << describe(r);
    EXPECT_EQ(r.status, 201) << c.name;
    EXPECT_EQ(r.body, "stored") << c.name;

    const httplib::Request req = seen.get();
    EXPECT_EQ(req.method, "POST") << c.name;
    EXPECT_EQ(req.body, c.body) << c.name;
    EXPECT_EQ(req.get_header_value("Content-Length"), std::to_string(c.body.size())) << c.name;
    EXPECT_EQ(req.get_header_value_count("Content-Type"), c.content_type ? 1u : 0u) << c.name;
    if (c.content_type) {
      EXPECT_EQ(req.get_header_value("Content-Type"), *c.content_type) << c.name;
    }
    EXPECT_FALSE(req.has_header("Expect")) << c.name;
    EXPECT_EQ(req.get_header_value("Authorization"), "Bearer t") << c.name;
    EXPECT_EQ(req.target, "/hook?id=7+8") << c.name;
  }
}

TEST(HttpClient, LargeBodyArrivesIntact) {
  std::string payload(20u << 20, '\0');
  std::mt19937 gen(42);
  for (char& c : payload) c = static_cast<char>(gen());  // includes NUL bytes
  httplib::Server server;
  server.Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(payload, "application/octet-stream");
  });
  ServerRunner run(server, quorvane::test::unique_loopback());

  const HttpResult r = http_get(run.url("/big"), {}, {}, 10000, 60000);
  ASSERT_TRUE(r.ok()) << describe(r);
  ASSERT_EQ(r.body.size(), payload.size());
  EXPECT_TRUE(r.body == payload);
}

// A server that holds back (all or the rest of) its answer until released.
TEST(HttpClient, SlowAnswerTimesOut) {
  std::atomic<bool> release{false};
  auto hold = [&release] {
    const auto give_up = Clock::now() + 20s;
    while (!release && Clock::now() < give_up) std::this_thread::sleep_for(10ms);
  };
  httplib::Server server;
  server.Get("/slow-head", [&](const httplib::Request&, httplib::Response& res) {
    hold();
    res.set_content("late", "text/plain");
  });
  server.Get("/slow-body", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) return sink.write("first part,", 11);
      hold();
      sink.done();
      return true;
    });
  });
  ServerRunner run(server, quorvane::test::unique_loopback());

  const long answer_ms = 400;
  for (const char* path : {"/slow-head", "/slow-body"}) {
    const auto start = Clock::now();
    const HttpResult r = http_get(run.url(path), {}, {}, 5000, answer_ms);
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(r.failure, HttpFailure::TimedOut) << path << ' ' << describe(r);
    EXPECT_FALSE(r.error_text.empty()) << path;
    EXPECT_GE(elapsed, std::chrono::milliseconds(answer_ms) - 20ms) << path;
    EXPECT_LT(elapsed, 5s) << path;
  }
  release = true;
}

// The answer clock starts at the connection, not at the call: a connection
// that takes longer than the answer time-out to establish, followed by a
// prompt answer, succeeds.
TEST(HttpClient, AnswerTimeOutCountsFromConnection) {
  quorvane::test::FullBacklogListener listener(quorvane::test::unique_loopback());
  std::thread server([&] {
    std::this_thread::sleep_for(300ms);
    // Taking the queued connection makes room for the client's retried SYN.
    ::close(quorvane::test::accept_within(listener.fd(), 5000));
    const int fd = quorvane::test::accept_within(listener.fd(), 10000);
    if (fd < 0) return;
    quorvane::test::read_request_head(fd);
    std::this_thread::sleep_for(300ms);
    quorvane::test::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    ::close(fd);
  });

  const long answer_ms = 800;
  const auto start = Clock::now();
  const HttpResult r = http_get(listener.url("/"), {}, {}, 10000, answer_ms);
  const auto elapsed = Clock::now() - start;
  server.join();

  ASSERT_TRUE(r.ok()) << describe(r);
  EXPECT_EQ(r.body, "ok");
  // Otherwise the case proves nothing: the whole call outlasted the answer time-out.
  EXPECT_GT(elapsed, std::chrono::milliseconds(answer_ms));
}

TEST(HttpClient, UnreachableServerIsCouldNotConnect) {
  const std::string host = quorvane::test::unique_loopback();
  // Bound but not listening: connections to it are refused.
  int refused_port = 0;
  const int refused_fd = quorvane::test::bound_socket(host, &refused_port);
  const std::string refused_url = "http://" + host + ":" + std::to_string(refused_port) + "/";

  quorvane::test::FullBacklogListener hanging(host);

  ScriptedServer closes(host, [](int fd) {
    quorvane::test::read_request_head(fd);
    ::close(fd);
  });
  ScriptedServer resets(host, [](int fd) {
    quorvane::test::read_request_head(fd);
    quorvane::test::reset_connection(fd);
  });
  // Accepts but never speaks: a TLS handshake with it never completes.
  ScriptedServer silent(host, [](int fd) {
    char buf[4096];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    ::close(fd);
  });
  std::string silent_https = silent.url("/");
  silent_https.replace(0, 4, "https");

  struct Case {
    const char* name;
    std::string url;
    long connect_ms;
  };
  const Case cases[] = {
      {"refused", refused_url, 10000},
      {"unresolvable host", "http://no-such-host.invalid/", 3000},
      {"connect time-out", hanging.url("/"), 300},
      {"closed without answer", closes.url("/"), 10000},
      {"reset without answer", resets.url("/"), 10000},
      // The handshake is part of connecting, so its time-out is a connect time-out.
      {"tls handshake time-out", silent_https, 300},
  };
  for (const auto& c : cases) {
    const auto start = Clock::now();
    // The long answer time-out must not come into play.
    const HttpResult r = http_get(c.url, {}, {}, c.connect_ms, 60000);
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(r.failure, HttpFailure::CouldNotConnect) << c.name << ' ' << describe(r);
    EXPECT_FALSE(r.error_text.empty()) << c.name;
    EXPECT_LT(elapsed, std::chrono::milliseconds(c.connect_ms) + 2s) << c.name;
  }
  ::close(refused_fd);
}

// A certificate for 127.0.0.1 that nobody trusts.
struct SelfSigned {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  SelfSigned() {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
  }
  ~SelfSigned() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

TEST(HttpClient, OtherFailures) {
  const std::string host = quorvane::test::unique_loopback();
  httplib::Server plain;
  plain.Get("/",
            [](const httplib::Request&, httplib::Response& res) { res.set_content("plain", "text/plain"); });
  ServerRunner plain_run(plain, host);

  SelfSigned identity;
  httplib::SSLServer tls(identity.cert, identity.key);
  tls.Get("/",
          [](const httplib::Request&, httplib::Response& res) { res.set_content("secret", "text/plain"); });
  ServerRunner tls_run(tls, host);
  std::string tls_url = tls_run.url("/");
  tls_url.replace(0, 4, "https");

  ScriptedServer cut_short(host, [](int fd) {
    quorvane::test::read_request_head(fd);
    quorvane::test::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part");
    ::close(fd);
  });

  const std::string plain_url = plain_run.url("/");
  std::string as_https = plain_url;
  as_https.replace(0, 4, "https");

  struct Case {
    const char* name;
    std::string url;
    std::function<void(HttpRequest&)> edit;
  };
  const Case cases[] = {
      {"malformed url", "http://[::1/", {}},
      {"ftp", "ftp://" + host + "/", {}},
      {"file", "file:///etc/hostname", {}},
      {"tls to a plain server", as_https, {}},
      {"untrusted certificate", tls_url, {}},
      {"answer cut short", cut_short.url("/"), {}},
      {"method", plain_url, [](HttpRequest& r) { r.method = "DELETE"; }},
      {"body on GET", plain_url, [](HttpRequest& r) { r.json_body = "{}"; }},
      {"line break in header", plain_url,
       [](HttpRequest& r) {
         r.headers = {{"X-A", "1\r\nX-Injected: 2"}};
       }},
  };
  for (const auto& c : cases) {
    HttpRequest req;
    req.url = c.url;
    req.connect_timeout_ms = 5000;
    req.answer_timeout_ms = 5000;
    if (c.edit) c.edit(req);
    const HttpResult r = http_request(req);
    EXPECT_EQ(r.failure, HttpFailure::Other) << c.name << ' ' << describe(r);
    EXPECT_FALSE(r.error_text.empty()) << c.name;
    EXPECT_TRUE(r.body.empty()) << c.name;
  }
}

TEST(HttpClient, LoopbackIgnoresProxyEnvironment) {
  httplib::Server server;
  server.Get(
      "/", [](const httplib::Request&, httplib::Response& res) { res.set_content("direct", "text/plain"); });
  ServerRunner run(server, quorvane::test::unique_loopback());

  // A proxy that refuses everything: going through it would fail.
  for (const char* var : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
    ::setenv(var, "http://127.0.0.1:9", 1);
  ::unsetenv("NO_PROXY");
  ::unsetenv("no_proxy");
  const HttpResult r = http_get(run.url("/"));
  for (const char* var : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
    ::unsetenv(var);

  ASSERT_TRUE(r.ok()) << describe(r);
  EXPECT_EQ(r.body, "direct");
}

TEST(HttpClient, ConcurrentCallsFromSeveralThreads) {
  httplib::Server server;
  server.Get("/id", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("id=" + req.get_param_value("id"), "text/plain");
  });
  ServerRunner run(server, quorvane::test::unique_loopback());

  constexpr int kThreads = 8;
  constexpr int kCalls = 10;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        const std::string id = std::to_string(t) + "-" + std::to_string(i);
        const HttpResult r = http_get(run.url("/id"), {}, {{"id", id}});
        if (r.ok() && r.body == "id=" + id) ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good, kThreads * kCalls);
}

}  // namespace
}  // namespace quorvane::net
