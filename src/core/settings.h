#pragma once
// The settings file and the one process-wide settings map. Both are touched
// only on the GUI thread.

#include <string>
#include <string_view>

#include "core/json_util.h"

namespace quorvane {

// The settings file's object, or an empty object when the file is missing,
// unreadable, not UTF-8 JSON, or not a JSON object.
Json _load_settings();

// Writes the map whole (temporary file, then rename), creating the data folder
// first. Returns false and fills `error` when the file could not be written;
// the file on disk is then unchanged.
bool _save_settings(const Json& map, std::string* error = nullptr);

// The exact bytes of the settings file for a map: two-space indentation,
// ": " after keys, non-ASCII as itself, map order, no final newline.
std::string settings_text(const Json& map);

// The process-wide settings map.
Json& SETTINGS();

// Every key of `written` replaces or adds its entry in SETTINGS(); keys only
// SETTINGS() holds remain.
void merge_settings(const Json& written);

// Readers with their own defaults; a value of the wrong JSON type reads as absent.
double setting_number(std::string_view key, double def);
long long setting_int(std::string_view key, long long def);
bool setting_bool(std::string_view key, bool def);
std::string setting_string(std::string_view key, const std::string& def);
const Json& setting_object(std::string_view key);  // empty object when absent

}  // namespace quorvane
