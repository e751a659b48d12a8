#pragma once
// Label, separator and style-sheet factories and the table-cell update shared
// by every view. Style sheets are built once per widget, when it is built.

#include <QString>
#include <Qt>

#include "core/palette.h"

class QLabel;
class QFrame;
class QWidget;
class QTableWidget;
class QTableWidgetItem;

namespace quorvane {

QLabel* lbl(const QString& text, int size = 10, bool bold = false, const QString& color = C_TEXT);
QFrame* sep_frame();

QString panel_style(const QString& border = C_BORDER, int radius = 6);
QString table_style();
QString inp_style();
QString btn_style(const QString& bg = C_GRAY, const QString& fg = C_TEXT);

// Dialogs and message boxes opened inside a dark window: its background
// reaches them through the style sheet, but a window's palette stops at child
// windows, so their text and buttons are set here.
QString dialog_style();
// A combo box of the dark form, its pop-up list included (`padding` inside the box).
QString combo_style(const QString& padding);
// A check box whose indicator stays visible unticked and shows a tick when ticked.
QString check_style();
// Scroll bars that are dark tracks with a grey handle, no arrow buttons.
QString scroll_style();

// Gives `widget` the style sheet unless it already has it: a new sheet
// re-polishes the widget and everything in it, which per tick costs more than
// the rest of the tick.
void set_sheet(QWidget* widget, const QString& sheet);

QTableWidgetItem* tbl_item(const QString& text, const QString& color = C_TEXT,
                           Qt::Alignment halign = Qt::AlignRight);

// Updates one cell in place; an unchanged cell (same text, same colour in
// "#rrggbb" form) is left untouched, alignment included.
void tbl_set(QTableWidget* table, int row, int col, const QString& text, const QString& color = C_TEXT,
             Qt::Alignment halign = Qt::AlignRight);
void tbl_set(QTableWidget* table, int row, int col, long long value, const QString& color = C_TEXT,
             Qt::Alignment halign = Qt::AlignRight);
void tbl_set(QTableWidget* table, int row, int col, int value, const QString& color = C_TEXT,
             Qt::Alignment halign = Qt::AlignRight);
void tbl_set(QTableWidget* table, int row, int col, double value, const QString& color = C_TEXT,
             Qt::Alignment halign = Qt::AlignRight);

}  // namespace quorvane
