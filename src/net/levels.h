#pragma once
// Reading one order-book level. Every reader of books (metrics, ladder,
// heatmap) goes through here, so they agree on which levels exist: price and
// quantity are the first two elements and must be finite numbers; anything
// after them is ignored.

#include "core/json_util.h"

namespace quorvane {

// A JSON value read as a finite number; a numeric text counts.
bool read_number(const Json& v, double* out);

enum class NumericText { Refuse, Accept };

// True with the level's price and quantity, or false for a level to skip.
// The depth heatmap also takes prices and quantities sent as numeric texts.
bool read_level(const Json& level, double* price, double* qty, NumericText text = NumericText::Refuse);

}  // namespace quorvane
