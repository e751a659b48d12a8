/*
 * Puts the global settings, palette and plot colours into a known state before each test and
 * offers ways to inspect a QTableWidget. cell() copies out what one cell shows, while items_of()
 * gathers the item pointers, so sets taken before and after an update can be compared.
 * ChangedCells listens to the table and must exist before the update it is to observe.
 */
#pragma once
// What the Hyperliquid widget tests share: English texts, the default accent,
// and reading a table cell back.

#include <gtest/gtest.h>

#include <QColor>
#include <QTableWidget>
#include <filesystem>
#include <set>
#include <utility>

#include "core/locales.h"
#include "core/palette.h"
#include "core/settings.h"
#include "plot/ui/plot_widget.h"

namespace hltest {

using quorvane::Json;

class HlWidgets : public ::testing::Test {
 protected:
  void SetUp() override {
    quorvane::SETTINGS() = Json::object();
    quorvane::init_palette();
    quorvane::set_plot_defaults(QColor(quorvane::C_PANEL), QColor(quorvane::C_TEXT));
  }
};

struct Cell {
  QString text;
  QString color;
  Qt::Alignment align;
};

inline Cell cell(const QTableWidget* t, int r, int c) {
  const QTableWidgetItem* item = t->item(r, c);
  // An empty position gives a marker text, so a comparison fails readably instead of following a
  // null pointer.
  if (!item) return {QStringLiteral("<none>"), QString(), {}};
  return {item->text(), item->foreground().color().name(), Qt::Alignment(item->textAlignment())};
}

inline std::set<const QTableWidgetItem*> items_of(const QTableWidget* t) {
  std::set<const QTableWidgetItem*> out;
  for (int r = 0; r < t->rowCount(); ++r)
    for (int c = 0; c < t->columnCount(); ++c)
      if (t->item(r, c)) out.insert(t->item(r, c));
  return out;
}

// Every cell that any change touched while it was connected.
class ChangedCells {
 public:
  explicit ChangedCells(QTableWidget* t) {
    QObject::connect(t, &QTableWidget::itemChanged, &_ctx, [this](QTableWidgetItem* item) {
      cells.insert({item->row(), item->column()});
    });
  }
  std::set<std::pair<int, int>> cells;

 private:
  // Context of the connection: its destruction disconnects the lambda, which holds this.
  QObject _ctx;
};

}  // namespace hltest
