#include "core/locales.h"

#include <cmath>
#include <fstream>
#include <iterator>

#include "core/number_format.h"
#include "core/paths.h"
#include "core/text.h"

namespace quorvane {

const LangName LANG_NAMES[4] = {
    {"ja", "日本語"},
    {"en", "English"},
    {"zh", "中文"},
    {"es", "Español"},
};

Json _load_locales(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Json::object();
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Json doc;
  if (!decode_json(bytes, &doc) || !doc.is_object()) return Json::object();
  return doc;
}

Json _load_locales() { return _load_locales(resources_dir() / "locales.json"); }

Json& LOCALES() {
  static Json table = Json::object();
  return table;
}

std::string& LANG() {
  static std::string lang = "ja";
  return lang;
}

namespace {

std::string lookup(std::string_view key) {
  const Json& cur = jget(LOCALES(), LANG());
  const Json& text = jget(cur, key);
  if (text.is_string() && !text.get_ref<const std::string&>().empty()) return text.get<std::string>();
  const Json& en = jget(jget(LOCALES(), "en"), key);
  if (en.is_string()) return en.get<std::string>();
  return std::string(key);
}

struct NumberFormat {
  bool plus = false;
  bool group = false;
  int precision = -1;  // -1: no fixed decimals
  bool valid = true;
};

NumberFormat parse_format(std::string_view s) {
  NumberFormat sp;
  size_t i = 0;
  if (i < s.size() && s[i] == '+') {
    sp.plus = true;
    ++i;
  }
  if (i < s.size() && s[i] == ',') {
    sp.group = true;
    ++i;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (i >= s.size() || s[i] < '0' || s[i] > '9') {
      sp.valid = false;
      return sp;
    }
    sp.precision = s[i] - '0';
    ++i;
    if (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      sp.valid = false;
      return sp;
    }
    if (i < s.size() && s[i] == 'f') ++i;
  }
  if (i != s.size()) sp.valid = false;
  return sp;
}

std::string fixed(double v, int precision) {
  if (!std::isfinite(v)) return std::isnan(v) ? "nan" : (v > 0 ? "inf" : "-inf");
  std::string s = fixed_decimals(v, precision);
  return s.empty() ? shortest_number(v) : s;
}

std::string plain_number(double v) {
  if (!std::isfinite(v)) return std::isnan(v) ? "nan" : (v > 0 ? "inf" : "-inf");
  return shortest_number(v);
}

bool is_name_char(char c, bool first) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (!first && c >= '0' && c <= '9');
}

}  // namespace

std::string format_value(const TrValue& value, std::string_view format_text) {
  const auto& v = value.value();
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  NumberFormat sp = parse_format(format_text);
  if (!sp.valid) sp = NumberFormat{};
  std::string out;
  double d = 0;
  bool negative = false;
  if (const auto* i = std::get_if<long long>(&v)) {
    d = static_cast<double>(*i);
    negative = *i < 0;
    out = sp.precision >= 0 ? fixed(d, sp.precision) : std::to_string(*i);
  } else {
    d = std::get<double>(v);
    negative = std::signbit(d) && !std::isnan(d);
    out = sp.precision >= 0 ? fixed(d, sp.precision) : plain_number(d);
  }
  if (sp.group) out = group_thousands(out);
  if (sp.plus && !negative && !std::isnan(d)) out.insert(out.begin(), '+');
  return out;
}

std::string format_named(std::string_view text, const TrArgs& args) {
  std::string out;
  out.reserve(text.size() + 16);
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '{' && i + 1 < text.size() && text[i + 1] == '{') {
      out += '{';
      i += 2;
      continue;
    }
    if (c == '}' && i + 1 < text.size() && text[i + 1] == '}') {
      out += '}';
      i += 2;
      continue;
    }
    if (c == '{') {
      size_t close = text.find('}', i + 1);
      if (close != std::string_view::npos) {
        std::string_view inner = text.substr(i + 1, close - i - 1);
        size_t colon = inner.find(':');
        std::string_view name = inner.substr(0, colon);
        std::string_view format =
            colon == std::string_view::npos ? std::string_view{} : inner.substr(colon + 1);
        bool valid_name = !name.empty();
        for (size_t k = 0; k < name.size() && valid_name; ++k) valid_name = is_name_char(name[k], k == 0);
        if (valid_name) {
          const TrValue* found = nullptr;
          for (const auto& [n, val] : args)
            if (n == name) {
              found = &val;
              break;
            }
          if (found) {
            out += format_value(*found, format);
            i = close + 1;
            continue;
          }
          // No argument: the placeholder stays as written.
          out.append(text.substr(i, close - i + 1));
          i = close + 1;
          continue;
        }
      }
    }
    out += c;
    ++i;
  }
  return out;
}

QString tr(std::string_view key) { return QString::fromStdString(lookup(key)); }

QString tr(std::string_view key, const TrArgs& args) {
  if (args.empty()) return tr(key);
  return QString::fromStdString(format_named(lookup(key), args));
}

}  // namespace quorvane
