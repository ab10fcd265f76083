// The listener over real loopback sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "listener.h"

using namespace lexora::auth;

namespace {

int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

std::string exchange(std::uint16_t port, const std::string& request, bool half_close = false) {
  int fd = connect_to(port);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  if (half_close) ::shutdown(fd, SHUT_WR);
  auto out = read_all(fd);
  ::close(fd);
  return out;
}

struct Recorder {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Outcome> seen;
  void operator()(const Outcome& o) {
    std::lock_guard l(mu);
    seen.push_back(o);
    cv.notify_all();
  }
};

}  // namespace

TEST(AuthListener, AnswersOverLoopback) {
  Recorder rec;
  Listener listener;
  ASSERT_NE(listener.port(), 0);
  listener.start([&](const Outcome& o) { rec(o); });

  auto ok = exchange(listener.port(), "GET /auth-callback?user=%7B%22id%22%3A1%7D HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(ok.starts_with("HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\n"));
  EXPECT_TRUE(ok.ends_with(std::string(kSuccessPage)));
  {
    std::lock_guard l(rec.mu);
    ASSERT_EQ(rec.seen.size(), 1u);  // emitted before the reply was written
    EXPECT_EQ(rec.seen[0].event->payload["user"], "{\"id\":1}");
    EXPECT_TRUE(rec.seen[0].show_window);
  }
  EXPECT_EQ(exchange(listener.port(), "GET /favicon.ico HTTP/1.1\r\n\r\n"),
            "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  // No line feed, then end of stream: the text read so far is the line.
  EXPECT_TRUE(exchange(listener.port(), "GET /auth-callback", true).starts_with("HTTP/1.1 400 Bad Request\r\n"));
  // Nothing sent: no reply. Invalid UTF-8: no reply.
  EXPECT_EQ(exchange(listener.port(), "", true), "");
  EXPECT_EQ(exchange(listener.port(), "GET /auth-callback?user=\xff HTTP/1.1\r\n"), "");
  std::lock_guard l(rec.mu);
  EXPECT_EQ(rec.seen.size(), 1u);
}

TEST(AuthListener, SlowAndOversizedClientsAreCutOff) {
  ListenerLimits limits;
  limits.read_timeout = std::chrono::milliseconds(300);
  limits.max_line_bytes = 1024;
  Listener listener(limits);
  listener.start([](const Outcome&) {});
  // Never sends a line feed and never closes: the connection is closed without a reply.
  EXPECT_EQ(exchange(listener.port(), "GET /auth-callback?user=x"), "");
  std::string huge = "GET /auth-callback?user=" + std::string(2000, 'a') + " HTTP/1.1\r\n";
  EXPECT_EQ(exchange(listener.port(), huge), "");
  // A line just inside the limit still works.
  std::string fits = "GET /auth-callback?user=" + std::string(900, 'a') + " HTTP/1.1\r\n";
  EXPECT_TRUE(exchange(listener.port(), fits).starts_with("HTTP/1.1 200 OK"));
}

// A browser sends its headers with the request line and keeps its side open: every reply must
// end with the listener's FIN, never a reset (which would happen if unread headers remained).
TEST(AuthListener, RepliesEndWithAnOrderlyClose) {
  Listener listener;
  listener.start([](const Outcome&) {});
  const std::string headers =
      " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\nAccept: text/html\r\nCookie: " + std::string(6000, 'c') +
      "\r\n\r\n";
  for (const std::string target : {"/auth-callback?user=u", "/auth-callback?error=e", "/auth-callback", "/favicon.ico"}) {
    SCOPED_TRACE(target);
    int fd = connect_to(listener.port());
    const std::string request = "GET " + target + headers;
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string reply;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<std::size_t>(n));
    const int err = n < 0 ? errno : 0;
    EXPECT_EQ(n, 0) << "reply ended with " << std::strerror(err);  // 0: FIN; -1 with ECONNRESET: reset
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 ")) << reply;
    ::close(fd);
  }
}
