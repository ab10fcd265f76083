// The real lexora binary under the test display: start-up line, listener replies byte for
// byte, the scheme registration in a scratch XDG tree, second launch, fatal start-up errors.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "callback.h"

// The process's own environment, which env() copies before it replaces HOME and the XDG variables.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// One launched lexora process and the read ends of its stdout and stderr pipes. A value of -1
// marks a field that was never set or was already released, so TearDown skips it.
struct Child {
  pid_t pid = -1;
  int out = -1;  // stdout
  int err = -1;  // stderr
};

// Reads the whole file in binary. A file that cannot be opened gives an empty string rather than
// an error, so a missing registration shows up as a failed find in the test.
std::string slurp(const fs::path& p) {
  std::string s;
  if (std::FILE* f = std::fopen(p.c_str(), "rb")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
  }
  return s;
}

class ShellTest : public ::testing::Test {
 protected:
  // Skips without a display, then makes a unique scratch root. The runtime folder is owner-only
  // (0700), as the XDG base directory rules require of XDG_RUNTIME_DIR.
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (scripts/test starts Xvfb)";
    char tmpl[] = "/tmp/lexora-shell-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "run");
    fs::permissions(root_ / "run", fs::perms::owner_all);
  }
  // Ends and reaps each child that is still recorded with a positive pid. wait_exit sets the pid
  // of an already reaped child to -1, so no pid is signalled after it may have been reused.
  void TearDown() override {
    for (auto& c : children_) {
      if (c.pid > 0) {
        ::kill(c.pid, SIGTERM);
        ::waitpid(c.pid, nullptr, 0);
      }
      if (c.out >= 0) ::close(c.out);
      if (c.err >= 0) ::close(c.err);
    }
    if (!root_.empty()) fs::remove_all(root_);
  }

  // Copies the environment but drops HOME and every XDG_ variable, then points all of them into
  // the scratch root, so the binary reads and writes nothing of the real user. DISPLAY passes
  // through unless a caller removes it. An empty data_home means root/data; any other value
  // replaces XDG_DATA_HOME.
  std::vector<std::string> env(const std::string& data_home = "") const {
    std::vector<std::string> e;
    for (char** p = environ; *p; ++p) {
      std::string v(*p);
      if (v.starts_with("HOME=") || v.starts_with("XDG_")) continue;
      e.push_back(v);
    }
    e.push_back("HOME=" + (root_ / "home").string());
    e.push_back("XDG_DATA_HOME=" + (data_home.empty() ? (root_ / "data").string() : data_home));
    e.push_back("XDG_CONFIG_HOME=" + (root_ / "config").string());
    e.push_back("XDG_CACHE_HOME=" + (root_ / "cache").string());
    e.push_back("XDG_RUNTIME_DIR=" + (root_ / "run").string());
    return e;
  }

  // The pipes are O_CLOEXEC so that no pipe end leaks into the child. The duplicates dup2 places
  // on 1 and 2 do not carry that flag, so they survive the exec. The parent closes both write ends
  // after the spawn, so a read sees end of file once the child exits. argv[0] is the binary path
  // itself.
  Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& environment,
              const fs::path& cwd = {}) {
    int out[2], err[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    std::vector<char*> argv{const_cast<char*>(LEXORA_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    Child c;
    EXPECT_EQ(::posix_spawn(&c.pid, LEXORA_BINARY, &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(err[1]);
    c.out = out[0];
    c.err = err[0];
    children_.push_back(c);
    return c;
  }

  // Reads a stream until `done` holds or it ends (a generous guard against a hung child).
  static std::string read_until(int fd, const std::function<bool(const std::string&)>& done) {
    std::string s;
    char buf[4096];
    while (!done(s)) {
      pollfd p{fd, POLLIN, 0};
      // Waits at most 60000 ms (60 s) for data. A timeout or a poll error ends the loop and
      // returns whatever was read so far.
      if (::poll(&p, 1, 60000) <= 0) break;
      ssize_t n = ::read(fd, buf, sizeof buf);
      // A read of 0 is end of file, which happens once the peer has closed or the child has
      // exited.
      if (n <= 0) break;
      s.append(buf, static_cast<std::size_t>(n));
    }
    return s;
  }

  // Blocks until the child ends and marks every record with its pid as reaped. A death by signal
  // is reported like a shell reports it: SIGTERM (15) gives 128 + 15 = 143.
  int wait_exit(Child& c) {
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    for (auto& k : children_) {
      if (k.pid == c.pid) k.pid = -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Connects to the listener on loopback and sends the request. The half-close tells the server
  // nothing more is coming. The done test never holds, so the reply is read until the server
  // closes the connection or stays silent for 60 s.
  static std::string exchange(int port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);  // like a browser that sent everything it has
    auto reply = read_until(fd, [](const std::string&) { return false; });
    ::close(fd);
    return reply;
  }

  fs::path root_;
  std::vector<Child> children_;
};

TEST_F(ShellTest, StartsListensRegistersAndHandsOverSecondLaunches) {
  Child first = spawn({}, env());
  // Reads stdout only up to the first newline, which should be the listening line.
  std::string out = read_until(first.out, [](const std::string& s) { return s.find('\n') != std::string::npos; });
  std::smatch m;
  // regex_match must cover the whole text read, so any extra output arriving in the same read
  // fails the match.
  ASSERT_TRUE(std::regex_match(out, m, std::regex(R"(\[auth_server\] listening on http://127\.0\.0\.1:(\d+)\n)"))) << out;
  const int port = std::stoi(m[1]);

  // Exact reply bytes.
  const std::string page(lexora::auth::kSuccessPage);
  // The expected headers are rebuilt from kSuccessPage, so Content-Length must equal the page's
  // byte length exactly.
  EXPECT_EQ(exchange(port, "GET /auth-callback?user=%7B%22id%22%3A1%7D HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nContent-Type: text/html; charset=utf-8\r\n"
            "Content-Length: " + std::to_string(page.size()) + "\r\n\r\n" + page);
  EXPECT_EQ(exchange(port, "GET /favicon.ico HTTP/1.1\r\n\r\n"), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  // A callback without the user query is refused with 400. Only the status line is pinned.
  EXPECT_TRUE(exchange(port, "GET /auth-callback HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 400 Bad Request\r\n"));
  // The empty request sends no bytes and only half-closes; the listener must close without writing
  // anything.
  EXPECT_EQ(exchange(port, ""), "");  // closed without sending: no reply

  // A second launch (even without a display) hands over and ends with 0, without a listener.
  auto no_display = env();
  // Without DISPLAY, the clean exit proves the hand-over does not need a display.
  std::erase_if(no_display, [](const std::string& v) { return v.starts_with("DISPLAY="); });
  Child second = spawn({"lexora-desktop://auth-callback?user=x"}, no_display);
  EXPECT_EQ(wait_exit(second), 0);
  // Empty stdout means the second launch never printed a listening line.
  EXPECT_EQ(read_until(second.out, [](const std::string&) { return false; }), "");
  // Bytes that are no UTF-8, in an argument and in the working directory, are handed over too.
  const fs::path odd = root_ / "dir-\xff\xfe";
  fs::create_directories(odd);
  // The argument and the folder name both carry bytes that are no valid UTF-8. "\xc3(" is a lead
  // byte that is not followed by a continuation byte.
  Child third = spawn({"lexora-desktop://auth-callback?user=\xff", "\xc3("}, no_display, odd);
  EXPECT_EQ(wait_exit(third), 0);
  EXPECT_EQ(read_until(third.err, [](const std::string&) { return false; }), "");
  // The scheme handler of this user (written before hand-overs are accepted).
  auto entry = slurp(root_ / "data/applications/com.lexora.app.desktop");
  // The Exec line must quote the binary path and pass the URL as %u.
  EXPECT_NE(entry.find(std::string("\nExec=\"") + LEXORA_BINARY + "\" %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/lexora-desktop;\n"), std::string::npos);
  EXPECT_NE(slurp(root_ / "config/mimeapps.list").find("x-scheme-handler/lexora-desktop=com.lexora.app.desktop\n"),
            std::string::npos);
  // The first instance is still there and still answers.
  EXPECT_EQ(::kill(first.pid, 0), 0);
  EXPECT_EQ(exchange(port, "GET /x HTTP/1.1\r\n\r\n"), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
}

// A regular file is given as XDG_DATA_HOME, so no applications folder can be created under it.
TEST_F(ShellTest, ARegistrationThatCannotBeWrittenEndsStartUp) {
  std::FILE* f = std::fopen((root_ / "not-a-dir").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  Child c = spawn({}, env((root_ / "not-a-dir").string()));
  // Stops once the whole failure line, including its newline, has arrived on stderr.
  std::string err = read_until(c.err, [](const std::string& s) { return s.find("building the application failed") != std::string::npos && s.ends_with("\n"); });
  EXPECT_EQ(wait_exit(c), 1);
  EXPECT_NE(err.find("building the application failed: cannot create " + (root_ / "not-a-dir").string()), std::string::npos) << err;
}

}  // namespace
