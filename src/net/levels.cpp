/*
 * Turns a JSON value into a finite double, and the first two elements of a JSON array into a price
 * and a quantity by converting each in turn.
 */
#include "net/levels.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "core/text.h"

namespace quorvane {

bool read_number(const Json& v, double* out) {
  double d;
  if (v.is_number()) {
    d = v.get<double>();
  } else if (v.is_string()) {
    // Locale-independent, surrounding blanks and a leading plus allowed.
    std::string_view s = trim(v.get_ref<const std::string&>(), " \t\n\r");
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    auto res = std::from_chars(s.data(), s.data() + s.size(), d);
    // from_chars stops at the first character it cannot use, so the end check refuses "12abc".
    if (s.empty() || res.ec != std::errc{} || res.ptr != s.data() + s.size()) return false;
  } else {
    return false;
  }
  // Needed for texts too: from_chars accepts "inf" and "nan".
  if (!std::isfinite(d)) return false;
  *out = d;
  return true;
}

bool read_level(const Json& level, double* price, double* qty, NumericText text) {
  if (!level.is_array() || level.size() < 2) return false;
  const Json& p = level[0];
  const Json& q = level[1];
  if (text == NumericText::Refuse && !(p.is_number() && q.is_number())) return false;
  return read_number(p, price) && read_number(q, qty);
}

}  // namespace quorvane
