// The HTTP bridge against a real loopback server: bytes both ways, the scope on every hop.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "shell/http_bridge.h"

using namespace lexora;

namespace {

// Answers each connection by its path: /echo returns the body, /to-echo redirects (303) to
// /echo, /out redirects to another host, /hold never answers.
class TestServer {
 public:
  TestServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~TestServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  [[nodiscard]] std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] int port() const { return port_; }

 private:
  void serve() {
    while (true) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      std::size_t header_end = std::string::npos;
      while (header_end == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
        header_end = req.find("\r\n\r\n");
      }
      std::size_t length = 0;
      if (auto p = req.find("Content-Length: "); p != std::string::npos) length = std::stoul(req.substr(p + 16));
      while (req.size() < header_end + 4 + length) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
      }
      std::string method = req.substr(0, req.find(' '));
      std::string path = req.substr(method.size() + 1, req.find(' ', method.size() + 1) - method.size() - 1);
      std::string body = header_end == std::string::npos ? "" : req.substr(header_end + 4);
      std::string type;
      if (auto p = req.find("\r\nContent-Type: "); p != std::string::npos) type = req.substr(p + 16, req.find("\r\n", p + 2) - p - 16);
      std::string reply;
      if (path == "/echo") {
        reply = "HTTP/1.1 201 Created\r\nX-Method: " + method + "\r\nX-Type: " + type + "\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n" +
                "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      } else if (path == "/to-echo") {
        reply = "HTTP/1.1 303 See Other\r\nLocation: /echo\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      } else if (path == "/out") {
        reply = "HTTP/1.1 302 Found\r\nLocation: http://localhost:" + std::to_string(port_) +
                "/echo\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      } else {
        reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      }
      ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace

TEST(HttpBridge, BinaryBodiesBothWaysAndHeaders) {
  TestServer server;
  HttpBridge bridge(UrlScope({server.origin()}));
  std::string bytes("\x00\xff\x01\r\n\x00zz", 8);
  auto r = bridge.fetch({"put", server.origin() + "/echo", {{"Content-Type", "application/x-raw"}}, bytes});
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(r)) << std::get<std::string>(r);
  const auto& res = std::get<HttpResponse>(r);
  EXPECT_EQ(res.status, 201);
  EXPECT_EQ(res.status_text, "Created");
  EXPECT_EQ(res.body, bytes);
  auto header = [&](const std::string& name) {
    std::vector<std::string> values;
    for (const auto& [n, v] : res.headers) if (n == name) values.push_back(v);
    return values;
  };
  EXPECT_EQ(header("x-method"), std::vector<std::string>{"PUT"});
  EXPECT_EQ(header("x-type"), std::vector<std::string>{"application/x-raw"});
  EXPECT_EQ(header("set-cookie"), (std::vector<std::string>{"a=1", "b=2"}));
}

TEST(HttpBridge, RedirectsAreFollowedOnlyInsideTheScope) {
  TestServer server;
  HttpBridge bridge(UrlScope({server.origin()}));
  auto in = bridge.fetch({"POST", server.origin() + "/to-echo", {}, "data"});
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(in)) << std::get<std::string>(in);
  EXPECT_EQ(std::get<HttpResponse>(in).url, server.origin() + "/echo");
  EXPECT_EQ(std::get<HttpResponse>(in).body, "");  // 303 turns the POST into a GET
  auto out = bridge.fetch({"GET", server.origin() + "/out", {}, ""});
  ASSERT_TRUE(std::holds_alternative<std::string>(out));
  EXPECT_EQ(std::get<std::string>(out), "url not allowed by the HTTP scope: http://localhost:" +
                                            std::to_string(server.port()) + "/echo");
}

TEST(HttpBridge, RefusalsAndCancel) {
  TestServer server;
  HttpBridge bridge(UrlScope({server.origin()}));
  const std::vector<std::pair<HttpRequest, std::string>> cases = {
      {{"GET", "http://user@127.0.0.1:" + std::to_string(server.port()) + "/echo", {}, ""}, "url not allowed by the HTTP scope"},
      {{"GET", "http://127.0.0.1:1/echo", {}, ""}, "url not allowed by the HTTP scope"},
      {{"GET", server.origin() + "/echo", {{"X-Bad", "a\r\nInjected: 1"}}, ""}, "invalid header: X-Bad"},
      {{"GET", server.origin() + "/echo", {{"Bad:Name", "x"}}, ""}, "invalid header"},
      {{"G ET", server.origin() + "/echo", {}, ""}, "invalid method"},
  };
  for (const auto& [req, prefix] : cases) {
    auto r = bridge.fetch(req);
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << req.url;
    EXPECT_TRUE(std::get<std::string>(r).starts_with(prefix)) << std::get<std::string>(r);
  }
  std::atomic<bool> cancelled{true};
  auto r = bridge.fetch({"GET", server.origin() + "/echo", {}, ""}, &cancelled);
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  EXPECT_EQ(std::get<std::string>(r), "request cancelled");
}
