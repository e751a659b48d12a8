#pragma once
// Loopback servers for every test that talks HTTP: a cpp-httplib server on a free
// port, and a bare TCP listener whose connections a test scripts by hand
// (answers cut short, resets, a full accept queue).

#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace quorvane::test {

// Runs `server` on `host` (a loopback address of the test's own) and a free
// port until destroyed. Register handlers before constructing.
class ServerRunner {
 public:
  ServerRunner(httplib::Server& server, const std::string& host) : server_(server), host_(host) {
    port_ = server_.bind_to_any_port(host_);
    if (port_ <= 0) throw std::runtime_error("cannot bind " + host_);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // 0.11 has no wait_until_ready(); is_running() turns true inside listen.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_.is_running() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~ServerRunner() {
    server_.stop();
    thread_.join();
  }
  ServerRunner(const ServerRunner&) = delete;
  ServerRunner& operator=(const ServerRunner&) = delete;

  std::string url(const std::string& path) const {
    return "http://" + host_ + ":" + std::to_string(port_) + path;
  }

 private:
  httplib::Server& server_;
  std::string host_;
  int port_ = 0;
  std::thread thread_;
};

inline int bound_socket(const std::string& host, int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("bind " + host);
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

// Reads up to the end of the request head (the tests send bodiless GETs).
inline std::string read_request_head(int fd) {
  std::string seen;
  char buf[4096];
  while (seen.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  return seen;
}

inline void send_all(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// accept() that gives up after `ms`, so a test cannot hang on a client that
// never arrives. Returns -1 then.
inline int accept_within(int listen_fd, int ms) {
  pollfd p{listen_fd, POLLIN, 0};
  if (::poll(&p, 1, ms) != 1) return -1;
  return ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
}

// Closing with a zero linger time sends a reset instead of an orderly close.
inline void reset_connection(int fd) {
  linger lg{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  ::close(fd);
}

// A TCP listener on `host` and a free port. `on_connection` runs for each
// accepted connection on the server's thread and must close the socket.
class ScriptedServer {
 public:
  ScriptedServer(const std::string& host, std::function<void(int)> on_connection)
      : host_(host), on_connection_(std::move(on_connection)) {
    fd_ = bound_socket(host_, &port_);
    ::listen(fd_, 16);
    thread_ = std::thread([this] {
      for (;;) {
        int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;  // listener shut down
        on_connection_(client);
      }
    });
  }
  ~ScriptedServer() {
    ::shutdown(fd_, SHUT_RDWR);  // wakes the blocked accept()
    thread_.join();
    ::close(fd_);
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::string url(const std::string& path) const {
    return "http://" + host_ + ":" + std::to_string(port_) + path;
  }

 private:
  std::string host_;
  std::function<void(int)> on_connection_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// A listener whose accept queue is full: Linux drops further SYNs, so a new
// connection hangs in the handshake (retried after about a second) until one
// queued connection is accepted. Used to make connecting slow on loopback.
class FullBacklogListener {
 public:
  explicit FullBacklogListener(const std::string& host) : host_(host) {
    fd_ = bound_socket(host_, &port_);
    ::listen(fd_, 0);  // room for exactly one pending connection
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    ::inet_pton(AF_INET, host_.c_str(), &addr.sin_addr);
    if (::connect(filler_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("filler connect");
  }
  ~FullBacklogListener() {
    ::close(filler_);
    ::close(fd_);
  }
  FullBacklogListener(const FullBacklogListener&) = delete;
  FullBacklogListener& operator=(const FullBacklogListener&) = delete;

  int fd() const { return fd_; }
  std::string url(const std::string& path) const {
    return "http://" + host_ + ":" + std::to_string(port_) + path;
  }

 private:
  std::string host_;
  int fd_ = -1;
  int port_ = 0;
  int filler_ = -1;
};

}  // namespace quorvane::test
