#pragma once
// Localisation: the table of texts in four languages, the current language,
// and the lookup `tr`. GUI thread only; workers get their texts already built.
//
// Placeholders are names in braces, {name}. When arguments are passed, a
// placeholder may carry a format after a colon:
//   {v:.2f}   fixed count of decimals (0-9)
//   {v:+}     forced sign            {v:+.3f}  forced sign, fixed decimals
//   {v:,}     thousands separators   {v:,.2f}  separators, fixed decimals
// "{{" and "}}" stand for literal braces. Unused arguments are ignored and a
// placeholder without an argument stays as it is.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <QString>

#include "core/json_util.h"

namespace quorvane {

// The languages offered, in order, with their display names.
struct LangName {
  const char* code;
  const char* name;
};
extern const LangName LANG_NAMES[4];

// Loads the localisation object, or an empty object when the file is missing
// or invalid. Without a path, locales.json from the shipped resources.
Json _load_locales();
Json _load_locales(const std::filesystem::path& file);

Json& LOCALES();
std::string& LANG();

class TrValue {
 public:
  TrValue(int v) : v_(static_cast<long long>(v)) {}
  TrValue(long v) : v_(static_cast<long long>(v)) {}
  TrValue(long long v) : v_(v) {}
  TrValue(unsigned v) : v_(static_cast<long long>(v)) {}
  TrValue(double v) : v_(v) {}
  TrValue(const char* v) : v_(std::string(v)) {}
  TrValue(std::string v) : v_(std::move(v)) {}
  TrValue(const QString& v) : v_(v.toStdString()) {}
  const std::variant<long long, double, std::string>& value() const { return v_; }

 private:
  std::variant<long long, double, std::string> v_;
};

using TrArgs = std::vector<std::pair<std::string, TrValue>>;

// The text for `key` in the current language (non-empty), else the English
// text (even empty), else the key itself; returned unchanged, braces included.
QString tr(std::string_view key);
// The same text with its placeholders substituted.
QString tr(std::string_view key, const TrArgs& args);

// The substitution on its own (UTF-8 in and out), for tests and callers that
// hold a text already.
std::string format_named(std::string_view text, const TrArgs& args);

// One value under a format such as ".2f", "+", ",", "+,.1f" or "".
std::string format_value(const TrValue& value, std::string_view format);

}  // namespace quorvane
