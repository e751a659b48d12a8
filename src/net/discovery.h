#pragma once
// Finding the dashboard server: a GET of a hosted plain-text file whose body
// is the server's address.

#include <string>

namespace quorvane::net {

// The discovery address: QUORVANE_DISCOVERY_URL when set and allowed (https,
// or http to a loopback host), else the build-time address. Empty when the
// override is not allowed.
std::string discovery_url();

// Whether `url` may be used for discovery: https anywhere, http only to
// 127.0.0.0/8, ::1 or localhost.
bool discovery_url_allowed(const std::string& url);

// An IPv4 literal, an IPv6 literal or a host name; nothing that could change
// the URL it is put into.
bool is_valid_host(const std::string& host);

// The trimmed body when the answer is below 400 and the text is a usable host
// shorter than 64 characters; empty text on any failure.
std::string _fetch_server_ip(const std::string& url, long connect_timeout_ms = 10000,
                             long answer_timeout_ms = 10000);
std::string _fetch_server_ip();

}  // namespace quorvane::net
