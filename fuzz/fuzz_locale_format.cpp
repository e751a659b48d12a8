// The localisation formatter: a template, then NUL-separated argument names;
// each argument is given as a text, a whole number and a decimal in turn.
#include <vector>

#include "fuzz_common.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = fuzz::as_text(data, size);
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= in.size(); ++i)
    if (i == in.size() || in[i] == '\0') {
      parts.push_back(in.substr(start, i - start));
      start = i + 1;
    }
  TrArgs args;
  for (size_t i = 1; i < parts.size() && i < 8; ++i) {
    const std::string name(parts[i]);
    switch (i % 3) {
      case 0:
        args.emplace_back(name, TrValue(name));
        break;
      case 1:
        args.emplace_back(name, TrValue(static_cast<long long>(i * 1234567)));
        break;
      default:
        args.emplace_back(name, TrValue(-1234.5678 * static_cast<double>(i)));
        break;
    }
  }
  (void)format_named(parts[0], args);
  for (const auto& [name, value] : args) (void)format_value(value, parts[0]);
  return 0;
}
