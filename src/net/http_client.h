#pragma once
// The one HTTP client of the program (libcurl). Every server call, discovery
// and webhook post goes through here.

#include <atomic>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::net {

using HeaderList = std::vector<std::pair<std::string, std::string>>;
using QueryList = std::vector<std::pair<std::string, std::string>>;

enum class HttpFailure {
  None,             // an answer arrived (any status)
  CouldNotConnect,  // refused, unreachable, unresolved, connect time-out,
                    // connection lost before any byte of the answer
  TimedOut,         // connected, but the answer did not arrive in time
  Other,            // anything else (bad URL, protocol, TLS, answer cut short, ...)
};

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;             // without query; query goes in `query`
  HeaderList headers;
  QueryList query;        // form-encoded: UTF-8, percent escapes, space as '+'
  std::string json_body;  // sent with Content-Type: application/json when not empty
  long connect_timeout_ms = 10000;
  long answer_timeout_ms = 10000;  // from connection made to complete answer
  // Time-outs below 1 ms are taken as 1 ms.
  // A longer answer body is a failure, so a peer cannot make a caller hold
  // unbounded memory; 0 for no limit.
  size_t max_body_bytes = 0;
  // When set and true, the transfer stops within about 100 ms with a failure.
  const std::atomic<bool>* cancel = nullptr;
};

struct HttpResult {
  HttpFailure failure = HttpFailure::Other;
  long status = 0;         // HTTP status when failure == None
  std::string body;        // answer body when failure == None
  std::string error_text;  // human-readable description when failure != None
  // The connection ended before the answer was complete (closed or reset,
  // before or during the answer), whatever `failure` says.
  bool connection_broken = false;

  bool answered() const { return failure == HttpFailure::None; }
  // An answer with a status below 400.
  bool ok() const { return answered() && status < 400; }
};

// Safe to call from several threads at once. Follows no redirects, verifies
// TLS peers, never uses a proxy for loopback, allows only http and https.
HttpResult http_request(const HttpRequest& req);

HttpResult http_get(const std::string& url, const HeaderList& headers = {}, const QueryList& query = {},
                    long connect_timeout_ms = 10000, long answer_timeout_ms = 10000,
                    size_t max_body_bytes = 0);

HttpResult http_post_json(const std::string& url, const std::string& json_body,
                          const HeaderList& headers = {}, const QueryList& query = {},
                          long connect_timeout_ms = 10000, long answer_timeout_ms = 10000);

// "a=1&b=x+y" (UTF-8 bytes percent-escaped, space as '+', unreserved kept).
std::string form_encode(const QueryList& query);

}  // namespace quorvane::net
