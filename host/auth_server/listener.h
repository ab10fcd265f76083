// The loopback sign-in listener: 127.0.0.1 on a port the system picks, one request line per
// connection, each connection on a short-lived thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "callback.h"

namespace lexora::auth {

struct ListenerLimits {
  // Browsers accept addresses of up to 2 MiB; a request line is that plus method and version.
  std::size_t max_line_bytes = (2u << 20) + 4096;
  // A client must send its request line within this time, however it trickles it in.
  std::chrono::milliseconds read_timeout{10000};
  // Connections handled at the same time; more are closed at once without a reply.
  int max_connections = 64;
  // After a reply, what the client still sends (its headers) is read and dropped, up to this
  // much and this long, so that the close is orderly: closing with unread bytes sends a reset.
  std::size_t max_drain_bytes = 64u << 10;
  std::chrono::milliseconds drain_timeout{2000};
};

// Reads the first line (up to and including "\n", or to the end of the stream) from a
// connected socket. Nothing when reading fails, times out, exceeds the limit, is not UTF-8,
// or the stream ends before any byte.
std::optional<std::string> read_request_line(int fd, const ListenerLimits& limits);

class Listener {
 public:
  // Called on connection threads for every callback that produces an event.
  using OnOutcome = std::function<void(const Outcome&)>;

  // Opens the socket (backlog 128); throws std::system_error when it cannot.
  explicit Listener(ListenerLimits limits = {});
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }

  struct Shared;  // what the accept and connection threads share (defined in the source)

  // Starts the accept thread; it runs until the process ends (or the destructor, in tests).
  void start(OnOutcome on_outcome);

 private:
  int fd_ = -1;
  bool started_ = false;
  std::uint16_t port_ = 0;
  std::shared_ptr<Shared> shared_;
};

}  // namespace lexora::auth
