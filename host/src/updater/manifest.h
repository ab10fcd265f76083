// The static update manifest:
//   {"version": "0.2.0", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "...", "signature": "<Base64 of the .minisig>"},
//                  "windows-x86_64": {...}}}
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "updater/semver.h"

namespace lexora::updater {

struct PlatformEntry {
  std::string url;
  std::string signature;
};

struct Manifest {
  std::string version;  // as written in the manifest
  SemVer parsed_version;
  std::string notes;  // empty when the manifest has none
  std::optional<PlatformEntry> platform;  // the entry of the requested platform, if present
  // Why the platform entry (or "platforms") is unusable; it only matters once the version is
  // known to be newer, so that a bad entry never fails a check that finds nothing to install.
  std::optional<std::string> platform_error;
};

// Throws UpdateError for text that is not JSON, a missing or unparsable version, or notes
// that are not text. A malformed entry for `platform` is recorded in platform_error.
Manifest parse_manifest(std::string_view text, std::string_view platform);

}  // namespace lexora::updater
