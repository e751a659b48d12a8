#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTextEdit>
#include <QTimer>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "core/locales.h"
#include "core/palette.h"
#include "core/paths.h"
#include "core/settings.h"
#include "net/connection.h"
#include "platform/atomic_file.h"
#include "settings_ui/ui/app_settings_tab.h"
#include "support/loopback.h"
#include "support/message_boxes.h"
#include "support/pump.h"
#include "support/temp_home.h"
#include "support/test_servers.h"

using namespace quorvane;

namespace {

using quorvane::test::Box;
using quorvane::test::Boxes;

// The key endpoint: answers by name; a name of "hold" waits for release().
class KeyServer {
 public:
  KeyServer() {
    server.Post("/api/keys/generate", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string name = req.get_param_value("name");
      {
        std::unique_lock lock(m);
        targets.push_back(req.target);
        if (name == "hold") {
          held = true;
          cv.notify_all();
          released_in_time = cv.wait_for(lock, std::chrono::seconds(5), [this] { return released; });
        }
      }
      if (name == "created") {
        res.status = 201;
        res.set_content(R"({"token": "qv_201"})", "application/json");
      } else if (name == "broken") {
        res.status = 500;
        res.set_content(std::string(1000, 'e'), "text/html");
      } else if (name == "denied") {
        res.status = 401;
      } else {
        res.set_content(R"({"token": ")" + token + R"(", "name": "stored-name", "expires_at": "2027-06-30"})",
                        "application/json");
      }
    });
    runner = std::make_unique<test::ServerRunner>(server, host);
  }
  void release() {
    std::lock_guard lock(m);
    released = true;
    cv.notify_all();
  }
  bool wait_held(int ms) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return held; });
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(m);
    return targets;
  }

  std::string token = "qv_live_9f8e7d6c5b4a";
  std::string host = test::unique_loopback();
  httplib::Server server;
  std::unique_ptr<test::ServerRunner> runner;
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> targets;
  bool held = false, released = false, released_in_time = false;
};

class SettingsTab : public ::testing::Test {
 protected:
  void SetUp() override {
    SETTINGS() = Json::object();
    init_palette();
    build_accent_colors();
    net::API_BASE() = keys.runner->url("");
    net::set_token("T");
  }
  void TearDown() override { platform::set_before_rename_hook({}); }

  // Reads the settings file into the map, as start-up does, and builds the tab.
  void build() {
    SETTINGS() = _load_settings();
    tab = std::make_unique<AppSettingsTab>();
    tab->resize(900, 700);
    tab->show();
  }
  QString shown(QComboBox* box) const { return box->currentData().toString(); }
  bool highlighted(int bucket) const {
    return tab->bucket_button(bucket)->styleSheet() == AppSettingsTab::bucket_style(true);
  }
  QPushButton* button(const char* key) const {
    for (auto* b : tab->findChildren<QPushButton*>())
      if (b->text() == tr(key)) return b;
    return nullptr;
  }
  void save() { button("settings_save")->click(); }
  void issue(const QString& name) {
    tab->bot_key_name()->setText(name);
    const size_t before = boxes.seen.size();
    tab->issue_button()->click();
    pump_until([&] { return boxes.seen.size() > before && tab->issue_button()->isEnabled(); }, 8000);
  }

  TempHome home;
  KeyServer keys;
  Boxes boxes;
  std::unique_ptr<AppSettingsTab> tab;
};

}  // namespace

TEST_F(SettingsTab, DefaultsWithNoSettingsFile) {
  build();
  EXPECT_EQ(tab->spread_box()->text(), "0.10 %");
  EXPECT_EQ(tab->obi_buy_box()->text(), "0.60");
  EXPECT_EQ(tab->obi_sell_box()->text(), "0.60");
  EXPECT_TRUE(tab->sound_box()->isChecked());
  EXPECT_TRUE(tab->notif_box()->isChecked());
  EXPECT_EQ(tab->accent_box()->currentText(), tr("color_neon_blue"));
  EXPECT_EQ(tab->accent_box()->count(), 8);
  EXPECT_EQ(tab->swatch_colour(), "#00b0ff");
  EXPECT_TRUE(tab->swatch_frame()->styleSheet().contains("background: #00b0ff"));
  EXPECT_EQ(tab->current_label()->text(), tr("settings_current_accent", {{"color", "#00b0ff"}}));
  for (int b : {1, 5, 10, 25, 50}) EXPECT_EQ(highlighted(b), b == 5) << b;
  EXPECT_EQ(tab->bucket_button(25)->text(), "$25");
  const std::tuple<const char*, const char*, const char*, const char*> per_ex[] = {
      {"binance", "#00b0ff", "#00c853", "#ff1744"},
      {"bybit", "#ff6d00", "#00e5ff", "#f50057"},
      {"kraken", "#d500f9", "#ffd600", "#d500f9"}};
  for (const auto& [ex, line, bid, ask] : per_ex) {
    EXPECT_EQ(shown(tab->hm_combo(ex)), line) << ex;
    EXPECT_EQ(shown(tab->sp_combo(ex)), line) << ex;
    EXPECT_EQ(shown(tab->side_combo(ex, true)), bid) << ex;
    EXPECT_EQ(shown(tab->side_combo(ex, false)), ask) << ex;
    EXPECT_EQ(tab->hm_combo(ex)->count(), 12);
  }
  EXPECT_EQ(tab->alpha_slider()->value(), 220);
  EXPECT_EQ(tab->alpha_label()->text(), "220");
  EXPECT_FALSE(tab->side_box()->isChecked());
  EXPECT_FALSE(std::filesystem::exists(SETTINGS_FILE()));  // building stores nothing

  // Bot key section and the server line.
  EXPECT_EQ(tab->bot_key_expiry()->value(), 365);
  tab->bot_key_expiry()->setValue(99999);
  EXPECT_EQ(tab->bot_key_expiry()->value(), 3650);
  tab->bot_key_expiry()->setValue(0);
  EXPECT_EQ(tab->bot_key_expiry()->value(), 1);
  EXPECT_TRUE(tab->bot_key_result()->isReadOnly());
  EXPECT_EQ(tab->host_label()->text(), tr("settings_server_host", {{"host", net::API_BASE()}}));
}

TEST_F(SettingsTab, EveryControlHasAName) {
  build();
  int checked = 0;
  for (QWidget* w : tab->findChildren<QWidget*>()) {
    if (!w->isVisible() || qobject_cast<QLabel*>(w) || w->inherits("QScrollBar")) continue;
    if (!(qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
          qobject_cast<QDoubleSpinBox*>(w) || qobject_cast<QSlider*>(w) || qobject_cast<QLineEdit*>(w) ||
          qobject_cast<QTextEdit*>(w) || w == tab->swatch_frame()))
      continue;
    if (qobject_cast<QLineEdit*>(w) && qobject_cast<QDoubleSpinBox*>(w->parentWidget())) continue;
    const auto* b = qobject_cast<QAbstractButton*>(w);
    ++checked;
    EXPECT_FALSE(w->accessibleName().isEmpty() && (!b || b->text().isEmpty()))
        << w->metaObject()->className();
  }
  // Three number boxes, the trade size, three fees and the entry switch, two
  // alert switches, the accent box and its swatch, five buckets, twelve
  // colour boxes, the slider, the side switch, the preset and save buttons,
  // and the four controls of the key form.
  EXPECT_EQ(checked, 3 + 5 + 2 + 2 + 5 + 12 + 1 + 1 + 2 + 4);
}

TEST_F(SettingsTab, UnmatchedColoursShowTheFirstOptionAndTheNextSaveWritesIt) {
  write_file(SETTINGS_FILE(),
             R"({"accent_color": "#ABCDEF", "heatmap_colors": {"binance": "#FF6D00", "bybit": "#cc3311"},
      "hm_ask_color_kraken": "tomato"})");
  build();
  EXPECT_EQ(tab->accent_box()->currentIndex(), 0);
  EXPECT_EQ(tab->swatch_colour(), "#ABCDEF");  // the saved colour until another is chosen
  EXPECT_EQ(tab->current_label()->text(), tr("settings_current_accent", {{"color", "#ABCDEF"}}));
  EXPECT_EQ(tab->hm_combo("binance")->currentIndex(), 0);
  EXPECT_EQ(shown(tab->hm_combo("bybit")), "#cc3311");
  EXPECT_EQ(tab->side_combo("kraken", false)->currentIndex(), 0);
  save();
  const Json file = _load_settings();
  EXPECT_EQ(file["accent_color"], "#00b0ff");
  EXPECT_EQ(file["heatmap_colors"]["binance"], "#00b0ff");
  EXPECT_EQ(file["heatmap_colors"]["bybit"], "#cc3311");
  EXPECT_EQ(file["hm_ask_color_kraken"], "#00b0ff");
}

TEST_F(SettingsTab, AccentPreviewChangesOnlyTheSwatchAndTheLabel) {
  build();
  QSignalSpy saved(tab.get(), &AppSettingsTab::settings_saved);
  tab->accent_box()->setCurrentIndex(2);
  const QString colour = tab->accent_box()->currentData().toString();
  EXPECT_EQ(colour, "#d500f9");
  EXPECT_EQ(tab->swatch_colour(), colour);
  EXPECT_TRUE(tab->swatch_frame()->styleSheet().contains("background: #d500f9"));
  EXPECT_EQ(tab->current_label()->text(), tr("settings_selecting_accent", {{"color", colour}}));
  EXPECT_FALSE(SETTINGS().contains("accent_color"));
  EXPECT_FALSE(std::filesystem::exists(SETTINGS_FILE()));
  EXPECT_EQ(C_BLUE(), "#00b0ff");  // the running program keeps its accent
  EXPECT_EQ(saved.count(), 0);
}

TEST_F(SettingsTab, BucketsHighlightOneAndStoreNothingUntilSaved) {
  write_file(SETTINGS_FILE(), R"({"price_round": 7})");
  build();
  for (int b : {1, 5, 10, 25, 50}) EXPECT_FALSE(highlighted(b)) << b;  // 7 is no bucket
  save();
  EXPECT_EQ(_load_settings()["price_round"], 7);  // written back unchanged

  tab->bucket_button(25)->click();
  for (int b : {1, 5, 10, 25, 50}) EXPECT_EQ(highlighted(b), b == 25) << b;
  EXPECT_EQ(SETTINGS()["price_round"], 7);
  EXPECT_EQ(_load_settings()["price_round"], 7);
  save();
  EXPECT_EQ(SETTINGS()["price_round"], 25);
  EXPECT_EQ(_load_settings()["price_round"], 25);
}

TEST_F(SettingsTab, ColourBlindPresetTouchesOnlyTheLineBoxes) {
  build();
  tab->side_combo("bybit", true)->setCurrentIndex(8);
  tab->alpha_slider()->setValue(100);
  tab->side_box()->setChecked(true);
  button("settings_colorblind")->click();
  const std::pair<const char*, const char*> preset[] = {
      {"binance", "#0077bb"}, {"bybit", "#ee7733"}, {"kraken", "#cc3311"}};
  for (const auto& [ex, colour] : preset) {
    EXPECT_EQ(shown(tab->hm_combo(ex)), colour);
    EXPECT_EQ(shown(tab->sp_combo(ex)), colour);
  }
  EXPECT_EQ(shown(tab->side_combo("bybit", true)), "#e8e8e8");
  EXPECT_EQ(shown(tab->side_combo("binance", true)), "#00c853");
  EXPECT_EQ(tab->alpha_slider()->value(), 100);
  EXPECT_EQ(tab->alpha_label()->text(), "100");
  EXPECT_TRUE(tab->side_box()->isChecked());
  EXPECT_FALSE(std::filesystem::exists(SETTINGS_FILE()));
  EXPECT_FALSE(SETTINGS().contains("heatmap_colors"));
}

TEST_F(SettingsTab, SaveWritesTheOrderedFileKeepsOtherKeysAndNotifies) {
  write_file(SETTINGS_FILE(),
             "{\n  \"ui_lang\": \"es\",\n  \"disclaimer_agreed\": true,\n"
             "  \"disclaimer_agreed_at\": \"2026-03-01 10:00\",\n  \"my_note\": \"ñandú\"\n}");
  build();
  QSignalSpy saved(tab.get(), &AppSettingsTab::settings_saved);
  tab->spread_box()->setValue(0.35);
  tab->obi_buy_box()->setValue(0.75);
  tab->notif_box()->setChecked(false);
  tab->alpha_slider()->setValue(180);
  tab->bucket_button(10)->click();
  save();
  const std::string expected = R"({
  "ui_lang": "es",
  "disclaimer_agreed": true,
  "disclaimer_agreed_at": "2026-03-01 10:00",
  "my_note": "ñandú",
  "accent_color": "#00b0ff",
  "spread_threshold": 0.35,
  "obi_buy_threshold": 0.75,
  "obi_sell_threshold": 0.6,
  "sound_alert": true,
  "notif_alert": false,
  "heatmap_colors": {
    "binance": "#00b0ff",
    "bybit": "#ff6d00",
    "kraken": "#d500f9"
  },
  "spread_colors": {
    "binance": "#00b0ff",
    "bybit": "#ff6d00",
    "kraken": "#d500f9"
  },
  "heatmap_alpha": 180,
  "hm_side_color": false,
  "hm_bid_color_binance": "#00c853",
  "hm_ask_color_binance": "#ff1744",
  "hm_bid_color_bybit": "#00e5ff",
  "hm_ask_color_bybit": "#f50057",
  "hm_bid_color_kraken": "#ffd600",
  "hm_ask_color_kraken": "#d500f9",
  "price_round": 10,
  "trade_size_btc": 0.1,
  "taker_fee_binance": 0.1,
  "taker_fee_bybit": 0.1,
  "taker_fee_kraken": 0.26,
  "entry_uses_net": false
})";
  EXPECT_EQ(read_file(SETTINGS_FILE()), expected);
  EXPECT_EQ(saved.count(), 1);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Information);
  EXPECT_EQ(boxes.seen[0].title, tr("settings_saved_title"));
  EXPECT_EQ(boxes.seen[0].text, tr("settings_saved_msg"));
  EXPECT_EQ(SETTINGS()["spread_threshold"], 0.35);
  EXPECT_EQ(tab->spread_box()->value(), 0.35);  // the controls keep what was saved

  save();  // twice without changes: the same file, notified again
  EXPECT_EQ(read_file(SETTINGS_FILE()), expected);
  EXPECT_EQ(saved.count(), 2);
}

TEST_F(SettingsTab, OutOfRangeValuesShowTheBoundAndSaveIt) {
  write_file(SETTINGS_FILE(),
             R"({"spread_threshold": 9.5, "obi_buy_threshold": 0.01, "heatmap_alpha": 900})");
  build();
  EXPECT_EQ(tab->spread_box()->text(), "5.00 %");
  EXPECT_EQ(tab->obi_buy_box()->text(), "0.10");
  EXPECT_EQ(tab->alpha_slider()->value(), 255);
  save();
  const Json file = _load_settings();
  EXPECT_EQ(file["spread_threshold"], 5.0);
  EXPECT_EQ(file["obi_buy_threshold"], 0.1);
  EXPECT_EQ(file["heatmap_alpha"], 255);
}

// The Execution section: the trade size, a taker fee per venue and the entry
// switch, with the same bounds behaviour as the thresholds.
TEST_F(SettingsTab, ExecutionSectionBoundsAndRoundTrip) {
  write_file(SETTINGS_FILE(), R"({"trade_size_btc": 5000, "taker_fee_binance": -0.5, "taker_fee_bybit": 3,
      "taker_fee_kraken": 0.0004, "zz_unknown": [1, 2]})");
  build();
  ASSERT_NE(tab->trade_size_box(), nullptr);
  EXPECT_EQ(tab->trade_size_box()->text(), "1000.0000 BTC");
  EXPECT_EQ(tab->trade_size_box()->minimum(), 0.0001);
  EXPECT_EQ(tab->taker_fee_box("binance")->text(), "0.000 %");
  EXPECT_EQ(tab->taker_fee_box("bybit")->text(), "1.000 %");
  EXPECT_EQ(tab->taker_fee_box("kraken")->text(), "0.000 %");  // below three decimals
  EXPECT_EQ(tab->taker_fee_box("okx"), nullptr);
  EXPECT_FALSE(tab->entry_net_box()->isChecked());
  EXPECT_EQ(tab->entry_net_box()->text(), tr("settings_entry_net"));
  save();
  Json file = _load_settings();
  EXPECT_EQ(file["trade_size_btc"], 1000.0);
  EXPECT_EQ(file["taker_fee_binance"], 0.0);
  EXPECT_EQ(file["taker_fee_bybit"], 1.0);
  EXPECT_EQ(file["entry_uses_net"], false);
  EXPECT_EQ(file["zz_unknown"], Json::parse("[1, 2]"));  // kept as it was

  tab->trade_size_box()->setValue(0.25);
  tab->taker_fee_box("kraken")->setValue(0.4);
  tab->entry_net_box()->setChecked(true);
  save();
  file = _load_settings();
  EXPECT_EQ(file["trade_size_btc"], 0.25);
  EXPECT_EQ(file["taker_fee_kraken"], 0.4);
  EXPECT_EQ(file["entry_uses_net"], true);
  EXPECT_EQ(SETTINGS()["entry_uses_net"], true);
  build();  // a new tab starts from what was saved
  EXPECT_EQ(tab->trade_size_box()->value(), 0.25);
  EXPECT_EQ(tab->taker_fee_box("kraken")->value(), 0.4);
  EXPECT_TRUE(tab->entry_net_box()->isChecked());
}

TEST_F(SettingsTab, FailedWriteSaysSoAndKeepsTheStoredFile) {
  const std::string before = R"({"ui_lang": "en", "spread_threshold": 0.2})";
  write_file(SETTINGS_FILE(), before);
  build();
  QSignalSpy saved(tab.get(), &AppSettingsTab::settings_saved);
  platform::set_before_rename_hook([](const std::filesystem::path& tmp) { std::filesystem::remove(tmp); });
  tab->spread_box()->setValue(0.9);
  save();
  EXPECT_EQ(read_file(SETTINGS_FILE()), before);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
  EXPECT_EQ(boxes.seen[0].title, tr("dlg_error"));
  EXPECT_TRUE(boxes.seen[0].text.contains("cannot replace")) << boxes.seen[0].text.toStdString();
  EXPECT_EQ(saved.count(), 1);  // the map holds the new values, so its readers follow
  EXPECT_EQ(SETTINGS()["spread_threshold"], 0.9);
}

TEST_F(SettingsTab, BlankNameWarnsAndSendsNothing) {
  build();
  issue(QStringLiteral("   "));
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
  EXPECT_EQ(boxes.seen[0].title, tr("dlg_input_error"));
  EXPECT_EQ(boxes.seen[0].text, tr("dlg_enter_name"));
  EXPECT_TRUE(keys.seen().empty());
}

TEST_F(SettingsTab, IssuedTokenIsShownOnceAndStoredNowhere) {
  build();
  tab->bot_key_expiry()->setValue(30);
  issue(QString::fromUtf8("  trading bot ñ 日本  "));
  ASSERT_EQ(keys.seen().size(), 1u);
  EXPECT_EQ(keys.seen()[0], "/api/keys/generate?name=trading+bot+%C3%B1+%E6%97%A5%E6%9C%AC&expiry_days=30");
  EXPECT_EQ(tab->bot_key_result()->toPlainText().toStdString(), keys.token);
  EXPECT_TRUE(tab->bot_key_name()->text().isEmpty());
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Information);
  EXPECT_EQ(boxes.seen[0].title, tr("dlg_issue_ok"));
  EXPECT_EQ(boxes.seen[0].text, tr("dlg_issue_msg", {{"name", "stored-name"}, {"expires", "2027-06-30"}}));

  // A save afterwards, then every file under the home folder: no trace of the token.
  save();
  size_t files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(home.path())) {
    if (!e.is_regular_file()) continue;
    ++files;
    EXPECT_EQ(read_file(e.path()).find(keys.token), std::string::npos) << e.path();
  }
  EXPECT_GE(files, 1u);
  EXPECT_EQ(read_file(SETTINGS_FILE()).find("qv_"), std::string::npos);
}

TEST_F(SettingsTab, FailedIssuesKeepTheFieldsAndShowOneCriticalBox) {
  build();
  tab->bot_key_result()->setPlainText("previous");
  struct Case {
    const char* name;
    const char* title;
    QString text;
  };
  const Case cases[] = {
      {"created", "dlg_error", tr("dlg_server_error", {{"code", 201}, {"body", R"({"token": "qv_201"})"}})},
      {"broken", "dlg_error", tr("dlg_server_error", {{"code", 500}, {"body", std::string(200, 'e')}})},
      {"denied", "dlg_auth_error", tr("dlg_auth_msg")},
  };
  for (const Case& c : cases) {
    const size_t before = boxes.seen.size();
    issue(c.name);
    ASSERT_EQ(boxes.seen.size(), before + 1) << c.name;
    EXPECT_EQ(boxes.seen.back().icon, QMessageBox::Critical) << c.name;
    EXPECT_EQ(boxes.seen.back().title, tr(c.title)) << c.name;
    EXPECT_EQ(boxes.seen.back().text, c.text) << c.name;
    EXPECT_EQ(tab->bot_key_name()->text(), c.name);
    EXPECT_EQ(tab->bot_key_result()->toPlainText(), "previous");
  }

  int port = 0;
  const int fd = test::bound_socket(keys.host, &port);  // bound, never listening: unreachable
  net::API_BASE() = "http://" + keys.host + ":" + std::to_string(port);
  tab = std::make_unique<AppSettingsTab>();
  issue("anyone");
  ::close(fd);
  ASSERT_FALSE(boxes.seen.empty());
  EXPECT_EQ(boxes.seen.back().icon, QMessageBox::Critical);
  EXPECT_EQ(boxes.seen.back().title, tr("dlg_conn_error"));
  EXPECT_EQ(boxes.seen.back().text, tr("dlg_conn_msg"));
  EXPECT_EQ(tab->bot_key_name()->text(), "anyone");
}

TEST_F(SettingsTab, IssuingRunsOffTheGuiThreadOneAtATime) {
  build();
  tab->bot_key_name()->setText("hold");
  tab->issue_button()->click();
  // The press returned while the server holds the answer; the form waits for it.
  EXPECT_FALSE(tab->issue_button()->isEnabled());
  EXPECT_TRUE(tab->bot_key_name()->isReadOnly());
  ASSERT_TRUE(keys.wait_held(5000));
  keys.release();
  pump_until([&] { return !boxes.seen.empty(); }, 8000);
  EXPECT_TRUE(keys.released_in_time) << "the press blocked until the server gave up";
  EXPECT_TRUE(tab->issue_button()->isEnabled());
  EXPECT_FALSE(tab->bot_key_name()->isReadOnly());
  EXPECT_EQ(tab->bot_key_result()->toPlainText().toStdString(), keys.token);
  EXPECT_EQ(keys.seen().size(), 1u);
}
