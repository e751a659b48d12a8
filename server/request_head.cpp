#include "request_head.hpp"

#include <cstdint>

namespace quorvane::server {
namespace {

bool is_tchar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  for (const char t : std::string_view("!#$%&'*+-.^_`|~")) {
    if (c == t) return true;
  }
  return false;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (!is_tchar(c)) return false;
  }
  return true;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether the comma-separated list `value` holds `token` (case aside).
bool list_has(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    const auto comma = value.find(',');
    if (iequals(trim_blanks(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// The methods the request handling knows; others cannot be routed.
bool known_method(std::string_view m) {
  for (const char* k : {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"}) {
    if (m == k) return true;
  }
  return false;
}

}  // namespace

const char* reason_phrase(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 431:
      return "Request Header Fields Too Large";
    case 501:
      return "Not Implemented";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Error";
  }
}

RequestHeadReader::RequestHeadReader(HeadLimits limits) : limits_(limits) {}

void RequestHeadReader::reset() {
  state_ = State::incomplete;
  head_ = RequestHead{};
  have_request_line_ = false;
  pos_ = 0;
  status_ = 0;
  reason_.clear();
}

RequestHeadReader::State RequestHeadReader::refuse(int status, const char* reason) {
  state_ = State::refused;
  status_ = status;
  reason_ = reason;
  return state_;
}

RequestHeadReader::State RequestHeadReader::read(std::string_view bytes) {
  while (state_ == State::incomplete) {
    const auto nl = bytes.find('\n', pos_);
    if (nl == std::string_view::npos) {
      // An unfinished line: refused as soon as it cannot fit, not when the
      // sender stops.
      const std::size_t partial = bytes.size() - pos_;
      if (partial > limits_.max_line) {
        return have_request_line_ ? refuse(431, "a header line is too long")
                                  : refuse(414, "the request line is too long");
      }
      if (bytes.size() > limits_.max_bytes) return refuse(431, "the request header block is too large");
      return state_;
    }
    // The limits first, in the order an unfinished line meets them, so the
    // outcome does not depend on where the bytes were split.
    const std::size_t length = nl + 1 - pos_;
    if (length > limits_.max_line) {
      return have_request_line_ ? refuse(431, "a header line is too long")
                                : refuse(414, "the request line is too long");
    }
    if (nl + 1 > limits_.max_bytes) return refuse(431, "the request header block is too large");
    // Only CRLF ends a line: a lone LF is read differently by different
    // parsers, which is how requests get smuggled past one of them.
    if (nl == pos_ || bytes[nl - 1] != '\r') return refuse(400, "a line ends in LF without CR");
    const std::string_view text = bytes.substr(pos_, nl - 1 - pos_);
    pos_ = nl + 1;
    if (!have_request_line_ && text.empty())
      head_.skipped += length;  // a stray CRLF after an earlier request
    if (text.find('\r') != std::string_view::npos) return refuse(400, "a CR inside a line");
    if (!have_request_line_) {
      if (!text.empty()) request_line(text);
    } else if (text.empty()) {
      finish();
    } else {
      field(text);
    }
  }
  return state_;
}

RequestHeadReader::State RequestHeadReader::request_line(std::string_view text) {
  const auto sp1 = text.find(' ');
  const auto sp2 = sp1 == std::string_view::npos ? sp1 : text.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || text.find(' ', sp2 + 1) != std::string_view::npos) {
    return refuse(400, "the request line is not a method, a target and a version");
  }
  const std::string_view method = text.substr(0, sp1);
  const std::string_view target = text.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = text.substr(sp2 + 1);
  if (!is_token(method)) return refuse(400, "the method is not a token");
  if (target.empty()) return refuse(400, "the request target is empty");
  for (const char c : target) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f) return refuse(400, "the request target holds a character a URI cannot");
  }
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || !digit(version[5]) || version[6] != '.' ||
      !digit(version[7])) {
    return refuse(400, "the request line does not end in an HTTP version");
  }
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return refuse(505, "the HTTP version is not served");
  if (!known_method(method)) return refuse(501, "the method is not served");
  head_.method = method;
  head_.target = target;
  head_.version = version;
  have_request_line_ = true;
  return state_;
}

RequestHeadReader::State RequestHeadReader::field(std::string_view text) {
  if (head_.fields.size() >= limits_.max_fields) return refuse(431, "too many header fields");
  // Obsolete line folding: a continuation that parsers join, or not.
  if (text.front() == ' ' || text.front() == '\t') return refuse(400, "a folded header line");
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return refuse(400, "a header line without a colon");
  const std::string_view name = text.substr(0, colon);
  // Blanks before the colon are refused too: a name with a space in it
  // is another field to some parsers.
  if (!is_token(name)) return refuse(400, "a header field name is not a token");
  const std::string_view value = trim_blanks(text.substr(colon + 1));
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    // NUL above all: C strings end there, so a check and a use could see
    // two different values.
    if ((u < 0x20 && c != '\t') || u == 0x7f) return refuse(400, "a control character in a header value");
  }
  head_.fields.emplace_back(name, value);
  return state_;
}

RequestHeadReader::State RequestHeadReader::finish() {
  const bool http11 = head_.version == "HTTP/1.1";
  int hosts = 0;
  int lengths = 0;
  std::string_view length;
  std::string_view coding;  // the last transfer coding named
  bool chunked_named = false;
  bool close = false;
  bool keep_alive = false;
  for (const auto& [name, value] : head_.fields) {
    if (iequals(name, "Host")) {
      ++hosts;
    } else if (iequals(name, "Content-Length")) {
      ++lengths;
      length = value;
    } else if (iequals(name, "Transfer-Encoding")) {
      chunked_named = true;
      std::string_view v = value;
      const auto comma = v.rfind(',');
      coding = trim_blanks(comma == std::string_view::npos ? v : v.substr(comma + 1));
    } else if (iequals(name, "Connection")) {
      close |= list_has(value, "close");
      keep_alive |= list_has(value, "keep-alive");
    } else if (iequals(name, "Expect")) {
      head_.expect_continue = http11 && iequals(value, "100-continue");
    }
  }
  if (hosts > 1 || (http11 && hosts == 0)) return refuse(400, "a request needs exactly one Host field");
  if (chunked_named) {
    // With both, sender and receiver may disagree on where the body ends.
    if (lengths > 0) return refuse(400, "both Content-Length and Transfer-Encoding");
    if (!http11 || !iequals(coding, "chunked")) return refuse(400, "the body's length cannot be known");
    return refuse(411, "a request body needs a Content-Length");
  }
  if (lengths > 1) return refuse(400, "more than one Content-Length");
  if (lengths == 1) {
    // Digits only: no sign, no base, no list, nothing a lenient number
    // parser would read differently.
    if (length.empty() || length.size() > 18) return refuse(400, "Content-Length is not a number of bytes");
    std::uint64_t n = 0;
    for (const char c : length) {
      if (c < '0' || c > '9') return refuse(400, "Content-Length is not a number of bytes");
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (n > limits_.max_body) return refuse(413, "the request body is too large");
    head_.body = static_cast<std::size_t>(n);
  }
  head_.close = close || (!http11 && !keep_alive);
  head_.size = pos_ - head_.skipped;
  state_ = State::complete;
  return state_;
}

}  // namespace quorvane::server
