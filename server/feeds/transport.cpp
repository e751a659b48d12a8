#include "feeds/transport.hpp"

#include <charconv>
#include <deque>
#include <iostream>
#include <map>
#include <thread>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "feeds/feed_json.hpp"

namespace quorvane::server::feeds {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

constexpr auto kConnectTimeout = std::chrono::seconds(10);

// Prepares a TLS stream for `host`: SNI, and a certificate that must name it.
template <typename SslStream>
bool prepare_tls(SslStream& s, const std::string& host, std::string& error) {
  if (!SSL_set_tlsext_host_name(s.native_handle(), host.c_str())) {
    error = "cannot set the TLS server name";
    return false;
  }
  s.set_verify_callback(ssl::host_name_verification(host));
  return true;
}

template <bool Tls>
class WsSession : public WsConnection, public std::enable_shared_from_this<WsSession<Tls>> {
  using Lowest = beast::tcp_stream;
  using Next = std::conditional_t<Tls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

 public:
  WsSession(asio::io_context& io, ssl::context& ctx, Endpoint ep, std::string target, WsHandlers h)
      : resolver_(io),
        ws_(make_stream(io, ctx)),
        ep_(std::move(ep)),
        target_(std::move(target)),
        h_(std::move(h)) {}

  void start() {
    resolver_.async_resolve(ep_.host, ep_.port,
                            [self = this->shared_from_this()](error_code ec, tcp::resolver::results_type r) {
                              self->on_resolve(ec, std::move(r));
                            });
  }

  void send(std::string text) override {
    if (closed_ || !open_) return;
    queue_.push_back(std::move(text));
    if (queue_.size() == 1) write_next();
  }

  void close() override {
    if (closed_) return;
    auto keep = this->shared_from_this();  // on_closed may drop the owner's reference
    error_code ignored;
    resolver_.cancel();
    beast::get_lowest_layer(ws_).socket().close(ignored);
    finish("closed by us");
  }

 private:
  static websocket::stream<Next> make_stream(asio::io_context& io, ssl::context& ctx) {
    if constexpr (Tls) {
      return websocket::stream<Next>(io, ctx);
    } else {
      (void)ctx;
      return websocket::stream<Next>(io);
    }
  }

  void finish(const std::string& reason) {
    if (closed_) return;
    closed_ = true;
    queue_.clear();
    if (h_.on_closed) {
      // A handler may drop the last reference to this session.
      auto cb = std::move(h_.on_closed);
      h_ = {};
      cb(reason);
    }
  }

  void fail(const char* what, error_code ec) { finish(std::string(what) + ": " + ec.message()); }

  void on_resolve(error_code ec, tcp::resolver::results_type results) {
    if (closed_) return;
    if (ec) return fail("resolve", ec);
    beast::get_lowest_layer(ws_).expires_after(kConnectTimeout);
    beast::get_lowest_layer(ws_).async_connect(
        results,
        [self = this->shared_from_this()](error_code e, const tcp::endpoint&) { self->on_connect(e); });
  }

  void on_connect(error_code ec) {
    if (closed_) return;
    if (ec) return fail("connect", ec);
    if constexpr (Tls) {
      std::string error;
      if (!prepare_tls(ws_.next_layer(), ep_.host, error)) return finish(error);
      beast::get_lowest_layer(ws_).expires_after(kConnectTimeout);
      ws_.next_layer().async_handshake(ssl::stream_base::client,
                                       [self = this->shared_from_this()](error_code e) { self->on_tls(e); });
    } else {
      on_tls({});
    }
  }

  void on_tls(error_code ec) {
    if (closed_) return;
    if (ec) return fail("tls handshake", ec);
    beast::get_lowest_layer(ws_).expires_never();
    // Silence is watched by the connectors, which know each venue's heartbeat.
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::client);
    timeouts.handshake_timeout = kConnectTimeout;
    ws_.set_option(timeouts);
    ws_.read_message_max(kMaxMessageBytes);
    const bool default_port = ep_.port == (Tls ? "443" : "80");
    ws_.async_handshake(default_port ? ep_.host : ep_.host + ":" + ep_.port, target_,
                        [self = this->shared_from_this()](error_code e) { self->on_handshake(e); });
  }

  void on_handshake(error_code ec) {
    if (closed_) return;
    if (ec) return fail("websocket handshake", ec);
    open_ = true;
    // A copy: the handler may close this session, which drops h_.
    if (auto cb = h_.on_open) cb();
    read_next();
  }

  void read_next() {
    if (closed_) return;
    ws_.async_read(buffer_,
                   [self = this->shared_from_this()](error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(error_code ec) {
    if (closed_) return;
    if (ec) return fail("read", ec);
    const auto data = buffer_.cdata();
    const std::string_view text(static_cast<const char*>(data.data()), data.size());
    if (auto cb = h_.on_message) cb(text);
    buffer_.consume(buffer_.size());
    read_next();
  }

  void write_next() {
    ws_.text(true);
    ws_.async_write(asio::buffer(queue_.front()),
                    [self = this->shared_from_this()](error_code ec, std::size_t) {
                      if (self->closed_) return;
                      if (ec) return self->fail("write", ec);
                      self->queue_.pop_front();
                      if (!self->queue_.empty()) self->write_next();
                    });
  }

  tcp::resolver resolver_;
  websocket::stream<Next> ws_;
  Endpoint ep_;
  std::string target_;
  WsHandlers h_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  bool open_ = false;
  bool closed_ = false;
};

template <bool Tls>
class HttpCall : public std::enable_shared_from_this<HttpCall<Tls>> {
  using Stream = std::conditional_t<Tls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

 public:
  HttpCall(asio::io_context& io, ssl::context& ctx, Endpoint ep, http::request<http::string_body> req,
           std::chrono::milliseconds timeout, std::function<void(HttpResult)> done)
      : resolver_(io),
        stream_(make_stream(io, ctx)),
        ep_(std::move(ep)),
        req_(std::move(req)),
        timeout_(timeout),
        done_(std::move(done)) {
    parser_.body_limit(kMaxMessageBytes);
  }

  void start() {
    resolver_.async_resolve(ep_.host, ep_.port,
                            [self = this->shared_from_this()](error_code ec, tcp::resolver::results_type r) {
                              self->on_resolve(ec, std::move(r));
                            });
  }

 private:
  static Stream make_stream(asio::io_context& io, ssl::context& ctx) {
    if constexpr (Tls) {
      return Stream(io, ctx);
    } else {
      (void)ctx;
      return Stream(io);
    }
  }

  void complete(HttpResult r) {
    if (!done_) return;
    auto cb = std::move(done_);
    done_ = nullptr;
    error_code ignored;
    beast::get_lowest_layer(stream_).socket().close(ignored);
    cb(std::move(r));
  }
  void fail(const char* what, error_code ec) {
    HttpResult r;
    r.error = std::string(what) + ": " + ec.message();
    complete(std::move(r));
  }

  void on_resolve(error_code ec, tcp::resolver::results_type results) {
    if (ec) return fail("resolve", ec);
    beast::get_lowest_layer(stream_).expires_after(timeout_);
    beast::get_lowest_layer(stream_).async_connect(
        results,
        [self = this->shared_from_this()](error_code e, const tcp::endpoint&) { self->on_connect(e); });
  }

  void on_connect(error_code ec) {
    if (ec) return fail("connect", ec);
    if constexpr (Tls) {
      std::string error;
      if (!prepare_tls(stream_, ep_.host, error)) {
        HttpResult r;
        r.error = error;
        return complete(std::move(r));
      }
      stream_.async_handshake(ssl::stream_base::client,
                              [self = this->shared_from_this()](error_code e) { self->on_tls(e); });
    } else {
      on_tls({});
    }
  }

  void on_tls(error_code ec) {
    if (ec) return fail("tls handshake", ec);
    http::async_write(stream_, req_,
                      [self = this->shared_from_this()](error_code e, std::size_t) { self->on_write(e); });
  }

  void on_write(error_code ec) {
    if (ec) return fail("write", ec);
    http::async_read(stream_, buffer_, parser_,
                     [self = this->shared_from_this()](error_code e, std::size_t) { self->on_read(e); });
  }

  void on_read(error_code ec) {
    if (ec) return fail("read", ec);
    HttpResult r;
    r.ok = true;
    r.status = static_cast<int>(parser_.get().result_int());
    const auto retry = parser_.get()[http::field::retry_after];
    int seconds = 0;
    const auto [end, perr] = std::from_chars(retry.data(), retry.data() + retry.size(), seconds);
    if (!retry.empty() && perr == std::errc() && end == retry.data() + retry.size() && seconds >= 0)
      r.retry_after_s = seconds;
    r.body = std::move(parser_.get().body());
    complete(std::move(r));
  }

  tcp::resolver resolver_;
  Stream stream_;
  Endpoint ep_;
  http::request<http::string_body> req_;
  std::chrono::milliseconds timeout_;
  std::function<void(HttpResult)> done_;
  beast::flat_buffer buffer_;
  http::response_parser<http::string_body> parser_;
};

}  // namespace

std::optional<Endpoint> parse_endpoint(std::string_view url) {
  Endpoint ep;
  std::string_view rest;
  auto take = [&](std::string_view scheme, bool tls, const char* port) {
    if (url.substr(0, scheme.size()) != scheme) return false;
    rest = url.substr(scheme.size());
    ep.tls = tls;
    ep.port = port;
    return true;
  };
  if (!take("wss://", true, "443") && !take("https://", true, "443") && !take("ws://", false, "80") &&
      !take("http://", false, "80")) {
    return std::nullopt;
  }
  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  if (authority.front() == '[') {  // [::1]:port
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    ep.host = std::string(authority.substr(1, close - 1));
    authority.remove_prefix(close + 1);
    if (!authority.empty()) {
      if (authority.front() != ':') return std::nullopt;
      ep.port = std::string(authority.substr(1));
    }
  } else {
    const auto colon = authority.rfind(':');
    ep.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) ep.port = std::string(authority.substr(colon + 1));
  }
  if (ep.host.empty() || ep.port.empty() || ep.port.size() > 5) return std::nullopt;
  for (const char c : ep.port) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  ep.base_path = std::string(path);
  return ep;
}

struct EventLoop::Impl {
  asio::io_context io{1};
  ssl::context ctx{ssl::context::tls_client};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread thread;
  std::map<TimerId, std::unique_ptr<asio::steady_timer>> timers;
  TimerId next_timer = 1;

  Impl() {
    ctx.set_default_verify_paths();
    ctx.set_verify_mode(ssl::verify_peer);
  }
};

EventLoop::EventLoop() : impl_(std::make_unique<Impl>()) {}

bool EventLoop::trust_only(const std::string& ca_file, std::string& error) {
  // A fresh context holds no trust but the file's.
  ssl::context ctx{ssl::context::tls_client};
  error_code ec;
  ctx.load_verify_file(ca_file, ec);
  if (ec) {
    error = ca_file + ": " + ec.message();
    return false;
  }
  ctx.set_verify_mode(ssl::verify_peer);
  impl_->ctx = std::move(ctx);
  return true;
}

EventLoop::~EventLoop() { stop(); }

void EventLoop::start() {
  impl_->work.emplace(impl_->io.get_executor());
  impl_->thread = std::thread([this] {
    // A handler's exception unwinds out of run(); the connectors catch their
    // own, so this is the last guard: report it and keep the loop serving.
    for (;;) {
      try {
        impl_->io.run();
        return;
      } catch (const std::exception& e) {
        std::cerr << "quorvane-server: feed event loop: " << e.what() << "\n";
      } catch (...) {
        std::cerr << "quorvane-server: feed event loop: unknown exception\n";
      }
    }
  });
}

void EventLoop::stop() {
  if (!impl_->thread.joinable()) return;
  impl_->work.reset();
  impl_->io.stop();
  impl_->thread.join();
}

void EventLoop::post(std::function<void()> fn) { asio::post(impl_->io, std::move(fn)); }

EventLoop::TimerId EventLoop::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  const TimerId id = impl_->next_timer++;
  auto timer = std::make_unique<asio::steady_timer>(impl_->io, delay);
  timer->async_wait([this, id, fn = std::move(fn)](error_code ec) {
    if (ec) return;
    impl_->timers.erase(id);
    fn();
  });
  impl_->timers.emplace(id, std::move(timer));
  return id;
}

void EventLoop::cancel(TimerId id) {
  const auto it = impl_->timers.find(id);
  if (it == impl_->timers.end()) return;
  it->second->cancel();
  impl_->timers.erase(it);
}

std::shared_ptr<WsConnection> EventLoop::websocket(const Endpoint& ep, const std::string& target,
                                                   WsHandlers handlers) {
  if (ep.tls) {
    auto s = std::make_shared<WsSession<true>>(impl_->io, impl_->ctx, ep, target, std::move(handlers));
    s->start();
    return s;
  }
  auto s = std::make_shared<WsSession<false>>(impl_->io, impl_->ctx, ep, target, std::move(handlers));
  s->start();
  return s;
}

void EventLoop::http(const Endpoint& ep, const std::string& method, const std::string& target,
                     std::string body, std::chrono::milliseconds timeout,
                     std::function<void(HttpResult)> done) {
  http::request<http::string_body> req(http::string_to_verb(method), target, 11);
  const bool default_port = ep.port == (ep.tls ? "443" : "80");
  req.set(http::field::host, default_port ? ep.host : ep.host + ":" + ep.port);
  req.set(http::field::user_agent, "quorvane-server");
  req.set(http::field::accept, "application/json");
  req.set(http::field::connection, "close");
  if (!body.empty()) req.set(http::field::content_type, "application/json");
  req.body() = std::move(body);
  req.prepare_payload();
  if (ep.tls) {
    std::make_shared<HttpCall<true>>(impl_->io, impl_->ctx, ep, std::move(req), timeout, std::move(done))
        ->start();
  } else {
    std::make_shared<HttpCall<false>>(impl_->io, impl_->ctx, ep, std::move(req), timeout, std::move(done))
        ->start();
  }
}

}  // namespace quorvane::server::feeds
