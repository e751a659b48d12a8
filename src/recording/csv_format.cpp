#include "recording/csv_format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

const std::string* CsvRows::field(size_t row, int col) const {
  if (col < 0 || row >= fields.size()) return nullptr;
  const auto& f = fields[row];
  return static_cast<size_t>(col) < f.size() ? &f[static_cast<size_t>(col)] : nullptr;
}

std::map<std::string, std::string> CsvRows::row(size_t i) const {
  std::map<std::string, std::string> out;
  if (i >= fields.size()) return out;
  for (size_t c = 0; c < fields[i].size(); ++c) out[columns[c]] = fields[i][c];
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

// Reads one record from `pos`; false when the text ends before its line end.
bool read_record(std::string_view s, size_t& pos, std::vector<std::string>& fields) {
  fields.clear();
  std::string field;
  const size_t n = s.size();
  while (true) {
    field.clear();
    size_t i = pos;
    if (i < n && s[i] == '"') {
      ++i;
      while (true) {
        if (i >= n) return false;  // the closing quote never came
        const char c = s[i++];
        if (c == '"') {
          if (i < n && s[i] == '"') {
            field += '"';
            ++i;
          } else {
            break;
          }
        } else {
          field += c;
        }
      }
    }
    // Unquoted text, or what follows a closing quote, up to the separator.
    const size_t start = i;
    while (i < n && s[i] != ',' && s[i] != '\r' && s[i] != '\n') ++i;
    field.append(s.data() + start, i - start);
    fields.push_back(field);
    if (i >= n) {
      pos = i;
      return false;
    }
    if (s[i] == ',') {
      pos = i + 1;
      continue;
    }
    if (s[i] == '\r' && i + 1 < n && s[i + 1] == '\n') ++i;
    pos = i + 1;
    return true;
  }
}

}  // namespace

CsvRows parse_csv(std::string_view text) {
  CsvRows out;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const size_t bad = first_bad_utf8(text);

  size_t pos = 0;
  std::vector<std::string> fields;
  bool have_header = false;
  while (pos < text.size()) {
    const size_t start = pos;
    const bool whole = read_record(text, pos, fields);
    if (bad != std::string_view::npos && pos > bad) break;  // undecodable from here on
    if (!have_header) {
      // A header cut off before its line end still names the columns.
      if (fields.size() == 1 && fields[0].empty() && pos - start <= 2) continue;
      out.columns = fields;
      have_header = true;
      if (!whole) break;
      continue;
    }
    if (!whole) break;
    const bool blank = fields.size() == 1 && fields[0].empty() && text[start] != '"';
    if (blank) continue;
    if (fields.size() > out.columns.size()) fields.resize(out.columns.size());
    out.fields.push_back(std::move(fields));
    fields = {};
  }
  return out;
}

CsvRows read_csv_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  // A read error keeps what came before it (a folder reads as nothing).
  std::string bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return parse_csv(bytes);
}

}  // namespace quorvane
