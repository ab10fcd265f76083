// The HTTP bridge against a real loopback server: bytes both ways, the scope on every hop.
#include "shell/content/http_bridge.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <thread>

#include "shell/content/net_address.h"

using namespace lexora;

namespace {

// Answers each connection by its path: /echo returns the body, /to-echo redirects (303) to
// /echo, /out redirects to another host, /stall sends a header and two bytes and then nothing,
// /big sends a body of 4096 bytes.
class TestServer {
 public:
  // Leaving sin_port at zero lets the kernel pick a free loopback port, and getsockname reads it
  // back into port_. The serving thread starts last because serve() reads both fd_ and port_, the
  // latter for the /out redirect's Location.
  TestServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    // getsockname takes the buffer size in and writes the real address length back, so len must
    // start at sizeof a.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // shutdown makes the blocked accept in serve() fail, so serve() returns and join does not hang.
  // The held /stall sockets are closed only after the join, because serve() appends to held_ on
  // its own thread until then.
  ~TestServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (int c : held_) ::close(c);
  }
  // There is no trailing slash, so tests append a path such as "/echo" straight to it.
  [[nodiscard]] std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] int port() const { return port_; }

 private:
  // Serves one request per connection, one connection at a time. It reads up to the blank line,
  // then as many body bytes as Content-Length names, then chooses the reply by path. For every
  // path except /stall it closes the connection after replying.
  void serve() {
    while (true) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      // Stays npos if the peer closes before sending a blank line.
      std::size_t header_end = std::string::npos;
      while (header_end == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        // Zero means the peer closed and negative means an error; either way reading stops with
        // what has arrived.
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
        header_end = req.find("\r\n\r\n");
      }
      std::size_t length = 0;
      // Matches this exact spelling only; 16 is the length of "Content-Length: ". stoul stops at
      // the "\r", so "Content-Length: 4\r\n" gives 4. Without the header the length is 0.
      if (auto p = req.find("Content-Length: "); p != std::string::npos) length = std::stoul(req.substr(p + 16));
      // Waits for the header, its 4-byte blank line and the body. For example, header_end 100 and
      // length 4 need 108 bytes.
      while (req.size() < header_end + 4 + length) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
      }
      // The method is everything before the first space, and the path runs to the second space:
      // "PUT /echo HTTP/1.1" gives "PUT" and "/echo".
      std::string method = req.substr(0, req.find(' '));
      std::string path = req.substr(method.size() + 1, req.find(' ', method.size() + 1) - method.size() - 1);
      // Everything after the blank line, so the binary test's NUL and CR LF bytes come back
      // unchanged.
      std::string body = header_end == std::string::npos ? "" : req.substr(header_end + 4);
      std::string type;
      // 16 is the length of "\r\nContent-Type: ". The search for the line end starts past the
      // leading CR LF, so the value is exactly the text up to the next CR LF.
      if (auto p = req.find("\r\nContent-Type: "); p != std::string::npos) type = req.substr(p + 16, req.find("\r\n", p + 2) - p - 16);
      std::string reply;
      // head ends before the blank line, and has() requires a CR LF before the name, so only real
      // header lines match, never the request line. The match is case-sensitive.
      std::string head = req.substr(0, header_end);
      auto has = [&](const char* h) { return head.find(std::string("\r\n") + h) != std::string::npos; };
      // Declares 100 bytes but sends 2 and keeps the socket open, so the client waits for data
      // instead of seeing end of file. The loop then goes on accepting, which lets later tests and
      // the cancel test still be served.
      if (path == "/stall") {
        std::string part = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nab";
        ::send(c, part.data(), part.size(), MSG_NOSIGNAL);
        held_.push_back(c);  // never finished
        continue;
      }
      // The absolute URL is echoed back in X-Proxied, so the proxy test can tell which URL the
      // proxy was asked for.
      if (path.starts_with("http://")) {
        // A request in absolute form: this server is being used as the client's proxy.
        reply = "HTTP/1.1 200 OK\r\nX-Proxied: " + path +
                "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      } else if (path == "/big") {
        // 4096 bytes, above the 1024-byte response cap set in BodyCaps.
        reply = "HTTP/1.1 200 OK\r\nContent-Length: 4096\r\nConnection: close\r\n\r\n" + std::string(4096, 'x');
      } else if (path == "/echo") {
        // Reflects the request so tests can check the bridge's output: method, Content-Type,
        // whether Cookie, Authorization and Sec-Fetch-Mode arrived, and the Host value (8 is the
        // length of "\r\nHost: "). The body comes back with its real length. Two Set-Cookie lines
        // test that repeated response headers stay separate, and the 201 tests status text.
        reply = "HTTP/1.1 201 Created\r\nX-Method: " + method + "\r\nX-Type: " + type +
                "\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n" +
                "X-Got-Cookie: " + (has("Cookie:") ? "yes" : "no") +
                "\r\nX-Got-Auth: " + (has("Authorization:") ? "yes" : "no") +
                "\r\nX-Got-Sec: " + (has("Sec-Fetch-Mode:") ? "yes" : "no") + "\r\nX-Got-Host: " +
                head.substr(
                    head.find("\r\nHost: ") + 8,
                    head.find("\r\n", head.find("\r\nHost: ") + 2) - head.find("\r\nHost: ") - 8) +
                "\r\n" + "Content-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body;
      } else if (path == "/to-echo") {
        // A relative Location on the same origin; 303 makes the client follow with a GET.
        reply = "HTTP/1.1 303 See Other\r\nLocation: /echo\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      } else if (path == "/to-echo-307") {
        // 307 keeps the method and body; it is used to show credentials survive a same-origin
        // redirect.
        reply =
            "HTTP/1.1 307 Temporary Redirect\r\nLocation: /echo\r\nContent-Length: "
            "0\r\nConnection: close\r\n\r\n";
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
  // Stalled connections, written only by the serving thread and closed in the destructor after it
  // has joined.
  std::vector<int> held_;
  std::thread thread_;
};

}  // namespace

// A PUT with a binary body checks that method, body, status, status text and repeated headers come
// back intact.
TEST(HttpBridge, BinaryBodiesBothWaysAndHeaders) {
  TestServer server;
  HttpBridge bridge(UrlScope({server.origin()}));
  // The explicit length is needed because the literal holds NULs; constructing from a char pointer
  // would stop at the first one.
  std::string bytes("\x00\xff\x01\r\n\x00zz", 8);
  // The method is given in lower case; the server reports "PUT", so the bridge upper-cases it.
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
  // The server sent "X-Method"; the lookup uses lower case, so the response's header names are
  // expected lower-cased.
  EXPECT_EQ(header("x-method"), std::vector<std::string>{"PUT"});
  EXPECT_EQ(header("x-type"), std::vector<std::string>{"application/x-raw"});
  // Both Set-Cookie values stay as separate entries, in the order sent.
  EXPECT_EQ(header("set-cookie"), (std::vector<std::string>{"a=1", "b=2"}));
}

TEST(HttpBridge, RedirectsAreFollowedOnlyInsideTheScope) {
  TestServer server;
  HttpBridge bridge(UrlScope({server.origin()}));
  // /to-echo answers 303, so the POST becomes a GET of /echo; url reports the final address after
  // the hop.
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
  // Each case is refused before any request is sent. A user name in the URL is refused although
  // host and port match the scope; port 1 is another origin; a CR LF in a header value; a colon in
  // a header name; a space in the method.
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
  // Set before the call, so fetch returns the cancel message without an answer.
  std::atomic<bool> cancelled{true};
  auto r = bridge.fetch({"GET", server.origin() + "/echo", {}, ""}, &cancelled);
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  EXPECT_EQ(std::get<std::string>(r), "request cancelled");
}

TEST(HttpBridge, ForbiddenHeadersAreDropped) {
  TestServer server;
  HttpBridge bridge(UrlScope({server.origin()}));
  // Cookie, Host, a false content-length and Sec-Fetch-Mode are dropped, and the ordinary
  // X-Trace-Id is kept. Had the page's 999 been sent, the server would wait for 999 body bytes.
  auto r = bridge.fetch({"POST",
                         server.origin() + "/echo",
                         {{"Cookie", "sid=1"}, {"Host", "evil.example"}, {"content-length", "999"},
                          {"Sec-Fetch-Mode", "no-cors"}, {"X-Trace-Id", "t"}},
                         "abc"});
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(r)) << std::get<std::string>(r);
  const auto& res = std::get<HttpResponse>(r);
  EXPECT_EQ(res.body, "abc");  // the real length was sent, not the page's
  auto header = [&](const std::string& name) {
    for (const auto& [n, v] : res.headers) if (n == name) return v;
    return std::string();
  };
  EXPECT_EQ(header("x-got-cookie"), "no");
  EXPECT_EQ(header("x-got-sec"), "no");
  // The Host the server saw is the real origin's host and port, not the page's value.
  EXPECT_EQ(header("x-got-host"), "127.0.0.1:" + std::to_string(server.port()));
  // The names are matched without regard to case ("cookie", "Host").
  for (const char* name : {"Host", "cookie", "Proxy-Authorization", "Sec-Ch-Ua", "Transfer-Encoding", "X-HTTP-Method-Override"}) {
    EXPECT_TRUE(is_forbidden_request_header(name)) << name;
  }
  // Authorization is allowed on the first request; it is only stripped when a redirect leaves its
  // origin.
  for (const char* name : {"Content-Type", "Authorization", "X-Token", "Accept"}) EXPECT_FALSE(is_forbidden_request_header(name)) << name;
}

TEST(HttpBridge, StalledTransferTimesOutAndCancelFreesTheThread) {
  TestServer server;
  TransferLimits limits;
  // /stall delivers 2 bytes and then nothing, far below 1000 bytes over 2 seconds, so the transfer
  // ends with a timeout after about that window.
  limits.low_speed_bytes = 1000;
  limits.low_speed_seconds = 2;
  HttpBridge bridge(UrlScope({server.origin()}), limits);
  auto r = bridge.fetch({"GET", server.origin() + "/stall", {}, ""});
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  EXPECT_TRUE(std::get<std::string>(r).starts_with("transfer timed out")) << std::get<std::string>(r);

  // A page cancel ends a stalled transfer long before the low-speed limit would.
  HttpBridge patient(UrlScope({server.origin()}));  // 30 s low-speed window
  // A single worker: the second post can run only once the cancelled fetch has returned on it.
  TransferPool pool(1);
  std::atomic<bool> cancel{false};
  std::promise<std::string> outcome;
  pool.post([&] {
    auto res = patient.fetch({"GET", server.origin() + "/stall", {}, ""}, &cancel);
    outcome.set_value(std::holds_alternative<std::string>(res) ? std::get<std::string>(res) : "answered");
  });
  std::promise<void> next_ran;
  // Gives the worker time to start the fetch, so the cancel lands during the transfer rather than
  // before it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  cancel = true;
  EXPECT_EQ(outcome.get_future().get(), "request cancelled");
  // The pool's only thread is free again.
  pool.post([&] { next_ran.set_value(); });
  next_ran.get_future().get();
}

// Both caps are inclusive: an 8-byte body passes and 9 is refused before sending, and the
// 4096-byte /big reply exceeds the 1024-byte response cap.
TEST(HttpBridge, BodyCaps) {
  TestServer server;
  TransferLimits limits;
  limits.max_request_body = 8;
  limits.max_response_body = 1024;
  HttpBridge bridge(UrlScope({server.origin()}), limits);
  auto big_request = bridge.fetch({"POST", server.origin() + "/echo", {}, std::string(9, 'a')});
  ASSERT_TRUE(std::holds_alternative<std::string>(big_request));
  EXPECT_TRUE(std::get<std::string>(big_request).starts_with("request body too large"));
  auto big_reply = bridge.fetch({"GET", server.origin() + "/big", {}, ""});
  ASSERT_TRUE(std::holds_alternative<std::string>(big_reply));
  EXPECT_TRUE(std::get<std::string>(big_reply).starts_with("response body too large"));
  auto fits = bridge.fetch({"POST", server.origin() + "/echo", {}, std::string(8, 'a')});
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(fits));
}

namespace {

// Returns the first value whose name matches exactly, or an empty string, so a missing header
// reads as "".
std::string header_of(const HttpResponse& res, const std::string& name) {
  for (const auto& [n, v] : res.headers) {
    if (n == name) return v;
  }
  return "";
}

}  // namespace

TEST(HttpBridge, CredentialsStayWithTheirOriginAcrossRedirects) {
  struct Case {
    const char* from;
    const char* to;
    bool allowed;
    bool keeps_credentials;
  };
  const Case cases[] = {
      {"https://api.example.com/a", "https://api.example.com/b", true, true},
      {"https://API.example.com/a", "https://api.example.com:443/b", true,
       true},  // same origin, other spelling
      {"https://api.example.com/a", "https://evil.example.net/b", true, false},
      {"https://api.example.com/a", "https://cdn.api.example.com/b", true,
       false},  // a subdomain is another origin
      {"https://api.example.com/a", "https://api.example.com:8443/b", true, false},
      {"https://api.example.com/a", "http://api.example.com/b", false,
       false},  // never down to plain http
      {"http://127.0.0.1:17380/a", "https://api.example.com/b", true, false},
      {"http://127.0.0.1:17380/a", "http://localhost:17380/b", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redirect_allowed(c.from, c.to), c.allowed) << c.from << " -> " << c.to;
    // The credential names are spelled in mixed case to show stripping ignores case.
    HeaderList h{{"Authorization", "Bearer t"},
                 {"cookie", "sid=1"},
                 {"PROXY-AUTHORIZATION", "x"},
                 {"X-Trace", "1"}};
    strip_for_redirect(c.from, c.to, h);
    // Either all four entries stay, or only X-Trace remains once every credential header is
    // removed.
    EXPECT_EQ(h.size(), c.keeps_credentials ? 4u : 1u) << c.from << " -> " << c.to;
    EXPECT_EQ(h.back().first, "X-Trace");
  }

  // Over the wire: the token follows a redirect on its own origin and no other.
  TestServer server;
  const std::string other = "http://localhost:" + std::to_string(server.port());
  // The localhost origin is added to the scope so the /out redirect is followed rather than
  // refused, making the stripping visible at /echo.
  HttpBridge bridge(UrlScope({server.origin(), other}));
  // /to-echo-307 stays on the origin and the token arrives ("yes"); /out moves to localhost and it
  // is removed ("no").
  for (const auto& [path, got] : {std::pair{"/to-echo-307", "yes"}, std::pair{"/out", "no"}}) {
    auto r =
        bridge.fetch({"GET", server.origin() + path, {{"Authorization", "Bearer secret"}}, ""});
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(r)) << std::get<std::string>(r);
    EXPECT_EQ(header_of(std::get<HttpResponse>(r), "x-got-auth"), got) << path;
  }
}

TEST(HttpBridge, HeaderNamesAreTokensAndForbiddenMethodsAreRefused) {
  TestServer server;
  HttpBridge bridge(UrlScope({server.origin()}));
  // Names must be HTTP tokens: no whitespace at either end, no separators such as ':', '(' or '"',
  // no non-ASCII bytes, no embedded NUL (hence the explicit length 3), and not empty.
  const std::pair<std::string, bool> names[] = {
      {"X-Token", true},
      {"x_a.b~c!#$%&'*+^`|", true},
      {"Host\t", false},
      {" Cookie", false},
      {"Cookie ", false},
      {"Bad:Name", false},
      {"", false},
      {"X(1)", false},
      {"X\"", false},
      {"Naïve", false},
      {std::string("A\0B", 3), false},
  };
  for (const auto& [name, ok] : names) {
    EXPECT_EQ(is_http_token(name), ok) << name;
    // Each invalid name makes fetch refuse the whole request rather than silently drop the header.
    auto r = bridge.fetch({"GET", server.origin() + "/echo", {{name, "v"}}, ""});
    EXPECT_EQ(std::holds_alternative<HttpResponse>(r), ok) << name;
  }
  // CONNECT, TRACE and TRACK are refused in any letter case; text that is not a token gives the
  // separate "invalid method" error.
  const std::pair<const char*, const char*> methods[] = {
      {"CONNECT", "method not allowed"}, {"trace", "method not allowed"},
      {"Track", "method not allowed"},   {"G ET", "invalid method"},
      {"GET\r", "invalid method"},       {"(", "invalid method"},
  };
  for (const auto& [method, error] : methods) {
    auto r = bridge.fetch({method, server.origin() + "/echo", {}, ""});
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << method;
    EXPECT_TRUE(std::get<std::string>(r).starts_with(error)) << std::get<std::string>(r);
  }
  // Lower-case methods outside the refused set are sent upper-cased.
  auto patch = bridge.fetch({"patch", server.origin() + "/echo", {}, "x"});
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(patch)) << std::get<std::string>(patch);
  EXPECT_EQ(header_of(std::get<HttpResponse>(patch), "x-method"), "PATCH");
}

TEST(HttpBridge, NamesInARemoteScopeNeverReachLocalAddresses) {
  // Private, loopback, link-local, shared, multicast, broadcast and unspecified ranges are not
  // public, and the entries either side of a range edge check its bounds. IPv6 forms that embed an
  // IPv4 address (mapped, compatible, the NAT64 prefix, 6to4) are judged by the embedded address.
  const std::pair<const char*, bool> addresses[] = {
      {"93.184.216.34", true},
      {"8.8.8.8", true},
      {"100.63.255.255", true},
      {"172.32.0.1", true},
      {"127.0.0.1", false},
      {"127.255.0.9", false},
      {"0.0.0.0", false},
      {"10.1.2.3", false},
      {"172.16.0.1", false},
      {"172.31.255.255", false},
      {"192.168.1.1", false},
      {"169.254.169.254", false},
      {"100.64.0.1", false},
      {"100.127.255.255", false},
      {"224.0.0.1", false},
      {"255.255.255.255", false},
      {"2606:4700::1111", true},
      {"::1", false},
      {"[::1]", false},
      {"::", false},
      {"fc00::1", false},
      {"fd12:3456::1", false},
      {"fe80::1", false},
      {"ff02::1", false},
      {"::ffff:127.0.0.1", false},
      {"::ffff:10.0.0.1", false},
      {"::ffff:8.8.8.8", true},
      {"::127.0.0.1", false},
      {"64:ff9b::a00:1", false},
      {"64:ff9b::808:808", true},
      {"2002:7f00:1::", false},
  };
  for (const auto& [text, is_public] : addresses)
    EXPECT_EQ(is_public_address(text), std::optional(is_public)) << text;
  // A host name is not an address literal, so there is nothing to judge yet.
  EXPECT_EQ(is_public_address("api.example.com"), std::nullopt);

  // Only a scope entry that names a local machine itself may reach one: the local stand-in.
  TestServer server;
  const std::string port = std::to_string(server.port());
  // The first entry names the loopback address itself; the wildcard entry only names hosts, so a
  // name that resolves to loopback is refused even though the scope admits it.
  HttpBridge bridge(UrlScope({server.origin(), "http://*.localhost:" + port}));
  auto literal = bridge.fetch({"GET", server.origin() + "/echo", {}, ""});
  EXPECT_TRUE(std::holds_alternative<HttpResponse>(literal)) << std::get<std::string>(literal);
  // libcurl resolves every *.localhost name to the loopback addresses itself.
  auto named = bridge.fetch({"GET", "http://api.localhost:" + port + "/echo", {}, ""});
  ASSERT_TRUE(std::holds_alternative<std::string>(named));
  EXPECT_TRUE(std::get<std::string>(named).starts_with("address not allowed for the HTTP bridge"))
      << std::get<std::string>(named);
}

TEST(HttpBridge, AUsersProxyOnThisMachineIsReachableButNotALocalDestinationThroughIt) {
  TestServer proxy;
  struct Env {
    const char* name;
    // Sets the variable for the test and removes it when the test ends, so later tests see no
    // proxy.
    Env(const char* n, const std::string& v) : name(n) { ::setenv(n, v.c_str(), 1); }
    ~Env() { ::unsetenv(name); }
  } http_proxy("http_proxy", proxy.origin()), no_proxy("no_proxy", "example.net, 10.0.0.0/8, 127.0.0.0/8");
  const std::string port = std::to_string(proxy.port());
  HttpBridge bridge(
      UrlScope({"http://93.184.216.34", "http://*.localhost:" + port, proxy.origin()}));
  const auto header = [](const HttpResponse& r, const char* name) {
    auto it = std::ranges::find_if(r.headers, [&](const auto& h) { return h.first == name; });
    return it == r.headers.end() ? std::string() : it->second;
  };

  // The public address goes through the proxy. The test server answers the absolute-form request
  // with X-Proxied, so no connection to that address itself is needed.
  auto via = bridge.fetch({"GET", "http://93.184.216.34/echo", {}, ""});
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(via)) << std::get<std::string>(via);
  EXPECT_EQ(header(std::get<HttpResponse>(via), "x-proxied"), "http://93.184.216.34/echo");

  // The proxy would resolve the name on this machine: refused before it is asked.
  auto local = bridge.fetch({"GET", "http://api.localhost:" + port + "/echo", {}, ""});
  ASSERT_TRUE(std::holds_alternative<std::string>(local));
  EXPECT_TRUE(std::get<std::string>(local).starts_with("address not allowed for the HTTP bridge"))
      << std::get<std::string>(local);

  // "no_proxy" hosts go direct (here by its address range).
  auto direct = bridge.fetch({"GET", proxy.origin() + "/echo", {}, ""});
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(direct)) << std::get<std::string>(direct);
  EXPECT_EQ(header(std::get<HttpResponse>(direct), "x-proxied"), "");
  EXPECT_EQ(header(std::get<HttpResponse>(direct), "x-method"), "GET");
}
