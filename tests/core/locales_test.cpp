#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "core/locale_keys.h"
#include "core/locales.h"
#include "core/palette.h"
#include "core/settings.h"
#include "support/english_locale.h"

using namespace quorvane;

namespace {
std::set<std::string> placeholders_of(const std::string& text) {
  std::set<std::string> names;
  // Drop doubled braces first: they are literal.
  std::string t = std::regex_replace(text, std::regex("\\{\\{|\\}\\}"), "");
  std::regex ph("\\{([A-Za-z_][A-Za-z0-9_]*)(:[^}]*)?\\}");
  for (std::sregex_iterator it(t.begin(), t.end(), ph), end; it != end; ++it) names.insert((*it)[1]);
  return names;
}

class TrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_locales_ = LOCALES();
    saved_lang_ = LANG();
    LOCALES() = Json::parse(R"({
      "en": {"tab_market": "Market", "empty_en": "", "last_update": "Last update: {ts}",
             "only_en": "English only", "braces": "{{literal}} {val:.2f}% {missing}"},
      "es": {"last_update": "Actualizado: {ts}", "empty_en": "", "only_en": ""},
      "ja": {"tab_market": "マーケット"}
    })");
  }
  void TearDown() override {
    LOCALES() = saved_locales_;
    LANG() = saved_lang_;
  }
  Json saved_locales_;
  std::string saved_lang_;
};
}  // namespace

TEST_F(TrTest, FallbackChain) {
  struct Case {
    const char* lang;
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {"es", "tab_market", "Market"},     // missing in Spanish: English
      {"es", "only_en", "English only"},  // empty in Spanish: English
      {"es", "empty_en", ""},             // empty in English too: shown empty
      {"es", "tab_stats", "tab_stats"},   // missing everywhere: the key
      {"ja", "tab_market", "マーケット"},
      {"fr", "tab_market", "Market"},  // unknown language: English
  };
  for (const auto& c : cases) {
    LANG() = c.lang;
    EXPECT_EQ(tr(c.key).toStdString(), c.expected) << c.lang << " " << c.key;
  }
}

TEST_F(TrTest, WithoutArgumentsBracesStay) {
  LANG() = "es";
  EXPECT_EQ(tr("last_update").toStdString(), "Actualizado: {ts}");
  LANG() = "en";
  EXPECT_EQ(tr("braces").toStdString(), "{{literal}} {val:.2f}% {missing}");
  EXPECT_EQ(tr("braces", {}).toStdString(), "{{literal}} {val:.2f}% {missing}");
}

TEST_F(TrTest, SubstitutionWithArguments) {
  LANG() = "en";
  EXPECT_EQ(tr("braces", {{"val", 0.125}, {"unused", 3}}).toStdString(), "{literal} 0.12% {missing}");
  EXPECT_EQ(tr("last_update", {{"ts", "12:00:01"}}).toStdString(), "Last update: 12:00:01");
}

TEST(FormatNamed, ValuesAndFormats) {
  struct Case {
    const char* text;
    TrArgs args;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"{n}", {{"n", 10}}, "10"},
      {"{n}", {{"n", 0.1}}, "0.1"},
      {"{n}", {{"n", 2.0}}, "2.0"},
      {"{n}", {{"n", 1e21}}, "1e+21"},
      {"{n}", {{"n", "text {x}"}}, "text {x}"},
      {"{n:.2f}", {{"n", 2.675}}, "2.67"},  // 2.675 is stored just below the half
      {"{n:.0f}", {{"n", 2.5}}, "2"},
      {"{n:.3f}", {{"n", 7}}, "7.000"},
      {"{n:+.2f}", {{"n", 0.5}}, "+0.50"},
      {"{n:+.2f}", {{"n", -0.5}}, "-0.50"},
      {"{n:+}", {{"n", 3}}, "+3"},
      {"{n:+}", {{"n", 0}}, "+0"},
      {"{n:,}", {{"n", 1234567}}, "1,234,567"},
      {"{n:,}", {{"n", -1234}}, "-1,234"},
      {"{n:,}", {{"n", 999}}, "999"},
      {"{n:,.2f}", {{"n", 1234567.891}}, "1,234,567.89"},
      {"{n:+,.1f}", {{"n", 12345.0}}, "+12,345.0"},
      {"{n:bogus}", {{"n", 5}}, "5"},
      {"{{n}} {n}", {{"n", 1}}, "{n} 1"},
      {"a } b { c", {{"n", 1}}, "a } b { c"},
      {"{ n }", {{"n", 1}}, "{ n }"},
      {"{a}{b}{a}", {{"a", "x"}, {"b", "y"}}, "xyx"},
      {"残り{sec}秒", {{"sec", 30}}, "残り30秒"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_named(c.text, c.args), c.expected) << c.text;
}

// The shipped table: every key in every language, English never empty,
// placeholders exactly those the key takes.
TEST(LocalesFile, CompleteAndConsistent) {
  Json table = _load_locales(std::filesystem::path(QUORVANE_SOURCE_DIR) / "resources" / "locales.json");
  ASSERT_FALSE(table.empty()) << "resources/locales.json missing or invalid";
  ASSERT_EQ(kLocaleKeys.size(), 260u);
  for (const auto& lang : LANG_NAMES) {
    const Json& texts = jget(table, lang.code);
    ASSERT_TRUE(texts.is_object()) << lang.code;
    EXPECT_EQ(texts.size(), kLocaleKeys.size()) << lang.code << " has keys beyond the known set";
    for (const auto& entry : kLocaleKeys) {
      const Json& text = jget(texts, entry.key);
      ASSERT_TRUE(text.is_string()) << lang.code << ": " << entry.key;
      const std::string s = text.get<std::string>();
      if (std::string(lang.code) == "en") {
        EXPECT_FALSE(s.empty()) << entry.key;
      }
      std::set<std::string> allowed(entry.placeholders.begin(), entry.placeholders.end());
      EXPECT_EQ(placeholders_of(s), allowed) << lang.code << ": " << entry.key << " = " << s;
      // Formatting with every argument leaves no brace of a placeholder behind.
      if (!allowed.empty()) {
        TrArgs args;
        for (const auto& name : allowed) args.emplace_back(name, 1.5);
        std::string out = format_named(s, args);
        EXPECT_TRUE(placeholders_of(out).empty()) << lang.code << ": " << entry.key << " -> " << out;
      }
    }
  }
}

TEST(Palette, AccentFromSettingsAndCatalogue) {
  Json saved = SETTINGS();
  SETTINGS() = Json{{"accent_color", "#FF6D00"}};
  init_palette();
  EXPECT_EQ(C_BLUE(), "#ff6d00");
  EXPECT_EQ(EX_COLORS().at("binance"), "#ff6d00");
  EXPECT_EQ(EX_COLORS().at("bybit"), C_ORANGE);
  EXPECT_EQ(EX_COLORS().at("kraken"), C_GREEN);
  EXPECT_EQ(accent_tint(64), "rgba(255, 109, 0, 64)");
  for (const char* bad : {"", "blue-ish", "#12345"}) {
    SETTINGS() = Json{{"accent_color", bad}};
    init_palette();
    EXPECT_EQ(C_BLUE(), "#00b0ff") << bad;
  }
  SETTINGS() = saved;
  init_palette();

  {
    ScopedLocales texts(Json{{"en", {{"color_gold", "Gold"}}}});
    build_accent_colors();
    ASSERT_EQ(ACCENT_COLORS().size(), 8u);
    EXPECT_EQ(ACCENT_COLORS()[0], std::make_pair(QString("color_neon_blue"), QString("#00b0ff")));
    EXPECT_EQ(ACCENT_COLORS()[6], std::make_pair(QString("Gold"), QString("#ffd600")));
    EXPECT_EQ(ACCENT_COLORS()[7].second, "#90a4ae");
  }
  build_accent_colors();  // labelled from the shipped texts again
}
