#include "net/http_client.h"

#include <gtest/gtest.h>

namespace quorvane::net {
namespace {

struct FormCase {
  const char* name;
  QueryList query;
  std::string expected;
};

TEST(FormEncode, EncodesAsFormUrlencoded) {
  const FormCase cases[] = {
      {"empty", {}, ""},
      {"pairs in order", {{"b", "2"}, {"a", "1"}, {"b", "3"}}, "b=2&a=1&b=3"},
      {"unreserved kept", {{"AZaz09-_.~", "-_.~"}}, "AZaz09-_.~=-_.~"},
      {"space becomes plus", {{"q", "a b  c"}}, "q=a+b++c"},
      {"separators escaped", {{"k&=", "a&b=c+d/e?f#g%"}}, "k%26%3D=a%26b%3Dc%2Bd%2Fe%3Ff%23g%25"},
      {"other ascii escaped",
       {{"x", "*!'();:@$,[]\"<>\\^`{|}"}},
       "x=%2A%21%27%28%29%3B%3A%40%24%2C%5B%5D%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"utf-8 bytes, upper-case hex",
       {{"n\xC3\xA4me", "J\xC3\xBCrgen \xE2\x82\xAC \xF0\x9F\x9A\x80"}},
       "n%C3%A4me=J%C3%BCrgen+%E2%82%AC+%F0%9F%9A%80"},
      {"control and high bytes", {{"c", std::string("\x00\x01\n\x7F\xFF", 5)}}, "c=%00%01%0A%7F%FF"},
      {"empty key and value", {{"", ""}, {"a", ""}}, "=&a="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(form_encode(c.query), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace quorvane::net
