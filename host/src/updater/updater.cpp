#include "updater/updater.h"

#include "updater/http.h"
#include "updater/manifest.h"
#include "updater/update_error.h"

namespace lexora::updater {

Updater::Updater(const UpdaterSettings& settings, const std::atomic<bool>* abort)
    : settings_(settings), key_(parse_public_key(settings.public_key)), abort_(abort) {
  const auto current = SemVer::parse(settings.current_version);
  if (!current) {
    throw UpdateError("the running version \"" + settings.current_version + "\" is not a semantic version");
  }
  current_ = *current;
  resolve_url(settings.endpoint, settings.endpoint);  // must be an http(s) URL
  target_ = settings.target.empty() ? current_executable() : settings.target;
}

std::optional<Update> Updater::check() const {
  const auto body = http_get(settings_.endpoint, settings_.max_manifest_bytes, abort_);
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

void Updater::download_and_install(const Update& update) const {
  // Everything the signature says is checked before a byte is downloaded; the trusted
  // comment must name the manifest's version, so an old signed package cannot be passed off
  // as a new version (rollback).
  const auto sig = parse_signature(update.signature);
  verify_trusted_comment(key_, sig);
  if (!trusted_comment_names_version(sig.trusted_comment, update.version)) {
    throw UpdateError("the signed package is not version " + update.version + " (trusted comment: \"" +
                      sig.trusted_comment + "\")");
  }
  replace_executable(target_, update.url, key_, sig, settings_.max_package_bytes, abort_);
}

}  // namespace lexora::updater
