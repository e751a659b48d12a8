#pragma once
// What a replay draws from recorded rows: x as the seconds since the first
// row, y as each field's number, with gaps where there is none.

#include <optional>
#include <string_view>
#include <vector>

#include "recording/csv_format.h"

namespace quorvane {

// Seconds since the Unix epoch of a "YYYY-MM-DDTHH:MM:SSZ" stamp; nothing
// when the text is not exactly that form or names no real moment.
std::optional<long long> parse_utc_stamp(std::string_view text);

// Per row: its stamp's time minus the first row's, a bad stamp counting as 0.
std::vector<double> replay_x(const CsvRows& rows);

// Per row: the column's field as a decimal number, NaN when the row lacks
// the column, the field is empty or it is not a finite number.
std::vector<double> replay_y(const CsvRows& rows, std::string_view column);

}  // namespace quorvane
