#pragma once
// Axis tickers of the plot layer.

#include <QSharedPointer>

class QCPAxisTicker;

namespace quorvane {

// QCustomPlot's default ticks, handed back unchanged while the range and the
// number format hold: the plot lays itself out at every frame, and most
// frames scroll the data under axes that stay put.
QSharedPointer<QCPAxisTicker> make_ticker();
// Plain full numbers (no exponents or prefixes), as many decimals as the
// tick step needs; remembered likewise.
QSharedPointer<QCPAxisTicker> make_full_number_ticker();

// Measuring: off, both give tickers that work their ticks out anew at every
// frame. On by default.
void set_remembered_ticks(bool on);

}  // namespace quorvane
