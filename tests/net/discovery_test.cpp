#include <gtest/gtest.h>

#include "net/discovery.h"
#include "support/loopback.h"
#include "support/test_servers.h"

using namespace quorvane::net;
using quorvane::test::ServerRunner;

TEST(Discovery, BodyRules) {
  const std::string a63 = std::string(59, 'a') + ".com";  // 63 characters
  const std::string a64 = std::string(60, 'a') + ".com";  // 64 characters
  ASSERT_EQ(a63.size(), 63u);
  struct Case {
    int status;
    std::string body;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {200, "203.0.113.7", "203.0.113.7"},
      {200, "\n\n  203.0.113.7 \r\n\n", "203.0.113.7"},
      {200, a63, a63},
      {200, a64, ""},
      {200, "", ""},
      {200, "   \n", ""},
      {200, "2001:db8::1", "2001:db8::1"},
      {200, "dash.example.net", "dash.example.net"},
      {200, "evil.com/path", ""},
      {200, "user@host", ""},
      {200, "host?x=1", ""},
      {200, "host#frag", ""},
      {200, "host:9999", ""},
      {200, "two words", ""},
      {200, "<html>", ""},
      {404, "203.0.113.7", ""},
      {500, "203.0.113.7", ""},
  };
  for (const auto& c : cases) {
    httplib::Server srv;
    srv.Get("/ip", [&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "text/plain");
    });
    ServerRunner run(srv, quorvane::test::unique_loopback());
    EXPECT_EQ(_fetch_server_ip(run.url("/ip")), c.expected) << c.status << " [" << c.body << "]";
  }
}

TEST(Discovery, TimeoutAndRefusedGiveEmpty) {
  httplib::Server srv;
  srv.Get("/ip", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    res.set_content("127.0.0.1", "text/plain");
  });
  ServerRunner run(srv, quorvane::test::unique_loopback());
  EXPECT_EQ(_fetch_server_ip(run.url("/ip"), 1000, 300), "");
  EXPECT_EQ(_fetch_server_ip("http://127.0.0.22:1/ip", 1000, 1000), "");
}

TEST(Discovery, OverrideAllowsPlainHttpOnlyForLoopback) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://gist.example.com/raw/ip.txt", true},
      {"http://127.0.0.1:8080/discovery", true},
      {"http://127.8.9.10/discovery", true},
      {"http://localhost:8080/discovery", true},
      {"http://[::1]:8080/discovery", true},
      {"http://203.0.113.7/discovery", false},
      {"http://127.0.0.1.evil.com/x", false},
      {"http://127.0.0.1@evil.com/x", false},
      {"ftp://127.0.0.1/x", false},
      {"file:///etc/hosts", false},
  };
  for (const auto& c : cases) EXPECT_EQ(discovery_url_allowed(c.url), c.allowed) << c.url;

  setenv("QUORVANE_DISCOVERY_URL", "http://203.0.113.7/discovery", 1);
  EXPECT_EQ(discovery_url(), "");
  setenv("QUORVANE_DISCOVERY_URL", "http://127.0.0.1:8080/discovery", 1);
  EXPECT_EQ(discovery_url(), "http://127.0.0.1:8080/discovery");
  unsetenv("QUORVANE_DISCOVERY_URL");
  EXPECT_EQ(discovery_url().rfind("https://", 0), 0u);
}
