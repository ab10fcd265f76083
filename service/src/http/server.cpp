#include "http/server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <iostream>
#include <thread>
#include <vector>

#include "http/url.h"

namespace lexora::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using asio::use_awaitable;

namespace {

constexpr auto kIdleTimeout = std::chrono::seconds(120);
constexpr std::size_t kMaxFrame = 1 << 20;
constexpr std::size_t kMaxBodyLimit = 64u << 20;
// Beast reads at most 64 KiB at a time whatever the room; a large body gets that much room.
constexpr std::size_t kLargeBodyRead = 64u << 10;

// State shared by the reader and writer coroutines of one WebSocket; both run on its strand.
struct WsConn {
  explicit WsConn(beast::tcp_stream&& s) : ws(std::move(s)), wake(ws.get_executor()) {
    wake.expires_at(std::chrono::steady_clock::time_point::max());
  }
  websocket::stream<beast::tcp_stream> ws;
  asio::steady_timer wake;
  std::deque<std::string> out;
  bool close_requested = false;
  websocket::close_reason reason;
  bool reader_done = false;
};

asio::awaitable<void> ws_writer(std::shared_ptr<WsConn> c) {
  try {
    while (true) {
      while (c->out.empty() && !c->close_requested && !c->reader_done) {
        boost::system::error_code ec;
        co_await c->wake.async_wait(asio::redirect_error(use_awaitable, ec));
        c->wake.expires_at(std::chrono::steady_clock::time_point::max());
      }
      if (!c->out.empty()) {
        std::string frame = std::move(c->out.front());
        c->out.pop_front();
        c->ws.text(true);
        co_await c->ws.async_write(asio::buffer(frame), use_awaitable);
        continue;
      }
      if (c->close_requested && !c->reader_done) {
        co_await c->ws.async_close(c->reason, use_awaitable);
      }
      co_return;
    }
  } catch (const boost::system::system_error&) {
    // The peer went away; the reader sees it too.
  }
}

// Beast's string body grows the string with resize() for each read, which zero-fills the bytes
// it then copies over: for a 5 MiB part, 5 MiB of writes for nothing. This one appends.
struct AppendStringBody {
  using value_type = std::string;
  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(bhttp::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
      // The length was held against the path's body limit before the body is read.
      if (length) body_.reserve(static_cast<std::size_t>(*length));
      ec = {};
    }
    template <class Buffers>
    std::size_t put(const Buffers& buffers, beast::error_code& ec) {
      std::size_t n = 0;
      for (const auto b : beast::buffers_range_ref(buffers)) {
        body_.append(static_cast<const char*>(b.data()), b.size());
        n += b.size();
      }
      ec = {};
      return n;
    }
    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

asio::awaitable<void> serve_websocket(beast::tcp_stream stream, bhttp::request<AppendStringBody> req,
                                      FrameSessionFactory factory) {
  auto c = std::make_shared<WsConn>(std::move(stream));
  beast::get_lowest_layer(c->ws).expires_never();
  c->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  c->ws.read_message_max(kMaxFrame);
  co_await c->ws.async_accept(req, use_awaitable);
  std::weak_ptr<WsConn> weak = c;
  FrameSink sink;
  sink.send = [weak](std::string frame) {
    if (auto s = weak.lock(); s && !s->close_requested) {
      s->out.push_back(std::move(frame));
      s->wake.cancel();
    }
  };
  sink.close = [weak](std::uint16_t code, std::string reason) {
    if (auto s = weak.lock(); s && !s->close_requested) {
      s->close_requested = true;
      s->reason = websocket::close_reason(static_cast<websocket::close_code>(code), reason.substr(0, 120));
      s->wake.cancel();
    }
  };
  auto session = factory(sink);
  asio::co_spawn(c->ws.get_executor(), ws_writer(c), asio::detached);
  beast::flat_buffer buffer;
  try {
    while (!c->close_requested) {
      buffer.clear();
      co_await c->ws.async_read(buffer, use_awaitable);
      auto data = buffer.cdata();
      std::string_view view(static_cast<const char*>(data.data()), data.size());
      if (c->ws.got_text()) {
        session->on_text(view);
      } else {
        session->on_binary(view);
      }
    }
    // Wait for the close handshake the writer started.
    while (true) {
      buffer.clear();
      co_await c->ws.async_read(buffer, use_awaitable);
    }
  } catch (const boost::system::system_error&) {
    // Closed by either side or broken: the session stores what it has.
  }
  session->on_close();
  c->reader_done = true;
  c->wake.cancel();
}

template <class Body>
void add_headers(bhttp::response<Body>& res, const api::Response& r) {
  res.set(bhttp::field::server, "lexora-service");
  if (!r.content_type.empty()) res.set(bhttp::field::content_type, r.content_type);
  for (const auto& [k, v] : r.headers) res.insert(k, v);
}

asio::awaitable<void> write_error(beast::tcp_stream& stream, bhttp::status status, std::string message) {
  bhttp::response<bhttp::string_body> res{status, 11};
  res.set(bhttp::field::content_type, "application/json; charset=utf-8");
  res.set(bhttp::field::connection, "close");
  res.body() = api::json{{"code", api::codes::kBadRequest}, {"message", message}}.dump();
  res.prepare_payload();
  res.keep_alive(false);
  co_await bhttp::async_write(stream, res, use_awaitable);
}

// Requests that copy, write or hash megabytes (upload parts, the assembly of an upload) are
// served on threads of their own at a lower priority, from reading the body to writing the
// reply: on the io threads an upload's bytes held up the small API replies of a busy machine.
// Not idle priority: on a machine kept busy by other work, parts were then stored seconds late.
constexpr int kBulkThreads = 2;

class BulkThreads {
 public:
  BulkThreads() : guard_(ctx_.get_executor()) {
    for (int i = 0; i < kBulkThreads; ++i) {
      threads_.emplace_back([this] {
        (void)setpriority(PRIO_PROCESS, gettid(), 10);
        ctx_.run();
      });
    }
  }
  ~BulkThreads() {
    guard_.reset();
    stop();
    for (auto& t : threads_) t.join();
  }
  void stop() { ctx_.stop(); }
  BulkThreads(const BulkThreads&) = delete;
  BulkThreads& operator=(const BulkThreads&) = delete;
  asio::io_context& context() { return ctx_; }

 private:
  asio::io_context ctx_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

using Parser = bhttp::request_parser<AppendStringBody>;

// What every connection needs: the app, the speech sessions and the two places a connection
// is served (the caller's io threads, the server's bulk threads).
struct Shared {
  api::App& app;
  FrameSessionFactory factory;
  asio::io_context& ioc;
  asio::io_context& bulk;
};

// `pending` is a request whose header was read before the connection moved here.
asio::awaitable<void> serve_http(tcp::socket socket, Shared shared, bool on_bulk,
                                 beast::flat_buffer buffer = {}, std::unique_ptr<Parser> pending = nullptr) {
  beast::tcp_stream stream(std::move(socket));
  auto& app = shared.app;
  try {
    while (true) {
      const bool resumed = pending != nullptr;
      std::unique_ptr<Parser> held = resumed ? std::move(pending) : std::make_unique<Parser>();
      Parser& parser = *held;
      stream.expires_after(kIdleTimeout);
      boost::system::error_code ec;
      if (!resumed) {
        parser.header_limit(32 * 1024);
        // The per-path limit is applied once the target is known; until then allow the largest.
        parser.body_limit(kMaxBodyLimit);
        co_await bhttp::async_read_header(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
        if (ec == bhttp::error::end_of_stream || ec == asio::error::eof || ec == beast::error::timeout) break;
        if (ec) {
          co_await write_error(stream, bhttp::status::bad_request, "malformed request");
          break;
        }
      }
      std::string target(parser.get().target());
      auto parsed = parse_target(target);
      std::string path = parsed ? parsed->path : "";
      const std::size_t limit = api::App::body_limit(path);
      parser.body_limit(limit);
      const auto length = parser.content_length();
      if (length && *length > limit) {
        co_await write_error(stream, bhttp::status::payload_too_large, "the body is too large");
        break;
      }
      // Beast reads a body through this buffer no larger than its spare room, which after a
      // header is a few hundred bytes: a 5 MiB part took some 10 000 reads, each with its
      // timer and executor hops, and the service spent more than a core on them.
      const bool bulk_path = api::App::is_bulk(path);
      if (bulk_path || (length && *length > kLargeBodyRead)) buffer.reserve(kLargeBodyRead);
      if (bulk_path != on_bulk) {
        // Move the connection, with the bytes already read, to where this request is served.
        const auto protocol = stream.socket().local_endpoint().protocol();
        const auto fd = stream.socket().release();
        auto ex = asio::make_strand(bulk_path ? shared.bulk : shared.ioc);
        tcp::socket moved(ex, protocol, fd);
        asio::co_spawn(ex, serve_http(std::move(moved), shared, bulk_path, std::move(buffer), std::move(held)),
                       asio::detached);
        co_return;
      }

      if (websocket::is_upgrade(parser.get())) {
        co_await bhttp::async_read(stream, buffer, parser, use_awaitable);
        if (path == kSpeechPath && shared.factory) {
          co_await serve_websocket(std::move(stream), parser.release(), shared.factory);
          co_return;
        }
        co_await write_error(stream, path == kSpeechPath ? bhttp::status::service_unavailable : bhttp::status::not_found,
                             path == kSpeechPath ? "the speech server is not built in" : "not found");
        break;
      }
      if (beast::iequals(parser.get()[bhttp::field::expect], "100-continue")) {
        bhttp::response<bhttp::empty_body> cont{bhttp::status::continue_, 11};
        co_await bhttp::async_write(stream, cont, use_awaitable);
      }
      co_await bhttp::async_read(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
      if (ec == bhttp::error::body_limit) {
        co_await write_error(stream, bhttp::status::payload_too_large, "the body is too large");
        break;
      }
      if (ec) {
        if (ec != asio::error::eof && ec != bhttp::error::end_of_stream) {
          co_await write_error(stream, bhttp::status::bad_request, "malformed request");
        }
        break;
      }
      auto req = parser.release();
      const bool keep_alive = req.keep_alive();
      const bool head = req.method() == bhttp::verb::head;
      api::Response r;
      if (!parsed) {
        r = api::fail(api::codes::kBadRequest, "malformed request target", 400);
      } else {
        api::Request ar;
        ar.method = std::string(req.method_string());
        ar.path = std::move(parsed->path);
        ar.query = std::move(parsed->query);
        for (const auto& f : req) {
          std::string name(f.name_string());
          std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
          ar.headers[name] = std::string(f.value());
        }
        ar.body = std::move(req.body());
        r = app.handle(ar);
      }
      if (!r.file.empty()) {
        bhttp::file_body::value_type body;
        body.open(r.file.c_str(), beast::file_mode::scan, ec);
        if (ec) {
          r = api::fail(api::codes::kNotFound, "not found", 404);
        } else {
          const auto size = body.size();
          if (head) {
            bhttp::response<bhttp::empty_body> res{bhttp::status::ok, 11};
            add_headers(res, r);
            res.content_length(size);
            res.keep_alive(keep_alive);
            co_await bhttp::async_write(stream, res, use_awaitable);
          } else {
            bhttp::response<bhttp::file_body> res{std::piecewise_construct, std::make_tuple(std::move(body)),
                                                  std::make_tuple(bhttp::status::ok, 11)};
            add_headers(res, r);
            res.content_length(size);
            res.keep_alive(keep_alive);
            co_await bhttp::async_write(stream, res, use_awaitable);
          }
          if (!keep_alive) break;
          continue;
        }
      }
      bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(r.status), 11};
      add_headers(res, r);
      res.body() = head ? std::string() : std::move(r.body);
      res.prepare_payload();
      res.keep_alive(keep_alive);
      co_await bhttp::async_write(stream, res, use_awaitable);
      if (!keep_alive) break;
    }
  } catch (const boost::system::system_error&) {
    // Connection reset or timed out: nothing to answer.
  }
  // Lingering close: read (and drop) what the client is still sending, so closing with unread
  // data does not reset the connection before the client has read our reply.
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  try {
    stream.expires_after(std::chrono::seconds(2));
    std::vector<char> sink(64 * 1024);
    std::size_t drained = 0;
    while (drained < (16u << 20)) {
      drained += co_await stream.async_read_some(asio::buffer(sink), use_awaitable);
    }
  } catch (const boost::system::system_error&) {
    // End of stream, reset or timeout: done either way.
  }
  stream.socket().close(ignored);
}

}  // namespace

struct Server::Impl {
  Impl(asio::io_context& c, api::App& a, FrameSessionFactory f)
      : acceptor(c), bulk(std::make_unique<BulkThreads>()), shared{a, std::move(f), c, bulk->context()} {}
  tcp::acceptor acceptor;
  std::unique_ptr<BulkThreads> bulk;
  Shared shared;
};

Server::Server(asio::io_context& ioc, const std::string& address, std::uint16_t port, api::App& app,
               FrameSessionFactory speech)
    : impl_(std::make_shared<Impl>(ioc, app, std::move(speech))) {
  tcp::endpoint ep(asio::ip::make_address(address), port);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen(asio::socket_base::max_listen_connections);
}

Server::~Server() { stop(); }

std::uint16_t Server::port() const { return impl_->acceptor.local_endpoint().port(); }

void Server::start() {
  auto impl = impl_;
  asio::co_spawn(
      impl->shared.ioc,
      [impl]() -> asio::awaitable<void> {
        while (impl->acceptor.is_open()) {
          tcp::socket socket(asio::make_strand(impl->shared.ioc));
          boost::system::error_code ec;
          co_await impl->acceptor.async_accept(socket, asio::redirect_error(use_awaitable, ec));
          if (ec == asio::error::operation_aborted) co_return;
          if (ec) continue;
          auto ex = socket.get_executor();
          asio::co_spawn(ex, serve_http(std::move(socket), impl->shared, false), asio::detached);
        }
      },
      asio::detached);
}

void Server::stop() {
  boost::system::error_code ec;
  impl_->acceptor.close(ec);
  // As the caller's io_context stops, so do the bulk threads: nothing touches the app after both.
  impl_->bulk->stop();
}

}  // namespace lexora::http
