#pragma once
// Reading decoded documents field by field: a missing, null or wrongly typed
// field gives the caller's default, so no document can stop a tick.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvane {

using Json = nlohmann::ordered_json;

const Json& empty_object();
const Json& empty_array();

// The member `key` of `obj` when `obj` is an object holding it, else null.
const Json& jget(const Json& obj, std::string_view key);

double jnum(const Json& obj, std::string_view key, double def = 0.0);
std::int64_t jint(const Json& obj, std::string_view key, std::int64_t def = 0);
bool jbool(const Json& obj, std::string_view key, bool def = false);
std::string jstr(const Json& obj, std::string_view key, const std::string& def = {});
const Json& jobj(const Json& obj, std::string_view key);  // empty object unless an object
const Json& jarr(const Json& obj, std::string_view key);  // empty array unless an array

// Rounds to `digits` decimals: to the nearest, an exact half to even, of the
// exact binary value (2.25 -> 2.2, 2.35 -> 2.4 because 2.35 is stored above).
double round_to(double v, int digits);

// Shortest text that reads back to the same double, as the JSON writer prints it.
std::string shortest_number(double v);

}  // namespace quorvane
