// Credentials: bearer parsing, comparison, issued keys and their expiry.

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "access.hpp"

namespace qs = quorvane::server;
using Role = qs::AccessControl::Role;

TEST(Access, BearerTokenIsTakenFromTheHeaderValue) {
  const struct {
    const char* header;
    const char* token;
  } cases[] = {
      {"Bearer abc", "abc"},
      {"bearer abc", "abc"},
      {"BEARER  abc ", "abc"},
      {"Bearer\tabc", "abc"},
      {"  Bearer abc", "abc"},
      {"Bearer", ""},
      {"Bearer ", ""},
      {"Bearerabc", ""},
      {"Basic abc", ""},
      {"abc", ""},
      {"", ""},
      {"Bearer a b", "a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(qs::bearer_token(c.header), c.token) << '"' << c.header << '"';
}

TEST(Access, ConstantTimeEqualIsPlainEquality) {
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {{"", "", true},       {"abc", "abc", true}, {"abc", "abd", false}, {"abc", "ab", false},
               {"ab", "abc", false}, {"", "a", false},     {"xbc", "abc", false}};
  for (const auto& c : cases) EXPECT_EQ(qs::constant_time_equal(c.a, c.b), c.equal) << c.a << " / " << c.b;
  // A prefix padded with NULs must not pass for the longer token.
  EXPECT_FALSE(qs::constant_time_equal(std::string("ab\0", 3), "ab"));
}

TEST(Access, IssuedKeysAreRandomAndWellFormed) {
  const std::regex form("qv_[0-9a-f]{40}");
  std::set<std::string> keys;
  for (int i = 0; i < 200; ++i) {
    const std::string k = qs::random_key();
    EXPECT_TRUE(std::regex_match(k, form)) << k;
    keys.insert(k);
  }
  EXPECT_EQ(keys.size(), 200u);
}

TEST(Access, CleanTextIsWellFormedUtf8WithoutControls) {
  const struct {
    std::string text;
    bool clean;
  } cases[] = {
      {"trading bot", true},
      {"caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80", true},  // 2-, 3- and 4-byte forms
      {"\xEF\xBF\xBD", true},                               // U+FFFD itself
      {"", true},
      {"\xFF\xFE", false},  // never valid bytes
      {"bot\x80", false},   // stray continuation
      {"\xC3", false},      // cut short
      {"\xE2\x9C", false},
      {"\xC0\xAF", false},  // overlong "/"
      {"\xE0\x80\xAF", false},
      {"\xED\xA0\x80", false},            // surrogate
      {"\xF4\x90\x80\x80", false},        // past U+10FFFF
      {std::string("bot\0x", 5), false},  // NUL
      {"bot\x07", false},
      {"a\nb", false},
      {"a\tb", false},
      {"\x7F", false},      // DEL
      {"\xC2\x85", false},  // C1 (NEL)
      {"\xC2\xA0", true},   // no-break space is text
  };
  for (const auto& c : cases) EXPECT_EQ(qs::is_clean_text(c.text), c.clean) << testing::PrintToString(c.text);
}

TEST(Access, FormatUtc) {
  EXPECT_EQ(qs::format_utc(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(qs::format_utc(1'709'210'096'999), "2024-02-29T12:34:56Z");
  EXPECT_EQ(qs::format_utc(253'402'300'799'000), "9999-12-31T23:59:59Z");
}

TEST(Access, OperatorTokensAndKeysUntilTheyExpire) {
  qs::AccessControl access({"op1", "op2"});
  const std::int64_t now = 1'700'000'000'000;
  EXPECT_EQ(access.check("op1", now), Role::operator_token);
  EXPECT_EQ(access.check("op2", now), Role::operator_token);
  EXPECT_EQ(access.check("op", now), Role::none);
  EXPECT_EQ(access.check("", now), Role::none);

  const auto key = access.issue("bot", 2, now);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->name, "bot");
  EXPECT_EQ(key->expires_ms, now + 2LL * 86'400'000);
  EXPECT_EQ(access.check(key->token, now), Role::bot_key);
  EXPECT_EQ(access.check(key->token, key->expires_ms - 1), Role::bot_key);
  EXPECT_EQ(access.check(key->token, key->expires_ms), Role::none);
  EXPECT_EQ(access.check(key->token.substr(0, 20), now), Role::none);
}

TEST(Access, KeysCountUntilRevokedOrExpired) {
  qs::AccessControl access({"op"});
  const std::int64_t now = 1'700'000'000'000;
  const auto made = qs::AccessControl::make_key("bot", 1, now);
  EXPECT_EQ(access.check(made.token, now), Role::none) << "a made key is not accepted before it is stored";
  EXPECT_EQ(access.live_keys(now), 0u);
  ASSERT_TRUE(access.store(made, now));
  const auto other = access.issue("other", 3, now);
  ASSERT_TRUE(other);
  EXPECT_EQ(access.live_keys(now), 2u);
  access.revoke(made.token);
  EXPECT_EQ(access.check(made.token, now), Role::none);
  EXPECT_EQ(access.check(other->token, now), Role::bot_key);
  EXPECT_EQ(access.live_keys(now), 1u);
  EXPECT_EQ(access.live_keys(other->expires_ms), 0u);
}
