// Local files the user handed to the host (chosen in the native dialog or dropped from another
// application). The page gets an unguessable token and the file's name, size, type and time,
// never its path; the host reads the bytes itself for hashing and uploads, so they never travel
// through the web view.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lexora {

// What makes "the same file": a file changed in place gets a new size or time, a file replaced
// under the same name a new inode.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct HostFile {
  std::string token;
  std::string name;
  std::uint64_t size = 0;
  std::string type;  // MIME type guessed from the name and first bytes; empty when unknown
  std::int64_t last_modified_ms = 0;
  std::filesystem::path path;
  FileIdentity identity;
};

// Where the page scheme serves a granted file (ranges of it): "/__files/<token>".
inline constexpr std::string_view kHostFilePathPrefix = "/__files/";
std::optional<std::string_view> host_file_token(std::string_view request_path);

// Whether a path (links resolved) lies under /proc, /sys or /dev, which drops never reach.
bool is_system_path(const std::filesystem::path& canonical);

// Every error a page can meet reading a granted file, in words the user can act on.
struct FileError {
  std::string message;
};

class HostFiles {
 public:
  // Grants an existing regular file (links followed); nothing for anything else. The page is
  // told the name of `shown_as` when given (the link the user dragged rather than its target).
  std::optional<HostFile> grant(const std::filesystem::path& path,
                                const std::filesystem::path& shown_as = {});
  // Grants the local regular files among a text/uri-list's file:// URIs (other schemes,
  // comments, directories, missing files and anything under /proc, /sys or /dev, links
  // resolved, are left out).
  std::vector<HostFile> grant_uri_list(std::string_view uri_list);
  // A grant stays valid until released; the oldest go once too many are held.
  std::optional<HostFile> find(std::string_view token) const;
  bool release(std::string_view token);

  // What the page is told: [{"token", "name", "size", "type", "lastModified"}].
  static nlohmann::json payload(const std::vector<HostFile>& files);

 private:
  static constexpr std::size_t kMaxHeld = 256;
  mutable std::mutex mu_;
  std::map<std::string, HostFile, std::less<>> held_;
  std::vector<std::string> order_;  // tokens, oldest first
};

// The identity of the file now at `path`, or why there is none.
std::variant<FileIdentity, FileError> identity_of(const std::filesystem::path& path);

// A granted file opened once for reading. Every read first checks that the file is still the one
// granted (by its open descriptor and by its path), so a file changed, truncated, replaced or
// removed mid-upload fails instead of yielding mixed bytes.
class OpenedFile {
 public:
  static std::variant<OpenedFile, FileError> open(const HostFile& file);
  OpenedFile(OpenedFile&& other) noexcept;
  OpenedFile& operator=(OpenedFile&& other) noexcept;
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;
  ~OpenedFile();

  std::optional<FileError> check() const;
  // Fills out[0..n) from `offset`; a short file or any change is an error.
  std::optional<FileError> read_exactly(char* out, std::size_t n, std::uint64_t offset) const;
  [[nodiscard]] const HostFile& file() const { return file_; }

 private:
  OpenedFile(HostFile file, int fd) : file_(std::move(file)), fd_(fd) {}
  HostFile file_;
  int fd_ = -1;
};

// MD5 of the whole file as 32 lower-case hex digits, streamed in 256 KiB reads. `progress` gets
// the bytes done so far; a set `cancel` stops it with "cancelled".
std::variant<std::string, FileError> md5_of(
    const HostFile& file, const std::atomic<bool>* cancel = nullptr,
    const std::function<void(std::uint64_t done)>& progress = {});

}  // namespace lexora
