#include "files/host_files.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace lexora {

namespace {

std::string random_token() {
  std::array<unsigned char, 16> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random bytes for a file token");
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

FileIdentity identity_from(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::string guess_type(int fd, const std::filesystem::path& path) {
  std::array<char, 512> head{};
  ssize_t n = pread(fd, head.data(), head.size(), 0);
  gboolean uncertain = FALSE;
  gchar* content_type =
      g_content_type_guess(path.filename().c_str(), reinterpret_cast<const guchar*>(head.data()),
                           n > 0 ? static_cast<gsize>(n) : 0, &uncertain);
  gchar* mime = content_type ? g_content_type_get_mime_type(content_type) : nullptr;
  std::string out = mime ? mime : "";
  g_free(mime);
  g_free(content_type);
  // GIO's name for "no idea" tells the page nothing it can use.
  if (out == "application/octet-stream") out.clear();
  return out;
}

FileError changed(const HostFile& f) {
  return {"The file \"" + f.name +
          "\" changed on disk after it was chosen; choose it again to upload it."};
}
FileError gone(const HostFile& f) {
  return {"The file \"" + f.name +
          "\" is no longer there; it was moved or removed after it was chosen."};
}
FileError unreadable(const HostFile& f, int err) {
  return {"The file \"" + f.name + "\" cannot be read: " + std::strerror(err)};
}

}  // namespace

bool is_system_path(const std::filesystem::path& canonical) {
  // The kernel's views of processes, devices and its own state: "files" no user drops, and
  // through which a crafted drop could hand a page another process's memory or environment.
  for (const char* name : {"/proc", "/sys", "/dev"}) {
    const std::filesystem::path root(name);
    auto [r, p] = std::mismatch(root.begin(), root.end(), canonical.begin(), canonical.end());
    if (r == root.end()) return true;
  }
  return false;
}

std::optional<std::string_view> host_file_token(std::string_view request_path) {
  if (!request_path.starts_with(kHostFilePathPrefix)) return std::nullopt;
  return request_path.substr(kHostFilePathPrefix.size());
}

std::variant<FileIdentity, FileError> identity_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return FileError{std::strerror(errno)};
  if (!S_ISREG(st.st_mode)) return FileError{"not a regular file"};
  return identity_from(st);
}

std::optional<HostFile> HostFiles::grant(const std::filesystem::path& path,
                                         const std::filesystem::path& shown_as) {
  // Opened first and described from the descriptor: what is granted is what was looked at.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  HostFile f;
  f.token = random_token();
  gchar* name = g_filename_display_basename((shown_as.empty() ? path : shown_as).c_str());
  f.name = name;
  g_free(name);
  f.identity = identity_from(st);
  f.size = f.identity.size;
  f.last_modified_ms = f.identity.mtime_ns / 1'000'000;
  f.type = guess_type(fd, path);
  ::close(fd);
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  f.path = ec ? path : absolute;

  std::lock_guard l(mu_);
  order_.push_back(f.token);
  held_.emplace(f.token, f);
  while (order_.size() > kMaxHeld) {
    held_.erase(order_.front());
    order_.erase(order_.begin());
  }
  return f;
}

std::vector<HostFile> HostFiles::grant_uri_list(std::string_view uri_list) {
  std::vector<HostFile> out;
  std::string text(uri_list);
  gchar** uris = g_uri_list_extract_uris(text.c_str());
  for (gchar** u = uris; u && *u; ++u) {
    gchar* host = nullptr;
    gchar* file_name = g_filename_from_uri(*u, &host, nullptr);  // file:// only
    // A host part names another machine's file system, which the path does not reach.
    const bool local = !host || std::string_view(host) == "localhost";
    g_free(host);
    if (!file_name || !local) {
      g_free(file_name);
      continue;
    }
    const std::filesystem::path dropped(file_name);
    g_free(file_name);
    // Links resolved first: what counts is the file that would be read.
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::canonical(dropped, ec);
    if (ec || is_system_path(path)) continue;
    // The name the user dragged, not the link's target.
    if (auto f = grant(path, dropped)) out.push_back(std::move(*f));
  }
  g_strfreev(uris);
  return out;
}

std::optional<HostFile> HostFiles::find(std::string_view token) const {
  std::lock_guard l(mu_);
  auto it = held_.find(token);
  if (it == held_.end()) return std::nullopt;
  return it->second;
}

bool HostFiles::release(std::string_view token) {
  std::lock_guard l(mu_);
  auto it = held_.find(token);
  if (it == held_.end()) return false;
  std::erase(order_, it->first);
  held_.erase(it);
  return true;
}

nlohmann::json HostFiles::payload(const std::vector<HostFile>& files) {
  auto list = nlohmann::json::array();
  for (const auto& f : files) {
    list.push_back({{"token", f.token},
                    {"name", f.name},
                    {"size", f.size},
                    {"type", f.type},
                    {"lastModified", f.last_modified_ms}});
  }
  return list;
}

// ---- reading -------------------------------------------------------------------------------

std::variant<OpenedFile, FileError> OpenedFile::open(const HostFile& file) {
  int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? gone(file) : unreadable(file, errno);
  OpenedFile opened(file, fd);
  if (auto err = opened.check()) return *err;
  // The reads go front to back; the kernel may read ahead further.
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return opened;
}

OpenedFile::OpenedFile(OpenedFile&& other) noexcept
    : file_(std::move(other.file_)), fd_(std::exchange(other.fd_, -1)) {}

OpenedFile& OpenedFile::operator=(OpenedFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    file_ = std::move(other.file_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OpenedFile::~OpenedFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<FileError> OpenedFile::check() const {
  struct stat st {};
  if (fstat(fd_, &st) != 0) return unreadable(file_, errno);
  if (identity_from(st) != file_.identity) return changed(file_);
  // The open file may be intact while its name now leads elsewhere (saved over by renaming).
  struct stat named {};
  if (::stat(file_.path.c_str(), &named) != 0)
    return errno == ENOENT ? gone(file_) : unreadable(file_, errno);
  if (named.st_dev != st.st_dev || named.st_ino != st.st_ino) return changed(file_);
  return std::nullopt;
}

std::optional<FileError> OpenedFile::read_exactly(char* out, std::size_t n,
                                                  std::uint64_t offset) const {
  if (auto err = check()) return err;
  if (offset > file_.size || n > file_.size - offset) return changed(file_);
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = pread(fd_, out + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return unreadable(file_, errno);
    }
    if (r == 0) return changed(file_);  // shorter than when granted: truncated meanwhile
    got += static_cast<std::size_t>(r);
  }
  return std::nullopt;
}

std::variant<std::string, FileError> md5_of(const HostFile& file, const std::atomic<bool>* cancel,
                                            const std::function<void(std::uint64_t)>& progress) {
  auto opened = OpenedFile::open(file);
  if (auto* err = std::get_if<FileError>(&opened)) return *err;
  const auto& f = std::get<OpenedFile>(opened);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1)
    return FileError{"MD5 is not available"};
  // Small reads: each is one copy in the kernel that no other thread may interrupt on kernels
  // without kernel preemption, and the block is still in cache when it is hashed.
  constexpr std::size_t kRead = 256u << 10;
  auto buffer = std::make_unique_for_overwrite<char[]>(kRead);
  for (std::uint64_t at = 0; at < file.size;) {
    if (cancel && cancel->load()) return FileError{"cancelled"};
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kRead, file.size - at));
    if (auto err = f.read_exactly(buffer.get(), n, at)) return *err;
    EVP_DigestUpdate(ctx.get(), buffer.get(), n);
    at += n;
    if (progress) progress(at);
  }
  // The last read may have been the whole file, but a change after it still counts.
  if (auto err = f.check()) return *err;
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest.data(), &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

}  // namespace lexora
