#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPaintEvent>
#include <QTabBar>
#include <QTest>
#include <QVBoxLayout>
#include <functional>

#include "core/ui/steady_tabs.h"

using namespace quorvane;

namespace {

// Counts paint events and the pixels they cover.
struct PaintCounter : QObject {
  int paints = 0;
  long long area = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) {
      ++paints;
      for (const QRect& r : static_cast<QPaintEvent*>(e)->region())
        area += static_cast<long long>(r.width()) * r.height();
    }
    return false;
  }
};

// A window with the tabs under a status label, as the main window has them.
struct Window {
  QWidget top;
  QLabel* label;
  QTabWidget* tabs;
  explicit Window(QTabWidget* t) : tabs(t) {
    auto* layout = new QVBoxLayout(&top);
    layout->addWidget(tabs);
    auto* page = new QWidget;
    auto* inner = new QVBoxLayout(page);
    label = new QLabel(QStringLiteral("1.0"));
    inner->addWidget(label);
    inner->addStretch();
    tabs->addTab(page, QStringLiteral("Market"));
    tabs->addTab(new QWidget, QStringLiteral("Spread"));
    top.resize(600, 400);
    top.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&top));
    QApplication::processEvents();
  }
  // Pixels of the tab widget itself repainted after `change`.
  long long tab_area_painted_after(const std::function<void()>& change) {
    PaintCounter counter;
    tabs->installEventFilter(&counter);
    change();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    tabs->removeEventFilter(&counter);
    return counter.area;
  }
};

}  // namespace

// A label's new text inside a page repaints the tab widget only behind the
// label, not the whole of it (which a plain QTabWidget does).
TEST(SteadyTabWidget, NewTextInAPageRepaintsOnlyWhereTheTextIs) {
  Window plain(new QTabWidget);
  const long long whole = static_cast<long long>(plain.tabs->width()) * plain.tabs->height();
  EXPECT_GT(plain.tab_area_painted_after([&] { plain.label->setText(QStringLiteral("12345.67")); }),
            whole / 2);

  Window steady(new SteadyTabWidget);
  PaintCounter label_paints;
  steady.label->installEventFilter(&label_paints);
  for (const char* text : {"12345.67", "9.5", "1234567.891"}) {
    const long long painted =
        steady.tab_area_painted_after([&] { steady.label->setText(QString::fromLatin1(text)); });
    EXPECT_LE(painted, static_cast<long long>(steady.label->width()) * steady.label->height()) << text;
  }
  EXPECT_GT(label_paints.paints, 0);
}

// What the tabs are laid out from still lays them out: a page that needs more
// room asks it of the window, a new tab and a wider bar place the pages anew.
TEST(SteadyTabWidget, ChangesThatMatterStillLayTheTabsOut) {
  Window w(new SteadyTabWidget);
  w.label->setMinimumWidth(900);
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  EXPECT_GE(w.top.minimumSizeHint().width(), 900);
  EXPECT_GE(w.tabs->currentWidget()->width(), 900);

  const int bar_width = w.tabs->tabBar()->width();
  w.tabs->addTab(new QWidget, QStringLiteral("A tab with a long title"));
  w.tabs->tabBar()->setStyleSheet(QStringLiteral("QTabBar::tab { padding: 4px 40px; }"));
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  EXPECT_GT(w.tabs->tabBar()->width(), bar_width);
  EXPECT_EQ(w.tabs->tabBar()->width(), w.tabs->tabBar()->sizeHint().width());
}
