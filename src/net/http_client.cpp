#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

namespace quorvane::net {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUserAgent = "Quorvane/0.1";
// Loopback never goes through a proxy, whatever http_proxy/https_proxy say.
// The CIDR entry covers the 127.0.0.x addresses local servers and tests use.
constexpr const char* kNoProxy = "localhost,127.0.0.1,127.0.0.0/8,::1";
// Longest wait of one poll round; curl wakes earlier for its own timers.
constexpr long kMaxPollMs = 1000;
// How often a cancellable transfer looks at its flag.
constexpr long kCancelPollMs = 50;
// Upper bound on any time-out so that deadline arithmetic cannot overflow.
constexpr long kMaxTimeoutMs = 24L * 60 * 60 * 1000;

void global_init_once() {
  // Process-wide and never undone: worker threads may still be inside curl
  // when the program ends, so curl_global_cleanup is deliberately not called.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

struct BodySink {
  std::string body;
  size_t max = 0;
  bool too_long = false;
};

size_t append_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t n = size * count;
  if (sink->max > 0 && n > sink->max - std::min(sink->max, sink->body.size())) {
    sink->too_long = true;
    return 0;  // curl ends the transfer with a write error
  }
  sink->body.append(data, n);
  return n;
}

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

void append_form_component(std::string& out, const std::string& s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (is_unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
}

bool equals_ignore_case(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
      return false;
  }
  return *a == *b;
}

bool has_line_break(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

long clamp_timeout(long ms) { return std::clamp(ms, 1L, kMaxTimeoutMs); }

HttpResult failed(HttpFailure failure, std::string text) {
  HttpResult r;
  r.failure = failure;
  r.error_text = std::move(text);
  return r;
}

// Microseconds from the start of the transfer until the connection was ready
// to carry the request (TCP connect for http, TLS handshake done for https),
// or 0 while it is not.
curl_off_t connected_after_us(CURL* h) {
  const char* scheme = nullptr;
  curl_easy_getinfo(h, CURLINFO_SCHEME, &scheme);
  const bool tls = scheme && equals_ignore_case(scheme, "https");
  curl_off_t us = 0;
  curl_easy_getinfo(h, tls ? CURLINFO_APPCONNECT_TIME_T : CURLINFO_CONNECT_TIME_T, &us);
  return us;
}

HttpFailure classify(CURLcode code, bool connected, bool answer_started) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return HttpFailure::CouldNotConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return connected ? HttpFailure::TimedOut : HttpFailure::CouldNotConnect;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      // Dropped before a byte of the answer: the server is as good as
      // unreachable. Dropped mid-answer is a broken answer instead.
      return answer_started ? HttpFailure::Other : HttpFailure::CouldNotConnect;
    default:
      return HttpFailure::Other;
  }
}

}  // namespace

std::string form_encode(const QueryList& query) {
  std::string out;
  for (const auto& [key, value] : query) {
    if (!out.empty()) out += '&';
    append_form_component(out, key);
    out += '=';
    append_form_component(out, value);
  }
  return out;
}

HttpResult http_request(const HttpRequest& req) {
  const bool post = equals_ignore_case(req.method.c_str(), "POST");
  if (!post && !equals_ignore_case(req.method.c_str(), "GET"))
    return failed(HttpFailure::Other, "unsupported HTTP method: " + req.method);
  if (!post && !req.json_body.empty()) return failed(HttpFailure::Other, "a request body needs POST");
  for (const auto& [name, value] : req.headers) {
    // A line break would let a value smuggle in extra headers.
    if (name.empty() || has_line_break(name) || has_line_break(value) || name.find(':') != std::string::npos)
      return failed(HttpFailure::Other, "invalid request header: " + name);
  }

  global_init_once();
  EasyPtr easy(curl_easy_init());
  MultiPtr multi(curl_multi_init());
  if (!easy || !multi) return failed(HttpFailure::Other, "could not initialise libcurl");
  CURL* h = easy.get();

  std::string url = req.url;
  if (!req.query.empty()) {
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += form_encode(req.query);
  }

  SlistPtr header_list;
  auto add_header = [&header_list](const std::string& line) {
    curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
    if (next) {
      (void)header_list.release();
      header_list.reset(next);
    }
    return next != nullptr;
  };
  bool headers_ok = true;
  bool caller_content_type = false;
  for (const auto& [name, value] : req.headers) {
    caller_content_type |= equals_ignore_case(name.c_str(), "Content-Type");
    // curl drops "Name:" with nothing after it; "Name;" sends it empty.
    std::string line = name;
    if (value.empty()) {
      line += ';';
    } else {
      line += ": ";
      line += value;
    }
    headers_ok &= add_header(line);
  }
  if (post) {
    // No "Expect: 100-continue" round trip before larger bodies.
    headers_ok &= add_header("Expect:");
    // curl would otherwise label the body as a form.
    if (!caller_content_type) {
      headers_ok &= add_header(req.json_body.empty() ? "Content-Type:" : "Content-Type: application/json");
    }
  }
  if (!headers_ok) return failed(HttpFailure::Other, "out of memory building headers");

  const long connect_ms = clamp_timeout(req.connect_timeout_ms);
  const long answer_ms = clamp_timeout(req.answer_timeout_ms);

  BodySink sink;
  sink.max = req.max_body_bytes;
  char error_buffer[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // signals would break threaded use
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOPROXY, kNoProxy);
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
  // Backstop only; the answer time-out proper is enforced in the loop below,
  // counted from the moment the connection was made.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, connect_ms + answer_ms);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  if (post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.json_body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.json_body.data());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  // The multi interface lets us watch the transfer and start the answer clock
  // exactly when curl reports the connection made, which neither
  // CURLOPT_TIMEOUT_MS (counts from the start) nor a progress callback
  // (called about once a second when idle) can do precisely.
  const Clock::time_point start = Clock::now();
  if (curl_multi_add_handle(multi.get(), h) != CURLM_OK)
    return failed(HttpFailure::Other, "could not start the transfer");

  bool have_deadline = false;
  Clock::time_point deadline{};
  bool done = false;
  bool answer_timed_out = false;
  bool cancelled = false;
  CURLcode code = CURLE_OK;
  CURLMcode multi_code = CURLM_OK;

  while (!done) {
    int running = 0;
    multi_code = curl_multi_perform(multi.get(), &running);
    if (multi_code != CURLM_OK) break;
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
        code = msg->data.result;
        done = true;
      }
    }
    if (done) break;

    if (!have_deadline) {
      const curl_off_t us = connected_after_us(h);
      if (us > 0) {
        deadline = start + std::chrono::microseconds(us) + std::chrono::milliseconds(answer_ms);
        have_deadline = true;
      }
    }
    if (req.cancel && req.cancel->load()) {
      cancelled = true;
      break;
    }
    long wait_ms = req.cancel ? kCancelPollMs : kMaxPollMs;
    if (have_deadline) {
      const Clock::time_point now = Clock::now();
      if (now >= deadline) {
        answer_timed_out = true;
        break;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      wait_ms = std::min<long>(wait_ms, static_cast<long>(left));
    }
    multi_code = curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait_ms), nullptr);
    if (multi_code != CURLM_OK) break;
  }

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  const bool connected = connected_after_us(h) > 0;
  curl_multi_remove_handle(multi.get(), h);

  if (cancelled) return failed(HttpFailure::Other, "cancelled");
  if (answer_timed_out) {
    return failed(HttpFailure::TimedOut,
                  "no complete answer within " + std::to_string(answer_ms) + " ms of connecting");
  }
  if (!done) {
    return failed(HttpFailure::Other, std::string("transfer failed: ") + curl_multi_strerror(multi_code));
  }
  if (sink.too_long)
    return failed(HttpFailure::Other, "answer longer than " + std::to_string(req.max_body_bytes) + " bytes");
  if (code != CURLE_OK) {
    std::string text = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
    HttpResult r = failed(classify(code, connected, status != 0), std::move(text));
    r.connection_broken = code == CURLE_PARTIAL_FILE || code == CURLE_GOT_NOTHING ||
                          code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR;
    return r;
  }

  HttpResult r;
  r.failure = HttpFailure::None;
  r.status = status;
  r.body = std::move(sink.body);
  return r;
}

HttpResult http_get(const std::string& url, const HeaderList& headers, const QueryList& query,
                    long connect_timeout_ms, long answer_timeout_ms, size_t max_body_bytes) {
  HttpRequest req;
  req.method = "GET";
  req.max_body_bytes = max_body_bytes;
  req.url = url;
  req.headers = headers;
  req.query = query;
  req.connect_timeout_ms = connect_timeout_ms;
  req.answer_timeout_ms = answer_timeout_ms;
  return http_request(req);
}

HttpResult http_post_json(const std::string& url, const std::string& json_body, const HeaderList& headers,
                          const QueryList& query, long connect_timeout_ms, long answer_timeout_ms) {
  HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.headers = headers;
  req.query = query;
  req.json_body = json_body;
  req.connect_timeout_ms = connect_timeout_ms;
  req.answer_timeout_ms = answer_timeout_ms;
  return http_request(req);
}

}  // namespace quorvane::net
