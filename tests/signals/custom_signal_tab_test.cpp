#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include "core/locales.h"
#include "core/palette.h"
#include "core/paths.h"
#include "signals/signal_engine.h"
#include "signals/ui/condition_row.h"
#include "signals/ui/custom_signal_tab.h"
#include "signals/ui/signal_editor_panel.h"
#include "support/loopback.h"
#include "support/message_boxes.h"
#include "support/temp_home.h"
#include "support/test_servers.h"

using namespace quorvane;

namespace {

using quorvane::test::Box;
using quorvane::test::Boxes;

template <typename T>
T* named(QWidget* root, const QString& name) {
  for (T* w : root->findChildren<T*>()) {
    if (w->accessibleName() == name) return w;
    if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->text() == name) return w;
  }
  return nullptr;
}

class TabTest : public ::testing::Test {
 protected:
  void SetUp() override { build_signal_catalogues(); }

  // Builds the engine (loading whatever the file holds) and the tab.
  void build() {
    engine = std::make_unique<SignalEngine>();
    tab = std::make_unique<CustomSignalTab>(engine.get());
    tab->resize(1200, 700);
    tab->show();
  }

  SignalEditorPanel* editor() { return tab->editor(); }
  QListWidget* list() { return tab->list(); }
  QLineEdit* edit(const char* key) { return named<QLineEdit>(tab.get(), tr(key)); }
  void press(const char* key) {
    auto* b = named<QPushButton>(tab.get(), tr(key));
    ASSERT_TRUE(b) << key;
    ASSERT_TRUE(b->isVisible()) << key;
    b->click();
  }
  void set_values(const std::vector<QString>& values) {
    while (editor()->cond_rows().size() < values.size()) press("custom_add_cond");
    for (size_t i = 0; i < values.size(); ++i) editor()->cond_rows()[i]->val_edit()->setText(values[i]);
  }
  std::vector<QString> items() {
    std::vector<QString> out;
    out.reserve(static_cast<size_t>(list()->count()));
    for (int i = 0; i < list()->count(); ++i) out.push_back(list()->item(i)->text());
    return out;
  }
  std::string file() { return read_file(SIGNALS_FILE()); }

  TempHome home;
  std::unique_ptr<SignalEngine> engine;
  std::unique_ptr<CustomSignalTab> tab;
};

const char* kTwoSignals = R"([
  {"id": "a", "name": "Alpha", "enabled": true, "logic": "OR",
   "conditions": [{"indicator": "obi_kraken", "operator": "crosses_below", "value": "-0.6"},
                  {"indicator": "price_binance", "operator": ">", "value": 1000}],
   "webhook_url": "https://discord.com/api/webhooks/1/a", "cooldown_sec": 30, "last_fired": 1797353685.5},
  {"id": "b", "name": "Beta", "enabled": false,
   "conditions": [{"indicator": "funding_btc", "operator": "==", "value": "1"}]}
])";

}  // namespace

TEST_F(TabTest, StartsWithThePlaceholderAndNewOpensAnEmptySignal) {
  build();
  EXPECT_EQ(list()->count(), 0);
  EXPECT_TRUE(editor()->placeholder_shown());
  EXPECT_TRUE(editor()->cond_rows().empty());

  press("custom_new");
  EXPECT_FALSE(editor()->placeholder_shown());
  EXPECT_FALSE(editor()->sig_id());
  ASSERT_EQ(editor()->cond_rows().size(), 1u);
  ConditionRow* row = editor()->cond_rows()[0];
  EXPECT_EQ(row->ind_box()->count(), 21);
  EXPECT_EQ(row->ind_box()->itemText(0), tr("ind_spread_bnc_bbt"));
  EXPECT_EQ(row->op_box()->count(), 6);
  EXPECT_EQ(row->val_edit()->placeholderText(), tr("custom_val_ph"));
  EXPECT_EQ(edit("custom_cooldown")->text(), "60");
  EXPECT_EQ(edit("custom_name_label")->text(), "");
  EXPECT_TRUE(named<QRadioButton>(tab.get(), "AND")->isChecked());
  EXPECT_FALSE(named<QPushButton>(tab.get(), tr("custom_delete"))->isVisible());
  EXPECT_TRUE(edit("custom_webhook")->placeholderText().startsWith("https://discord.com/api/webhooks/"));
}

TEST_F(TabTest, InputErrorsAreReportedInOrderAndStoreNothing) {
  build();
  struct Case {
    const char* what;
    QString name;
    std::vector<QString> values;
    bool remove_all_rows;
    QString expected;
  };
  const Case cases[] = {
      {"empty name and a bad value", "  ", {"abc"}, false, tr("dlg_signal_name_required")},
      {"two bad rows", "n", {"0.5", "x1", "x2"}, false, tr("dlg_signal_val_error", {{"val", "x1"}})},
      {"every row removed", "n", {"1"}, true, tr("dlg_signal_cond_required")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    press("custom_new");
    edit("custom_name_label")->setText(c.name);
    set_values(c.values);
    if (c.remove_all_rows) {
      while (!editor()->cond_rows().empty()) editor()->cond_rows().front()->del_button()->click();
      QCoreApplication::processEvents();
    }
    Boxes boxes;
    press("custom_save");
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes.seen[0].title, tr("dlg_input_error"));
    EXPECT_EQ(boxes.seen[0].text, c.expected);
    press("custom_test");  // the same checks, the same message
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[1].text, c.expected);
  }
  EXPECT_TRUE(engine->get_signals().empty());
  EXPECT_FALSE(std::filesystem::exists(SIGNALS_FILE()));
}

TEST_F(TabTest, SavedValuesAndCooldowns) {
  build();
  const std::pair<QString, Json> cooldowns[] = {{"1.5", 60}, {"abc", 60}, {"-5", -5}, {" 15 ", 15}};
  for (const auto& [text, expected] : cooldowns) {
    SCOPED_TRACE(text.toStdString());
    press("custom_new");
    edit("custom_name_label")->setText("  Sig " + text.trimmed() + " ");
    set_values({"", " 2.5 "});
    editor()->cond_rows()[1]->ind_box()->setCurrentIndex(4);
    editor()->cond_rows()[1]->op_box()->setCurrentIndex(4);
    named<QRadioButton>(tab.get(), "OR")->setChecked(true);
    edit("custom_webhook")->setText("  https://discord.com/api/webhooks/9/z  ");
    edit("custom_cooldown")->setText(text);
    Boxes boxes;
    press("custom_save");
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Information);
    EXPECT_EQ(boxes.seen[0].title, tr("dlg_save_title"));
    EXPECT_EQ(boxes.seen[0].text, tr("dlg_signal_saved", {{"name", QString("Sig " + text.trimmed())}}));

    const Json& sig = engine->get_signals().back();
    Json expected_sig =
        Json::parse(R"({"id": null, "name": null, "enabled": true, "logic": "OR", "conditions": [
        {"indicator": "spread_binance_vs_bybit", "operator": ">", "value": "0"},
        {"indicator": "obi_bybit", "operator": "crosses_above", "value": "2.5"}],
        "webhook_url": "https://discord.com/api/webhooks/9/z", "cooldown_sec": null, "last_fired": 0})");
    expected_sig["id"] = signal_id(sig);
    expected_sig["name"] = sig["name"];
    expected_sig["cooldown_sec"] = expected;
    EXPECT_EQ(sig, expected_sig);  // fields and their order
    EXPECT_EQ(sig["name"], QString("Sig " + text.trimmed()).toStdString());
    EXPECT_EQ(Json::parse(file()).back(), sig);
  }
  EXPECT_EQ(list()->count(), 4);
}

TEST_F(TabTest, NewThenSaveStaysOnTheNewSignal) {
  write_file(SIGNALS_FILE(), kTwoSignals);
  build();
  list()->setCurrentRow(0);
  EXPECT_EQ(editor()->sig_id(), std::optional<std::string>("a"));

  press("custom_new");
  EXPECT_EQ(list()->currentRow(), -1);
  EXPECT_TRUE(list()->selectedItems().isEmpty());
  edit("custom_name_label")->setText("Gamma");
  set_values({"3"});
  {
    Boxes boxes;
    press("custom_save");
  }
  ASSERT_EQ(engine->get_signals().size(), 3u);
  const std::string new_id = signal_id(engine->get_signals()[2]);
  EXPECT_EQ(editor()->sig_id(), std::optional<std::string>(new_id));
  EXPECT_EQ(list()->currentRow(), -1);
  EXPECT_EQ(edit("custom_name_label")->text(), "Gamma");
  EXPECT_TRUE(named<QPushButton>(tab.get(), tr("custom_delete"))->isVisible());
  EXPECT_EQ(items().back(), QStringLiteral("  \u26AA  Gamma"));

  // Saving it again replaces it rather than adding another.
  edit("custom_name_label")->setText("Gamma 2");
  {
    Boxes boxes;
    press("custom_save");
  }
  ASSERT_EQ(engine->get_signals().size(), 3u);
  EXPECT_EQ(engine->get_signals()[2]["name"], "Gamma 2");
  EXPECT_EQ(editor()->sig_id(), std::optional<std::string>(new_id));
}

TEST_F(TabTest, LoadingAStoredSignalAndSavingItBack) {
  write_file(SIGNALS_FILE(), kTwoSignals);
  build();
  EXPECT_EQ(items(),
            (std::vector<QString>{QStringLiteral("  \u26AA  Alpha"), QStringLiteral("  \u26AB  Beta")}));

  list()->setCurrentRow(0);
  EXPECT_EQ(edit("custom_name_label")->text(), "Alpha");
  EXPECT_TRUE(named<QRadioButton>(tab.get(), "OR")->isChecked());
  ASSERT_EQ(editor()->cond_rows().size(), 2u);
  EXPECT_EQ(editor()->cond_rows()[0]->ind_box()->currentIndex(), 5);
  EXPECT_EQ(editor()->cond_rows()[0]->op_box()->currentIndex(), 5);
  EXPECT_EQ(editor()->cond_rows()[0]->val_edit()->text(), "-0.6");
  EXPECT_EQ(editor()->cond_rows()[1]->val_edit()->text(), "1000");
  EXPECT_EQ(edit("custom_cooldown")->text(), "30");
  EXPECT_EQ(edit("custom_webhook")->text(), "https://discord.com/api/webhooks/1/a");

  // Beta: outside the catalogue, disabled, no logic, no webhook, no cooldown.
  list()->setCurrentRow(1);
  ASSERT_EQ(editor()->cond_rows().size(), 1u);  // only this signal's rows
  EXPECT_EQ(editor()->cond_rows()[0]->ind_box()->currentIndex(), 0);
  EXPECT_EQ(editor()->cond_rows()[0]->op_box()->currentIndex(), 0);
  EXPECT_TRUE(named<QRadioButton>(tab.get(), "AND")->isChecked());
  EXPECT_EQ(edit("custom_cooldown")->text(), "60");
  EXPECT_EQ(edit("custom_webhook")->text(), "");
  {
    Boxes boxes;
    press("custom_save");
  }
  const Json& beta = engine->get_signals()[1];
  EXPECT_EQ(beta["conditions"][0]["indicator"], "spread_binance_vs_bybit");
  EXPECT_EQ(beta["conditions"][0]["operator"], ">");
  EXPECT_EQ(beta["enabled"], true);
  EXPECT_EQ(list()->currentRow(), 1);  // re-selected and reloaded
  EXPECT_EQ(editor()->sig_id(), std::optional<std::string>("b"));
  EXPECT_EQ(items()[1], QStringLiteral("  \u26AA  Beta"));

  // Saving a cooling signal resets last_fired, so it may fire on the next tick.
  list()->setCurrentRow(0);
  {
    Boxes boxes;
    press("custom_save");
  }
  EXPECT_EQ(engine->get_signals()[0]["last_fired"], 0);
  EXPECT_EQ(engine->get_signals()[0]["id"], "a");
}

// A file that uses the net executable spreads loads in the editor with the
// new indicators selected, and saves them back unchanged.
TEST_F(TabTest, NetSpreadIndicatorsLoadInTheEditor) {
  write_file(SIGNALS_FILE(), R"([{"id": "n", "name": "Net", "enabled": true, "logic": "AND",
     "conditions": [{"indicator": "net_spread_bybit_vs_kraken", "operator": ">=", "value": "0.05"},
                    {"indicator": "net_spread_binance_vs_bybit", "operator": "<", "value": "-0.2"}],
     "webhook_url": "", "cooldown_sec": 60, "last_fired": 0}])");
  build();
  list()->setCurrentRow(0);
  ASSERT_EQ(editor()->cond_rows().size(), 2u);
  QComboBox* first = editor()->cond_rows()[0]->ind_box();
  EXPECT_EQ(first->currentIndex(), 20);
  EXPECT_EQ(first->count(), 21);
  EXPECT_EQ(first->currentText(), tr("ind_net_bbt_krk"));
  EXPECT_EQ(editor()->cond_rows()[1]->ind_box()->currentIndex(), 18);
  {
    Boxes boxes;
    press("custom_save");
  }
  const Json& saved = engine->get_signals()[0];
  EXPECT_EQ(saved["conditions"][0]["indicator"], "net_spread_bybit_vs_kraken");
  EXPECT_EQ(saved["conditions"][1]["indicator"], "net_spread_binance_vs_bybit");
}

TEST_F(TabTest, MarksFollowTheStatesWithoutTouchingTheSelection) {
  write_file(SIGNALS_FILE(), kTwoSignals);
  build();
  list()->setCurrentRow(1);
  edit("custom_name_label")->setText("unsaved edit");
  Json tick;
  tick["prices"]["exchanges"]["binance"]["last"] = 2000;  // Alpha: price_binance > 1000 (OR)
  tab->update_states(engine->evaluate(tick));
  EXPECT_EQ(items(),
            (std::vector<QString>{QStringLiteral("  \U0001F7E2  Alpha"), QStringLiteral("  \u26AB  Beta")}));
  EXPECT_EQ(list()->currentRow(), 1);
  EXPECT_EQ(edit("custom_name_label")->text(), "unsaved edit");
  tab->update_states({});
  EXPECT_EQ(items()[0], QStringLiteral("  \u26AA  Alpha"));
}

TEST_F(TabTest, DeletingAsksFirstAndLeavesThePlaceholder) {
  write_file(SIGNALS_FILE(),
             R"([{"id": "a", "name": "A"}, {"id": "b", "name": "B"}, {"id": "c", "name": "C"}])");
  build();
  list()->setCurrentRow(1);
  {
    Boxes no(QMessageBox::No);
    press("custom_delete");
    ASSERT_EQ(no.seen.size(), 1u);
    EXPECT_EQ(no.seen[0].icon, QMessageBox::Question);
    EXPECT_EQ(no.seen[0].title, tr("dlg_delete_title"));
    EXPECT_EQ(no.seen[0].text, tr("dlg_delete_confirm"));
  }
  EXPECT_EQ(engine->get_signals().size(), 3u);
  EXPECT_FALSE(editor()->placeholder_shown());

  {
    Boxes yes;
    press("custom_delete");
  }
  ASSERT_EQ(engine->get_signals().size(), 2u);
  EXPECT_EQ(signal_id(engine->get_signals()[1]), "c");
  EXPECT_EQ(Json::parse(file()).size(), 2u);
  EXPECT_EQ(list()->currentRow(), 1);          // C now stands there and stays current...
  EXPECT_TRUE(editor()->placeholder_shown());  // ...while the editor shows its placeholder
  EXPECT_TRUE(editor()->cond_rows().empty());
  list()->setCurrentRow(1);  // no change of row: nothing is loaded
  EXPECT_TRUE(editor()->placeholder_shown());
  list()->setCurrentRow(0);
  list()->setCurrentRow(1);
  EXPECT_EQ(editor()->sig_id(), std::optional<std::string>("c"));
}

TEST_F(TabTest, DeletingTheOnlySignal) {
  write_file(SIGNALS_FILE(), R"([{"id": "a", "name": "A"}])");
  build();
  list()->setCurrentRow(0);
  {
    Boxes yes;
    press("custom_delete");
  }
  EXPECT_EQ(list()->count(), 0);
  EXPECT_EQ(list()->currentRow(), -1);
  EXPECT_TRUE(editor()->placeholder_shown());
  EXPECT_EQ(file(), "[]");
  EXPECT_TRUE(engine->get_states().empty());
}

TEST_F(TabTest, TestButtonAgainstAReceiver) {
  httplib::Server srv;
  std::atomic<int> status{200};
  std::atomic<int> posts{0};
  srv.Post("/hook", [&](const httplib::Request&, httplib::Response& res) {
    ++posts;
    res.status = status;
  });
  quorvane::test::ServerRunner run(srv, quorvane::test::unique_loopback());

  write_file(SIGNALS_FILE(), kTwoSignals);
  build();
  const std::string before = file();
  list()->setCurrentRow(1);
  {
    Boxes boxes;
    press("custom_test");
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes.seen[0].title, tr("dlg_input_error"));
    EXPECT_EQ(boxes.seen[0].text, tr("dlg_webhook_missing"));
  }
  EXPECT_EQ(posts, 0);

  edit("custom_webhook")->setText(QString::fromStdString(run.url("/hook")));
  {
    Boxes boxes;
    press("custom_test");
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Information);
    EXPECT_EQ(boxes.seen[0].title, tr("dlg_test_title"));
    EXPECT_EQ(boxes.seen[0].text, tr("dlg_test_ok"));
  }
  status = 500;
  {
    Boxes boxes;
    press("custom_test");
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes.seen[0].title, tr("dlg_fail_title"));
    EXPECT_EQ(boxes.seen[0].text, tr("dlg_webhook_fail"));
  }
  EXPECT_EQ(posts, 2);
  EXPECT_EQ(file(), before);  // testing stores nothing
  EXPECT_EQ(engine->get_signals()[1]["conditions"][0]["indicator"], "funding_btc");
}

TEST_F(TabTest, AFailedWriteIsToldInsteadOfTheConfirmation) {
  build();
  std::filesystem::create_directories(SIGNALS_FILE());  // cannot be replaced by a file
  press("custom_new");
  edit("custom_name_label")->setText("N");
  Boxes boxes;
  press("custom_save");
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
  EXPECT_EQ(boxes.seen[0].title, tr("dlg_error"));
  EXPECT_EQ(engine->get_signals().size(), 1u);  // kept in memory
  EXPECT_EQ(list()->count(), 1);
}

TEST_F(TabTest, TornDownAfterItsEngine) {
  write_file(SIGNALS_FILE(), kTwoSignals);
  build();
  list()->setCurrentRow(1);
  ASSERT_EQ(editor()->sig_id(), std::optional<std::string>("b"));
  edit("custom_name_label")->setText("Edited, never saved");
  // As in the main window: the engine is a member, the tab a child widget that
  // is destroyed after the members.
  engine.reset();
  tab.reset();
  // Nothing went through the engine that was gone (the sanitizer build also
  // sees any read of it): the file is as it was, the open edit unsaved.
  EXPECT_EQ(file(), kTwoSignals);
}
