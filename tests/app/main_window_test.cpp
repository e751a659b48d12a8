#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <atomic>
#include <cmath>
#include <map>

#include "analytics/live_export.h"
#include "app/ui/login.h"
#include "app/ui/login_dialog.h"
#include "app/ui/main_window.h"
#include "app/ui/source_indicator.h"
#include "core/locales.h"
#include "core/palette.h"
#include "core/paths.h"
#include "core/settings.h"
#include "net/connection.h"
#include "net/data_fetcher.h"
#include "net/feed_status.h"
#include "platform/credential_store.h"
#include "support/english_locale.h"
#include "support/loopback.h"
#include "support/pump.h"
#include "support/temp_home.h"
#include "support/test_servers.h"
#include "views/market/ui/market_tab.h"
#include "views/market/ui/price_chart.h"

using namespace quorvane;

namespace {

// A dashboard server on <host>:8080, where the client expects it, that also
// answers discovery with its own address.
struct Dashboard {
  httplib::Server srv;
  std::thread th;
  std::atomic<int> dashboard_calls{0};
  std::atomic<int> reject_from{1 << 30};   // dashboard calls from this index on get 401...
  std::atomic<int> reject_until{1 << 30};  // ...up to (not including) this one
  std::atomic<int> delay_ms{0};

  explicit Dashboard(const std::string& host) {
    srv.Get("/discovery", [host](const httplib::Request&, httplib::Response& res) {
      res.set_content(host + "\n", "text/plain");
    });
    srv.Get("/api/dashboard", [this](const httplib::Request& req, httplib::Response& res) {
      int n = dashboard_calls++;
      if (delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms.load()));
      if (req.get_header_value("Authorization") != "Bearer tok" || (n >= reject_from && n < reject_until)) {
        res.status = 401;
        return;
      }
      res.set_content(R"({"prices": {"exchanges": {}}, "orderbooks": {}})", "application/json");
    });
    if (!srv.bind_to_port(host, 8080)) throw std::runtime_error("cannot bind " + host + ":8080");
    th = std::thread([this] { srv.listen_after_bind(); });
    pump_until([this] { return srv.is_running(); }, 5000);
    setenv("QUORVANE_DISCOVERY_URL", ("http://" + host + ":8080/discovery").c_str(), 1);
  }
  ~Dashboard() {
    srv.stop();
    th.join();
    unsetenv("QUORVANE_DISCOVERY_URL");
  }
};

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SETTINGS() = Json::object();
    auto mem = std::make_unique<platform::MemoryCredentialStore>();
    store = mem.get();
    platform::set_credential_store(std::move(mem));
  }
  TempHome home;
  platform::MemoryCredentialStore* store = nullptr;
};

QString colour_of(QLabel* l) {
  QString sheet = l->styleSheet();
  int i = sheet.indexOf("color: ");
  return sheet.mid(i + 7, 7);
}

}  // namespace

TEST_F(MainWindowTest, StatusRowFollowsDataAndErrors) {
  auto w = std::make_unique<MainWindow>();
  EXPECT_EQ(w->windowTitle(), "Quorvane");
  EXPECT_EQ(w->minimumSize(), QSize(1400, 900));
  EXPECT_EQ(w->status_label()->text(), quorvane::tr("status_connecting"));
  EXPECT_EQ(colour_of(w->status_label()), C_YELLOW);
  EXPECT_EQ(w->update_label()->text(), quorvane::tr("last_update_init"));
  ASSERT_EQ(w->tab_widget()->count(), 8);
  EXPECT_EQ(w->tab_widget()->tabText(0), quorvane::tr("tab_market"));
  EXPECT_EQ(w->tab_widget()->tabText(7), quorvane::tr("tab_settings"));

  w->_on_data(Json::parse(R"({"prices": {}})"));
  EXPECT_EQ(w->status_label()->text(), quorvane::tr("status_connected"));
  EXPECT_EQ(w->status_label()->styleSheet(), "color: " + C_GREEN + "; background: transparent;");
  const QString stamped = w->update_label()->text();
  EXPECT_NE(stamped, quorvane::tr("last_update_init"));

  w->_on_error("HTTP 503");
  EXPECT_EQ(w->status_label()->text(), quorvane::tr("status_error", {{"msg", "HTTP 503"}}));
  EXPECT_EQ(colour_of(w->status_label()), C_RED);
  EXPECT_EQ(w->update_label()->text(), stamped);

  w->_on_data(Json::object());
  EXPECT_EQ(colour_of(w->status_label()), C_GREEN);
  // Documents of any shape never stop a tick.
  w->_on_data(Json::array());
  w->_on_history(Json("x"));
  w->_on_cvd(Json::parse(R"({"cvd_data": []})"));
}

// The source badge and venue dots beside "Connected", in every language:
// the badge's text and colour, each dot's colour and what it says of itself.
TEST_F(MainWindowTest, StatusRowShowsTheSourceAndEachVenue) {
  auto row = [](const char* state, int age_ms, int reconnects) {
    return Json{{"state", state}, {"last_message_age_ms", age_ms}, {"reconnects", reconnects}};
  };
  const Json all_live = {{"binance", row("live", 120, 0)},
                         {"binance_funding", row("stale", 9000, 0)},  // a detail the dots leave out
                         {"bybit", row("live", 40, 1)},
                         {"kraken", row("live", 300, 0)},
                         {"hyperliquid", row("live", 800, 2)}};
  Json one_stale = all_live;
  one_stale["kraken"] = row("stale", 6500, 3);
  Json none_answering = {{"binance", row("connecting", 0, 7)},
                         {"bybit", row("syncing", 2000, 7)},
                         {"kraken", row("connecting", 0, 7)}};  // hyperliquid left out
  none_answering["binance"]["last_message_age_ms"] = nullptr;   // never had one
  // Dropped a while ago and reconnecting: its data is old, so it is down.
  Json dropped = all_live;
  dropped["bybit"] = row("connecting", 19000, 1);
  struct Case {
    const char* what;
    Json doc;
    const char* badge_key;  // nullptr: nothing shown
    QString badge_colour;
    std::vector<QString> dots;  // colours; empty: no dots
  };
  const std::vector<Case> cases = {
      {"no /api/feeds yet", Json(), nullptr, {}, {}},
      {"sim",
       {{"source", "sim"}, {"feeds", {{"simulation", row("live", 0, 0)}}}},
       "source_sim",
       C_YELLOW,
       {}},
      {"live, all up",
       {{"source", "live"}, {"feeds", all_live}},
       "source_live",
       C_GREEN,
       {C_GREEN, C_GREEN, C_GREEN, C_GREEN}},
      {"live, one stale",
       {{"source", "live"}, {"feeds", one_stale}},
       "source_live",
       C_GREEN,
       {C_GREEN, C_GREEN, C_RED, C_GREEN}},
      {"live, none answering",
       {{"source", "live"}, {"feeds", none_answering}},
       "source_live",
       C_GREEN,
       {C_YELLOW, C_YELLOW, C_YELLOW, C_RED}},
      {"live, one reconnecting with old data",
       {{"source", "live"}, {"feeds", dropped}},
       "source_live",
       C_GREEN,
       {C_GREEN, C_RED, C_GREEN, C_GREEN}},
      {"replay",
       {{"source", "replay"}, {"feeds", all_live}},
       "source_replay",
       DEFAULT_ACCENT,
       {C_GREEN, C_GREEN, C_GREEN, C_GREEN}},
      {"an answer of another shape", Json::array({1, 2}), nullptr, {}, {}},
  };
  for (const char* lang : {"en", "ja", "zh", "es"}) {
    ScopedLanguage language(lang);
    auto w = std::make_unique<MainWindow>();
    w->_on_data(Json::object());
    SourceIndicator* source = w->source_indicator();
    for (const Case& c : cases) {
      const std::string where = std::string(lang) + ": " + c.what;
      if (!c.doc.is_null()) w->_on_feeds(c.doc);
      EXPECT_EQ(w->status_label()->text(), quorvane::tr("status_connected")) << where;
      if (!c.badge_key) {
        EXPECT_TRUE(source->isHidden()) << where;
        continue;
      }
      ASSERT_FALSE(source->isHidden()) << where;
      EXPECT_EQ(source->badge()->text(), quorvane::tr(c.badge_key)) << where;
      EXPECT_EQ(source->badge()->accessibleName(), source->badge()->text()) << where;
      EXPECT_TRUE(source->badge()->styleSheet().contains("color:" + c.badge_colour + ";")) << where;
      const net::FeedStatus st = net::read_feed_status(c.doc);
      for (size_t i = 0; i < 4; ++i) {
        QLabel* dot = source->dots()[i];
        if (c.dots.empty()) {
          EXPECT_TRUE(dot->isHidden()) << where;
          continue;
        }
        ASSERT_FALSE(dot->isHidden()) << where << " dot " << i;
        EXPECT_TRUE(dot->styleSheet().contains("color:" + c.dots[i] + ";")) << where << " dot " << i;
        const QString name = dot->accessibleName();
        EXPECT_EQ(dot->toolTip(), name) << where;
        EXPECT_TRUE(name.startsWith(QString::fromLatin1(st.venues[i].name)))
            << where << ": " << name.toStdString();
        if (st.venues[i].present) {
          EXPECT_TRUE(name.contains(quorvane::tr("feed_state_" + st.venues[i].state)))
              << where << ": " << name.toStdString();
        }
      }
    }
  }
  // The English texts in full, as a user reads them.
  auto w = std::make_unique<MainWindow>();
  w->_on_feeds({{"source", "live"}, {"feeds", one_stale}});
  EXPECT_EQ(w->source_indicator()->badge()->text(), "LIVE");
  EXPECT_EQ(w->source_indicator()->dots()[2]->accessibleName(),
            QString::fromUtf8("Kraken: stale · last message 6.5 s ago · 3 reconnects"));
  w->_on_feeds({{"source", "live"}, {"feeds", none_answering}});
  EXPECT_EQ(w->source_indicator()->dots()[3]->accessibleName(), "Hyperliquid: not reported by the server");
  EXPECT_EQ(w->source_indicator()->dots()[0]->accessibleName(),
            QString::fromUtf8("Binance: connecting · no message yet · 7 reconnects"));
  EXPECT_EQ(w->market_tab()->price_chart()->waiting_label()->text(),
            QString::fromUtf8("Waiting for market data…"));
  w->_on_feeds({{"source", "live"}, {"feeds", one_stale}});
  EXPECT_EQ(w->market_tab()->price_chart()->waiting_label()->text(),
            QString::fromUtf8("Binance: live · Bybit: live · Kraken: stale · Hyperliquid: live"));
}

// One tick enriches the books before the export, which comes last.
TEST_F(MainWindowTest, TickEnrichesBooksAndWritesLiveData) {
  std::filesystem::create_directories(DATA_DIR());
  auto w = std::make_unique<MainWindow>();
  w->_on_data(Json::parse(
      R"({"prices": {"exchanges": {"binance": {"last": 1}}, "spreads": {"binance_vs_kraken": 0.2}},
    "orderbooks": {"kraken": {"bids": [[1, 1]], "asks": [[2, 3]], "obi": 0.9}, "binance": {"bids": [[1, 3]], "asks": [[2, 1]]}}})"));
  w->live_export_writer()->wait_idle();  // the file is written off the GUI thread
  Json live = Json::parse(read_file(LIVE_DATA_FILE()));
  EXPECT_EQ(live["orderbooks"]["kraken"]["obi"], -0.5);
  EXPECT_EQ(live["signals"]["binance_vs_kraken"]["obi_buy"], 0.5);
  EXPECT_EQ(live["signals"]["binance_vs_kraken"]["spread_pct"], 0.2);
}

TEST_F(MainWindowTest, PollsAndTurnsConnected) {
  const std::string host = quorvane::test::unique_loopback();
  Dashboard server(host);
  net::API_BASE() = net::make_api_base(host);
  net::set_token("tok");
  auto w = std::make_unique<MainWindow>();
  w->start(100);
  pump_until([&] { return w->status_label()->text() == quorvane::tr("status_connected"); }, 5000);
  EXPECT_EQ(w->status_label()->text(), quorvane::tr("status_connected"));
}

// Destroying a window while its poll is in flight stops polling for good,
// and the late answer is not delivered into the destroyed window (which
// AddressSanitizer would report).
TEST_F(MainWindowTest, DestroyedWhilePollInFlight) {
  const std::string host = quorvane::test::unique_loopback();
  Dashboard server(host);
  server.delay_ms = 300;
  net::API_BASE() = net::make_api_base(host);
  net::set_token("tok");
  for (int i = 0; i < 3; ++i) {
    auto w = std::make_unique<MainWindow>();
    w->start(100);
    pump_until([&] { return server.dashboard_calls > i; }, 2000);
    w.reset();
    const int calls_at_destruction = server.dashboard_calls;
    pump_for(500);  // five periods: a live poller would have asked again
    EXPECT_EQ(server.dashboard_calls, calls_at_destruction) << "round " << i;
  }
}

TEST_F(MainWindowTest, RejectedTokenRunsLoginAgainAndBuildsNewWindow) {
  Dashboard server(quorvane::test::unique_loopback());
  server.reject_from = 3;   // polls 0..2 pass (the first is the login check)
  server.reject_until = 4;  // one rejected poll, then the token works again
  store->write_token("tok");
  SETTINGS()["disclaimer_agreed"] = true;

  QApplication* app = qApp;
  app->setQuitOnLastWindowClosed(false);
  // Every modal box or dialog that appears is answered: the warning is
  // dismissed, the login dialog connects with the remembered token.
  int warnings = 0;
  QTimer driver;
  QObject::connect(&driver, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      ++warnings;
      box->accept();
    } else if (auto* dialog = qobject_cast<LoginDialog*>(modal)) {
      if (dialog->btn->isEnabled()) dialog->_connect();
    }
  });
  driver.start(50);

  ASSERT_EQ(_show_login(app), LoginResult::LoggedIn);
  QPointer<MainWindow> first = _main_window();
  ASSERT_TRUE(first);
  pump_until([&] { return _main_window() != first.data() && _main_window() != nullptr; }, 8000);
  QPointer<MainWindow> second = _main_window();
  ASSERT_TRUE(second);
  EXPECT_NE(second.data(), first.data());
  EXPECT_EQ(warnings, 1);
  pump_until([&] { return !first; }, 2000);
  EXPECT_TRUE(first.isNull()) << "the retired window is released";
  EXPECT_TRUE(second->isVisible());
  pump_until([&] { return second->status_label()->text() == quorvane::tr("status_connected"); }, 5000);
  EXPECT_EQ(second->status_label()->text(), quorvane::tr("status_connected"));
  driver.stop();
  second->data_fetcher()->stop();
  delete second.data();
}

TEST_F(MainWindowTest, FailedDiscoveryEndsWithStatusOne) {
  setenv("QUORVANE_DISCOVERY_URL", ("http://" + quorvane::test::unique_loopback() + ":1/discovery").c_str(),
         1);
  QTimer driver;
  QObject::connect(&driver, &QTimer::timeout, [] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->accept();
  });
  driver.start(50);
  EXPECT_EQ(exit_code(_show_login(qApp)), 1);
  unsetenv("QUORVANE_DISCOVERY_URL");
}

namespace {

double luminance(QColor c) {
  const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The contrast ratio of the rendered text of `label` against its background,
// in the whole window as drawn: the most frequent pixel is the background, the
// pixel farthest from it in luminance is the text at its fullest.
double rendered_contrast(QWidget* window, QLabel* label) {
  const QImage img = window->grab().toImage().copy(QRect(label->mapTo(window, QPoint(0, 0)), label->size()));
  std::map<QRgb, int> counts;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) ++counts[img.pixel(x, y)];
  QRgb bg = 0;
  int most = -1;
  for (const auto& [rgb, n] : counts)
    if (n > most) most = n, bg = rgb;
  const double lb = luminance(QColor(bg));
  double best = 1.0;
  for (const auto& [rgb, n] : counts) {
    const double lt = luminance(QColor(rgb));
    best = std::max(best, (std::max(lb, lt) + 0.05) / (std::min(lb, lt) + 0.05));
  }
  return best;
}

}  // namespace

// A message box opened from inside the dark window reads: light text on the
// dark background, in every language.
TEST_F(MainWindowTest, MessageBoxesInsideTheWindowAreReadable) {
  for (const char* lang : {"ja", "en", "zh", "es"}) {
    SCOPED_TRACE(lang);
    ScopedLanguage language(lang);
    auto w = std::make_unique<MainWindow>();
    w->show();
    QMessageBox box(QMessageBox::Information, quorvane::tr("settings_saved_title"),
                    quorvane::tr("settings_saved_msg"), QMessageBox::Ok, w->tab_widget()->widget(7));
    box.show();
    QApplication::processEvents();
    auto* text = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_TRUE(text);
    EXPECT_GE(rendered_contrast(&box, text), 4.5);
    QAbstractButton* ok = box.button(QMessageBox::Ok);
    const QImage b = box.grab().toImage().copy(QRect(ok->mapTo(&box, QPoint(0, 0)), ok->size()));
    EXPECT_LT(luminance(b.pixelColor(b.width() / 2, 3)), 0.05) << "the button is dark, like the app's";
  }
}
