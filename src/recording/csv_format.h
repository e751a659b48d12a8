#pragma once
// The recording files' CSV form and its reader: comma separated, a field
// quoted only when it holds a comma, a quote or a line break, quotes doubled,
// CR LF after every line, UTF-8 without byte-order mark.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_util.h"

namespace quorvane {

// The text of one field: a quoted form only when it needs one.
std::string csv_field(std::string_view text);

// A document value as the text it is recorded as: nothing for absent or null,
// a text as itself, an integer without a decimal point, any other number in
// the shortest text that reads back to it (1.25e-05, 67000.0).
std::string csv_value_text(const Json& value);

// One line, fields joined by commas, ending in CR LF.
std::string csv_line(const std::vector<std::string>& fields);

// Where one field's text lies: offset and length.
struct CsvSpan {
  size_t begin;
  size_t size;
};

// Rows read back from a file. Columns are found by their header name, so
// files whose columns come in another order, or with extra columns, read the
// same. A short line lacks the columns it does not reach. The fields are kept
// as spans of one text, so a day's file costs no allocation per field.
class CsvRows {
 public:
  std::vector<std::string> columns;  // header names, in file order

  size_t size() const { return _row_begin.empty() ? 0 : _row_begin.size() - 1; }
  bool empty() const { return size() == 0; }

  // Index of the column of that name (the last one when the header repeats
  // it), -1 when the header lacks it.
  int column(std::string_view name) const;
  // Number of fields row `row` holds (at most columns.size()).
  size_t field_count(size_t row) const { return _row_begin[row + 1] - _row_begin[row]; }
  // The field of row `row` in column `col`; false when the row lacks it.
  bool field(size_t row, int col, std::string_view* out) const;
  // The field's text, empty when the row lacks it.
  std::string_view text(size_t row, std::string_view name) const;
  // The row as a map from column name to field text.
  std::map<std::string, std::string> row(size_t i) const;

 private:
  friend CsvRows parse_csv(std::string text);
  std::string _text;                  // the file, then unquoted copies of quoted fields
  std::vector<CsvSpan> _spans;        // every field of every row, in order
  std::vector<size_t> _row_begin{0};  // row i's fields: _spans[_row_begin[i] .. _row_begin[i+1])
};

// Reads CSV text: the first line names the columns, every further non-blank
// line is one row. Reading stops at bytes that are not UTF-8, keeping the rows
// before that line; a last line without its line end (a file cut off mid-row)
// is not a whole row and is left out.
CsvRows parse_csv(std::string text);

// Reads a file; a file that cannot be opened gives no rows.
CsvRows read_csv_file(const std::filesystem::path& path);

}  // namespace quorvane
