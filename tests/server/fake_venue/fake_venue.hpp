#pragma once
// A stand-in for the venues on loopback: one port answering HTTP requests
// and WebSocket upgrades (plain, no TLS), scripted by the test.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::test {

class FakeVenue {
 public:
  class Conn {
   public:
    virtual ~Conn() = default;
    virtual void send(std::string text) = 0;
    virtual void close() = 0;
    virtual const std::string& target() const = 0;
  };
  using ConnPtr = std::shared_ptr<Conn>;
  struct HttpAnswer {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // Retry-After, ...
  };

  // Scripts; set them before clients connect. They run on the venue's thread.
  std::function<HttpAnswer(const std::string& method, const std::string& target, const std::string& body)>
      on_http;
  std::function<void(const ConnPtr&)> on_open;
  std::function<void(const ConnPtr&, const std::string&)> on_message;

  explicit FakeVenue(const std::string& address);
  ~FakeVenue();
  FakeVenue(const FakeVenue&) = delete;
  FakeVenue& operator=(const FakeVenue&) = delete;

  std::string ws_url() const;
  std::string http_url() const;
  int ws_opened() const;
  // Every text frame received, in order.
  std::vector<std::string> received() const;
  std::vector<std::string> http_targets() const;
  // When each HTTP request came, in ms of the steady clock, in order.
  std::vector<std::int64_t> http_times() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::test
