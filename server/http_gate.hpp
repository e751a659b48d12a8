#pragma once
// An httplib::Server that gives a worker thread only to a request that has
// fully arrived. One event thread (epoll) holds every open connection while
// it connects, sends its request (head and body, read and checked against the
// message rules and limits there), idles between keep-alive requests, takes
// its answer and ends; a small pool of workers runs the library's request
// handling on complete requests only. Slow, idle or hostile clients therefore
// cost a socket and a small buffer, never a thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

#include "request_head.hpp"

namespace quorvane::server {

struct GateLimits {
  // From the connection's first byte (or, for the first request, from the
  // connect) to the end of the request's headers, however the bytes trickle.
  std::chrono::milliseconds header_deadline{5000};
  // How long a keep-alive connection may wait for its next request.
  std::chrono::milliseconds idle_timeout{5000};
  // Writing one answer.
  std::chrono::milliseconds write_timeout{5000};
  // Open connections; beyond it the one nearest its deadline is dropped. Also
  // capped by the process's open-file limit.
  std::size_t max_connections = 16384;
  std::size_t workers = 16;
  std::size_t max_requests_per_connection = 10000;
  // The request line, header fields and body a request may have; beyond them
  // it is refused (414, 431, 413) as soon as that is known.
  HeadLimits head;
  // After the last answer on a connection, how long the client has to close
  // its side; what it still sends is dropped.
  std::chrono::milliseconds linger{2000};
};

class GatedHttpServer : public httplib::Server {
 public:
  explicit GatedHttpServer(GateLimits limits = {});
  ~GatedHttpServer() override;

  // The library listens with a backlog of 5, so a burst of connects would be
  // dropped and retried by the clients' kernels a second or more later; call
  // after binding.
  void widen_backlog();

  // Closes every held connection and joins the threads; call after stop().
  void shutdown_gate();

  std::size_t open_connections() const;
  std::size_t connection_cap() const { return cap_; }

  // Called from a handler: `undo` runs unless the answer is delivered: written
  // whole, taken by the client's side of the connection, and the connection
  // not reset or abandoned by the client before it showed it had read it (it
  // sent its next request or closed its side in order).
  static void on_undelivered(std::function<void()> undo);

  struct Conn;

 private:
  bool process_and_close_socket(socket_t sock) override;

  void run_events();
  void run_worker();
  void hand_back(std::unique_ptr<Conn> conn);
  void close_conn(std::unique_ptr<Conn> conn);

  GateLimits limits_;
  std::size_t cap_;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;

  mutable std::mutex inbox_mutex_;
  std::vector<int> new_sockets_;
  std::vector<std::unique_ptr<Conn>> returned_;
  bool stopping_ = false;

  std::mutex work_mutex_;
  std::condition_variable work_cv_;
  std::deque<std::unique_ptr<Conn>> ready_;

  std::atomic<std::size_t> open_{0};
  std::thread events_;
  std::vector<std::thread> workers_;
  bool shut_down_ = false;
};

}  // namespace quorvane::server
