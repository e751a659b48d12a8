#pragma once
// Small text helpers shared by the client and the bundled server (standard
// library only, header-only, so the server needs none of the client's code).

#include <string>
#include <string_view>

namespace quorvane {

// Without leading and trailing white space (space, tab, CR, LF, FF, VT), or
// without the characters of `blanks` where a format allows fewer.
inline std::string_view trim(std::string_view s, std::string_view blanks = " \t\r\n\f\v") {
  const auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(blanks);
  return s.substr(first, last - first + 1);
}

// Commas between groups of three in the integer digits of a plain decimal
// text ("-1234567.5" -> "-1,234,567.5"); an optional sign stays in front.
inline std::string group_thousands(std::string_view s) {
  const size_t start = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  size_t end = start;
  while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
  std::string out(s.substr(0, start));
  const std::string_view digits = s.substr(start, end - start);
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  out += s.substr(end);
  return out;
}

// The first n characters (code points) of a UTF-8 text, never splitting one.
inline std::string first_chars(std::string_view utf8, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < utf8.size(); ++i) {
    const bool continuation = (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80;
    if (!continuation && count++ == n) break;
  }
  return std::string(utf8.substr(0, i));
}

}  // namespace quorvane
