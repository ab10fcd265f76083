// Semantic versions (2.0.0): parsing and precedence. Build metadata is kept out of ordering.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lexora::updater {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; empty for a release

  // Accepts "1.2.3", "1.2.3-rc.1", "1.2.3+build.5", and a leading "v". Empty when the text
  // is not a semantic version (leading zeros, empty identifiers, stray characters, overflow).
  static std::optional<SemVer> parse(std::string_view text);
};

std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace lexora::updater
