/*
 * Turns manifest JSON into a Manifest. Errors in the text itself, the version or the notes are
 * thrown. Any problem in the platforms part is caught and kept in platform_error, so the caller
 * can ignore it when there is nothing newer to install.
 */
#include "updater/manifest.h"

#include <nlohmann/json.hpp>

#include "updater/update_error.h"

namespace lexora::updater {
namespace {

std::string field_text(const nlohmann::json& obj, const char* key, const std::string& where) {
  const auto it = obj.find(key);
  // A missing key, a non-string value and an empty string are all rejected the same way.
  if (it == obj.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    throw UpdateError(where + " has no \"" + key + "\" text");
  }
  return it->get<std::string>();
}

}  // namespace

Manifest parse_manifest(std::string_view text, std::string_view platform) {
  // With exceptions turned off, bad JSON comes back as a discarded value instead of throwing.
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) throw UpdateError("the update manifest is not valid JSON");
  if (!json.is_object()) throw UpdateError("the update manifest is not a JSON object");

  Manifest m;
  m.version = field_text(json, "version", "the update manifest");
  const auto parsed = SemVer::parse(m.version);
  if (!parsed) throw UpdateError("the manifest version \"" + m.version + "\" is not a semantic version");
  m.parsed_version = *parsed;

  // An explicit null is treated like a missing key and leaves notes empty.
  if (const auto notes = json.find("notes"); notes != json.end() && !notes->is_null()) {
    if (!notes->is_string()) throw UpdateError("the manifest's \"notes\" is not text");
    m.notes = notes->get<std::string>();
  }

  try {
    const auto platforms = json.find("platforms");
    if (platforms != json.end() && !platforms->is_object()) {
      throw UpdateError("the manifest's \"platforms\" is not an object");
    }
    if (platforms != json.end()) {
      const auto entry = platforms->find(std::string(platform));
      // A platform absent from the map is not an error: platform stays empty and platform_error
      // stays unset.
      if (entry != platforms->end()) {
        const std::string where = "the manifest entry " + std::string(platform);
        if (!entry->is_object()) throw UpdateError(where + " is not an object");
        m.platform = PlatformEntry{field_text(*entry, "url", where), field_text(*entry, "signature", where)};
      }
    }
  } catch (const UpdateError& e) {
    m.platform_error = e.what();
  }
  return m;
}

}  // namespace lexora::updater
