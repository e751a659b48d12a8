#pragma once
// Texts of the exchange panels and the order-book ladder: the ladder's rich
// text and the panel's labels. Widget-free so that every character can be
// checked without a window.

#include <QString>
#include <vector>

#include "core/json_util.h"

namespace quorvane {

// The ladder's placeholder line: a dim span of 13 spaces, eight "░", 11 spaces.
const QString& BLANK_LINE();

// One line of the ladder: its colour and its characters.
struct LadderLine {
  QString colour;
  QString text;
};

// The ladder's lines, top to bottom: asks, the mid line, bids.
std::vector<LadderLine> ladder_lines(const Json& ob);
std::vector<LadderLine> blank_ladder_lines();
// The lines as the ladder's rich text: one coloured span per line.
QString ladder_html(const std::vector<LadderLine>& lines);

// The ladder's rich text for an enriched book (`bids`, `asks`, `wall_bid`,
// `wall_ask`); a missing or malformed field reads as empty.
QString ladder_text(const Json& ob);

// The ladder shown before the first update.
QString blank_ladder_text();

// One level's line, without its span: price, bar, quantity, wall mark.
QString ladder_line(double price, double qty, double scale, bool wall);

// The panel's labels for one tick.
struct PanelTexts {
  QString price;      // "$97,123.45"
  QString bid;        // "Bid $97,123.00"
  QString ask;        // "Ask $97,124.00"
  QString obi;        // "OBI +0.123"
  QString obi_color;  // C_GREEN above 0, else C_RED
  QString vol;        // "Vol $1,234,567"
  QString wall;       // "<bid wall> $950 x3.2  <ask wall> $975 x2.8"
};
PanelTexts panel_texts(const Json& ticker, const Json& ob);

// The price chart's vertical range in follow mode, from the newest price of
// each line: lo - m .. hi + m with m = max(hi - lo, lo * 0.0012). False when
// there is no price at all.
bool follow_range(const std::vector<double>& newest, double* lo_out, double* hi_out);

}  // namespace quorvane
