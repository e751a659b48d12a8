#include "fake_venue/fake_venue.hpp"

#include <chrono>
#include <deque>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace quorvane::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

}  // namespace

struct FakeVenue::Impl {
  FakeVenue* owner;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::string address;
  unsigned short port = 0;
  mutable std::mutex mutex;
  int opened = 0;
  std::vector<std::string> received;
  std::vector<std::string> targets;
  std::vector<std::int64_t> times;
  std::vector<std::weak_ptr<Conn>> conns;

  class WsConn : public Conn, public std::enable_shared_from_this<WsConn> {
   public:
    WsConn(Impl* impl, tcp::socket socket, std::string target)
        : impl_(impl), ws_(std::move(socket)), target_(std::move(target)) {}
    void accept(http::request<http::string_body> req) {
      ws_.async_accept(req, [self = shared_from_this()](error_code ec) {
        if (ec) return;
        {
          std::lock_guard lock(self->impl_->mutex);
          ++self->impl_->opened;
          self->impl_->conns.push_back(self);
        }
        if (self->impl_->owner->on_open) self->impl_->owner->on_open(self);
        self->read();
      });
    }
    void send(std::string text) override {
      asio::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
        if (self->closed_) return;
        self->queue_.push_back(std::move(text));
        if (self->queue_.size() == 1) self->write();
      });
    }
    void close() override {
      asio::post(ws_.get_executor(), [self = shared_from_this()] {
        self->closed_ = true;
        error_code ignored;
        beast::get_lowest_layer(self->ws_).socket().close(ignored);
      });
    }
    const std::string& target() const override { return target_; }

   private:
    void read() {
      ws_.async_read(buffer_, [self = shared_from_this()](error_code ec, std::size_t) {
        if (ec) {
          self->closed_ = true;
          return;
        }
        std::string text = beast::buffers_to_string(self->buffer_.data());
        self->buffer_.consume(self->buffer_.size());
        {
          std::lock_guard lock(self->impl_->mutex);
          self->impl_->received.push_back(text);
        }
        if (self->impl_->owner->on_message) self->impl_->owner->on_message(self, text);
        self->read();
      });
    }
    void write() {
      ws_.text(true);
      ws_.async_write(asio::buffer(queue_.front()), [self = shared_from_this()](error_code ec, std::size_t) {
        if (ec) return;
        self->queue_.pop_front();
        if (!self->queue_.empty()) self->write();
      });
    }
    Impl* impl_;
    websocket::stream<beast::tcp_stream> ws_;
    std::string target_;
    beast::flat_buffer buffer_;
    std::deque<std::string> queue_;
    bool closed_ = false;
  };

  struct HttpConn : std::enable_shared_from_this<HttpConn> {
    Impl* impl;
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    http::response<http::string_body> res;
    HttpConn(Impl* i, tcp::socket s) : impl(i), stream(std::move(s)) {}
    void start() {
      http::async_read(stream, buffer, req, [self = shared_from_this()](error_code ec, std::size_t) {
        if (ec) return;
        const std::string target(self->req.target());
        if (websocket::is_upgrade(self->req)) {
          auto ws = std::make_shared<WsConn>(self->impl, self->stream.release_socket(), target);
          ws->accept(std::move(self->req));
          return;
        }
        {
          std::lock_guard lock(self->impl->mutex);
          self->impl->targets.push_back(target);
          self->impl->times.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
        }
        HttpAnswer a{404, "{}", {}};
        if (self->impl->owner->on_http) {
          a = self->impl->owner->on_http(std::string(self->req.method_string()), target, self->req.body());
        }
        self->res = http::response<http::string_body>(static_cast<http::status>(a.status), 11);
        self->res.set(http::field::content_type, "application/json");
        for (const auto& [name, value] : a.headers) self->res.set(name, value);
        self->res.keep_alive(false);
        self->res.body() = std::move(a.body);
        self->res.prepare_payload();
        http::async_write(self->stream, self->res, [self](error_code, std::size_t) {
          error_code ignored;
          self->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        });
      });
    }
  };

  void accept() {
    acceptor.async_accept([this](error_code ec, tcp::socket s) {
      if (ec) return;
      std::make_shared<HttpConn>(this, std::move(s))->start();
      accept();
    });
  }
};

FakeVenue::FakeVenue(const std::string& address) : impl_(std::make_unique<Impl>()) {
  impl_->owner = this;
  impl_->address = address;
  const tcp::endpoint ep(asio::ip::make_address(address), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->accept();
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

FakeVenue::~FakeVenue() {
  asio::post(impl_->io, [this] {
    error_code ignored;
    impl_->acceptor.close(ignored);
    for (auto& w : impl_->conns) {
      if (auto c = w.lock()) c->close();
    }
  });
  // Let the closes run, then stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  impl_->io.stop();
  impl_->thread.join();
}

std::string FakeVenue::ws_url() const { return "ws://" + impl_->address + ":" + std::to_string(impl_->port); }
std::string FakeVenue::http_url() const {
  return "http://" + impl_->address + ":" + std::to_string(impl_->port);
}

int FakeVenue::ws_opened() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->opened;
}

std::vector<std::string> FakeVenue::received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

std::vector<std::string> FakeVenue::http_targets() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->targets;
}

}  // namespace quorvane::test

namespace quorvane::test {

std::vector<std::int64_t> FakeVenue::http_times() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->times;
}

}  // namespace quorvane::test
