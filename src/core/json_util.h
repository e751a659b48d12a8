#pragma once
// Reading decoded documents field by field: a missing, null or wrongly typed
// field gives the caller's default, so no document can stop a tick.

#include <cstddef>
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

// Nesting deeper than this is refused before parsing: real documents stay
// under ten levels, and deep nesting costs stack in every recursive copy.
inline constexpr int MAX_JSON_DEPTH = 256;

// The one decoder for outside data (server bodies, files users may edit):
// true with the document in `out`, or false with a reason in `error`. Never
// throws; a body nested deeper than MAX_JSON_DEPTH is a decoding failure.
bool decode_json(std::string_view bytes, Json* out, std::string* error = nullptr);

// Makes room for `extra` more members of an object without copying the ones
// it holds. An ordered object keeps its members as pairs with a const key,
// which cannot be moved, so growing it copies every value (whole order books
// included); here the values are moved out while it grows and moved back.
void reserve_members(Json& obj, std::size_t extra);

// Rounds to `digits` decimals: to the nearest, an exact half to even, of the
// exact binary value (2.25 -> 2.2, 2.35 -> 2.4 because 2.35 is stored above).
double round_to(double v, int digits);

// Shortest text that reads back to the same double, as the JSON writer prints it.
std::string shortest_number(double v);

// A document as compact text, invalid UTF-8 in its texts replaced.
std::string compact_json(const Json& j);

}  // namespace quorvane
