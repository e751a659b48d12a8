#include "support/english_locale.h"

#include <gtest/gtest.h>

#include <filesystem>

const quorvane::Json& shipped_locales() {
  static const quorvane::Json table =
      quorvane::_load_locales(std::filesystem::path(QUORVANE_SOURCE_DIR) / "resources" / "locales.json");
  return table;
}

void select_english() {
  quorvane::LOCALES() = shipped_locales();
  quorvane::LANG() = "en";
}

namespace {

class EnglishLocale : public ::testing::Environment {
 public:
  void SetUp() override {
    select_english();
    // Without the shipped texts every expected text would fail one by one.
    ASSERT_TRUE(shipped_locales().contains("en")) << "resources/locales.json did not load";
  }
};

// Registered before main() so that the stock GoogleTest main runs it too.
::testing::Environment* const english_locale = ::testing::AddGlobalTestEnvironment(new EnglishLocale);

}  // namespace
