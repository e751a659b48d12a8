/*
 * Checks how form input becomes a signal record: validation, the JSON text, cooldown parsing,
 * catalogue lookups and the list entry. The fixture fills the catalogues before each test, since
 * conditions are chosen by position in them. form() supplies the input, and the tests compare the
 * returned record or the reported error.
 */
#include <gtest/gtest.h>

#include "core/locales.h"
#include "signals/signal_form.h"

using namespace quorvane;

namespace {

class FormTest : public ::testing::Test {
 protected:
  void SetUp() override { build_signal_catalogues(); }
};

// Positions 3 and 2 come out as obi_binance and >= in the record test. The URL is padded with
// spaces so that the same test also proves trimming.
SignalForm form(const QString& name, const std::vector<QString>& values, const QString& cooldown = "60") {
  SignalForm f;
  f.name = name;
  for (const auto& v : values) f.conditions.push_back(make_condition(3, 2, v));
  f.webhook_url = "  https://discord.com/api/webhooks/1/x ";
  f.cooldown_text = cooldown;
  return f;
}

}  // namespace

TEST_F(FormTest, ChecksStopAtTheFirstFailureInOrder) {
  struct Case {
    const char* what;
    SignalForm f;
    std::string key;
    QString val;
  };
  // The order is name, then row values from the top, then whether there are rows. A decimal comma
  // is rejected, and " x1 " is reported without its spaces.
  const Case cases[] = {
      {"blank name and a bad value: only the name", form("   ", {"abc"}), "dlg_signal_name_required", ""},
      {"blank name and no rows: only the name", form("", {}), "dlg_signal_name_required", ""},
      {"the upper bad row is named", form("n", {"1", " x1 ", "x2"}), "dlg_signal_val_error", "x1"},
      {"bad value before missing rows", form("n", {"1,5"}), "dlg_signal_val_error", "1,5"},
      {"no rows", form("n", {}), "dlg_signal_cond_required", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SignalFormError err;
    EXPECT_FALSE(build_signal_record(c.f, std::nullopt, &err));
    EXPECT_EQ(err.key, c.key);
    EXPECT_EQ(err.val, c.val);
  }
}

TEST_F(FormTest, RecordFieldsInOrder) {
  SignalFormError err;
  SignalForm f = form("  BTC ✓ ", {"", " -0.6 ", "1e3"}, " -5 ");
  f.logic_and = false;
  auto sig = build_signal_record(f, std::string("id-1"), &err);
  ASSERT_TRUE(sig);
  // Comparing the whole text also fixes the key order. An empty value becomes "0", while "1e3"
  // stays as typed.
  EXPECT_EQ(sig->dump(),
            R"J({"id":"id-1","name":"BTC ✓","enabled":true,"logic":"OR","conditions":[)J"
            R"J({"indicator":"obi_binance","operator":">=","value":"0"},)J"
            R"J({"indicator":"obi_binance","operator":">=","value":"-0.6"},)J"
            R"J({"indicator":"obi_binance","operator":">=","value":"1e3"}],)J"
            R"J("webhook_url":"https://discord.com/api/webhooks/1/x","cooldown_sec":-5,"last_fired":0})J");

  // Without an id one is generated; 36 is the length of a hyphenated UUID.
  auto fresh = build_signal_record(form("n", {"1"}), std::nullopt, &err);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(signal_id(*fresh).size(), 36u);
  EXPECT_EQ((*fresh)["logic"], "AND");
}

TEST_F(FormTest, CooldownTexts) {
  // Text that is not a whole number gives 60, but a whole number too large for long long is capped
  // at its maximum.
  const std::pair<const char*, long long> cases[] = {
      {"60", 60},  {" 30 ", 30}, {"+7", 7}, {"-5", -5},  {"0", 0},
      {"1.5", 60}, {"abc", 60},  {"", 60},  {"1e3", 60}, {"99999999999999999999", 9223372036854775807LL}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(cooldown_from_text(text), expected) << text;
}

TEST_F(FormTest, CatalogueKeysOutsideTheCatalogueSelectTheFirstEntry) {
  EXPECT_EQ(indicator_index("obi_kraken"), 5);
  EXPECT_EQ(indicator_index("funding_btc"), 0);
  EXPECT_EQ(operator_index("crosses_below"), 5);
  EXPECT_EQ(operator_index("=="), 0);
  EXPECT_EQ(make_condition(99, -1, "")["indicator"], "spread_binance_vs_bybit");
  EXPECT_EQ(make_condition(99, -1, "")["operator"], ">");
}

TEST_F(FormTest, ListMarks) {
  Json a = Json::parse(R"({"id": "a", "name": "Alpha"})");
  Json off = Json::parse(R"({"id": "b", "name": "Beta", "enabled": false})");
  // A record without "enabled" counts as enabled. Green needs a true state for the id, a false or
  // absent state gives white, and a disabled signal is black even when its state is true.
  EXPECT_EQ(signal_item_text(a, {{"a", true}}), QStringLiteral("  \U0001F7E2  Alpha"));
  EXPECT_EQ(signal_item_text(a, {{"a", false}}), QStringLiteral("  \u26AA  Alpha"));
  EXPECT_EQ(signal_item_text(a, {}), QStringLiteral("  \u26AA  Alpha"));
  EXPECT_EQ(signal_item_text(off, {{"b", true}}), QStringLiteral("  \u26AB  Beta"));
}
