#pragma once
// Who may call the server: the access tokens it was started with, and the bot
// keys it has issued (accepted until they expire; they may not issue keys).

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::server {

// Equality whose time depends on the lengths only, never on where the strings
// first differ.
bool constant_time_equal(std::string_view a, std::string_view b);

// The token of an "Authorization: Bearer <token>" header value; the scheme is
// case-insensitive. Empty when the header is not a bearer credential.
std::string_view bearer_token(std::string_view header);

// "qv_" and 40 hex digits (160 bits) from std::random_device.
std::string random_key();

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code
// points past U+10FFFF) free of control characters (C0, DEL, C1).
bool is_clean_text(std::string_view text);

// ms since the epoch as "YYYY-MM-DDTHH:MM:SSZ".
std::string format_utc(std::int64_t ms);

struct IssuedKey {
  std::string token;
  std::string name;
  std::int64_t expires_ms = 0;
};

class AccessControl {
 public:
  enum class Role { none, operator_token, bot_key };

  explicit AccessControl(std::vector<std::string> tokens);

  // Checks every known credential without stopping at the first match.
  Role check(std::string_view token, std::int64_t now_ms) const;

  // A new key valid for `days` days from now, not yet accepted.
  static IssuedKey make_key(const std::string& name, int days, std::int64_t now_ms);
  // Accepts `key` from now on; false when the store is full.
  bool store(const IssuedKey& key, std::int64_t now_ms);
  // Forgets a stored key, for an answer that could not be delivered.
  void revoke(const std::string& token);
  std::size_t live_keys(std::int64_t now_ms) const;

  // make_key then store; nullopt when the store is full.
  std::optional<IssuedKey> issue(const std::string& name, int days, std::int64_t now_ms);

  static constexpr std::size_t kMaxLiveKeys = 10000;

 private:
  std::vector<std::string> tokens_;
  mutable std::mutex mutex_;
  std::vector<IssuedKey> keys_;
};

}  // namespace quorvane::server
