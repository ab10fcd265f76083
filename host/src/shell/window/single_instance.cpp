/*
 * Keeps one primary instance per user. acquire() takes an exclusive flock on a lock file and
 * listens on a Unix socket beside it. When another process holds the lock, acquire() instead
 * connects, sends its LaunchRequest as JSON with Base64 fields, and waits for "ok\n". serve() runs
 * a detached accept loop on the primary's socket: it checks each peer's uid, reads to end of
 * stream, replies "ok" and then calls the callback. The lock and listening descriptors live as
 * long as the SingleInstance object.
 */
#include "shell/window/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace lexora {

namespace {

// One MiB cap on a hand-over the server will read.
constexpr std::size_t kMaxMessage = 1 << 20;

std::runtime_error sys_error(const std::string& what) { return std::runtime_error(what + ": " + std::strerror(errno)); }

sockaddr_un socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must hold the path plus its NUL, so a path as long as the buffer is refused; strncpy
  // into size-1 leaves the zeroed last byte as terminator.
  if (path.string().size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long: " + path.string());
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  return addr;
}

bool same_user_peer(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // SO_PEERCRED gives the uid of the other end; a failing getsockopt counts as a different user.
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

bool send_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; a zero return also
    // counts as failure.
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads until the peer's end of stream, within a deadline and a size limit.
std::optional<std::string> read_to_end(int fd, std::chrono::milliseconds timeout, std::size_t limit) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string out;
  char buf[4096];
  while (true) {
    // The time left is recomputed each round, so the timeout bounds the whole read: after 3 s of a
    // 10 s deadline, poll waits at most 7 s.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // A zero read means the peer shut down its writing side, which is what marks the end of a
    // message.
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    // The check follows the append, so up to one buffer past the limit is read before the message
    // is refused.
    if (out.size() > limit) return std::nullopt;
  }
}

// Hands the request to the running instance; true once it confirmed.
bool forward(const std::filesystem::path& socket_path, const LaunchRequest& self) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  auto addr = socket_address(socket_path);
  // Short-circuit order matters: the peer's uid is checked before any arguments are sent, and the
  // write half is shut so the server's read_to_end sees end of stream.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && same_user_peer(fd) &&
            send_all(fd, self.to_json().dump()) && ::shutdown(fd, SHUT_WR) == 0;
  if (ok) {
    auto reply = read_to_end(fd, std::chrono::seconds(10), 64);
    ok = reply && *reply == "ok\n";
  }
  ::close(fd);
  return ok;
}

}  // namespace

namespace {

std::string to_base64(const std::string& bytes) {
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(b64);
  g_free(b64);
  return out;
}

std::string from_base64(const std::string& text) {
  // Anything outside the Base64 alphabet throws, and serve() treats that as not a hand-over.
  if (text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") != std::string::npos) {
    throw std::invalid_argument("not Base64");
  }
  gsize len = 0;
  guchar* raw = g_base64_decode(text.c_str(), &len);
  std::string out(reinterpret_cast<const char*>(raw), len);
  g_free(raw);
  return out;
}

}  // namespace

nlohmann::json LaunchRequest::to_json() const {
  auto encoded = nlohmann::json::array();
  for (const auto& a : args) encoded.push_back(to_base64(a));
  return {{"args", encoded}, {"cwd", to_base64(cwd)}};
}

LaunchRequest LaunchRequest::from_json(const nlohmann::json& j) {
  LaunchRequest r;
  // at() throws when j is not an object or lacks the key, so a failed parse also throws, and
  // get<std::string>() throws on non-strings.
  for (const auto& a : j.at("args")) r.args.push_back(from_base64(a.get<std::string>()));
  r.cwd = from_base64(j.at("cwd").get<std::string>());
  return r;
}

std::filesystem::path single_instance_dir() {
  // The runtime directory is used as given whenever it is an absolute path.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') return runtime;
  // For uid 1000 this is <tmp>/lexora-1000.
  auto dir = std::filesystem::temp_directory_path() / ("lexora-" + std::to_string(::getuid()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw sys_error("cannot create " + dir.string());
  struct stat st{};
  // lstat does not follow links, so a symlink placed at this path fails the S_ISDIR test.
  if (::lstat(dir.c_str(), &st) != 0) throw sys_error("cannot inspect " + dir.string());
  // Any group or other permission bit (mode & 077) makes the directory unacceptable.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    throw std::runtime_error(dir.string() + " is not a private directory of this user");
  }
  return dir;
}

std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::filesystem::path& dir, const std::string& name,
                                                         const LaunchRequest& self) {
  std::unique_ptr<SingleInstance> si(new SingleInstance);
  auto lock_path = dir / (name + ".lock");
  si->socket_path_ = dir / (name + ".sock");
  // A few rounds cover the moment between a first instance taking the lock and listening.
  for (int attempt = 0; attempt < 50; ++attempt) {
    // O_NOFOLLOW refuses a symlinked lock file; the flock belongs to this open descriptor and ends
    // when it is closed or the process dies.
    int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) throw sys_error("cannot open " + lock_path.string());
    // LOCK_NB makes a held lock fail at once instead of blocking.
    if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
      si->lock_fd_ = lock;
      ::unlink(si->socket_path_.c_str());  // left by an instance that did not end cleanly
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) throw sys_error("cannot create the instance socket");
      auto addr = socket_address(si->socket_path_);
      // A 077 umask during bind creates the socket file with owner-only access; umask is
      // process-wide, so it is restored right after.
      mode_t old = ::umask(077);
      int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      ::umask(old);
      // On throw, si is destroyed and its destructor closes the lock descriptor.
      if (rc != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        throw sys_error("cannot listen on " + si->socket_path_.string());
      }
      si->listen_fd_ = fd;
      return si;
    }
    ::close(lock);
    // Forwarding fails while the holder is not yet listening; on success, si keeps listen_fd_ at
    // -1, so primary() is false.
    if (forward(si->socket_path_, self)) return si;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  throw std::runtime_error("another instance holds the lock but does not answer on " + si->socket_path_.string());
}

SingleInstance::~SingleInstance() {
  // Only a listening primary removes the socket file, so a forwarding process never deletes the
  // primary's socket.
  if (listen_fd_ >= 0) {
    ::unlink(socket_path_.c_str());
    ::close(listen_fd_);
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void SingleInstance::serve(std::function<void(LaunchRequest)> on_request) {
  // The thread is detached, captures the descriptor by value and never closes it.
  std::thread([fd = listen_fd_, on_request = std::move(on_request)] {
    while (true) {
      int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        // Interrupted or aborted accepts retry at once, descriptor exhaustion retries after 50 ms,
        // and any other error ends the loop.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          continue;
        }
        return;
      }
      if (same_user_peer(c)) {
        if (auto text = read_to_end(c, std::chrono::seconds(5), kMaxMessage)) {
          auto j = nlohmann::json::parse(*text, nullptr, false);
          try {
            LaunchRequest r = LaunchRequest::from_json(j);
            // "ok" is sent before on_request runs, so the forwarding process can exit without
            // waiting; exceptions from on_request are swallowed by the same catch.
            send_all(c, "ok\n");
            on_request(std::move(r));
          } catch (const std::exception&) {
            // Not a hand-over: nothing happens.
          }
        }
      }
      ::close(c);
    }
  }).detach();
}

}  // namespace lexora
