/*
 * Drives the login dialog against a local HTTP server or a refused address and checks what the
 * user sees, what is sent and what is kept. The fixture swaps in an in-memory credential store and
 * a temporary home, and records each message the dialog emits. A test writes settings if it needs
 * them, starts the server or sets the address, builds the dialog, fills in token and consent and
 * then calls _connect(), which returns when the attempt sequence is over.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <regex>

#include "app/ui/login_dialog.h"
#include "core/locales.h"
#include "core/settings.h"
#include "net/connection.h"
#include "platform/credential_store.h"
#include "support/english_locale.h"
#include "support/loopback.h"
#include "support/temp_home.h"
#include "support/test_servers.h"

using namespace quorvane;
using quorvane::test::ServerRunner;

namespace {

class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto mem = std::make_unique<platform::MemoryCredentialStore>();
    // The raw pointer is taken before ownership moves to the platform layer; it lets tests inspect
    // the store and holds only while that store stays installed.
    store = mem.get();
    platform::set_credential_store(std::move(mem));
    SETTINGS() = Json::object();
  }

  // A dashboard server answering the token check with `status` (200 for "good").
  void serve(const std::string& host, int status_for_bad = 401) {
    srv.Get("/api/dashboard", [this, status_for_bad](const httplib::Request& req, httplib::Response& res) {
      // The handler runs on the server's side while the test is inside _connect(), hence the
      // atomic counter; the tests look at last_auth after _connect() has returned.
      ++requests;
      last_auth = req.get_header_value("Authorization");
      res.status = req.get_header_value("Authorization") == "Bearer good" ? 200 : status_for_bad;
      res.set_content("{}", "application/json");
    });
    // The handler is registered before the server starts, and the base address is taken from the
    // running server, so serve() must come before _connect().
    run = std::make_unique<ServerRunner>(srv, host);
    net::API_BASE() = run->url("");
  }

  // Builds the dialog from the settings on disk, as at start-up.
  std::unique_ptr<LoginDialog> make_dialog() {
    SETTINGS() = _load_settings();
    auto d = std::make_unique<LoginDialog>();
    // Connected after construction, so only messages from later actions are recorded.
    QObject::connect(d.get(), &LoginDialog::message_shown,
                     [this](const QString& t) { messages.push_back(t.toStdString()); });
    return d;
  }

  TempHome home;
  ScopedLanguage language{"en"};  // the dialog switches it; each test starts in English
  platform::MemoryCredentialStore* store = nullptr;
  httplib::Server srv;
  // Declared after srv and so destroyed before it, because the runner refers to that server.
  std::unique_ptr<ServerRunner> run;
  std::atomic<int> requests{0};
  std::string last_auth;
  std::vector<std::string> messages;
};

std::string t(const char* key, const TrArgs& args = {}) { return quorvane::tr(key, args).toStdString(); }

}  // namespace

TEST_F(LoginTest, SuccessStoresTokenAndUpdatesSettings) {
  // The file holds a legacy token, a language and a key the program does not know, to show what a
  // successful login removes, updates and preserves.
  write_file(SETTINGS_FILE(),
             "{\n  \"spread_threshold\": 0.2,\n  \"last_token\": \"old\",\n  \"ui_lang\": \"ja\",\n  "
             "\"メモ\": \"残す\"\n}");
  serve(quorvane::test::unique_loopback());
  auto d = make_dialog();
  EXPECT_EQ(d->_tok_inp->text(), "old");  // legacy token when the store is empty
  EXPECT_FALSE(d->btn->isEnabled());      // no consent yet
  // The surrounding spaces must be trimmed: the server accepts only "Bearer good", and the stored
  // token is checked without them.
  d->_tok_inp->setText("  good  ");
  d->_agree_cb->setChecked(true);
  EXPECT_TRUE(d->btn->isEnabled());
  d->_lang_combo->setCurrentIndex(3);  // Español
  d->_connect();

  EXPECT_EQ(d->result(), QDialog::Accepted);
  EXPECT_EQ(d->get_token(), "good");
  EXPECT_EQ(last_auth, "Bearer good");
  EXPECT_EQ(store->stored(), "good");
  const std::string file = read_file(SETTINGS_FILE());
  // The language changes in its old place, the unknown key survives, last_token is gone and the
  // consent fields come at the end. A pattern is used because the consent time varies from run to
  // run.
  std::regex expected(
      "\\{\n  \"spread_threshold\": 0.2,\n  \"ui_lang\": \"es\",\n  \"メモ\": \"残す\",\n"
      "  \"disclaimer_agreed\": true,\n  \"disclaimer_agreed_at\": \"\\d{4}-\\d\\d-\\d\\d "
      "\\d\\d:\\d\\d\"\n\\}");
  EXPECT_TRUE(std::regex_match(file, expected)) << file;
  // The new token belongs in the credential store only and must not appear anywhere in the
  // settings file.
  EXPECT_EQ(file.find("good"), std::string::npos);
  EXPECT_FALSE(SETTINGS().contains("last_token"));
  EXPECT_EQ(setting_string("ui_lang", ""), "es");
  EXPECT_TRUE(setting_bool("disclaimer_agreed", false));
}

TEST_F(LoginTest, UnavailableCredentialStoreDoesNotBlockLogin) {
  store->set_available(false);
  serve(quorvane::test::unique_loopback());
  auto d = make_dialog();
  d->_tok_inp->setText("good");
  d->_agree_cb->setChecked(true);
  d->_connect();
  // Failing to save the token costs the user only the convenience; the login itself still
  // succeeds.
  EXPECT_EQ(d->result(), QDialog::Accepted);
}

TEST_F(LoginTest, ServerErrorShowsCodeAndEndsAtOnce) {
  serve(quorvane::test::unique_loopback(), 503);
  auto d = make_dialog();
  d->_tok_inp->setText("bad");
  d->_agree_cb->setChecked(true);
  d->_connect();
  // An answer from the server, even 503, ends the sequence after one request; only failed
  // connections are retried.
  EXPECT_EQ(requests.load(), 1);
  EXPECT_EQ(d->err->text().toStdString(), t("err_server_error", {{"code", 503}}));
  EXPECT_TRUE(d->btn->isEnabled());
  EXPECT_NE(d->result(), QDialog::Accepted);
}

TEST_F(LoginTest, UnauthorizedOnFirstAttempt) {
  serve(quorvane::test::unique_loopback());
  auto d = make_dialog();
  d->_tok_inp->setText("bad");
  d->_agree_cb->setChecked(true);
  d->_connect();
  EXPECT_EQ(requests.load(), 1);
  EXPECT_EQ(messages,
            (std::vector<std::string>{t("connecting"), t("connecting_attempt", {{"attempt", 1}, {"max", 10}}),
                                      t("err_unauthorized")}));
  EXPECT_TRUE(d->btn->isEnabled());
  // A rejected token must not be saved.
  EXPECT_EQ(store->stored(), std::nullopt);
}

TEST_F(LoginTest, ReturnInTokenFieldChecksOnce) {
  serve(quorvane::test::unique_loopback());
  auto d = make_dialog();
  d->show();
  d->_tok_inp->setText("bad");
  d->_agree_cb->setChecked(true);
  d->_tok_inp->setFocus();
  // In a Qt dialog, Return can reach both the line edit and the default button, so one key press
  // could start two checks; the count below must stay at one.
  QTest::keyClick(d->_tok_inp, Qt::Key_Return);
  QCoreApplication::processEvents();
  EXPECT_EQ(requests.load(), 1);
  EXPECT_EQ(d->err->text(), quorvane::tr("err_unauthorized"));
}

TEST_F(LoginTest, BlankTokenSendsNothing) {
  serve(quorvane::test::unique_loopback());
  auto d = make_dialog();
  d->_tok_inp->setText("   ");
  d->_agree_cb->setChecked(true);
  d->_connect();
  EXPECT_EQ(requests.load(), 0);
  // The blank token is caught before the "connecting" message, so the error is the only message.
  EXPECT_EQ(messages, (std::vector<std::string>{t("err_no_token")}));
  // Without consent, nothing at all happens.
  d->_tok_inp->setText("good");
  d->_agree_cb->setChecked(false);
  d->_connect();
  EXPECT_EQ(requests.load(), 0);
}

TEST_F(LoginTest, RefusedConnectionTriesTenTimes) {
  net::API_BASE() = "http://127.0.0.46:1";
  auto d = make_dialog();
  // Ten attempts as the messages say, but with tiny waits, so the test does not sit through the
  // real delays.
  d->set_retry_policy(10, 2, 1);
  d->_tok_inp->setText("good");
  d->_agree_cb->setChecked(true);
  d->show();  // a hidden dialog counts as closed after the first wait
  d->_connect();
  std::vector<std::string> want{t("connecting")};
  for (int a = 1; a <= 10; ++a) {
    want.push_back(t("connecting_attempt", {{"attempt", a}, {"max", 10}}));
    // The text names 30 seconds although the waits were shortened above. Nine failures announce
    // another try and the tenth gives the final error, which makes 1 + 10 * 2 = 21 messages.
    want.push_back(a < 10 ? t("err_conn_attempt", {{"attempt", a}, {"max", 10}, {"sec", 30}})
                          : t("err_timeout_final"));
  }
  EXPECT_EQ(messages, want);
  EXPECT_TRUE(d->btn->isEnabled());
}

TEST_F(LoginTest, ClosingDuringWaitEndsTheSequence) {
  net::API_BASE() = "http://127.0.0.47:1";
  auto d = make_dialog();
  d->set_retry_policy(10, 300, 10);
  d->_tok_inp->setText("good");
  d->_agree_cb->setChecked(true);
  d->show();
  // Fires inside the first wait, which is set longer than these 200 ms. It can run only because
  // _connect() keeps processing events while it waits.
  QTimer::singleShot(200, d.get(), [&] { d->reject(); });
  d->_connect();
  EXPECT_FALSE(d->isVisible());
  EXPECT_EQ(d->result(), QDialog::Rejected);
  EXPECT_EQ(messages.size(), 3u);  // connecting, attempt 1, failure; nothing after the close
}

TEST_F(LoginTest, LanguageSwitchRetranslatesButNotMessageOrTitle) {
  write_file(SETTINGS_FILE(), "{\"disclaimer_agreed\": true}");
  auto d = make_dialog();
  EXPECT_TRUE(d->_agree_cb->isChecked());
  EXPECT_EQ(d->_agree_cb->text().toStdString(), t("agree_short"));
  // Stands for a message already on screen, which a language switch must leave alone.
  d->err->setText("kept");
  d->_lang_combo->setCurrentIndex(0);
  EXPECT_EQ(LANG(), "ja");
  EXPECT_EQ(d->btn->text(), quorvane::tr("connect_button"));
  EXPECT_EQ(d->err->text(), "kept");
  EXPECT_EQ(d->windowTitle(), "Quorvane");
  // Earlier consent from the settings only ticks the box; taking the tick away blocks the button
  // again.
  d->_agree_cb->setChecked(false);
  EXPECT_FALSE(d->btn->isEnabled());
  EXPECT_EQ(d->_agree_cb->text(), quorvane::tr("agree_short"));
}

TEST_F(LoginTest, StartsInJapaneseWithoutLanguageSetting) {
  // A language code that no entry of the list matches, so the selection must fall back to the
  // first one, Japanese.
  LANG() = "xx";
  auto d = make_dialog();
  EXPECT_EQ(d->_lang_combo->currentIndex(), 0);
  EXPECT_EQ(LANG(), "xx");  // building the dialog changes nothing
  EXPECT_EQ(d->size(), QSize(520, 580));
}
