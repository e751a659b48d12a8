#include "http_gate.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <unordered_map>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvane::server {

using SteadyClock = std::chrono::steady_clock;

struct GatedHttpServer::Conn {
  explicit Conn(const HeadLimits& limits) : reader(limits) {}

  int fd = -1;
  std::string buf;  // received and not yet consumed: the current request first
  RequestHeadReader reader;
  std::size_t request_len = 0;  // once whole: the request's head and body in buf
  SteadyClock::time_point deadline;
  bool in_request = false;  // bytes of a request have arrived (header deadline) or none yet (idle)
  bool body_clock = false;  // the deadline has been stretched for the body
  bool continued = false;   // the client was told to send its body
  std::size_t served = 0;
  // An answer the event thread is still writing, and what follows it.
  std::string out;
  std::size_t out_pos = 0;
  bool writing = false;
  bool close_after = false;
  bool peer_eof = false;  // the client has ended its side
  bool reset = false;     // a read or write failed: the connection is gone
  bool ending = false;    // past its last answer: our side is shut, input is dropped
  std::size_t dropped = 0;
  // Takes back what the answers not yet known to be delivered promised.
  std::function<void()> undo;
};

namespace {

// Even a request whose headers used up their deadline gets this long for its body.
constexpr auto kMinBodyTime = std::chrono::milliseconds(1000);
constexpr std::size_t kFdReserve = 64;  // listening socket, files, the epoll pair
// What a client may still send after its last answer before it is cut off.
constexpr std::size_t kMaxDropped = std::size_t{256} * 1024;

thread_local std::function<void()> t_undelivered;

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

int pending_error(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 ? err : errno;
}

// Bytes written and not yet acknowledged by the client's side (a FIN counts one).
int unacknowledged(int fd) {
  int n = 0;
  return ::ioctl(fd, SIOCOUTQ, &n) == 0 ? n : -1;
}

// Everything written has been taken by the client's side of the connection
// and the client has not reset it. A write succeeds into our kernel's buffer
// even when the client is already gone, so success alone says nothing.
bool delivered(GatedHttpServer::Conn& c) {
  if (c.reset || c.out_pos < c.out.size()) return false;
  if (pending_error(c.fd) != 0) {
    c.reset = true;
    return false;
  }
  return unacknowledged(c.fd) == 0;
}

std::function<void()> chain(std::function<void()> first, std::function<void()> second) {
  if (!first) return second;
  if (!second) return first;
  return [first = std::move(first), second = std::move(second)] {
    first();
    second();
  };
}

std::string refusal(int status, const std::string& reason) {
  const std::string body = "{\"error\":\"" + reason + "\"}";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// The library decodes %XX in header values, so "%00" would cut a token short
// and an escaped token would pass as the token; handlers see the values as
// sent (the head reader has refused NUL and the other control characters).
void use_fields_as_sent(httplib::Request& req, const RequestHead& head) {
  httplib::Headers sent;
  // The library adds the addresses after the client's fields: its own are the last.
  for (const char* own : {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"}) {
    const auto [from, to] = req.headers.equal_range(own);
    if (from != to) sent.insert(*std::prev(to));
  }
  for (const auto& [name, value] : head.fields) sent.emplace(name, value);
  // The event thread has asked for the body already.
  sent.erase("Expect");
  if (head.close) {
    sent.erase("Connection");
    sent.emplace("Connection", "close");
  }
  req.headers = std::move(sent);
}

// The library's view of one request: the head and body the event thread
// gathered, then the end of the stream. Answers are gathered here and
// written by the event thread, so a client that does not read never holds a
// worker.
class GateStream final : public httplib::Stream {
 public:
  explicit GateStream(GatedHttpServer::Conn& conn) : conn_(conn) {}

  // Reads never wait: they return what the request holds, then its end.
  bool is_readable() const override { return true; }
  bool is_writable() const override { return true; }

  ssize_t read(char* ptr, size_t size) override {
    const std::size_t n = std::min(size, conn_.request_len - pos_);
    std::memcpy(ptr, conn_.buf.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    conn_.out.append(ptr, size);
    return static_cast<ssize_t>(size);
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

 private:
  GatedHttpServer::Conn& conn_;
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
  if (conn->undo && !delivered(*conn)) conn->undo();
  conn->undo = nullptr;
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

// Reads what has arrived while a request is being received, and no more
// than it needs: the head up to its limits, then its body. Bytes past them
// stay in the kernel until this request is answered.
void receive(GatedHttpServer::Conn& c, SteadyClock::time_point now,
             std::chrono::milliseconds header_deadline) {
  char chunk[16384];
  for (;;) {
    const auto state = c.reader.read(c.buf);
    if (state == RequestHeadReader::State::refused) return;
    if (state == RequestHeadReader::State::complete) {
      const RequestHead& head = c.reader.head();
      if (c.buf.size() >= head.skipped + head.size + head.body) return;
    }
    const ssize_t got = ::recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got > 0) {
      if (!c.in_request) {
        c.in_request = true;
        c.deadline = now + header_deadline;
      }
      // The client has come back for more, so it has taken the answers before.
      if (c.undo && delivered(c)) c.undo = nullptr;
      c.buf.append(chunk, static_cast<std::size_t>(got));
      continue;
    }
    if (got == 0) {
      c.peer_eof = true;
      return;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) c.reset = true;
    return;
  }
}

// After the last answer nothing more is read into the buffer: what the client
// still sends is dropped, up to a point.
void drop_input(GatedHttpServer::Conn& c, SteadyClock::time_point now) {
  char chunk[16384];
  for (;;) {
    const ssize_t got = ::recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got > 0) {
      c.dropped += static_cast<std::size_t>(got);
      if (c.dropped > kMaxDropped) {
        c.deadline = now;
        return;
      }
      continue;
    }
    if (got == 0) {
      c.peer_eof = true;
      return;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) c.reset = true;
    return;
  }
}

}  // namespace

void GatedHttpServer::run_events() {
  using Next = std::function<void(std::unique_ptr<Conn>, SteadyClock::time_point)>;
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
  // Waits for what the connection needs next: room to write, or the client's
  // next bytes. Once the client has ended its side only the sweep looks at
  // it, as the socket would report itself readable for ever.
  auto hold = [&](std::unique_ptr<Conn> c) {
    if (c->writing || !c->peer_eof) {
      epoll_event ev{};
      ev.events = c->writing ? EPOLLOUT : EPOLLIN | EPOLLRDHUP;
      ev.data.ptr = c.get();
      if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, c->fd, &ev) != 0) return close_conn(std::move(c));
    }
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

  // An ending connection closes once the client has ended its side and taken
  // every byte (the answers are delivered), or has reset it (they are not),
  // or its time is up (delivered if every byte was taken by then).
  Next finish = [&](std::unique_ptr<Conn> c, SteadyClock::time_point now) {
    if (!c->reset && pending_error(c->fd) != 0) c->reset = true;
    const bool taken = !c->undo || unacknowledged(c->fd) == 0;
    if (c->reset || (c->peer_eof && taken) || now >= c->deadline) return close_conn(std::move(c));
    hold(std::move(c));
  };
  // After its last answer a connection is shut on our side and held until the
  // client closes its own: a reset then would show that the answer was not
  // read, and closing at once with the client's unread bytes would reset the
  // connection and could destroy the answer before the client reads it.
  Next end = [&](std::unique_ptr<Conn> c, SteadyClock::time_point now) {
    c->ending = true;
    std::string().swap(c->buf);
    c->reader.reset();
    ::shutdown(c->fd, SHUT_WR);
    c->deadline = now + limits_.linger;
    finish(std::move(c), now);
  };
  Next after_answer;
  Next write = [&](std::unique_ptr<Conn> c, SteadyClock::time_point now) {
    const int sent = send_some(*c);
    if (sent < 0) {
      c->reset = true;
      return close_conn(std::move(c));
    }
    if (sent == 0) {
      // The whole answer within the write time, however the client reads.
      if (!c->writing) c->deadline = now + limits_.write_timeout;
      c->writing = true;
      return hold(std::move(c));
    }
    after_answer(std::move(c), now);
  };
  // A request refused by the head reader is answered here, without a worker,
  // and is the connection's last: what it held is given back at once.
  Next refuse = [&](std::unique_ptr<Conn> c, SteadyClock::time_point now) {
    c->out += refusal(c->reader.status(), c->reader.reason());
    std::string().swap(c->buf);
    c->reader.reset();
    c->close_after = true;
    write(std::move(c), now);
  };
  // What the bytes received so far ask for.
  Next route = [&](std::unique_ptr<Conn> c, SteadyClock::time_point now) {
    switch (c->reader.read(c->buf)) {
      case RequestHeadReader::State::refused:
        return refuse(std::move(c), now);
      case RequestHeadReader::State::complete: {
        const RequestHead& head = c->reader.head();
        if (c->buf.size() >= head.skipped + head.size + head.body) {
          c->buf.erase(0, head.skipped);
          c->request_len = head.size + head.body;
          return dispatch(std::move(c));
        }
        if (c->peer_eof) return end(std::move(c), now);  // the body will never come
        if (head.expect_continue && !c->continued) {
          c->continued = true;
          c->out += "HTTP/1.1 100 Continue\r\n\r\n";
          if (send_some(*c) < 0) {
            c->reset = true;
            return close_conn(std::move(c));
          }
          // A rest the socket did not take goes out ahead of the answer.
          if (c->out_pos == c->out.size()) {
            c->out.clear();
            c->out_pos = 0;
          }
        }
        if (!c->body_clock) {
          c->body_clock = true;
          c->deadline = std::max(c->deadline, now + kMinBodyTime);
        }
        return hold(std::move(c));
      }
      case RequestHeadReader::State::incomplete:
        break;
    }
    if (c->peer_eof) return end(std::move(c), now);
    hold(std::move(c));
  };
  // Answer written whole: the connection ends or goes on with its next request.
  after_answer = [&](std::unique_ptr<Conn> c, SteadyClock::time_point now) {
    c->writing = false;
    c->out.clear();
    c->out_pos = 0;
    if (c->close_after) return end(std::move(c), now);
    c->in_request = !c->buf.empty();
    c->deadline = now + (c->in_request ? limits_.header_deadline : limits_.idle_timeout);
    route(std::move(c), now);
  };

  std::vector<epoll_event> events(512);
  auto next_sweep = SteadyClock::now();
  for (;;) {
    const int n = ::epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), 100);
    const auto now = SteadyClock::now();
    for (int i = 0; i < n; ++i) {
      auto* p = static_cast<Conn*>(events[i].data.ptr);
      if (!p) {
        std::uint64_t count;
        [[maybe_unused]] const auto r = ::read(wake_fd_, &count, sizeof count);
        continue;
      }
      auto c = forget(p);
      if (c->writing) {
        write(std::move(c), now);
      } else if (c->ending) {
        drop_input(*c, now);
        finish(std::move(c), now);
      } else {
        receive(*c, now, limits_.header_deadline);
        if (c->reset) {
          close_conn(std::move(c));
        } else {
          route(std::move(c), now);
        }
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
      } else {
        write(std::move(c), now);
      }
    }
    for (int fd : fresh) {
      auto c = std::make_unique<Conn>(limits_.head);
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
      std::vector<Conn*> due;
      for (const auto& [p, c] : held) {
        if (now >= c->deadline || (c->ending && c->peer_eof)) due.push_back(p);
      }
      for (Conn* p : due) {
        auto c = forget(p);
        if (c->ending) {
          finish(std::move(c), now);
        } else {
          close_conn(std::move(c));
        }
      }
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
    const RequestHead& head = conn->reader.head();
    GateStream stream(*conn);
    bool connection_closed = false;
    bool head_taken = false;
    t_undelivered = nullptr;
    const bool ok = process_request(stream, last, connection_closed, [&](httplib::Request& req) {
      head_taken = true;
      use_fields_as_sent(req, head);
    });
    conn->undo = chain(std::move(conn->undo), std::exchange(t_undelivered, nullptr));
    // A head the library would not take after all has had its error answer;
    // nothing behind it is read.
    conn->close_after = !ok || !head_taken || connection_closed || last || head.close;
    conn->buf.erase(0, conn->request_len);
    conn->request_len = 0;
    conn->reader.reset();
    conn->continued = false;
    conn->body_clock = false;
    ++conn->served;
    hand_back(std::move(conn));
  }
}

}  // namespace quorvane::server
