#pragma once
// Issuing an API key for a trading bot, without a widget: the request, the
// five outcomes and the message each one shows. The request blocks, so it
// runs off the GUI thread; the texts use tr, so they are built on it.

#include <QString>
#include <string>

#include "net/http_client.h"

namespace quorvane {

inline constexpr const char* BOT_KEY_PATH = "/api/keys/generate";
inline constexpr long BOT_KEY_TIMEOUT_MS = 10000;
inline constexpr int BOT_KEY_MIN_DAYS = 1;
inline constexpr int BOT_KEY_MAX_DAYS = 3650;
inline constexpr int BOT_KEY_DEFAULT_DAYS = 365;
inline constexpr int SERVER_ERROR_BODY_CHARS = 200;
inline constexpr int UNEXPECTED_REASON_CHARS = 100;

enum class KeyIssueOutcome {
  Issued,            // 200 with a JSON object
  AuthRejected,      // 401
  ServerError,       // any other status, 2xx included
  ConnectionFailed,  // no connection, or it broke before any answer
  Unexpected,        // time-out waiting for the answer, a 200 body that is not an object, ...
};

struct KeyIssueResult {
  KeyIssueOutcome outcome = KeyIssueOutcome::Unexpected;
  std::string token;    // Issued: shown once, kept nowhere
  std::string name;     // Issued: the name the server stored
  std::string expires;  // Issued: `expires_at`, "---" when absent
  long code = 0;        // ServerError
  QString body;         // ServerError: the first 200 characters of the body
  QString reason;       // Unexpected: the first 100 characters of the description
};

// POST base + path with `name` and `expiry_days` form-encoded in the query,
// the given headers, an empty body and 10 s time-outs.
net::HttpRequest bot_key_request(const std::string& base, const net::HeaderList& headers,
                                 const std::string& name, long long days);

KeyIssueResult key_issue_result(const net::HttpResult& res);

// Request and outcome together; blocks.
KeyIssueResult issue_bot_key(const std::string& base, const net::HeaderList& headers, const std::string& name,
                             long long days);

struct KeyIssueMessage {
  bool critical = true;  // else information
  QString title;
  QString text;
};

// The one message box an outcome ends in (GUI thread: uses tr).
KeyIssueMessage key_issue_message(const KeyIssueResult& result);

}  // namespace quorvane
