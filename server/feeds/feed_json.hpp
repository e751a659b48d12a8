#pragma once
// The bounded decoder every venue parser reads through, and the small field
// readers the parsers share. Venue messages are untrusted: a decode failure
// or a missing field is reported, never thrown.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvane::server::feeds {

// Unordered: venue messages are read by key, never written back, and the
// plain object type parses faster.
using VJson = nlohmann::json;

// Larger than any venue answer we ask for (the futures premium index of every
// symbol is ~200 KB, Hyperliquid's universe with contexts ~150 KB).
inline constexpr std::size_t kMaxMessageBytes = 8u << 20;
// Venue messages nest four or five levels deep.
inline constexpr int kMaxDepth = 32;

// True with the document in `out`; false with a reason in `error` for a body
// that is too large, nested too deep or not JSON. Never throws.
bool decode(std::string_view text, VJson& out, std::string* error = nullptr);

// A decimal that venues send as a string ("97000.10") or a number. Nothing
// for anything else, an empty string (dated contracts' funding) included,
// and for values that are not finite.
std::optional<double> decimal(const VJson& v);
std::optional<double> decimal_at(const VJson& obj, const char* key);
std::optional<std::int64_t> integer_at(const VJson& obj, const char* key);
// The member's string, or nothing when absent or not a string.
const std::string* string_at(const VJson& obj, const char* key);

}  // namespace quorvane::server::feeds
