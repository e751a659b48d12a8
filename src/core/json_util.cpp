#include "core/json_util.h"

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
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

namespace {

// Builds a document as nlohmann's own parser does (a repeated key keeps its
// first place and its last value), but gathers each object's members before
// making the object: growing an ordered object copies every value it holds
// (its keys are const, so its members cannot be moved), and a dashboard
// document would be copied book by book while it is read.
struct DocumentBuilder {
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  struct Frame {
    bool object = false;
    std::vector<std::pair<std::string, Json>> members;
    std::vector<Json> items;
    std::string key;
  };
  std::vector<Frame> stack;
  Json root;
  std::string error;

  bool put(Json&& v) {
    if (stack.empty()) {
      root = std::move(v);
    } else if (Frame& f = stack.back(); f.object) {
      f.members.emplace_back(std::move(f.key), std::move(v));
    } else {
      f.items.push_back(std::move(v));
    }
    return true;
  }

  bool null() { return put(Json()); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t& v) { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) {
    stack.emplace_back().object = true;
    return true;
  }
  bool key(string_t& k) {
    stack.back().key = std::move(k);
    return true;
  }
  bool end_object() {
    Frame f = std::move(stack.back());
    stack.pop_back();
    Json obj(Json::value_t::object);
    auto& members = obj.get_ref<Json::object_t&>();
    members.reserve(f.members.size());
    // Small objects (most of a document) are scanned; a hash index pays only
    // for larger ones, where scanning for repeated keys would grow quadratic.
    std::unordered_map<std::string_view, std::size_t> at;
    const bool indexed = f.members.size() > 16;
    for (auto& [k, v] : f.members) {
      std::size_t found = members.size();
      if (indexed) {
        if (auto it = at.find(k); it != at.end()) found = it->second;
      } else {
        for (std::size_t i = 0; i < members.size() && found == members.size(); ++i)
          if (members.data()[i].first == k) found = i;
      }
      if (found < members.size()) {
        members.data()[found].second = std::move(v);
        continue;
      }
      members.emplace_back(std::move(k), std::move(v));
      if (indexed) at.emplace(members.back().first, members.size() - 1);
    }
    return put(std::move(obj));
  }

  bool start_array(std::size_t) {
    // Most arrays of a dashboard document are [price, size] pairs: one
    // allocation each instead of two.
    stack.emplace_back().items.reserve(2);
    return true;
  }
  bool end_array() {
    Frame f = std::move(stack.back());
    stack.pop_back();
    Json arr(Json::value_t::array);
    arr.get_ref<Json::array_t&>() = std::move(f.items);
    return put(std::move(arr));
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error = e.what();
    return false;
  }
};

}  // namespace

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
    DocumentBuilder builder;
    if (!Json::sax_parse(bytes.begin(), bytes.end(), &builder)) {
      if (error) *error = builder.error;
      return false;
    }
    *out = std::move(builder.root);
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

std::string compact_json(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace quorvane
