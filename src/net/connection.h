#pragma once
// Where the dashboard server is and how to sign requests: fixed at login,
// read by every server call. GUI thread only; workers take copies.

#include <string>

#include "net/http_client.h"

namespace quorvane::net {

inline constexpr int SERVER_PORT = 8080;

std::string& API_BASE();
std::string& API_TOKEN();
HeaderList& HEADERS();

// "http://<host>:8080", with brackets around an IPv6 literal.
std::string make_api_base(const std::string& host);

// Sets API_TOKEN and HEADERS ("Authorization: Bearer <token>").
void set_token(const std::string& token);

}  // namespace quorvane::net
