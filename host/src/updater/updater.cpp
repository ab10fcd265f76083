#include "updater/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "updater/bundle.h"
#include "updater/http.h"
#include "updater/manifest.h"
#include "updater/update_error.h"

namespace lexora::updater {

namespace fs = std::filesystem;

namespace {

std::string sys_error(const std::string& what, const fs::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

// A file created fresh (never through a link), removed unless kept.
class ScratchFile {
 public:
  explicit ScratchFile(fs::path path) : path_(std::move(path)) {
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) {
        throw UpdateError("the package path " + path_.string() +
                          " is a symbolic link; not following it");
      }
      if (!S_ISREG(st.st_mode))
        throw UpdateError("the package path " + path_.string() + " is not a file");
      // A file left by an interrupted install: replace it, never write through it.
      if (::unlink(path_.c_str()) != 0) throw UpdateError(sys_error("cannot remove", path_));
    }
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) throw UpdateError(sys_error("cannot create", path_));
  }
  ~ScratchFile() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  int fd() const { return fd_; }

 private:
  fs::path path_;
  int fd_ = -1;
};

// A folder removed on the way out unless released.
class ScratchDir {
 public:
  explicit ScratchDir(fs::path path) : path_(std::move(path)) {
    std::error_code ec;
    fs::remove_all(path_,
                   ec);  // a leftover of an interrupted install (a link is removed, not followed)
    if (::mkdir(path_.c_str(), 0755) != 0) throw UpdateError(sys_error("cannot create", path_));
  }
  ~ScratchDir() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  fs::path path_;
};

}  // namespace

Updater::Updater(const UpdaterSettings& settings, const std::atomic<bool>* abort)
    : settings_(settings), key_(parse_public_key(settings.public_key)), abort_(abort) {
  const auto current = SemVer::parse(settings.current_version);
  if (!current) {
    throw UpdateError("the running version \"" + settings.current_version + "\" is not a semantic version");
  }
  current_ = *current;
  resolve_url(settings.endpoint, settings.endpoint);  // must be an http(s) URL
  layout_ = InstallLayout::detect(settings.target.empty() ? current_executable() : settings.target);
}

std::optional<Update> Updater::check() const {
  const auto body = http_get(settings_.endpoint, settings_.max_manifest_bytes,
                             settings_.manifest_timeout_ms, abort_);
  const auto manifest = parse_manifest(body, current_platform());
  // The version first: no newer version means no update, whatever the entries hold.
  if (compare(manifest.parsed_version, current_) <= 0) return std::nullopt;
  if (manifest.platform_error) throw UpdateError(*manifest.platform_error);
  if (!manifest.platform) {
    throw UpdateError("the update manifest has no entry for " + std::string(current_platform()));
  }
  return Update{manifest.version, manifest.notes, resolve_url(settings_.endpoint, manifest.platform->url),
                manifest.platform->signature};
}

Switched Updater::download_and_install(const Update& update) const {
  if (layout_.kind != InstallKind::Bundle) {
    throw UpdateError("this copy of Lexora (" + layout_.executable.string() +
                      ") is not an installed bundle and cannot replace itself");
  }
  // Everything the signature says is checked before a byte is downloaded: the trusted
  // comment must name the manifest's version (an old signed package cannot pass for a new
  // one) and this platform (another architecture's build of the same version cannot either).
  const auto sig = parse_signature(update.signature);
  verify_trusted_comment(key_, sig);
  if (!trusted_comment_names(sig.trusted_comment, "version", update.version)) {
    throw UpdateError("the signed package is not version " + update.version + " (trusted comment: \"" +
                      sig.trusted_comment + "\")");
  }
  if (!trusted_comment_names(sig.trusted_comment, "platform", current_platform())) {
    throw UpdateError("the signed package is not for " + std::string(current_platform()) +
                      " (trusted comment: \"" + sig.trusted_comment + "\")");
  }

  const auto& root = layout_.root;
  std::error_code ec;
  const auto previous = fs::read_symlink(root / "current", ec);
  if (ec) throw UpdateError("cannot read " + (root / "current").string() + ": " + ec.message());
  if (previous.string() == update.version)
    throw UpdateError("version " + update.version + " is already current");

  // Downloaded and unpacked beside the versions: the same file system, so the final renames
  // are atomic, and nothing is unpacked before the whole file has been verified.
  ScratchFile download(root / (".download-" + update.version));
  http_download(update.url, download.fd(), settings_.max_package_bytes,
                settings_.download_timeout_ms, abort_);
  verify_from_fd(download.fd(), key_, sig);

  ScratchDir unpacked(root / (".unpack-" + update.version));
  unpack_bundle(download.fd(), unpacked.path(), "lexora-" + update.version,
                settings_.max_unpacked_bytes);
  check_architecture(unpacked.path());

  const auto folder = root / update.version;
  fs::remove_all(folder, ec);  // an earlier attempt at the same version, never the current one
  if (::rename(unpacked.path().c_str(), folder.c_str()) != 0)
    throw UpdateError(sys_error("cannot create", folder));
  unpacked.release();
  try {
    switch_current(root, update.version);
  } catch (...) {
    fs::remove_all(folder, ec);
    throw;
  }
  // The version that ran before stays for one rollback; older ones go.
  prune_versions(root, {update.version, previous.string()});
  return Switched{root, previous.string(), update.version};
}

}  // namespace lexora::updater
