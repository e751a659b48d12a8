#include "core/number_format.h"

#include <charconv>
#include <limits>
#include <system_error>

#include "core/text.h"

namespace quorvane {

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::string fixed_decimals(double v, int decimals) {
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (res.ec != std::errc{}) return {};
  return std::string(buf, res.ptr);
}

QString fmt_fixed(double v, int decimals, bool thousands) {
  const std::string s = fixed_decimals(v, decimals);
  if (s.empty()) return QStringLiteral("0");
  return QString::fromStdString(thousands ? group_thousands(s) : s);
}

QString fmt_usd(double v) { return QStringLiteral("$") + fmt_fixed(v, 2, true); }

bool parse_decimal(std::string_view text, double* out) {
  std::string_view s = trim(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Check the whole form first: from_chars alone would take "inf" or stop early.
  size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return false;
  bool negative_exponent = false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative_exponent = s[i++] == '-';
    size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  if (i != s.size()) return false;
  double v = 0.0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ec == std::errc::result_out_of_range)
    v = negative_exponent ? 0.0 : std::numeric_limits<double>::infinity();
  else if (ec != std::errc() || end != s.data() + s.size())
    return false;
  *out = negative ? -v : v;
  return true;
}

bool parse_whole(std::string_view text, long long* out) {
  std::string_view s = trim(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  for (char c : s)
    if (!is_digit(c)) return false;
  unsigned long long magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  const unsigned long long limit =
      negative ? static_cast<unsigned long long>(std::numeric_limits<long long>::max()) + 1
               : static_cast<unsigned long long>(std::numeric_limits<long long>::max());
  if (ec == std::errc::result_out_of_range || magnitude > limit) magnitude = limit;
  if (negative)
    *out = magnitude == limit ? std::numeric_limits<long long>::min() : -static_cast<long long>(magnitude);
  else
    *out = static_cast<long long>(magnitude);
  return true;
}

}  // namespace quorvane
