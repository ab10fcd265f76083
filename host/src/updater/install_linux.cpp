// Linux specifics of the updater: the platform key, the running executable and checking a
// downloaded file from its open descriptor (no second open by name).
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "updater/update_error.h"
#include "updater/updater.h"

namespace lexora::updater {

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
  auto text = path.string();
  if (constexpr std::string_view kDeleted = " (deleted)"; text.ends_with(kDeleted)) {
    text.resize(text.size() - kDeleted.size());
  }
  return text;
}

}  // namespace lexora::updater
