// The updater facility: fetches the manifest, compares versions, downloads, verifies and
// installs a package. Everything it reports goes through UpdateError texts.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "updater/minisign.h"
#include "updater/semver.h"
#include "updater/updater_commands.h"

namespace lexora::updater {

struct Update {
  std::string version;
  std::string notes;
  std::string url;        // resolved against the manifest's URL
  std::string signature;  // as the manifest gives it
};

class Updater {
 public:
  // Throws UpdateError when the settings do not make an updater (bad key, endpoint, version,
  // or no executable to replace). `abort` (may be null) cancels transfers when set.
  Updater(const UpdaterSettings& settings, const std::atomic<bool>* abort);

  // A newer version for this platform, or none. Throws UpdateError.
  std::optional<Update> check() const;

  // Downloads the package beside the executable, verifies it and atomically replaces the
  // executable with it. On any failure the executable is untouched. Throws UpdateError.
  void download_and_install(const Update& update) const;

  [[nodiscard]] const std::filesystem::path& target() const { return target_; }

 private:
  UpdaterSettings settings_;
  MinisignKey key_;
  SemVer current_;
  std::filesystem::path target_;
  const std::atomic<bool>* abort_;
};

// This build's platform key in the manifest, e.g. "linux-x86_64".
std::string_view current_platform();

// The running executable (resolved). Throws UpdateError.
std::filesystem::path current_executable();

// Downloads `url` to a temporary file beside `target`, checks it with `verify` and renames it
// over `target`. Throws UpdateError; removes the temporary file on failure.
void replace_executable(const std::filesystem::path& target, const std::string& url,
                        const MinisignKey& key, const MinisignSignature& sig, std::uint64_t max_bytes,
                        const std::atomic<bool>* abort);

}  // namespace lexora::updater
