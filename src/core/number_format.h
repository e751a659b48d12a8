#pragma once
// Numbers as text and text as numbers, one way for every view and file:
// fixed decimals of the exact double, dollars, and strict decimal readers
// that no locale can change.

#include <QString>
#include <string>
#include <string_view>

namespace quorvane {

// v with `decimals` fixed decimals: the nearest of the exact double, a half to
// even. Empty only when the text would not fit (hundreds of decimals).
std::string fixed_decimals(double v, int decimals);

// The same with a comma between groups of three integer digits when asked;
// "0" when it cannot be written.
QString fmt_fixed(double v, int decimals, bool thousands);

// "$1,234.50": dollars with separators and two decimals.
QString fmt_usd(double v);

// Reads a whole decimal floating-point number: optional sign, digits with an
// optional fraction, optional exponent; blanks around it ignored. No inf/nan.
bool parse_decimal(std::string_view text, double* out);

// Reads a whole decimal integer: optional sign, digits; blanks around it
// ignored. Values beyond the 64-bit range are clamped.
bool parse_whole(std::string_view text, long long* out);

}  // namespace quorvane
