#include <gtest/gtest.h>

#include <QFrame>
#include <QLabel>
#include <QTableWidget>

#include "core/ui/style.h"

using namespace quorvane;

namespace {
QColor fg(QTableWidget& t, int r, int c) { return t.item(r, c)->foreground().color(); }
}  // namespace

TEST(TblSet, CreatesUpdatesAndLeavesUnchangedCellsAlone) {
  QTableWidget table(2, 2);

  // New cell: like tbl_item.
  tbl_set(&table, 0, 0, QStringLiteral("1.5"), C_GREEN, Qt::AlignLeft);
  QTableWidgetItem* item = table.item(0, 0);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->text(), "1.5");
  EXPECT_FALSE(item->flags() & Qt::ItemIsEditable);
  EXPECT_EQ(fg(table, 0, 0).name(), C_GREEN);
  EXPECT_EQ(item->textAlignment(), int(Qt::AlignLeft | Qt::AlignVCenter));

  // Same text and colour: untouched, even with another alignment.
  tbl_set(&table, 0, 0, QStringLiteral("1.5"), C_GREEN, Qt::AlignRight);
  EXPECT_EQ(table.item(0, 0), item);
  EXPECT_EQ(item->textAlignment(), int(Qt::AlignLeft | Qt::AlignVCenter));

  // New colour: colour changes and the alignment is applied again.
  tbl_set(&table, 0, 0, QStringLiteral("1.5"), C_RED, Qt::AlignRight);
  EXPECT_EQ(table.item(0, 0), item);
  EXPECT_EQ(fg(table, 0, 0).name(), C_RED);
  EXPECT_EQ(item->textAlignment(), int(Qt::AlignRight | Qt::AlignVCenter));

  // New text, same colour.
  tbl_set(&table, 0, 0, QStringLiteral("2.0"), C_RED, Qt::AlignCenter);
  EXPECT_EQ(item->text(), "2.0");
  EXPECT_EQ(item->textAlignment(), int(Qt::AlignHCenter | Qt::AlignVCenter));

  tbl_set(&table, 1, 1, 5);
  EXPECT_EQ(table.item(1, 1)->text(), "5");
  EXPECT_EQ(fg(table, 1, 1).name(), C_TEXT);
  EXPECT_EQ(table.item(1, 1)->textAlignment(), int(Qt::AlignRight | Qt::AlignVCenter));

  auto* made = tbl_item("x");
  EXPECT_EQ(made->textAlignment(), int(Qt::AlignRight | Qt::AlignVCenter));
  EXPECT_FALSE(made->flags() & Qt::ItemIsEditable);
  delete made;
}

TEST(StyleKit, LabelAndSheets) {
  std::unique_ptr<QLabel> label(lbl("Title", 15, true, C_YELLOW));
  EXPECT_EQ(label->font().pointSize(), 15);
  EXPECT_TRUE(label->font().bold());
  EXPECT_EQ(label->font().family(), FONT_UI);
  EXPECT_TRUE(label->styleSheet().contains("color: " + C_YELLOW + ";"));
  EXPECT_TRUE(label->styleSheet().contains("background: transparent"));
  EXPECT_TRUE(label->styleSheet().contains("letter-spacing: 0.3px"));

  std::unique_ptr<QFrame> sep(sep_frame());
  EXPECT_EQ(sep->frameShape(), QFrame::HLine);
  EXPECT_TRUE(sep->styleSheet().contains(C_BORDER));

  EXPECT_EQ(panel_style(C_GOLD, 4),
            "QFrame { background: #1e1e1e; border: 1px solid #ffd600; border-radius: 4px; padding: 2px; }");
  const QString table = table_style();
  EXPECT_TRUE(table.contains("selection-background-color: " + accent_tint(64)));
  EXPECT_TRUE(table.contains("QTableWidget::item:hover { background: " + accent_tint(24)));
  EXPECT_TRUE(table.contains("QTableWidget::item:selected { background: " + accent_tint(53)));
  EXPECT_TRUE(table.contains("QHeaderView::section { background: #121212; color: " + C_BLUE()));
  EXPECT_FALSE(table.contains("%1"));
  EXPECT_TRUE(btn_style().contains("QPushButton:hover { border-color: " + C_BLUE()));
  EXPECT_TRUE(inp_style().contains("padding: 6px 8px"));
}
