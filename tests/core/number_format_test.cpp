// Numbers as every view writes them and as signals and recordings read them.

#include <gtest/gtest.h>

#include "core/number_format.h"

using namespace quorvane;

TEST(NumberFormat, FixedDecimalsAndDollars) {
  struct Case {
    double v;
    int decimals;
    bool thousands;
    const char* text;
  };
  const Case cases[] = {
      {5.5, 2, true, "5.50"},
      {1234567.891, 2, true, "1,234,567.89"},
      {1.005, 2, true, "1.00"},        // the double lies just below the half
      {999.995, 2, true, "1,000.00"},  // ...and this one just above
      {-1234.5, 2, true, "-1,234.50"},
      {123, 2, true, "123.00"},
      {1234567.5, 0, true, "1,234,568"},  // exact half to even
      {1234566.5, 0, true, "1,234,566"},
      {0.5, 0, false, "0"},
      {2.25, 1, false, "2.2"},
      {2.35, 1, false, "2.4"},
      {1234.5678, 3, false, "1234.568"},
  };
  for (const Case& c : cases) EXPECT_EQ(fmt_fixed(c.v, c.decimals, c.thousands).toStdString(), c.text) << c.v;
  EXPECT_EQ(fmt_usd(5.5).toStdString(), "$5.50");
  EXPECT_EQ(fmt_usd(97123.456).toStdString(), "$97,123.46");
}

TEST(NumberFormat, ParseDecimalTakesOnlyWholeDecimalNumbers) {
  struct Num {
    const char* text;
    bool ok;
    double v;
  };
  const Num nums[] = {{"0.5", true, 0.5}, {" -0.6 ", true, -0.6}, {"1e3", true, 1000}, {"+2.", true, 2},
                      {".5", true, 0.5},  {"1E-2", true, 0.01},   {"", false, 0},      {"abc", false, 0},
                      {"1e", false, 0},   {"inf", false, 0},      {"nan", false, 0},   {"1,5", false, 0},
                      {"0x10", false, 0}, {"1 2", false, 0},      {".", false, 0},     {"--1", false, 0}};
  for (const auto& n : nums) {
    double v = 0;
    EXPECT_EQ(parse_decimal(n.text, &v), n.ok) << n.text;
    if (n.ok) {
      EXPECT_DOUBLE_EQ(v, n.v) << n.text;
    }
  }
}
