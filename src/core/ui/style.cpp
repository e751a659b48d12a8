/*
 * Builds labels, separators, table cells and style-sheet texts from the palette, and updates live
 * widgets with as few changes as possible. The sheet functions return plain text with the accent
 * of the moment written into it, so init_palette has to run before them, and a sheet already
 * applied does not follow a later accent. For table cells, the numeric tbl_set overloads turn
 * their value into text and pass it to the text overload, which creates the cell through tbl_item
 * or changes it in place.
 */
#include "core/ui/style.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QWidget>

#include "core/json_util.h"

namespace quorvane {

// The label has no parent yet; the caller must put it in a layout or give it one, or it is never
// freed.
QLabel* lbl(const QString& text, int size, bool bold, const QString& color) {
  auto* label = new QLabel(text);
  QFont font(FONT_UI, size);
  font.setBold(bold);
  label->setFont(font);
  // The sheet names fonts but no size or weight, so those two still come from the QFont above.
  label->setStyleSheet(
      QStringLiteral("color: %1; background: transparent; "
                     "font-family: \"Segoe UI\", Roboto, Helvetica, sans-serif; letter-spacing: 0.3px;")
          .arg(color));
  return label;
}

QFrame* sep_frame() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setStyleSheet(QStringLiteral("color: %1;").arg(C_BORDER));
  return line;
}

// A QFrame selector also matches subclasses, QLabel among them, so labels inside the panel take
// this rule wherever their own sheet does not override it, as lbl does for the background.
QString panel_style(const QString& border, int radius) {
  return QStringLiteral("QFrame { background: %1; border: 1px solid %2; border-radius: %3px; padding: 2px; }")
      .arg(C_PANEL, border)
      .arg(radius);
}

// The first arg call fills %1 to %9, the most strings one call takes. The second fills the lowest
// markers left, %10 and %11, so the order of the two calls matters.
QString table_style() {
  return QStringLiteral(
             "QTableWidget { background: %1; color: %2; gridline-color: %3; border: none; "
             "font-family: \"%4\", Consolas, monospace; font-size: 9px; "
             "alternate-background-color: %5; selection-background-color: %6; outline: none; }"
             "QTableWidget::item { padding: 3px 6px; border: none; }"
             "QTableWidget::item:hover { background: %7; }"
             "QTableWidget::item:selected { background: %8; }"
             "QHeaderView::section { background: %9; color: %10; padding: 5px 8px; border: none; "
             "border-bottom: 1px solid %3; font-family: \"%11\", sans-serif; font-size: 9px; "
             "font-weight: bold; letter-spacing: 0.5px; }")
      .arg(C_PANEL, C_TEXT, C_BORDER, FONT_NUM, C_PANEL2, accent_tint(64), accent_tint(24), accent_tint(53),
           C_BG)
      .arg(C_BLUE(), FONT_UI);
}

// These are bare declarations without a selector, so they apply to the widget that gets them and
// to its children. Text with a selector cannot simply be appended.
QString inp_style() {
  return QStringLiteral(
             "background: %1; color: %2; border: 1px solid %3; padding: 6px 8px; "
             "border-radius: 4px; font-family: \"%4\", sans-serif; font-size: 10px;")
      .arg(C_PANEL, C_TEXT, C_BORDER, FONT_UI);
}

// Hovering changes only the border colour, not its width, so the button keeps its size under the
// pointer.
QString btn_style(const QString& bg, const QString& fg) {
  return QStringLiteral(
             "QPushButton { background: %1; color: %2; border: 1px solid %3; padding: 5px 12px; "
             "border-radius: 4px; }"
             "QPushButton:hover { border-color: %4; }")
      .arg(bg, fg, C_BORDER, C_BLUE());
}

QString dialog_style() {
  return QStringLiteral(
             "QDialog { background: %1; }"
             "QDialog QWidget { color: %2; }"
             "QDialog QLabel { background: transparent; }"
             "QDialog QPushButton { background: %3; color: %2; border: 1px solid %4; padding: 5px 12px; "
             "border-radius: 4px; min-width: 64px; }"
             "QDialog QPushButton:hover, QDialog QPushButton:focus { border-color: %5; }")
      .arg(C_BG, C_TEXT, C_GRAY, C_BORDER, C_BLUE());
}

// The item view is itself a QFrame, so its rule stands after the QFrame rule: at equal specificity
// the later one wins, and the list gets no second border inside the pop-up's. The padding goes in
// with the same arg call as the rest, so a percent sign in it is not read as a marker.
QString combo_style(const QString& padding) {
  // The pop-up's own frame shows above and below the list: it takes the
  // list's colour, or it stays a light band.
  return QStringLiteral(
             "QComboBox { background: %1; color: %2; border: 1px solid %3; padding: %4; border-radius: 4px; "
             "font-family: \"%5\"; font-size: 10px; }"
             "QComboBox::drop-down { border: none; }"
             "QComboBox QFrame { background: %1; border: 1px solid %3; }"
             "QComboBox QAbstractItemView { background: %1; color: %2; border: none; outline: 0; "
             "selection-background-color: %6; }")
      .arg(C_PANEL, C_TEXT, C_BORDER, padding, FONT_UI, accent_tint(64));
}

// Once the indicator is styled, Qt no longer draws the native tick, so the checked state needs an
// image from the program's resources.
QString check_style() {
  return QStringLiteral(
             "QCheckBox { color: %1; font-family: \"%2\"; font-size: 10px; }"
             "QCheckBox::indicator { width: 14px; height: 14px; border: 1px solid %3; "
             "border-radius: 3px; background: %4; }"
             "QCheckBox::indicator:checked { background: %5; border-color: %5; image: "
             "url(:/quorvane/tick.svg); }")
      .arg(C_TEXT, FONT_UI, C_DIM, C_PANEL, C_BLUE());
}

// A 10px bar less a 1px margin on each side leaves an 8px handle, which the 4px radius rounds
// fully at the ends. The 24px minimum keeps the handle large enough to grab when the content is
// very long.
QString scroll_style() {
  return QStringLiteral(
             "QScrollBar:vertical { background: %1; width: 10px; margin: 0; border: none; }"
             "QScrollBar:horizontal { background: %1; height: 10px; margin: 0; border: none; }"
             "QScrollBar::handle { background: %2; border: none; border-radius: 4px; }"
             "QScrollBar::handle:vertical { min-height: 24px; margin: 1px; }"
             "QScrollBar::handle:horizontal { min-width: 24px; margin: 1px; }"
             "QScrollBar::handle:hover { background: %3; }"
             "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: "
             "none; }"
             "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
      .arg(C_BG, C_GRAY, C_DIM);
}

QTableWidgetItem* tbl_item(const QString& text, const QString& color, Qt::Alignment halign) {
  auto* item = new QTableWidgetItem(text);
  // Items are editable by default; only that flag is cleared, so selecting still works.
  item->setFlags(item->flags() & ~Qt::ItemIsEditable);
  item->setForeground(QBrush(QColor(color)));
  item->setTextAlignment(halign | Qt::AlignVCenter);
  return item;
}

void set_sheet(QWidget* widget, const QString& sheet) {
  if (widget->styleSheet() != sheet) widget->setStyleSheet(sheet);
}

void tbl_set(QTableWidget* table, int row, int col, const QString& text, const QString& color,
             Qt::Alignment halign) {
  QTableWidgetItem* item = table->item(row, col);
  if (!item) {
    // The table takes ownership of the new item.
    table->setItem(row, col, tbl_item(text, color, halign));
    return;
  }
  const bool same_text = item->text() == text;
  // name() gives lower-case "#rrggbb", so callers should pass that form: "white" or "#FFFFFF"
  // never compares equal, and the cell would be set again on every update.
  const bool same_colour = item->foreground().color().name() == color;
  if (same_text && same_colour) return;
  // Each setter is a separate notice to the view: only what differs is set.
  if (!same_text) item->setText(text);
  if (!same_colour) item->setForeground(QBrush(QColor(color)));
  const Qt::Alignment align = halign | Qt::AlignVCenter;
  // textAlignment() returns an int, hence the cast. The vertical part is included because tbl_item
  // stores it too.
  if (item->textAlignment() != static_cast<int>(align)) item->setTextAlignment(align);
}

void tbl_set(QTableWidget* table, int row, int col, long long value, const QString& color,
             Qt::Alignment halign) {
  tbl_set(table, row, col, QString::number(value), color, halign);
}

// Without this overload an int argument would be ambiguous, as it converts equally well to long
// long and to double.
void tbl_set(QTableWidget* table, int row, int col, int value, const QString& color, Qt::Alignment halign) {
  tbl_set(table, row, col, QString::number(value), color, halign);
}

void tbl_set(QTableWidget* table, int row, int col, double value, const QString& color,
             Qt::Alignment halign) {
  // QString::number would keep six significant digits by default and show 1234567.5 as
  // "1.23457e+06".
  tbl_set(table, row, col, QString::fromStdString(shortest_number(value)), color, halign);
}

}  // namespace quorvane
