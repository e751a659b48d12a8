/*
 * Keeps the server address, token and request headers as process-wide values, changed through
 * references.
 */
#include "net/connection.h"

namespace quorvane::net {

std::string& API_BASE() {
  static std::string base;
  return base;
}

std::string& API_TOKEN() {
  static std::string token;
  return token;
}

HeaderList& HEADERS() {
  static HeaderList headers;
  return headers;
}

std::string make_api_base(const std::string& host) {
  // A colon marks an IPv6 address, which needs brackets: "::1" becomes "[::1]". The host must
  // therefore carry no port.
  const bool ipv6 = host.find(':') != std::string::npos;
  return "http://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(SERVER_PORT);
}

void set_token(const std::string& token) {
  API_TOKEN() = token;
  HEADERS() = {{"Authorization", "Bearer " + token}};
}

}  // namespace quorvane::net
