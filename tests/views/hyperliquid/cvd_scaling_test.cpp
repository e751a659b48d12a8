// What a CVD update draws, and the BTC scale it carries.

#include <gtest/gtest.h>

#include "views/hyperliquid/cvd_scaling.h"

using namespace quorvane;

namespace {

constexpr double NOW = 1'735'740'000.0;

Json series(std::initializer_list<double> values, long long t0 = 1'735'739'900'000LL) {
  Json a = Json::array();
  long long t = t0;
  for (double v : values) {
    a.push_back({{"ts", t}, {"cvd", v}});
    t += 10'000;
  }
  return a;
}

TEST(CvdScaling, BtcCurvesAndEthSolStretchedToBtcsSwing) {
  Json data = {{"BTC", series({-4, 2, 0})},
               {"ETH", series({10, -20, 5})},
               {"SOL", series({0, 0})},
               {"DOGE", series({1, 2, 3})}};
  CvdUpdate u = cvd_update(data, NOW, 1.0);
  ASSERT_TRUE(u.btc);
  EXPECT_EQ(u.btc_x, (QVector<double>{-100, -90, -80}));
  EXPECT_EQ(u.btc_line, (QVector<double>{-4, 2, 0}));
  EXPECT_EQ(u.btc_pos, (QVector<double>{0, 2, 0}));
  EXPECT_EQ(u.btc_neg, (QVector<double>{-4, 0, 0}));
  EXPECT_EQ(u.btc_scale, 4.0);
  ASSERT_TRUE(u.eth);
  EXPECT_EQ(u.eth_line.y, (QVector<double>{2, -4, 1}));
  EXPECT_EQ(u.eth_line.x, (QVector<double>{-100, -90, -80}));
  ASSERT_TRUE(u.sol);
  EXPECT_EQ(u.sol_line.y, (QVector<double>{0, 0})) << "all-zero coin: a flat line at 0";
}

TEST(CvdScaling, EdgeCasesKeepWhatTheyCannotDraw) {
  // A single BTC point keeps the BTC curves and the carried scale, which
  // still scales ETH.
  CvdUpdate u = cvd_update({{"BTC", series({7})}, {"ETH", series({1, -2})}}, NOW, 5.0);
  EXPECT_FALSE(u.btc);
  EXPECT_EQ(u.btc_scale, 5.0);
  ASSERT_TRUE(u.eth);
  EXPECT_EQ(u.eth_line.y, (QVector<double>{2.5, -5}));
  EXPECT_FALSE(u.sol);

  // All-zero BTC gives the scale 1.0.
  u = cvd_update({{"BTC", series({0, 0, 0})}, {"SOL", series({3, -6})}}, NOW, 5.0);
  EXPECT_TRUE(u.btc);
  EXPECT_EQ(u.btc_scale, 1.0);
  EXPECT_EQ(u.sol_line.y, (QVector<double>{0.5, -1}));

  // Only foreign coins: nothing changes.
  u = cvd_update({{"DOGE", series({1, 2})}, {"btc", series({1, 2})}}, NOW, 3.0);
  EXPECT_FALSE(u.btc || u.eth || u.sol);
  EXPECT_EQ(u.btc_scale, 3.0);

  // Unreadable points are left out; two readable ones still make a curve.
  Json pts = Json::parse(R"([{"ts": 1735739900000, "cvd": 1}, {"ts": "x", "cvd": 2}, {"cvd": 3},
                             {"ts": 1735739910000, "cvd": null}, {"ts": 1735739920000, "cvd": -2}, 5])");
  u = cvd_update({{"BTC", pts}, {"ETH", "nope"}}, NOW, 1.0);
  ASSERT_TRUE(u.btc);
  EXPECT_EQ(u.btc_line, (QVector<double>{1, -2}));
  EXPECT_EQ(u.btc_scale, 2.0);
  EXPECT_FALSE(u.eth);
}

}  // namespace
