#include "recording/replay.h"

#include <cmath>
#include <limits>

#include "core/number_format.h"

namespace quorvane {

namespace {

bool digits(std::string_view s, size_t at, size_t n, int* out) {
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

// Days from 1970-01-01 to a proleptic Gregorian date.
long long days_from_civil(int y, int m, int d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153LL * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<long long> parse_utc_stamp(std::string_view s) {
  // 2024-03-01T12:34:56Z
  if (s.size() != 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' ||
      s[19] != 'Z')
    return std::nullopt;
  int y, mo, d, h, mi, se;
  if (!digits(s, 0, 4, &y) || !digits(s, 5, 2, &mo) || !digits(s, 8, 2, &d) || !digits(s, 11, 2, &h) ||
      !digits(s, 14, 2, &mi) || !digits(s, 17, 2, &se))
    return std::nullopt;
  static constexpr int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || se > 59) return std::nullopt;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > month_days[mo - 1] + (mo == 2 && leap ? 1 : 0)) return std::nullopt;
  return days_from_civil(y, mo, d) * 86400LL + h * 3600LL + mi * 60LL + se;
}

std::vector<double> replay_x(const CsvRows& rows) {
  std::vector<double> x(rows.size(), 0.0);
  const int col = rows.column("ts");
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string_view ts;
    if (!rows.field(i, col, &ts)) continue;
    if (const auto t = parse_utc_stamp(ts)) x[i] = static_cast<double>(*t);
  }
  if (!x.empty()) {
    const double first = x.front();
    for (double& v : x) v -= first;
  }
  return x;
}

std::vector<double> replay_y(const CsvRows& rows, std::string_view column) {
  std::vector<double> y(rows.size(), std::numeric_limits<double>::quiet_NaN());
  const int col = rows.column(column);
  if (col < 0) return y;
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string_view f;
    double v;
    if (rows.field(i, col, &f) && !f.empty() && parse_decimal(f, &v) && std::isfinite(v)) y[i] = v;
  }
  return y;
}

}  // namespace quorvane
