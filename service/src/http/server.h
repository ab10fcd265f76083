#pragma once
// HTTP/1.1 and WebSocket on one port (Boost.Beast, asio coroutines). Each connection runs on
// its own strand; run the io_context on a few threads so one slow request does not stall others.
// Connections whose request moves megabytes (App::is_bulk) are served on two threads of the
// server's own, at a lower priority, while they carry such requests.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "api/app.h"

namespace lexora::http {

// A WebSocket conversation, fed frame by frame. All calls for one connection are serialised.
class FrameSession {
 public:
  virtual ~FrameSession() = default;
  virtual void on_text(std::string_view frame) = 0;
  virtual void on_binary(std::string_view bytes) = 0;
  virtual void on_close() = 0;
};

// How a FrameSession talks back: frames are queued and written in order; close is sent after
// the frames queued before it.
struct FrameSink {
  std::function<void(std::string frame)> send;
  std::function<void(std::uint16_t code, std::string reason)> close;
};

using FrameSessionFactory = std::function<std::unique_ptr<FrameSession>(FrameSink sink)>;

inline constexpr std::string_view kSpeechPath = "/v1/audio/speech2text/multi-stream";

class Server {
 public:
  // Binds at once (throws when the address is taken); port 0 picks a free port.
  Server(boost::asio::io_context& ioc, const std::string& address, std::uint16_t port, api::App& app,
         FrameSessionFactory speech);
  ~Server();

  std::uint16_t port() const;
  void start();
  // Stops accepting and ends the bulk threads' work; the caller stops its io_context.
  void stop();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace lexora::http
