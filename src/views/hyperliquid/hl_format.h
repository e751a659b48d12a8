#pragma once
// Texts and colours of the Hyperliquid tables: every cell of a funding,
// arbitrage, large-trade and open-interest row, built without a window so
// that each character and colour can be checked on its own.

#include <QString>
#include <Qt>
#include <optional>
#include <vector>

#include "core/json_util.h"

namespace quorvane {

// "+0.0123%" / "-0.0001%": explicit sign (plus for zero), four decimals of
// the exact double, nearest with halves to even.
QString signed_pct(double v);

// Green above 0, red below, dim at exactly 0 (the unrounded value decides).
const QString& sign_color(double v);
// The arbitrage table has no neutral colour: green above 0, else red.
const QString& arb_sign_color(double v);
// Funding difference: green above +0.05, red below -0.05, else dim.
const QString& fr_diff_color(double d);
// Premium: orange from an absolute 0.05 on, else dim.
const QString& premium_color(double p);
// Annual return: green from 20, yellow from 10, else dim.
const QString& apr_color(double apr);
// A price divergence of an absolute 0.1 or more glows.
bool divergence_glows(double v);

// Dollars in units of 100,000,000 with fixed decimals ("2.50").
QString hundred_millions(double usd, int decimals);

// Large-trade size: "$2.50M" from a million on, else "$750K" (thousands,
// no decimals, halves to even); its colour follows the unrounded value.
QString usd_size_text(double usd);
const QString& usd_size_color(double usd);

// "14:05:09" of a time in ms since the epoch, UTC; nothing when the value is
// not a number or lies outside years 1 to 9999.
std::optional<QString> utc_hms(const Json& ms);

// The tab's status time, "14:05:09 UTC"; nothing when `ts` is absent, null,
// 0 or cannot be converted (the status line then stays as it is).
std::optional<QString> hl_status_time(const Json& ts);

// The number in `row`.`key`, or nothing when absent or not a number.
std::optional<double> opt_num(const Json& row, std::string_view key);

// One cell as the table shows it. A row's cells come as a vector with one
// entry per column; an empty entry is a cell that cannot be read from the
// row and keeps what it showed.
struct CellText {
  QString text;
  QString color;
  Qt::Alignment align;
};
using RowCells = std::vector<std::optional<CellText>>;

inline constexpr int FR_COLUMNS = 9;
inline constexpr int ARB_COLUMNS = 7;
inline constexpr int TRADE_COLUMNS = 6;
inline constexpr int OI_COLUMNS = 6;

// A funding row; `glows` tells whether its divergence cell joins the glowing set.
RowCells fr_row_cells(const Json& row, bool* glows);
RowCells arb_row_cells(const Json& row);
RowCells trade_row_cells(const Json& row);
// An open-interest row at `index` in the list.
RowCells oi_row_cells(const Json& row, int index);

// "BUY  ↑" and "SELL ↓", six characters each.
const QString& buy_text();
const QString& sell_text();

}  // namespace quorvane
