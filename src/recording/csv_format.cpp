#include "recording/csv_format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace quorvane {

std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string csv_value_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return {};
    case Json::value_t::string:
      return value.get_ref<const std::string&>();
    case Json::value_t::number_float: {
      const double v = value.get<double>();
      return std::isfinite(v) ? shortest_number(v) : std::string();
    }
    default:  // integers, booleans and anything nested, as the document writes them
      return value.dump();
  }
}

std::string csv_line(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    out += csv_field(fields[i]);
  }
  out += "\r\n";
  return out;
}

int CsvRows::column(std::string_view name) const {
  for (size_t i = columns.size(); i-- > 0;)
    if (columns[i] == name) return static_cast<int>(i);
  return -1;
}

bool CsvRows::field(size_t row, int col, std::string_view* out) const {
  if (col < 0 || row >= size() || static_cast<size_t>(col) >= field_count(row)) return false;
  const CsvSpan& sp = _spans[_row_begin[row] + static_cast<size_t>(col)];
  *out = std::string_view(_text).substr(sp.begin, sp.size);
  return true;
}

std::string_view CsvRows::text(size_t row, std::string_view name) const {
  std::string_view out;
  return field(row, column(name), &out) ? out : std::string_view();
}

std::map<std::string, std::string> CsvRows::row(size_t i) const {
  std::map<std::string, std::string> out;
  if (i >= size()) return out;
  for (size_t c = 0; c < field_count(i); ++c) {
    std::string_view f;
    field(i, static_cast<int>(c), &f);
    out[columns[c]] = std::string(f);
  }
  return out;
}

namespace {

// Offset of the first byte that does not belong to well-formed UTF-8, or npos.
size_t first_bad_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return i;
    }
    if (i + len > n) return i;
    if (p[i + 1] < lo || p[i + 1] > hi) return i;
    for (size_t k = 2; k < len; ++k)
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return i;
    i += len;
  }
  return std::string_view::npos;
}

// Reads one record from `pos` into `spans`; false when the text ends before
// its line end. A quoted field holding doubled quotes is copied, unquoted, to
// the end of `pool`, and its span points there (offsets at or past `limit`).
bool read_record(const std::string& s, size_t limit, size_t& pos, std::vector<CsvSpan>& spans,
                 std::string& pool) {
  spans.clear();
  const size_t n = limit;
  const char* d = s.data();
  while (true) {
    size_t i = pos;
    CsvSpan span{i, 0};
    bool copied = false;
    std::string tmp;
    if (i < n && d[i] == '"') {
      ++i;
      span.begin = i;
      while (true) {
        if (i >= n) return false;  // the closing quote never came
        const char c = d[i++];
        if (c != '"') {
          if (copied) tmp += c;
          continue;
        }
        if (i < n && d[i] == '"') {
          if (copied) {
            tmp += '"';
          } else {
            copied = true;
            tmp.assign(d + span.begin, i - span.begin);  // up to and with the first quote
          }
          ++i;
          continue;
        }
        break;
      }
      if (!copied) span.size = i - 1 - span.begin;
    }
    // Unquoted text, or what follows a closing quote, up to the separator.
    const size_t start = i;
    while (i < n && d[i] != ',' && d[i] != '\r' && d[i] != '\n') ++i;
    if (start == pos) {
      span = {start, i - start};
    } else if (i > start || copied) {
      if (!copied) tmp.assign(d + span.begin, span.size);
      tmp.append(d + start, i - start);
      copied = true;
    }
    if (copied) {
      span = {n + pool.size(), tmp.size()};
      pool += tmp;
    }
    spans.push_back(span);
    if (i >= n) {
      pos = i;
      return false;
    }
    if (d[i] == ',') {
      pos = i + 1;
      continue;
    }
    if (d[i] == '\r' && i + 1 < n && d[i + 1] == '\n') ++i;
    pos = i + 1;
    return true;
  }
}

}  // namespace

CsvRows parse_csv(std::string text) {
  CsvRows out;
  size_t pos = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  const size_t bad = first_bad_utf8(std::string_view(text).substr(pos));
  const size_t limit = text.size();
  const size_t stop = bad == std::string_view::npos ? limit : pos + bad;

  std::string pool;  // unquoted copies, appended after the text at the end
  std::vector<CsvSpan> spans;
  bool have_header = false;
  const auto span_text = [&](const CsvSpan& sp) {
    return sp.begin >= limit ? pool.substr(sp.begin - limit, sp.size) : text.substr(sp.begin, sp.size);
  };
  out._spans.reserve(limit / 12);
  while (pos < limit) {
    const size_t start = pos;
    const bool whole = read_record(text, limit, pos, spans, pool);
    if (pos > stop) break;  // undecodable from here on
    const bool blank = spans.size() == 1 && spans[0].size == 0 && text[start] != '"';
    if (!have_header) {
      // Blank lines before the header are skipped; a header cut off before
      // its line end still names the columns.
      if (blank && whole) continue;
      for (const CsvSpan& sp : spans) out.columns.push_back(span_text(sp));
      have_header = true;
      if (!whole) break;
      continue;
    }
    // A last line without its line end is kept only when it is plainly
    // complete: every column present and not stopping right after a separator.
    if (!whole && (spans.size() < out.columns.size() || text[limit - 1] == ',')) break;
    if (blank) continue;
    const size_t keep = std::min(spans.size(), out.columns.size());
    out._spans.insert(out._spans.end(), spans.begin(), spans.begin() + static_cast<long>(keep));
    out._row_begin.push_back(out._spans.size());
  }
  text.resize(limit);
  text += pool;
  out._text = std::move(text);
  return out;
}

CsvRows read_csv_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  // Read straight into the text; a read error keeps what came before it (a
  // folder reads as nothing).
  std::string bytes;
  struct stat st {};
  size_t want = 1 << 16;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) want = static_cast<size_t>(st.st_size) + (1 << 12) + 1;
  size_t have = 0;
  while (true) {
    if (bytes.size() - have < (1 << 12)) bytes.resize(std::max(want, bytes.size() * 2));
    const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  bytes.resize(have);
  ::close(fd);
  return parse_csv(std::move(bytes));
}

}  // namespace quorvane
