#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/locales.h"
#include "settings_ui/bot_key.h"
#include "support/loopback.h"
#include "support/test_servers.h"

using namespace quorvane;

namespace {

// Answers by the key's name, and records what it was sent.
class KeyServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server.Post("/api/keys/generate", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string name = req.get_param_value("name");
      {
        std::lock_guard lock(m);
        target = req.target;
        body = req.body;
        auth = req.get_header_value("Authorization");
      }
      if (name == "created") {
        res.status = 201;
        res.set_content(R"({"token": "t"})", "application/json");
      } else if (name == "denied")
        res.status = 401;
      else if (name == "broken") {
        res.status = 500;
        res.set_content(long_page, "text/html");
      } else if (name == "garbage")
        res.set_content("<html>nope</html>", "text/html");
      else if (name == "list")
        res.set_content("[1]", "application/json");
      else if (name == "bare")
        res.set_content("{}", "application/json");
      else
        res.set_content(
            R"({"token": "qv_secret_123", "name": ")" + name + R"(", "expires_at": "2027-01-01"})",
            "application/json");
    });
    runner = std::make_unique<test::ServerRunner>(server, host);
  }
  KeyIssueResult issue(const std::string& name, long long days = 30) {
    return issue_bot_key(runner->url(""), {{"Authorization", "Bearer T"}}, name, days);
  }

  std::string host = test::unique_loopback();
  std::string long_page = "<html>" + std::string(150, 'x') + "日本語" + std::string(300, 'y') + "</html>";
  httplib::Server server;
  std::unique_ptr<test::ServerRunner> runner;
  std::mutex m;
  std::string target, body, auth;
};

}  // namespace

TEST_F(KeyServer, NameAndDaysGoOutFormEncoded) {
  const KeyIssueResult r = issue("my bot 日本", 3650);
  ASSERT_EQ(r.outcome, KeyIssueOutcome::Issued);
  std::lock_guard lock(m);
  EXPECT_EQ(target, "/api/keys/generate?name=my+bot+%E6%97%A5%E6%9C%AC&expiry_days=3650");
  EXPECT_EQ(body, "");
  EXPECT_EQ(auth, "Bearer T");
}

TEST_F(KeyServer, IssuedKeyAndItsDefaults) {
  KeyIssueResult r = issue("alpha");
  ASSERT_EQ(r.outcome, KeyIssueOutcome::Issued);
  EXPECT_EQ(r.token, "qv_secret_123");
  EXPECT_EQ(r.name, "alpha");
  EXPECT_EQ(r.expires, "2027-01-01");
  KeyIssueMessage msg = key_issue_message(r);
  EXPECT_FALSE(msg.critical);
  EXPECT_EQ(msg.title, tr("dlg_issue_ok"));
  EXPECT_EQ(msg.text, tr("dlg_issue_msg", {{"name", "alpha"}, {"expires", "2027-01-01"}}));
  EXPECT_FALSE(msg.text.contains("qv_secret_123"));  // the token is shown in the result box only

  r = issue("bare");
  ASSERT_EQ(r.outcome, KeyIssueOutcome::Issued);
  EXPECT_EQ(r.token, "");
  EXPECT_EQ(r.name, "");
  EXPECT_EQ(r.expires, "---");
}

TEST_F(KeyServer, EveryOtherAnswerEndsInItsCriticalMessage) {
  KeyIssueResult r = issue("created");
  EXPECT_EQ(r.outcome, KeyIssueOutcome::ServerError);
  EXPECT_EQ(r.code, 201);
  EXPECT_EQ(key_issue_message(r).title, tr("dlg_error"));
  EXPECT_EQ(key_issue_message(r).text,
            tr("dlg_server_error", {{"code", 201}, {"body", R"({"token": "t"})"}}));

  r = issue("broken");
  EXPECT_EQ(r.outcome, KeyIssueOutcome::ServerError);
  EXPECT_EQ(r.code, 500);
  EXPECT_EQ(r.body, QString::fromStdString(long_page).left(200));
  EXPECT_EQ(r.body.size(), 200);

  r = issue("denied");
  EXPECT_EQ(r.outcome, KeyIssueOutcome::AuthRejected);
  EXPECT_EQ(key_issue_message(r).title, tr("dlg_auth_error"));
  EXPECT_EQ(key_issue_message(r).text, tr("dlg_auth_msg"));

  for (const char* name : {"garbage", "list"}) {
    r = issue(name);
    EXPECT_EQ(r.outcome, KeyIssueOutcome::Unexpected) << name;
    EXPECT_FALSE(r.reason.isEmpty()) << name;
    EXPECT_LE(r.reason.size(), 100) << name;
    EXPECT_EQ(key_issue_message(r).title, tr("dlg_error"));
    EXPECT_EQ(key_issue_message(r).text, tr("dlg_unexpected", {{"msg", r.reason}}));
  }
  for (const KeyIssueResult& any : {issue("created"), issue("denied"), issue("garbage")})
    EXPECT_TRUE(key_issue_message(any).critical);
}

TEST(KeyIssue, UnreachableServerGivesTheConnectionMessage) {
  const std::string host = test::unique_loopback();
  int port = 0;
  const int fd = test::bound_socket(host, &port);  // bound, never listening: refused
  KeyIssueResult r = issue_bot_key("http://" + host + ":" + std::to_string(port), {}, "x", 1);
  ::close(fd);
  EXPECT_EQ(r.outcome, KeyIssueOutcome::ConnectionFailed);
  EXPECT_EQ(key_issue_message(r).title, tr("dlg_conn_error"));
  EXPECT_EQ(key_issue_message(r).text, tr("dlg_conn_msg"));

  // Accepted, then closed before a byte of the answer.
  test::ScriptedServer dropper(host, [](int client) {
    test::read_request_head(client);
    ::close(client);
  });
  r = issue_bot_key(dropper.url(""), {}, "x", 1);
  EXPECT_EQ(r.outcome, KeyIssueOutcome::ConnectionFailed);

  // The answer starts, then the connection breaks before it is complete:
  // closed 90 bytes short, or reset.
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    test::ScriptedServer breaker(host, [reset](int client) {
      test::read_request_head(client);
      test::send_all(client,
                     "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n"
                     "{\"token\":");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (reset)
        test::reset_connection(client);
      else
        ::close(client);
    });
    r = issue_bot_key(breaker.url(""), {}, "x", 1);
    EXPECT_EQ(r.outcome, KeyIssueOutcome::ConnectionFailed);
    EXPECT_EQ(key_issue_message(r).title, tr("dlg_conn_error"));
  }
}

TEST(KeyIssue, WaitingTooLongIsUnexpectedWithAShortReason) {
  net::HttpResult timed_out;
  timed_out.failure = net::HttpFailure::TimedOut;
  timed_out.error_text = std::string(150, 'w');
  const KeyIssueResult r = key_issue_result(timed_out);
  EXPECT_EQ(r.outcome, KeyIssueOutcome::Unexpected);
  EXPECT_EQ(r.reason, QString(100, 'w'));
}
