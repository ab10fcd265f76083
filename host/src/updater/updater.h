// The updater facility: fetches the manifest, compares versions, downloads, verifies and
// installs a package. Everything it reports goes through UpdateError texts.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/install_layout.h"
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

// What an install switched: the bundle's root and the version folders before and after.
struct Switched {
  std::filesystem::path root;
  std::string previous;
  std::string next;
};

class Updater {
 public:
  // Throws UpdateError when the settings do not make an updater (bad key, endpoint, version,
  // or no executable to find). `abort` (may be null) cancels transfers when set.
  Updater(const UpdaterSettings& settings, const std::atomic<bool>* abort);

  // A newer version for this platform, or none. Throws UpdateError.
  std::optional<Update> check() const;

  // Downloads the bundle beside the installed versions, verifies it, unpacks it into a new
  // version folder and switches `current` to it. On any failure the installation is as it
  // was. Throws UpdateError (also for an installation that is not a bundle).
  Switched download_and_install(const Update& update) const;

  [[nodiscard]] const InstallLayout& layout() const { return layout_; }

 private:
  UpdaterSettings settings_;
  MinisignKey key_;
  SemVer current_;
  InstallLayout layout_;
  const std::atomic<bool>* abort_;
};

// This build's platform key in the manifest and in signed comments, e.g. "linux-x86_64".
std::string_view current_platform();

// The running executable (resolved). Throws UpdateError.
std::filesystem::path current_executable();

// Checks the whole file behind `fd` against the signature (from its start). Throws UpdateError.
void verify_from_fd(int fd, const MinisignKey& key, const MinisignSignature& sig);

}  // namespace lexora::updater
