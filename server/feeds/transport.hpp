#pragma once
// The venues' transport: one event loop on one thread carrying every
// WebSocket and HTTP connection, over TLS (certificates verified against the
// system store, with SNI and host-name checks) or plain TCP where the URL
// says ws:// or http://. Boost.Beast lives behind this header only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::server::feeds {

struct Endpoint {
  bool tls = true;
  std::string host;
  std::string port;
  std::string base_path;  // the URL's path without a trailing slash, often empty
};

// ws://, wss://, http:// and https:// URLs; nothing for anything else.
std::optional<Endpoint> parse_endpoint(std::string_view url);

class WsConnection {
 public:
  virtual ~WsConnection() = default;
  // Queues a text frame; ignored once the connection is closing.
  virtual void send(std::string text) = 0;
  // Drops the connection; on_closed follows.
  virtual void close() = 0;
};

struct WsHandlers {
  std::function<void()> on_open;
  std::function<void(std::string_view)> on_message;
  // Called once, after a failed open as after a lost connection.
  std::function<void(const std::string& reason)> on_closed;
};

struct HttpResult {
  bool ok = false;  // an answer arrived (any status)
  int status = 0;
  std::string body;
  std::string error;
  int retry_after_s = -1;  // the Retry-After header in seconds; -1 when absent or a date
};

class EventLoop {
 public:
  using TimerId = std::uint64_t;

  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Tests only: trust the certificates of this PEM file instead of the
  // system's store. False with a reason when it cannot be read.
  bool trust_only(const std::string& ca_file, std::string& error);

  // Runs the loop on its own thread until stop(). A handler that throws is
  // reported on stderr and the loop goes on.
  void start();
  // Stops the loop and joins its thread; pending handlers are dropped.
  void stop();

  // Everything below is called on the loop's thread (or before start()).
  void post(std::function<void()> fn);
  TimerId after(std::chrono::milliseconds delay, std::function<void()> fn);
  void cancel(TimerId id);

  std::shared_ptr<WsConnection> websocket(const Endpoint& ep, const std::string& target, WsHandlers handlers);
  // One request on its own connection; `done` gets the answer or the failure.
  void http(const Endpoint& ep, const std::string& method, const std::string& target, std::string body,
            std::chrono::milliseconds timeout, std::function<void(HttpResult)> done);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::server::feeds
