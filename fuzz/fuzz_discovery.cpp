// The discovery body: what the check accepts must be a host that cannot
// change the URL it is put into.
#include <cstdlib>
#include <string>

#include "fuzz_common.h"
#include "net/discovery.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(fuzz::as_text(data, size));
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!body.empty() && blank(body.back())) body.pop_back();
  size_t first = 0;
  while (first < body.size() && blank(body[first])) ++first;
  body.erase(0, first);
  if (net::is_valid_host(body)) {
    // Nothing that would end the host part of a URL or start a new line.
    if (body.find_first_of("/?#@ \r\n\t\\") != std::string::npos) std::abort();
  }
  (void)net::discovery_url_allowed(std::string(fuzz::as_text(data, size)));
  return 0;
}
