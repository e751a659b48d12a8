#pragma once
// The head of an HTTP/1.1 request (request line and header fields) read as
// the message rules of RFC 9112 have it, line by line as the bytes arrive.
// A head that breaks them, or passes the limits, is refused with a status
// before anything of it reaches a handler; one that is sound says how long
// the body behind it is, so the request ends where its sender meant it to.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::server {

struct HeadLimits {
  std::size_t max_line = 8192;                     // one line, its CRLF included
  std::size_t max_bytes = std::size_t{16} * 1024;  // the whole head, blank line included
  std::size_t max_fields = 100;                    // header field lines
  std::size_t max_body = std::size_t{64} * 1024;   // Content-Length
};

struct RequestHead {
  std::string method;
  std::string target;
  std::string version;  // "HTTP/1.1" or "HTTP/1.0"
  // Names and values as sent, values without the blanks around them.
  std::vector<std::pair<std::string, std::string>> fields;
  std::size_t skipped = 0;  // empty lines before the request line
  std::size_t size = 0;     // the request line through the blank line
  std::size_t body = 0;     // Content-Length; no length means no body
  bool close = false;       // the connection ends after this request
  bool expect_continue = false;
};

class RequestHeadReader {
 public:
  enum class State { incomplete, complete, refused };

  explicit RequestHeadReader(HeadLimits limits = {});

  // Reads on from where the last call stopped. `bytes` begins where the
  // request begins and has only grown since the last call.
  State read(std::string_view bytes);

  State state() const { return state_; }
  // Once complete.
  const RequestHead& head() const { return head_; }
  // Once refused: the status to answer with (400, 411, 413, 414, 431, 501,
  // 505) and why, in a few words.
  int status() const { return status_; }
  const std::string& reason() const { return reason_; }

  // Ready for the next request; gives back what the last one held.
  void reset();

 private:
  State refuse(int status, const char* reason);
  State line(std::string_view text);
  State request_line(std::string_view text);
  State field(std::string_view text);
  State finish();

  HeadLimits limits_;
  State state_ = State::incomplete;
  RequestHead head_;
  bool have_request_line_ = false;
  std::size_t pos_ = 0;  // the first byte of the first line not yet read
  int status_ = 0;
  std::string reason_;
};

// The reason phrase for the statuses the reader refuses with.
const char* reason_phrase(int status);

}  // namespace quorvane::server
