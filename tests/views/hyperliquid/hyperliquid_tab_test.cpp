// The Hyperliquid page: its status line, what each tick hands to its five
// views, and the `meta` hand-over.

#include <QLabel>
#include <QSplitter>
#include <QTabWidget>
#include <QTest>

#include "hl_fixture.h"
#include "views/hyperliquid/ui/cvd_chart.h"
#include "views/hyperliquid/ui/hl_fr_table.h"
#include "views/hyperliquid/ui/hl_liquidation_widget.h"
#include "views/hyperliquid/ui/hl_oi_widget.h"
#include "views/hyperliquid/ui/hyperliquid_tab.h"

using namespace quorvane;
using namespace hltest;

namespace {

class HyperliquidTabTest : public HlWidgets {
 protected:
  void SetUp() override {
    HlWidgets::SetUp();
    tab = std::make_unique<HyperliquidTab>([this](std::shared_ptr<const Json> meta) {
      ASSERT_TRUE(meta);
      handed.push_back(*meta);
      last_handed = std::move(meta);
    });
  }
  std::vector<Json> handed;
  std::shared_ptr<const Json> last_handed;
  std::unique_ptr<HyperliquidTab> tab;
};

// Given the tick's document, the meta block handed on is the document's own,
// kept alive by the receiver alone once the tick is over.
TEST_F(HyperliquidTabTest, MetaHandedOnSharesTheTicksDocument) {
  auto doc = std::make_shared<const Json>(Json::parse(R"({"hl": {"meta": {"ts": 1735740309000}}})"));
  tab->update_data(doc->at("hl"), doc);
  ASSERT_TRUE(last_handed);
  EXPECT_EQ(last_handed.get(), &doc->at("hl").at("meta"));
  const std::weak_ptr<const Json> watch = doc;
  doc.reset();
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(last_handed->value("ts", 0LL), 1735740309000LL);

  // No meta block: an empty object all the same.
  doc = std::make_shared<const Json>(Json::parse(R"({"hl": {}})"));
  tab->update_data(doc->at("hl"), doc);
  EXPECT_TRUE(last_handed->is_object() && last_handed->empty());
  last_handed.reset();
  EXPECT_TRUE(watch.expired());
}

TEST_F(HyperliquidTabTest, StatusLineTurnsGreenOnTheFirstStampAndStays) {
  QLabel* status = tab->status_label();
  EXPECT_EQ(status->text(), "Waiting for Hyperliquid data…");
  EXPECT_TRUE(status->styleSheet().contains(C_YELLOW));

  for (const Json& ts : {Json(0), Json(), Json("14:00"), Json(1e300)}) {
    tab->update_data({{"meta", {{"ts", ts}}}});
    EXPECT_EQ(status->text(), "Waiting for Hyperliquid data…") << ts.dump();
  }
  tab->update_data(Json{{"meta", Json::object()}});
  EXPECT_TRUE(status->styleSheet().contains(C_YELLOW));

  tab->update_data({{"meta", {{"ts", 1735740309000LL}}}});
  EXPECT_EQ(status->text(), "Hyperliquid data as of 14:05:09 UTC");
  EXPECT_TRUE(status->styleSheet().contains(C_GREEN));
  EXPECT_TRUE(status->styleSheet().contains("transparent"));

  tab->update_data(Json::object());
  EXPECT_EQ(status->text(), "Hyperliquid data as of 14:05:09 UTC");
  EXPECT_TRUE(status->styleSheet().contains(C_GREEN));
}

// The server keeps its last rows with their own time when Hyperliquid stops
// answering; once that time has not moved for 30 s the tab says how old it is.
TEST_F(HyperliquidTabTest, StaleMarkerOnceMetaTimeStopsMoving) {
  double now = 1000;
  tab->set_clock([&now] { return now; });
  QLabel* stale = tab->stale_label();
  const auto tick = [&](long long ts) { tab->update_data({{"meta", {{"ts", ts}}}}); };
  tick(0);
  now += 60;
  tick(0);
  EXPECT_FALSE(stale->isVisibleTo(tab.get())) << "no data yet is no old data";
  tick(1735740309000LL);
  now += 29;
  tick(1735740309000LL);
  EXPECT_FALSE(stale->isVisibleTo(tab.get()));
  now += 12;
  tick(1735740309000LL);
  EXPECT_TRUE(stale->isVisibleTo(tab.get()));
  EXPECT_EQ(stale->text(), QString::fromUtf8("⚠ STALE · 41 s"));
  tick(1735740314000LL);
  EXPECT_FALSE(stale->isVisibleTo(tab.get())) << "a new answer";
}

TEST_F(HyperliquidTabTest, TickFeedsEveryViewAndEmptyListsKeepAllButTheTrades) {
  tab->cvd_chart()->set_clock([] { return 1'735'740'020.0; });
  const Json hl = Json::parse(R"({
      "meta": {
        "ts": 1735740309000,
        "fr_list": [{"coin": "BTC", "hl_fr_1h_pct": 0.001, "hl_fr_8h_pct": 0.008, "bnc_8h_pct": 0.01,
                     "bbt_8h_pct": 0.01, "premium_pct": 0.01, "oi_usd": 4.6e9, "price_div_pct": 0.01}],
        "oi_list": [{"coin": "BTC", "oi_usd": 4.6e9, "oi_tok": 46000, "mark_px": 100000, "day_vol": 3e9}],
        "arb_list": [{"coin": "BTC", "exchange": "Binance", "hl_8h_pct": 0.008, "cex_8h_pct": 0.01,
                      "diff_pct": -0.002, "direction": "Long HL / Short Binance", "apr_pct": 2.19}]
      },
      "large_trades": [{"time": 1735740309000, "coin": "BTC", "side": "B", "px": 100000, "sz": 10, "usd": 1e6}],
      "cvd_data": {"BTC": [{"ts": 1735740000000, "cvd": 1}, {"ts": 1735740010000, "cvd": -3}]}
    })");
  tab->update_data(hl);
  EXPECT_EQ(tab->fr_table()->tbl->rowCount(), 1);
  EXPECT_EQ(tab->arb_table()->tbl->rowCount(), 1);
  EXPECT_EQ(tab->oi_widget()->tbl->rowCount(), 1);
  EXPECT_EQ(tab->oi_widget()->_bars->count(), 1);
  EXPECT_EQ(tab->liq_widget()->tbl->rowCount(), 1);
  EXPECT_EQ(tab->cvd_chart()->_btc_line->count(), 2);
  EXPECT_EQ(tab->cvd_chart()->_btc_scale, 3.0);
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0], hl["meta"]);

  // Empty lists: only the large-trades table follows.
  Json empty = Json::parse(R"({"meta": {"ts": 1735740310000, "fr_list": [], "oi_list": [], "arb_list": []},
                               "large_trades": [], "cvd_data": {}})");
  tab->update_data(empty);
  EXPECT_EQ(tab->fr_table()->tbl->rowCount(), 1);
  EXPECT_EQ(cell(tab->fr_table()->tbl, 0, 0).text, "BTC");
  EXPECT_EQ(tab->arb_table()->tbl->rowCount(), 1);
  EXPECT_EQ(tab->oi_widget()->tbl->rowCount(), 1);
  EXPECT_EQ(tab->oi_widget()->_bars->count(), 1);
  EXPECT_EQ(tab->liq_widget()->tbl->rowCount(), 0);
  EXPECT_EQ(tab->cvd_chart()->_btc_line->count(), 2);
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[1], empty["meta"]);

  // No `meta` at all, or lists of the wrong type: the sink still gets an empty block.
  tab->update_data(Json::parse(R"({"large_trades": "x", "cvd_data": [1]})"));
  tab->update_data(Json::parse(R"({"meta": {"fr_list": {"a": 1}, "oi_list": 3}})"));
  EXPECT_EQ(tab->fr_table()->tbl->rowCount(), 1);
  EXPECT_EQ(tab->oi_widget()->tbl->rowCount(), 1);
  ASSERT_EQ(handed.size(), 4u);
  EXPECT_EQ(handed[2], Json::object());
  EXPECT_EQ(tab->status_label()->text(), "Hyperliquid data as of 14:05:10 UTC");
}

TEST_F(HlWidgets, WithoutASinkNothingIsHandedOn) {
  HyperliquidTab tab({});
  tab.update_data(Json{{"meta", {{"ts", 1}}}});  // no crash, nothing to call
  EXPECT_EQ(tab.status_label()->text(), "Hyperliquid data as of 00:00:00 UTC");
}

TEST_F(HyperliquidTabTest, SplitterLayout) {
  auto* upper = qobject_cast<QSplitter*>(tab->fr_table()->parentWidget());
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->orientation(), Qt::Horizontal);
  EXPECT_EQ(upper->widget(1), tab->arb_table());
  auto* trades_cvd = qobject_cast<QSplitter*>(tab->liq_widget()->parentWidget());
  ASSERT_TRUE(trades_cvd);
  EXPECT_EQ(trades_cvd->widget(1), tab->cvd_chart());
  auto* lower = qobject_cast<QSplitter*>(tab->oi_widget()->parentWidget());
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->widget(1), trades_cvd);
  auto* outer = qobject_cast<QSplitter*>(upper->parentWidget());
  ASSERT_TRUE(outer);
  EXPECT_EQ(outer->orientation(), Qt::Vertical);
  EXPECT_EQ(outer->widget(1), lower);
  EXPECT_FALSE(tab->cvd_chart()->pw->accessibleName().isEmpty());
  EXPECT_FALSE(tab->oi_widget()->pw->accessibleName().isEmpty());
}

// While another page of the window is in front, the tables wait and then
// show the newest lists, as if every tick had been applied.
TEST_F(HyperliquidTabTest, TablesBehindAnotherPageCatchUpWhenShown) {
  const Json full = Json::parse(R"({
      "meta": {"fr_list": [{"coin": "BTC"}], "oi_list": [{"coin": "BTC", "oi_usd": 4.6e9}],
               "arb_list": [{"coin": "BTC", "exchange": "Binance"}]},
      "large_trades": [{"time": 1735740309000, "coin": "BTC", "side": "B", "px": 1, "sz": 1, "usd": 1}]})");
  const Json newer = Json::parse(R"({"meta": {"fr_list": [{"coin": "ETH"}, {"coin": "SOL"}], "oi_list": [],
                                               "arb_list": []}, "large_trades": []})");
  // Copied, or shared with tick documents that only the page keeps.
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "copied");
    QTabWidget window;
    window.addTab(new QWidget, QStringLiteral("front"));
    auto* behind = new HyperliquidTab({});
    window.addTab(behind, QStringLiteral("hl"));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto feed = [&](const Json& hl) {
      if (!shared) return behind->update_data(hl);
      auto doc = std::make_shared<const Json>(Json{{"hl", hl}});
      behind->update_data(doc->at("hl"), doc);
    };
    feed(full);
    feed(newer);
    EXPECT_EQ(behind->fr_table()->tbl->rowCount(), 0);
    EXPECT_EQ(behind->liq_widget()->tbl->rowCount(), 0);

    window.setCurrentWidget(behind);
    // Refilled while the page switch held repainting off: it paints again after.
    EXPECT_TRUE(behind->fr_table()->tbl->updatesEnabled());
    EXPECT_EQ(behind->fr_table()->tbl->rowCount(), 2);
    EXPECT_EQ(cell(behind->fr_table()->tbl, 0, 0).text, "ETH");
    EXPECT_EQ(behind->oi_widget()->tbl->rowCount(), 1);
    EXPECT_EQ(behind->arb_table()->tbl->rowCount(), 1);
    EXPECT_EQ(behind->liq_widget()->tbl->rowCount(), 0);

    // In front, each tick shows at once.
    feed(full);
    EXPECT_EQ(behind->fr_table()->tbl->rowCount(), 1);
    EXPECT_EQ(behind->liq_widget()->tbl->rowCount(), 1);
  }
}

}  // namespace
