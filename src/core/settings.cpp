/*
 * Turns the settings file into a JSON object and back, and keeps the map that the typed readers
 * look values up in. Loading returns a new object and saving writes the one it is given; neither
 * touches SETTINGS(), so the caller carries values across, for instance with merge_settings.
 */
#include "core/settings.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "core/paths.h"
#include "platform/atomic_file.h"

namespace quorvane {

Json _load_settings() {
  std::ifstream in(SETTINGS_FILE(), std::ios::binary);
  if (!in) return Json::object();
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Json::object();
  // The parser rejects ill-formed UTF-8, so bad bytes land here as "not JSON".
  Json doc;
  if (!decode_json(bytes, &doc) || !doc.is_object()) return Json::object();
  return doc;
}

std::string settings_text(const Json& map) {
  // With the replace handler, a string holding ill-formed UTF-8 is written with U+FFFD in place of
  // the bad bytes; the default handler would throw.
  return map.dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

bool _save_settings(const Json& map, std::string* error) {
  return platform::write_file_atomic(SETTINGS_FILE(), settings_text(map), error);
}

Json& SETTINGS() {
  static Json map = Json::object();
  return map;
}

void merge_settings(const Json& written) {
  Json& map = SETTINGS();
  if (!map.is_object()) map = Json::object();
  if (!written.is_object()) return;
  // The merge is one level deep: {"a":{"y":2}} over {"a":{"x":1}} leaves {"a":{"y":2}}.
  for (auto it = written.begin(); it != written.end(); ++it) map[it.key()] = it.value();
}

double setting_number(std::string_view key, double def) { return jnum(SETTINGS(), key, def); }

long long setting_int(std::string_view key, long long def) { return jint(SETTINGS(), key, def); }

bool setting_bool(std::string_view key, bool def) { return jbool(SETTINGS(), key, def); }

std::string setting_string(std::string_view key, const std::string& def) {
  return jstr(SETTINGS(), key, def);
}

const Json& setting_object(std::string_view key) { return jobj(SETTINGS(), key); }

}  // namespace quorvane
