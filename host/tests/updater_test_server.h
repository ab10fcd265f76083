// A small HTTP/1.1 file server on 127.0.0.1 for the updater tests, with the misbehaviours a
// real update host can show: a body cut short, a body held back until released, a redirect
// (the body is then the Location).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace lexora::test {

// Each accepted connection is served on its own thread. The destructor joins the listening thread
// and every connection thread. files_, counts_, released_ and holding_ are shared under mu_.
class UpdateHost {
 public:
  enum class Mode { Normal, CutShort, HoldUntilReleased, Redirect };

  UpdateHost() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, so the kernel picks a free one. getsockname below
    // reads that port back into port_.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, once fd_ and port_ are set, because serve uses fd_ from the new thread.
    thread_ = std::thread([this] { serve(); });
  }
  ~UpdateHost() {
    // Releasing first lets any handler waiting in HoldUntilReleased send its body and return, so
    // the joins below can finish.
    release();
    // Set before the socket is shut down, so that when the blocked accept4 fails, serve sees the
    // flag and leaves its loop.
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // serve is the only thread that adds to connections_, so joining it first keeps the list from
    // changing while it is walked.
    thread_.join();
    for (auto& t : connections_) t.join();
  }
  UpdateHost(const UpdateHost&) = delete;
  UpdateHost& operator=(const UpdateHost&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Replaces any earlier entry for the path. A handler copies its entry, so a request already
  // under way keeps the old body.
  void put(const std::string& path, std::string body, Mode mode = Mode::Normal) {
    std::lock_guard lock(mu_);
    files_[path] = {std::move(body), mode};
  }
  // Lets held-back bodies go.
  void release() {
    {
      std::lock_guard lock(mu_);
      // released_ is never cleared, so after one release every later held request is sent at once.
      released_ = true;
    }
    cv_.notify_all();
  }
  // Blocks until a held-back body has been asked for.
  void wait_until_held() {
    std::unique_lock lock(mu_);
    // holding_ is never reset, so once any held request has arrived this returns immediately.
    cv_.wait(lock, [this] { return holding_; });
  }
  int requests(const std::string& path) {
    std::lock_guard lock(mu_);
    // operator[] adds a zero entry for a path not yet asked for. Requests answered with 404 are
    // counted too.
    return counts_[path];
  }

 private:
  struct File {
    std::string body;
    Mode mode;
  };

  void serve() {
    while (!stopping_) {
      // A failed accept, including the one after the destructor's shutdown, goes straight back to
      // the loop test.
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      connections_.emplace_back([this, c] { handle(c); });
    }
  }

  static void send_all(int c, const std::string& data) {
    std::size_t at = 0;
    while (at < data.size()) {
      // MSG_NOSIGNAL stops a peer that has hung up from raising SIGPIPE. Any error or zero-byte
      // send simply ends the write.
      const ssize_t n = ::send(c, data.data() + at, data.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  }

  void handle(int c) {
    std::string req;
    char buf[4096];
    // Reads only up to the blank line that ends the headers, or until the peer closes or errs. Any
    // request body is ignored.
    while (req.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.append(buf, static_cast<std::size_t>(n));
    }
    const auto sp1 = req.find(' ');
    const auto sp2 = req.find(' ', sp1 + 1);
    // For "GET /app.zip HTTP/1.1", sp1 is 3 and sp2 is 12, which gives "/app.zip".
    const std::string path = sp1 == std::string::npos ? "" : req.substr(sp1 + 1, sp2 - sp1 - 1);
    File file;
    bool found = false;
    {
      std::lock_guard lock(mu_);
      ++counts_[path];
      if (auto it = files_.find(path); it != files_.end()) {
        // The entry is copied so that mu_ is not held while sending or while waiting below.
        file = it->second;
        found = true;
      }
    }
    if (!found) {
      send_all(c, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else if (file.mode == Mode::Redirect) {
      send_all(c, "HTTP/1.1 302 Found\r\nLocation: " + file.body +
                      "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else {
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(file.body.size()) +
                               "\r\nConnection: close\r\n\r\n";
      // Sets holding_ and wakes wait_until_held on the same cv_, then sends nothing, not even the
      // headers, until release.
      if (file.mode == Mode::HoldUntilReleased) {
        std::unique_lock lock(mu_);
        holding_ = true;
        cv_.notify_all();
        cv_.wait(lock, [this] { return released_; });
      }
      if (file.mode == Mode::CutShort) {
        // Content-Length still names the whole body. A 10-byte file announces 10 bytes, sends 5,
        // and the connection then closes.
        send_all(c, head + file.body.substr(0, file.body.size() / 2));
      } else {
        send_all(c, head + file.body);
      }
    }
    ::shutdown(c, SHUT_RDWR);
    ::close(c);
  }

  int fd_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<std::thread> connections_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, File> files_;
  std::map<std::string, int> counts_;
  bool released_ = false;
  bool holding_ = false;
};

}  // namespace lexora::test
