#pragma once
// A raw TCP connection to the server under test, for clients that do what no
// HTTP library would: trickle, pipeline, break the message rules, never read,
// or vanish in the middle.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

namespace quorvane::test {

class Raw {
 public:
  using Clock = std::chrono::steady_clock;

  // rcvbuf: a small receive buffer, for a client that reads nothing.
  Raw(const std::string& host, int port, int rcvbuf = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (rcvbuf > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Raw() {
    if (fd_ >= 0) ::close(fd_);
  }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  bool ok() const { return fd_ >= 0; }
  bool send(const std::string& s) {
    return fd_ >= 0 && ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
  }
  // Like send, but gives up when the server has not taken it all by `wait`.
  bool send_within(const std::string& s, std::chrono::milliseconds wait) {
    const auto end = Clock::now() + wait;
    std::size_t done = 0;
    while (fd_ >= 0 && done < s.size() && Clock::now() < end) {
      const ssize_t n = ::send(fd_, s.data() + done, s.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, 50);
    }
    return done == s.size();
  }
  // Whether the server has closed its side (reads drained).
  bool closed_by_server() {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0) return true;
      if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
    }
  }
  // Everything received until the server closes or `wait` passes.
  std::string read_for(std::chrono::milliseconds wait) {
    std::string out;
    const auto end = Clock::now() + wait;
    while (Clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[65536];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  // One answer with a Content-Length, read to its last byte and no further;
  // empty when it does not come whole within `wait`.
  std::string read_answer(std::chrono::milliseconds wait) {
    std::string out;
    const auto end = Clock::now() + wait;
    while (Clock::now() < end) {
      const auto head_end = out.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        const auto at = out.find("Content-Length: ");
        if (at != std::string::npos && at < head_end) {
          const std::size_t want = head_end + 4 + std::strtoul(out.c_str() + at + 16, nullptr, 10);
          if (out.size() >= want) return out;
        }
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char c = 0;  // a byte at a time, so nothing past the answer is taken
      if (::recv(fd_, &c, 1, 0) != 1) break;
      out += c;
    }
    return {};
  }

  // The end of what this client sends; it may still read.
  void shutdown_write() { ::shutdown(fd_, SHUT_WR); }
  // Gone at once with a reset, whatever was sent to it unread.
  void reset() {
    const linger abort{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close();
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

inline int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace quorvane::test
