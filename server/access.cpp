#include "access.hpp"

#include <algorithm>
#include <ctime>
#include <random>

namespace quorvane::server {

bool constant_time_equal(std::string_view a, std::string_view b) {
  const std::size_t n = std::max(a.size(), b.size());
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

std::string_view bearer_token(std::string_view header) {
  auto is_space = [](char c) { return c == ' ' || c == '\t'; };
  while (!header.empty() && is_space(header.front())) header.remove_prefix(1);
  while (!header.empty() && is_space(header.back())) header.remove_suffix(1);
  constexpr std::string_view scheme = "bearer";
  if (header.size() <= scheme.size() || !is_space(header[scheme.size()])) return {};
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    const char c = header[i];
    if ((c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c) != scheme[i]) return {};
  }
  header.remove_prefix(scheme.size());
  while (!header.empty() && is_space(header.front())) header.remove_prefix(1);
  return header;
}

std::string random_key() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device device;
  std::string key = "qv_";
  for (int i = 0; i < 5; ++i) {  // 5 x 32 bits
    std::uint32_t word = device();
    for (int j = 0; j < 8; ++j) {
      key += kHex[word & 0xf];
      word >>= 4;
    }
  }
  return key;
}

bool is_clean_text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = 0;
    std::size_t len = 0;
    if (b0 < 0x80) {
      cp = b0;
      len = 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      cp = b0 & 0x1Fu;
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      cp = b0 & 0x0Fu;
      len = 3;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      cp = b0 & 0x07u;
      len = 4;
    } else {
      return false;  // a stray continuation byte, or a lead byte no valid form uses
    }
    if (i + len > text.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3Fu);
    }
    const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
    i += len;
  }
  return true;
}

std::string format_utc(std::int64_t ms) {
  const std::time_t secs = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

AccessControl::AccessControl(std::vector<std::string> tokens) : tokens_(std::move(tokens)) {}

AccessControl::Role AccessControl::check(std::string_view token, std::int64_t now_ms) const {
  if (token.empty()) return Role::none;
  bool is_operator = false;
  for (const auto& t : tokens_) is_operator |= constant_time_equal(token, t);
  if (is_operator) return Role::operator_token;
  bool is_key = false;
  std::lock_guard lock(mutex_);
  for (const auto& k : keys_) is_key |= constant_time_equal(token, k.token) && now_ms < k.expires_ms;
  return is_key ? Role::bot_key : Role::none;
}

IssuedKey AccessControl::make_key(const std::string& name, int days, std::int64_t now_ms) {
  return IssuedKey{random_key(), name, now_ms + std::int64_t{days} * 86'400'000};
}

bool AccessControl::store(const IssuedKey& key, std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  std::erase_if(keys_, [now_ms](const IssuedKey& k) { return now_ms >= k.expires_ms; });
  if (keys_.size() >= kMaxLiveKeys) return false;
  keys_.push_back(key);
  return true;
}

void AccessControl::revoke(const std::string& token) {
  std::lock_guard lock(mutex_);
  std::erase_if(keys_, [&token](const IssuedKey& k) { return k.token == token; });
}

std::size_t AccessControl::live_keys(std::int64_t now_ms) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(
      keys_.begin(), keys_.end(), [now_ms](const IssuedKey& k) { return now_ms < k.expires_ms; }));
}

std::optional<IssuedKey> AccessControl::issue(const std::string& name, int days, std::int64_t now_ms) {
  IssuedKey key = make_key(name, days, now_ms);
  if (!store(key, now_ms)) return std::nullopt;
  return key;
}

}  // namespace quorvane::server
