#include "http_gate.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvane::server {

using SteadyClock = std::chrono::steady_clock;

struct GatedHttpServer::Conn {
  int fd = -1;
  std::string buf;  // received and not yet consumed
  SteadyClock::time_point deadline;
  bool in_request = false;  // bytes of a request have arrived (header deadline) or none yet (idle)
  std::size_t served = 0;
  // An answer the event thread is still writing, and what follows it.
  std::string out;
  std::size_t out_pos = 0;
  bool writing = false;
  bool close_after = false;
  // Runs when the answer is not delivered whole (the connection closes first).
  std::function<void()> undo;
};

namespace {

// Beyond this many bytes without the end of the headers, the library decides
// (it answers 414 or 400).
constexpr std::size_t kMaxHeaderBytes = std::size_t{64} * 1024;
// Even a request whose headers used up their deadline gets this long for its body.
constexpr auto kMinBodyTime = std::chrono::milliseconds(1000);
constexpr std::size_t kFdReserve = 64;  // listening socket, files, the epoll pair

thread_local std::function<void()> t_undelivered;

bool headers_complete(const std::string& buf) { return buf.find("\r\n\r\n") != std::string::npos; }

int remaining_ms(SteadyClock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

void address_text(const sockaddr_storage& addr, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    port = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    port = ntohs(a->sin6_port);
  }
  ip = text;
}

// The library's view of one request on a held connection: the bytes the event
// thread gathered first, then the socket, never past the request's deadline.
class GateStream final : public httplib::Stream {
 public:
  GateStream(GatedHttpServer::Conn& conn, SteadyClock::time_point read_deadline,
             std::chrono::milliseconds write_timeout)
      : conn_(conn),
        read_deadline_(read_deadline),
        write_timeout_(write_timeout),
        header_end_(conn.buf.find("\r\n\r\n")) {
    if (header_end_ != std::string::npos) header_end_ += 4;
  }

  bool is_readable() const override {
    if (pos_ < conn_.buf.size()) return true;
    pollfd p{conn_.fd, POLLIN, 0};
    return ::poll(&p, 1, remaining_ms(read_deadline_)) > 0;
  }
  // Answers are gathered and written by the event thread, so a client that
  // does not read never holds a worker.
  bool is_writable() const override { return true; }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ < conn_.buf.size()) {
      // Headers first and alone, so the bytes of a pipelined next request stay
      // buffered for it.
      const std::size_t limit =
          pos_ < header_end_ && header_end_ != std::string::npos ? header_end_ : conn_.buf.size();
      const std::size_t n = std::min(size, limit - pos_);
      std::memcpy(ptr, conn_.buf.data() + pos_, n);
      pos_ += n;
      return static_cast<ssize_t>(n);
    }
    // An interim answer (100 Continue) must reach the client before it sends the body.
    if (!flush_now()) return -1;
    for (;;) {
      const ssize_t n = ::recv(conn_.fd, ptr, size, MSG_DONTWAIT);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      pollfd p{conn_.fd, POLLIN, 0};
      const int wait = remaining_ms(read_deadline_);
      if (wait == 0 || ::poll(&p, 1, wait) <= 0) return -1;
    }
  }

  ssize_t write(const char* ptr, size_t size) override {
    conn_.out.append(ptr, size);
    return static_cast<ssize_t>(size);
  }

  bool flush_now() {
    const auto deadline = SteadyClock::now() + write_timeout_;
    while (conn_.out_pos < conn_.out.size()) {
      const ssize_t n = ::send(conn_.fd, conn_.out.data() + conn_.out_pos, conn_.out.size() - conn_.out_pos,
                               MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        conn_.out_pos += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
      pollfd p{conn_.fd, POLLOUT, 0};
      const int wait = remaining_ms(deadline);
      if (wait == 0 || ::poll(&p, 1, wait) <= 0) return false;
    }
    conn_.out.clear();
    conn_.out_pos = 0;
    return true;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(conn_.fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) address_text(addr, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(conn_.fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) address_text(addr, ip, port);
  }
  socket_t socket() const override { return conn_.fd; }

  // Bytes received past this request: the start of the next one.
  std::string leftover() const { return conn_.buf.substr(std::min(pos_, conn_.buf.size())); }

 private:
  GatedHttpServer::Conn& conn_;
  SteadyClock::time_point read_deadline_;
  std::chrono::milliseconds write_timeout_;
  std::size_t header_end_;
  std::size_t pos_ = 0;
};

// Runs the accept loop's task at once: the event thread takes the socket over
// without blocking, so no pool is needed in front of it.
class InlineQueue final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

std::size_t fd_cap(std::size_t wanted) {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return wanted;
  const auto usable = lim.rlim_cur > kFdReserve ? static_cast<std::size_t>(lim.rlim_cur) - kFdReserve : 1;
  return std::min(wanted, usable);
}

}  // namespace

GatedHttpServer::GatedHttpServer(GateLimits limits) : limits_(limits), cap_(fd_cap(limits.max_connections)) {
  new_task_queue = [] { return new InlineQueue; };
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = nullptr;  // the wake-up; connections carry their Conn
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
  events_ = std::thread([this] { run_events(); });
  for (std::size_t i = 0; i < std::max<std::size_t>(1, limits_.workers); ++i) {
    workers_.emplace_back([this] { run_worker(); });
  }
}

GatedHttpServer::~GatedHttpServer() {
  shutdown_gate();
  ::close(epoll_fd_);
  ::close(wake_fd_);
}

void GatedHttpServer::widen_backlog() {
  const socket_t sock = svr_sock_;
  if (sock >= 0) ::listen(sock, SOMAXCONN);
}

void GatedHttpServer::on_undelivered(std::function<void()> undo) { t_undelivered = std::move(undo); }

std::size_t GatedHttpServer::open_connections() const { return open_.load(); }

void GatedHttpServer::shutdown_gate() {
  if (shut_down_) return;
  shut_down_ = true;
  {
    std::lock_guard lock(inbox_mutex_);
    stopping_ = true;
  }
  { std::lock_guard lock(work_mutex_); }
  work_cv_.notify_all();
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto w = ::write(wake_fd_, &one, sizeof one);
  if (events_.joinable()) events_.join();
  for (auto& t : workers_) t.join();
  for (auto& c : ready_) close_conn(std::move(c));
  ready_.clear();
  for (auto& c : returned_) close_conn(std::move(c));
  returned_.clear();
  for (int fd : new_sockets_) {
    ::close(fd);
    --open_;
  }
  new_sockets_.clear();
}

bool GatedHttpServer::process_and_close_socket(socket_t sock) {
  {
    std::lock_guard lock(inbox_mutex_);
    if (!stopping_) {
      ++open_;
      new_sockets_.push_back(sock);
      sock = -1;
    }
  }
  if (sock >= 0) {
    ::close(sock);
    return false;
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto w = ::write(wake_fd_, &one, sizeof one);
  return true;
}

void GatedHttpServer::close_conn(std::unique_ptr<Conn> conn) {
  if (!conn) return;
  if (conn->undo) conn->undo();
  if (conn->out_pos < conn->out.size()) {
    // A reset, not an orderly close that would keep the unsent rest queued
    // in the kernel for a client that does not read.
    const linger abort{1, 0};
    ::setsockopt(conn->fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  ::shutdown(conn->fd, SHUT_RDWR);
  ::close(conn->fd);
  --open_;
}

void GatedHttpServer::hand_back(std::unique_ptr<Conn> conn) {
  {
    std::lock_guard lock(inbox_mutex_);
    returned_.push_back(std::move(conn));
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto w = ::write(wake_fd_, &one, sizeof one);
}

namespace {

// Writes what the socket takes now: 1 when the answer is out, 0 when more is
// left, -1 when the connection failed.
int send_some(GatedHttpServer::Conn& c) {
  while (c.out_pos < c.out.size()) {
    const ssize_t n =
        ::send(c.fd, c.out.data() + c.out_pos, c.out.size() - c.out_pos, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      c.out_pos += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
  }
  return 1;
}

}  // namespace

void GatedHttpServer::run_events() {
  std::function<void(std::unique_ptr<Conn>, SteadyClock::time_point)> after_answer;
  std::unordered_map<Conn*, std::unique_ptr<Conn>> held;
  auto forget = [&](Conn* c) {
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, c->fd, nullptr);
    auto it = held.find(c);
    auto owned = std::move(it->second);
    held.erase(it);
    return owned;
  };
  auto dispatch = [&](std::unique_ptr<Conn> c) {
    {
      std::lock_guard lock(work_mutex_);
      ready_.push_back(std::move(c));
    }
    work_cv_.notify_one();
  };
  auto hold = [&](std::unique_ptr<Conn> c) {
    epoll_event ev{};
    ev.events = c->writing ? EPOLLOUT : EPOLLIN | EPOLLRDHUP;
    ev.data.ptr = c.get();
    if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, c->fd, &ev) != 0) return close_conn(std::move(c));
    held.emplace(c.get(), std::move(c));
  };
  // At the cap, the held connection nearest its deadline makes room: a new
  // client is more likely a real one than a connection that has been slow.
  auto make_room = [&] {
    while (open_.load() > cap_ && !held.empty()) {
      auto oldest = std::min_element(held.begin(), held.end(), [](const auto& a, const auto& b) {
        return a.second->deadline < b.second->deadline;
      });
      close_conn(forget(oldest->first));
    }
  };

  // Answer written whole: the connection closes or waits for its next request.
  after_answer = [&](std::unique_ptr<Conn> c, SteadyClock::time_point now) {
    c->undo = nullptr;
    c->writing = false;
    c->out.clear();
    c->out_pos = 0;
    if (c->close_after) return close_conn(std::move(c));
    if (headers_complete(c->buf)) return dispatch(std::move(c));
    c->in_request = !c->buf.empty();
    c->deadline = now + (c->in_request ? limits_.header_deadline : limits_.idle_timeout);
    hold(std::move(c));
  };

  std::vector<epoll_event> events(512);
  auto next_sweep = SteadyClock::now();
  for (;;) {
    const int n = ::epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), 100);
    const auto now = SteadyClock::now();
    for (int i = 0; i < n; ++i) {
      auto* c = static_cast<Conn*>(events[i].data.ptr);
      if (!c) {
        std::uint64_t count;
        [[maybe_unused]] const auto r = ::read(wake_fd_, &count, sizeof count);
        continue;
      }
      if (c->writing) {
        const int sent = send_some(*c);
        if (sent < 0) {
          close_conn(forget(c));
        } else if (sent > 0) {
          auto owned = forget(c);
          after_answer(std::move(owned), now);
        }
        continue;
      }
      bool closed = false;
      char chunk[4096];
      for (;;) {
        const ssize_t got = ::recv(c->fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got > 0) {
          if (!c->in_request) {
            c->in_request = true;
            c->deadline = now + limits_.header_deadline;
          }
          c->buf.append(chunk, static_cast<std::size_t>(got));
          if (c->buf.size() > kMaxHeaderBytes) break;
          continue;
        }
        if (got < 0 && errno == EINTR) continue;
        closed = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
      }
      if (headers_complete(c->buf) || c->buf.size() > kMaxHeaderBytes) {
        // A client that half-closed after sending its request still gets its answer.
        dispatch(forget(c));
      } else if (closed) {
        close_conn(forget(c));
      }
    }

    std::vector<int> fresh;
    std::vector<std::unique_ptr<Conn>> back;
    bool stop = false;
    {
      std::lock_guard lock(inbox_mutex_);
      fresh.swap(new_sockets_);
      back.swap(returned_);
      stop = stopping_;
    }
    for (auto& c : back) {
      if (stop) {
        close_conn(std::move(c));
        continue;
      }
      const int sent = send_some(*c);
      if (sent < 0) {
        close_conn(std::move(c));
      } else if (sent == 0) {
        c->writing = true;
        c->deadline = now + limits_.write_timeout;
        hold(std::move(c));
      } else {
        after_answer(std::move(c), now);
      }
    }
    for (int fd : fresh) {
      auto c = std::make_unique<Conn>();
      c->fd = fd;
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      c->in_request = true;  // the first request's clock starts at the connect
      c->deadline = now + limits_.header_deadline;
      if (stop) {
        close_conn(std::move(c));
        continue;
      }
      hold(std::move(c));
    }
    make_room();
    if (stop) break;

    if (now >= next_sweep) {
      next_sweep = now + std::chrono::milliseconds(100);
      std::vector<Conn*> expired;
      for (const auto& [p, c] : held) {
        if (now >= c->deadline) expired.push_back(p);
      }
      for (Conn* p : expired) close_conn(forget(p));
    }
  }
  for (auto& [p, c] : held) {
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, c->fd, nullptr);
    close_conn(std::move(c));
  }
}

void GatedHttpServer::run_worker() {
  for (;;) {
    std::unique_ptr<Conn> conn;
    bool stop = false;
    {
      std::unique_lock lock(work_mutex_);
      work_cv_.wait(lock, [this] {
        std::lock_guard inbox(inbox_mutex_);
        return stopping_ || !ready_.empty();
      });
      if (ready_.empty()) return;
      conn = std::move(ready_.front());
      ready_.pop_front();
      std::lock_guard inbox(inbox_mutex_);
      stop = stopping_;
    }
    const bool last = stop || conn->served + 1 >= limits_.max_requests_per_connection;
    GateStream stream(*conn, std::max(conn->deadline, SteadyClock::now() + kMinBodyTime),
                      limits_.write_timeout);
    bool connection_closed = false;
    t_undelivered = nullptr;
    const bool ok = process_request(stream, last, connection_closed, nullptr);
    conn->undo = std::exchange(t_undelivered, nullptr);
    if (!ok) {
      send_some(*conn);  // an error answer the library wrote before giving up, if the socket takes it
      close_conn(std::move(conn));
      continue;
    }
    conn->close_after = connection_closed || last;
    conn->buf = stream.leftover();
    ++conn->served;
    hand_back(std::move(conn));
  }
}

}  // namespace quorvane::server
