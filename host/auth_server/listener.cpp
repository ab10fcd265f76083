#include "listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace lexora::auth {

struct Listener::Shared {
  ListenerLimits limits;
  OnOutcome on_outcome;
  // Connections in progress; raised before the limit check and lowered when a handler ends or
  // fails to start.
  std::atomic<int> active{0};
  std::atomic<bool> stopping{false};
  int fd = -1;
};

std::optional<std::string> read_request_line(int fd, const ListenerLimits& limits) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limits.read_timeout;
  std::string line;
  char buf[8192];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The deadline bounds the whole line, not each read, so a client that sends one byte at a time
    // still stops at the timeout.
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int pr = ::poll(&p, 1, static_cast<int>(left.count()));
    if (pr < 0 && errno == EINTR) continue;
    if (pr <= 0) return std::nullopt;
    // Peek first so that nothing after the line end is consumed from the socket.
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_PEEK);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // The peer closed: whatever was read so far is the line, without a line end; if nothing was
    // read, there is no line.
    if (n == 0) break;
    std::size_t take = static_cast<std::size_t>(n);
    bool done = false;
    for (std::size_t i = 0; i < take; ++i) {
      if (buf[i] == '\n') {
        // Only the bytes up to and including the newline are consumed by the real recv below.
        take = i + 1;
        done = true;
        break;
      }
    }
    ssize_t got = ::recv(fd, buf, take, 0);
    if (got <= 0) return std::nullopt;
    line.append(buf, static_cast<std::size_t>(got));
    // Checked after each append of at most 8192 bytes.
    if (line.size() > limits.max_line_bytes) return std::nullopt;
    if (done) break;
  }
  if (line.empty() || !is_valid_utf8(line)) return std::nullopt;
  return line;
}

namespace {

void send_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE.
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the browser went away: nothing to do
    off += static_cast<std::size_t>(n);
  }
}

// Ends our side with a FIN, then reads the rest of the request (bounded) until the client
// closes too: a socket closed with unread bytes answers with a reset, which browsers may show
// as a failed page even after the reply arrived.
void finish_and_drain(int fd, const ListenerLimits& limits) {
  ::shutdown(fd, SHUT_WR);
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limits.drain_timeout;
  std::size_t total = 0;
  char buf[4096];
  while (total <= limits.max_drain_bytes) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return;
    pollfd p{fd, POLLIN, 0};
    int pr = ::poll(&p, 1, static_cast<int>(left.count()));
    if (pr < 0 && errno == EINTR) continue;
    if (pr <= 0) return;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    total += static_cast<std::size_t>(n);
  }
}

void handle_connection(const std::shared_ptr<Listener::Shared>& shared, int fd) {
  if (auto line = read_request_line(fd, shared->limits)) {
    Outcome outcome = handle_request_line(trim_line_end(*line));
    // The callback runs only when there is an event, and always before the reply is sent; a line
    // that failed to read gets no reply, only the close.
    if (outcome.event && shared->on_outcome) shared->on_outcome(outcome);
    send_all(fd, outcome.reply);
    finish_and_drain(fd, shared->limits);
  }
  ::close(fd);
}

}  // namespace

Listener::Listener(ListenerLimits limits) : shared_(std::make_shared<Shared>()) {
  shared_->limits = limits;
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname reads back below.
  addr.sin_port = 0;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || ::listen(fd_, 128) < 0) {
    int e = errno;
    ::close(fd_);
    throw std::system_error(e, std::generic_category(), "binding the sign-in listener");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The accept thread reads the descriptor from Shared, since that thread may outlive the
  // Listener.
  shared_->fd = fd_;
}

Listener::~Listener() {
  shared_->stopping = true;
  // Wakes the accept thread, which closes the socket when it ends.
  ::shutdown(fd_, SHUT_RDWR);
  // Once the listener has started, the accept thread closes the socket, so it is closed here only
  // if start never ran.
  if (!started_) ::close(fd_);
}

void Listener::start(OnOutcome on_outcome) {
  shared_->on_outcome = std::move(on_outcome);
  started_ = true;
  std::thread([shared = shared_] {
    while (!shared->stopping) {
      int c = ::accept4(shared->fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (shared->stopping) break;
        // When out of descriptors, waits 50 ms instead of spinning on an accept that fails at
        // once.
        if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      // fetch_add returns the count before this connection, so at most max_connections run at
      // once; an extra connection is closed with no reply.
      if (shared->active.fetch_add(1) >= shared->limits.max_connections) {
        shared->active.fetch_sub(1);
        ::close(c);
        continue;
      }
      try {
        std::thread([shared, c] {
          handle_connection(shared, c);
          shared->active.fetch_sub(1);
        }).detach();
      } catch (const std::system_error&) {
        // Thread creation failed: the count is undone and the socket closed, so no slot is lost.
        shared->active.fetch_sub(1);
        ::close(c);
      }
    }
    ::close(shared->fd);
  }).detach();
}

}  // namespace lexora::auth
