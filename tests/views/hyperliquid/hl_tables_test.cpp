// The funding-rate, arbitrage and large-trade tables: their cells, refills
// that reuse every item, and the pulse of large price divergences.

#include <QHeaderView>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "hl_fixture.h"
#include "views/hyperliquid/ui/hl_fr_table.h"
#include "views/hyperliquid/ui/hl_liquidation_widget.h"
#include "views/hyperliquid/ui/hyperliquid_tab.h"

using namespace quorvane;
using namespace hltest;

namespace {

const Qt::Alignment RIGHT = Qt::AlignRight | Qt::AlignVCenter;
const Qt::Alignment CENTRE = Qt::AlignHCenter | Qt::AlignVCenter;

Json fr_row(const char* coin, double hl1, double hl8, Json bnc, Json bbt, double premium, double oi,
            const Json& div) {
  Json r = {{"coin", coin},      {"hl_fr_1h_pct", hl1},    {"hl_fr_8h_pct", hl8}, {"bnc_8h_pct", bnc},
            {"bbt_8h_pct", bbt}, {"premium_pct", premium}, {"oi_usd", oi}};
  if (!div.is_null()) r["price_div_pct"] = div;
  return r;
}

Json arb_row(const char* coin, double hl8, double apr) {
  return {{"coin", coin},        {"exchange", "Binance"},  {"hl_8h_pct", hl8},
          {"cex_8h_pct", -0.01}, {"diff_pct", hl8 + 0.01}, {"direction", "Long HL / Short Binance"},
          {"apr_pct", apr}};
}

Json trade(double usd, const char* side = "B") {
  return {{"time", 1735740309000LL}, {"coin", "BTC"}, {"side", side},
          {"px", 97000.5},           {"sz", 1.5},     {"usd", usd}};
}

// Three rows: zero and tiny rates, both FR-difference bounds, both premium
// bounds, divergences at and just below the glow bound, a null Binance rate.
Json fr_list() {
  return Json::array({fr_row("ZERO", 0, 0.05, 0, -0.00001, 0.05, 250e6, 0.1),
                      fr_row("TINY", -0.00001, 0, 0.05, nullptr, -0.05, 1e8, -0.0999),
                      fr_row("NOBNC", 0.01, 0.08, nullptr, 0.02, 0.0499, 5e8, -0.1)});
}

TEST_F(HlWidgets, FundingComparisonCells) {
  HLFRTable t;
  ASSERT_EQ(t.tbl->columnCount(), 9);
  EXPECT_EQ(t.tbl->horizontalHeaderItem(1)->text(), "HL(1h%)");
  EXPECT_EQ(t.tbl->horizontalHeaderItem(4)->text(), "BBT(8h%)");
  t.update_data(fr_list());
  ASSERT_EQ(t.tbl->rowCount(), 3);

  struct Expect {
    int r, c;
    const char* text;
    const QString& color;
    Qt::Alignment align;
  } cases[] = {
      {0, 0, "ZERO", C_YELLOW, CENTRE},    {0, 1, "+0.0000%", C_DIM, RIGHT},  // zero is dim here
      {0, 4, "-0.0000%", C_RED, RIGHT},     // a tiny negative keeps its sign and colour
      {0, 5, "+0.0500%", C_DIM, RIGHT},     // a difference of exactly +0.05
      {0, 6, "+0.0500%", C_ORANGE, RIGHT},  // a premium of exactly +0.05
      {0, 7, "2.50", C_TEXT, RIGHT},        // 250 million USD
      {0, 8, "+0.1000%", C_GREEN, RIGHT},  {1, 1, "-0.0000%", C_RED, RIGHT},
      {1, 4, "---", C_DIM, CENTRE},        {1, 5, "-0.0500%", C_DIM, RIGHT},
      {1, 6, "-0.0500%", C_ORANGE, RIGHT}, {1, 8, "-0.0999%", C_RED, RIGHT},
      {2, 3, "---", C_DIM, CENTRE},        {2, 4, "+0.0200%", C_GREEN, RIGHT},
      {2, 5, "---", C_DIM, CENTRE},        {2, 6, "+0.0499%", C_DIM, RIGHT},
  };
  for (const auto& e : cases) {
    const Cell c = cell(t.tbl, e.r, e.c);
    EXPECT_EQ(c.text, QString::fromUtf8(e.text)) << e.r << "," << e.c;
    EXPECT_EQ(c.color, e.color) << e.r << "," << e.c;
    EXPECT_EQ(c.align, e.align) << e.r << "," << e.c;
  }
  // Divergences of exactly 0.1 in size glow; one just below does not.
  EXPECT_EQ(t._glow_cells, (std::vector<std::pair<int, int>>{{0, 8}, {2, 8}}));
}

TEST_F(HlWidgets, ArbitrageCellsAndAprColours) {
  HLFRArbitrageWidget w;
  ASSERT_EQ(w.tbl->columnCount(), 7);
  EXPECT_EQ(w.tbl->horizontalHeaderItem(2)->text(), "HL FR(8h%)");
  w.update_data(Json::array(
      {arb_row("A", 0, 20), arb_row("B", 0.02, 19.999), arb_row("C", -0.02, 10), arb_row("D", 0.02, 9.999)}));
  const Cell zero = cell(w.tbl, 0, 2);
  EXPECT_EQ(zero.text, "+0.0000%");
  EXPECT_EQ(zero.color, C_RED);  // zero is red in this table
  EXPECT_EQ(cell(w.tbl, 1, 2).color, C_GREEN);
  EXPECT_EQ(cell(w.tbl, 2, 2).color, C_RED);
  EXPECT_EQ(cell(w.tbl, 0, 1).text, "Binance");
  EXPECT_EQ(cell(w.tbl, 0, 5).align, CENTRE);

  const QString* apr_colours[] = {&C_GREEN, &C_YELLOW, &C_YELLOW, &C_DIM};
  const char* apr_texts[] = {"20.0%", "20.0%", "10.0%", "10.0%"};
  for (int r = 0; r < 4; ++r) {
    const Cell c = cell(w.tbl, r, 6);
    EXPECT_EQ(c.text, apr_texts[r]) << r;
    EXPECT_EQ(c.color, *apr_colours[r]) << r;
    EXPECT_EQ(c.align, RIGHT) << r;
  }
}

TEST_F(HlWidgets, LargeTradeCells) {
  HLLiquidationWidget w;
  Json no_time = trade(2.5e6, "A");
  no_time.erase("time");
  w.update_data(Json::array({trade(1e6), trade(999'999), trade(500'000, "S"), trade(499'999, ""), no_time}));
  struct Expect {
    const char* text;
    const QString& color;
  } sizes[] = {{"$1.00M", C_YELLOW},
               {"$1000K", C_ORANGE},
               {"$500K", C_ORANGE},
               {"$500K", C_TEXT},
               {"$2.50M", C_YELLOW}};
  for (int r = 0; r < 5; ++r) {
    EXPECT_EQ(cell(w.tbl, r, 5).text, sizes[r].text) << r;
    EXPECT_EQ(cell(w.tbl, r, 5).color, sizes[r].color) << r;
  }
  EXPECT_EQ(cell(w.tbl, 0, 0).text, "14:05:09");
  EXPECT_EQ(cell(w.tbl, 4, 0).text, "---");
  EXPECT_EQ(cell(w.tbl, 4, 1).text, "BTC");  // the row is written as usual
  EXPECT_EQ(cell(w.tbl, 0, 2).text, QStringLiteral("BUY  \u2191"));
  EXPECT_EQ(cell(w.tbl, 0, 2).color, C_GREEN);
  for (int r : {2, 3, 4}) {
    EXPECT_EQ(cell(w.tbl, r, 2).text, QStringLiteral("SELL \u2193")) << r;
    EXPECT_EQ(cell(w.tbl, r, 2).color, C_RED) << r;
  }
  EXPECT_EQ(cell(w.tbl, 0, 3).text, "$97,000.50");
  EXPECT_EQ(cell(w.tbl, 0, 4).text, "1.5000");

  w.update_data(Json::array());
  EXPECT_EQ(w.tbl->rowCount(), 0);
}

// An unchanged refill creates no item and touches no cell; a changed value
// touches exactly its own cell.
TEST_F(HlWidgets, RefillsReuseItemsAndSkipUnchangedCells) {
  HLFRTable fr;
  HLFRArbitrageWidget arb;
  HLLiquidationWidget liq;
  const Json arbs = Json::array({arb_row("A", 0.01, 12), arb_row("B", -0.02, 25)});
  const Json trades = Json::array({trade(1e6), trade(600e3, "A")});
  fr.update_data(fr_list());
  arb.update_data(arbs);
  liq.update_data(trades);
  fr._tick_glow();  // glowing cells have a background before the refill

  struct Case {
    QTableWidget* tbl;
    std::function<void()> same;
    std::function<void()> changed;
    std::pair<int, int> cell;
  } cases[] = {
      {fr.tbl,
       [&] { fr.update_data(fr_list()); },
       [&] {
         Json l = fr_list();
         l[1]["premium_pct"] = 0.2;
         fr.update_data(l);
       },
       {1, 6}},
      {arb.tbl,
       [&] { arb.update_data(arbs); },
       [&] {
         Json l = arbs;
         l[0]["apr_pct"] = 21;
         arb.update_data(l);
       },
       {0, 6}},
      {liq.tbl,
       [&] { liq.update_data(trades); },
       [&] {
         Json l = trades;
         l[1]["side"] = "B";
         liq.update_data(l);
       },
       {1, 2}},
  };
  for (auto& c : cases) {
    const auto before = items_of(c.tbl);
    ASSERT_FALSE(before.empty());
    ChangedCells changed(c.tbl);
    c.same();
    EXPECT_EQ(items_of(c.tbl), before);
    EXPECT_TRUE(changed.cells.empty()) << c.tbl->accessibleName().toStdString();
    c.changed();
    EXPECT_EQ(items_of(c.tbl), before);
    EXPECT_EQ(changed.cells, (std::set<std::pair<int, int>>{c.cell}))
        << c.tbl->accessibleName().toStdString();
    EXPECT_TRUE(c.tbl->updatesEnabled());
  }
}

TEST_F(HlWidgets, ShorterListsDropBottomRowsLongerOnesAppend) {
  HLFRTable t;
  t.update_data(fr_list());
  t.update_data(Json::array({fr_list()[0]}));
  ASSERT_EQ(t.tbl->rowCount(), 1);
  EXPECT_EQ(cell(t.tbl, 0, 0).text, "ZERO");
  EXPECT_EQ(t._glow_cells, (std::vector<std::pair<int, int>>{{0, 8}}));
  t.update_data(fr_list());
  ASSERT_EQ(t.tbl->rowCount(), 3);
  EXPECT_EQ(cell(t.tbl, 2, 0).text, "NOBNC");
  EXPECT_EQ(cell(t.tbl, 2, 8).text, "-0.1000%");
}

TEST_F(HlWidgets, ColumnsFollowTheWidthOfTheirContents) {
  HLFRArbitrageWidget w;
  w.resize(900, 400);
  w.update_data(Json::array({arb_row("BTC", 0.01, 12)}));  // hidden: measured once shown
  w.show();
  const int narrow = w.tbl->columnWidth(0);
  EXPECT_GE(narrow, w.tbl->horizontalHeader()->sectionSizeHint(0));
  w.update_data(Json::array({arb_row("BTC", 0.01, 12), arb_row("FARTCOINFARTCOIN", 0.01, 12)}));
  const int wide = w.tbl->columnWidth(0);
  EXPECT_GT(wide, narrow);
  w.update_data(Json::array({arb_row("ETH", 0.01, 12)}));
  EXPECT_EQ(w.tbl->columnWidth(0), narrow);
}

int alpha_of(const QTableWidget* t, int r, int c) { return t->item(r, c)->background().color().alpha(); }

TEST_F(HlWidgets, GlowPulsesOneBrushAndStopsWithNoGlowingCell) {
  HLFRTable t;
  EXPECT_EQ(t._glow_timer->interval(), 33);
  t.update_data(fr_list());
  std::vector<int> alphas;
  for (int i = 0; i < 64; ++i) {
    t._tick_glow();
    alphas.push_back(alpha_of(t.tbl, 0, 8));
    ASSERT_EQ(t._glow_phase % 8, 0);
    // Every glowing cell pulses with the same brush.
    ASSERT_EQ(t.tbl->item(0, 8)->background(), t.tbl->item(2, 8)->background());
  }
  EXPECT_EQ(alphas[0], 8);
  EXPECT_EQ(alphas[30], 248);
  EXPECT_EQ(alphas[31], 254);
  EXPECT_EQ(alphas[62], 6);
  EXPECT_EQ(alphas[63], 0);
  EXPECT_EQ(t.tbl->item(0, 8)->background().color().rgb(), QColor(C_BLUE()).rgb());
  EXPECT_EQ(t.tbl->item(1, 8)->background().style(), Qt::NoBrush);  // never glowed
  for (int i = 0; i < 20; ++i) t._tick_glow();
  ASSERT_EQ(t._glow_phase, 160);

  // Divergences fall below 0.1: the backgrounds clear and the phase stands still.
  Json calm = fr_list();
  calm[0]["price_div_pct"] = 0.05;
  calm[2]["price_div_pct"] = nullptr;
  t.update_data(calm);
  EXPECT_TRUE(t._glow_cells.empty());
  EXPECT_EQ(t.tbl->item(0, 8)->background().style(), Qt::NoBrush);
  EXPECT_EQ(t.tbl->item(2, 8)->background().style(), Qt::NoBrush);
  EXPECT_EQ(t.tbl->item(2, 8)->text(), "---");
  for (int i = 0; i < 10; ++i) t._tick_glow();
  EXPECT_EQ(t._glow_phase, 160);
  EXPECT_EQ(t.tbl->item(0, 8)->background().style(), Qt::NoBrush);

  // A later glow goes on from the phase where the last one stopped.
  t.update_data(fr_list());
  t._tick_glow();
  EXPECT_EQ(t._glow_phase, 168);
  EXPECT_EQ(alpha_of(t.tbl, 0, 8), 255 - 87);
}

// The pulse reaches the screen: at its peak the divergence cell is painted in
// the accent, and a cell that stopped glowing shows the row background again.
TEST_F(HlWidgets, GlowingCellIsPaintedInTheAccent) {
  QWidget window;  // the main window's sheet paints every widget's background
  window.setStyleSheet(QStringLiteral("background: %1;").arg(C_BG));
  auto* layout = new QVBoxLayout(&window);
  HLFRTable& t = *new HLFRTable;
  layout->addWidget(&t);
  window.resize(1200, 300);
  window.show();
  t.update_data(fr_list());
  for (int i = 0; i < 32; ++i) t._tick_glow();  // phase 256, alpha 254
  auto pixel = [&](int r, int c) {
    const QImage img = t.tbl->viewport()->grab().toImage();
    return QColor(img.pixel(t.tbl->visualItemRect(t.tbl->item(r, c)).topLeft() + QPoint(2, 2)));
  };
  const QColor accent(C_BLUE());
  const QColor lit = pixel(0, 8);
  EXPECT_NEAR(lit.red(), accent.red(), 8);
  EXPECT_NEAR(lit.green(), accent.green(), 8);
  EXPECT_NEAR(lit.blue(), accent.blue(), 8);
  EXPECT_EQ(pixel(1, 8), QColor(C_PANEL2)) << "a calm cell keeps its row colour";

  Json calm = fr_list();
  calm[0]["price_div_pct"] = 0.01;
  t.update_data(calm);
  EXPECT_EQ(pixel(0, 8), QColor(C_PANEL));
}

TEST_F(HlWidgets, NoGlowTimerRunsWhileTheTabIsHidden) {
  QTabWidget tabs;
  auto* other = new QWidget;
  tabs.addTab(other, QStringLiteral("other"));
  auto* hl = new HyperliquidTab({});
  tabs.addTab(hl, QStringLiteral("hl"));
  QTimer* timer = hl->fr_table()->_glow_timer;
  EXPECT_FALSE(timer->isActive()) << "built, never shown";
  tabs.show();
  EXPECT_FALSE(timer->isActive()) << "another tab is shown";
  tabs.setCurrentWidget(hl);
  EXPECT_TRUE(timer->isActive());
  tabs.setCurrentWidget(other);
  EXPECT_FALSE(timer->isActive());
  tabs.setCurrentWidget(hl);
  EXPECT_TRUE(timer->isActive());
  tabs.hide();
  EXPECT_FALSE(timer->isActive()) << "the window is hidden";
}

}  // namespace
