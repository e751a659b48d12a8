#include "settings_ui/bot_key.h"

#include "core/json_util.h"
#include "core/locales.h"
#include "core/text.h"

namespace quorvane {

net::HttpRequest bot_key_request(const std::string& base, const net::HeaderList& headers,
                                 const std::string& name, long long days) {
  net::HttpRequest req;
  req.method = "POST";
  req.url = base + BOT_KEY_PATH;
  req.headers = headers;
  req.query = {{"name", name}, {"expiry_days", std::to_string(days)}};
  req.connect_timeout_ms = BOT_KEY_TIMEOUT_MS;
  req.answer_timeout_ms = BOT_KEY_TIMEOUT_MS;
  return req;
}

KeyIssueResult key_issue_result(const net::HttpResult& res) {
  KeyIssueResult r;
  if (!res.answered()) {
    if (res.failure == net::HttpFailure::CouldNotConnect || res.connection_broken) {
      r.outcome = KeyIssueOutcome::ConnectionFailed;
    } else {
      r.outcome = KeyIssueOutcome::Unexpected;
      r.reason = QString::fromStdString(first_chars(res.error_text, UNEXPECTED_REASON_CHARS));
    }
    return r;
  }
  if (res.status == 200) {
    Json doc;
    std::string error;
    if (!decode_json(res.body, &doc, &error) || !doc.is_object()) {
      r.outcome = KeyIssueOutcome::Unexpected;
      r.reason = QString::fromStdString(first_chars(
          error.empty() ? std::string("the answer is not a JSON object") : error, UNEXPECTED_REASON_CHARS));
      return r;
    }
    r.outcome = KeyIssueOutcome::Issued;
    r.token = jstr(doc, "token");
    r.name = jstr(doc, "name");
    r.expires = jstr(doc, "expires_at", "---");
    return r;
  }
  if (res.status == 401) {
    r.outcome = KeyIssueOutcome::AuthRejected;
    return r;
  }
  r.outcome = KeyIssueOutcome::ServerError;
  r.code = res.status;
  r.body = QString::fromStdString(first_chars(res.body, SERVER_ERROR_BODY_CHARS));
  return r;
}

KeyIssueResult issue_bot_key(const std::string& base, const net::HeaderList& headers, const std::string& name,
                             long long days) {
  return key_issue_result(net::http_request(bot_key_request(base, headers, name, days)));
}

KeyIssueMessage key_issue_message(const KeyIssueResult& r) {
  switch (r.outcome) {
    case KeyIssueOutcome::Issued:
      return {false, tr("dlg_issue_ok"), tr("dlg_issue_msg", {{"name", r.name}, {"expires", r.expires}})};
    case KeyIssueOutcome::AuthRejected:
      return {true, tr("dlg_auth_error"), tr("dlg_auth_msg")};
    case KeyIssueOutcome::ServerError:
      return {true, tr("dlg_error"), tr("dlg_server_error", {{"code", r.code}, {"body", r.body}})};
    case KeyIssueOutcome::ConnectionFailed:
      return {true, tr("dlg_conn_error"), tr("dlg_conn_msg")};
    case KeyIssueOutcome::Unexpected:
      break;
  }
  return {true, tr("dlg_error"), tr("dlg_unexpected", {{"msg", r.reason}})};
}

}  // namespace quorvane
