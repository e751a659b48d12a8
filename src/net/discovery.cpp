#include "net/discovery.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdlib>

#include "core/text.h"
#include "net/http_client.h"

#ifndef QUORVANE_GIST_IP_URL
#define QUORVANE_GIST_IP_URL ""
#endif

namespace quorvane::net {

namespace {
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Host part of "scheme://host[:port]/..." (brackets stripped), or empty.
std::string url_host(const std::string& url, const std::string& scheme) {
  std::string rest = url.substr(scheme.size());
  size_t end = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, end);
  if (authority.find('@') != std::string::npos) return {};
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    return close == std::string::npos ? std::string{} : authority.substr(1, close - 1);
  }
  return authority.substr(0, authority.find(':'));
}

}  // namespace

bool discovery_url_allowed(const std::string& url) {
  const std::string l = lower(url);
  if (l.rfind("https://", 0) == 0) return !url_host(url, "https://").empty();
  if (l.rfind("http://", 0) != 0) return false;
  const std::string host = lower(url_host(url, "http://"));
  if (host == "localhost" || host == "::1") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return false;
}

std::string discovery_url() {
  const char* env = std::getenv("QUORVANE_DISCOVERY_URL");
  if (env && *env) return discovery_url_allowed(env) ? std::string(env) : std::string{};
  return QUORVANE_GIST_IP_URL;
}

bool is_valid_host(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  // inet_pton reads up to the first NUL: "::1\0#..." must not pass as "::1".
  if (host.find('\0') != std::string::npos) return false;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return true;
  in6_addr v6{};
  if (host.find(':') != std::string::npos) return inet_pton(AF_INET6, host.c_str(), &v6) == 1;
  // Host name: dot-separated labels of letters, digits and inner hyphens.
  size_t start = 0;
  while (start <= host.size()) {
    size_t dot = host.find('.', start);
    std::string label = host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return true;
}

std::string _fetch_server_ip(const std::string& url, long connect_timeout_ms, long answer_timeout_ms) {
  if (url.empty()) return {};
  HttpResult res = http_get(url, {}, {}, connect_timeout_ms, answer_timeout_ms);
  if (!res.ok()) return {};
  std::string text{trim(res.body)};
  if (text.empty() || text.size() >= 64) return {};
  if (!is_valid_host(text)) return {};
  return text;
}

std::string _fetch_server_ip() { return _fetch_server_ip(discovery_url()); }

}  // namespace quorvane::net
