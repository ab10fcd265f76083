// Linux install: the package is the new executable. It is downloaded into a temporary file
// beside the running one (same file system, so the final rename is atomic), verified from the
// open descriptor (no second open by name), and renamed over the executable. The process
// keeps running on the old inode until it restarts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "updater/http.h"
#include "updater/update_error.h"
#include "updater/updater.h"

namespace lexora::updater {
namespace {

std::string sys_error(const std::string& what, const std::filesystem::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

class TempFile {
 public:
  explicit TempFile(std::filesystem::path path) : path_(std::move(path)) {
    struct stat st{};
    if (::lstat(path_.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) {
        throw UpdateError("the package path " + path_.string() + " is a symbolic link; not following it");
      }
      if (!S_ISREG(st.st_mode)) throw UpdateError("the package path " + path_.string() + " is not a file");
      // A file left by an interrupted install: replace it, never write through it.
      if (::unlink(path_.c_str()) != 0) throw UpdateError(sys_error("cannot remove", path_));
    }
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) throw UpdateError(sys_error("cannot create", path_));
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool kept_ = false;
};

void verify_from_fd(int fd, const MinisignKey& key, const MinisignSignature& sig) {
  MinisignFileVerifier verifier(key, sig);
  std::array<std::uint8_t, 1 << 16> buf{};
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw UpdateError(std::string("reading the package failed: ") + std::strerror(errno));
    if (n == 0) break;
    verifier.update(buf.data(), static_cast<std::size_t>(n));
    at += n;
  }
  verifier.finish();
}

}  // namespace

std::string_view current_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

std::filesystem::path current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) throw UpdateError("cannot find the running executable: " + ec.message());
  // Once an update has replaced the file, the link names the old inode "<path> (deleted)";
  // the path is what a second install must replace.
  auto text = path.string();
  if (constexpr std::string_view kDeleted = " (deleted)"; text.ends_with(kDeleted)) {
    text.resize(text.size() - kDeleted.size());
  }
  return text;
}

void replace_executable(const std::filesystem::path& target, const std::string& url, const MinisignKey& key,
                        const MinisignSignature& sig, std::uint64_t max_bytes, const std::atomic<bool>* abort) {
  struct stat target_st{};
  if (::lstat(target.c_str(), &target_st) != 0) throw UpdateError(sys_error("cannot inspect", target));
  if (S_ISLNK(target_st.st_mode)) {
    throw UpdateError("the executable " + target.string() + " is a symbolic link; not replacing it");
  }
  if (!S_ISREG(target_st.st_mode)) throw UpdateError("the executable " + target.string() + " is not a file");

  const auto dir = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  TempFile temp(dir / ("." + target.filename().string() + ".update"));
  http_download(url, temp.fd(), max_bytes, abort);
  verify_from_fd(temp.fd(), key, sig);

  if (::fchmod(temp.fd(), target_st.st_mode & 07777) != 0) throw UpdateError(sys_error("cannot set mode of", temp.path()));
  if (::fsync(temp.fd()) != 0) throw UpdateError(sys_error("cannot write", temp.path()));
  if (::rename(temp.path().c_str(), target.c_str()) != 0) throw UpdateError(sys_error("cannot replace", target));
  temp.keep();
  // Make the rename itself durable.
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace lexora::updater
