#include "core/json_util.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace quorvane {

const Json& empty_object() {
  static const Json v = Json::object();
  return v;
}

const Json& empty_array() {
  static const Json v = Json::array();
  return v;
}

bool decode_json(std::string_view bytes, Json* out, std::string* error) {
  // Depth outside strings, counted without building anything.
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : bytes) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > MAX_JSON_DEPTH) {
        if (error) *error = "document nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels";
        return false;
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  try {
    *out = Json::parse(bytes);
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

void reserve_members(Json& obj, std::size_t extra) {
  if (!obj.is_object()) return;
  auto& members = obj.get_ref<Json::object_t&>();
  if (members.capacity() >= members.size() + extra) return;
  std::vector<Json> parked;
  parked.reserve(members.size());
  for (auto& member : members) parked.push_back(std::move(member.second));
  members.reserve(members.size() + extra);  // copies keys and nulls only
  auto it = members.begin();
  for (Json& value : parked) (it++)->second = std::move(value);
}

const Json& jget(const Json& obj, std::string_view key) {
  static const Json null_value;
  if (!obj.is_object()) return null_value;
  auto it = obj.find(key);
  return it == obj.end() ? null_value : *it;
}

double jnum(const Json& obj, std::string_view key, double def) {
  const Json& v = jget(obj, key);
  return v.is_number() ? v.get<double>() : def;
}

std::int64_t jint(const Json& obj, std::string_view key, std::int64_t def) {
  const Json& v = jget(obj, key);
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(d);
  }
  return def;
}

bool jbool(const Json& obj, std::string_view key, bool def) {
  const Json& v = jget(obj, key);
  return v.is_boolean() ? v.get<bool>() : def;
}

std::string jstr(const Json& obj, std::string_view key, const std::string& def) {
  const Json& v = jget(obj, key);
  return v.is_string() ? v.get<std::string>() : def;
}

const Json& jobj(const Json& obj, std::string_view key) {
  const Json& v = jget(obj, key);
  return v.is_object() ? v : empty_object();
}

const Json& jarr(const Json& obj, std::string_view key) {
  const Json& v = jget(obj, key);
  return v.is_array() ? v : empty_array();
}

double round_to(double v, int digits) {
  if (!std::isfinite(v)) return v;
  // std::to_chars with a precision converts the exact binary value and
  // rounds ties to even, which is exactly the rounding we want.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits);
  if (res.ec != std::errc{}) return v;
  double out = v;
  std::from_chars(buf, res.ptr, out);
  return out;
}

std::string shortest_number(double v) { return Json(v).dump(); }

}  // namespace quorvane
