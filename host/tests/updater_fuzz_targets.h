// Bodies of the updater's fuzz targets, shared by the libFuzzer executables (clang builds) and
// the corpus test that runs in every build. Each either accepts the input or refuses it with
// UpdateError; anything else (a crash, another exception) is a fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "updater/manifest.h"
#include "updater/minisign.h"
#include "updater/update_error.h"

namespace lexora::fuzz {

inline void manifest(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto m = updater::parse_manifest(text, "linux-x86_64");
    (void)updater::SemVer::parse(m.version);
  } catch (const updater::UpdateError&) {
  }
}

// The first line is taken as a public key, the rest as a signature; when both parse, the
// trusted-comment check runs too.
inline void minisign(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto nl = text.find('\n');
  const auto key_text = text.substr(0, nl);
  const auto sig_text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  std::optional<updater::MinisignKey> key;
  try {
    key = updater::parse_public_key(key_text);
  } catch (const updater::UpdateError&) {
  }
  try {
    const auto sig = updater::parse_signature(sig_text);
    (void)updater::trusted_comment_names_version(sig.trusted_comment, "0.2.0");
    if (key) {
      updater::verify_trusted_comment(*key, sig);
      updater::MinisignFileVerifier v(*key, sig);
      v.update(data, size);
      v.finish();
    }
  } catch (const updater::UpdateError&) {
  }
}

}  // namespace lexora::fuzz
