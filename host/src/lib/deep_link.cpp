#include "deep_link.h"

#include <glib.h>

#include <memory>

namespace lexora {

std::optional<std::string> serialize_url(std::string_view text) {
  std::string s(text);
  if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return std::nullopt;
  GError* err = nullptr;
  GUri* uri = g_uri_parse(s.c_str(), G_URI_FLAGS_ENCODED, &err);
  if (!uri) {
    g_clear_error(&err);
    return std::nullopt;
  }
  std::unique_ptr<GUri, decltype(&g_uri_unref)> guard(uri, g_uri_unref);
  if (const char* host = g_uri_get_host(uri); host && std::string_view(host).find_first_of(" \t\r\n") != std::string_view::npos) {
    return std::nullopt;
  }
  char* out = g_uri_to_string(uri);
  if (!out) return std::nullopt;  // GUri cannot write some parsed forms (invalid UTF-8)
  std::string raw(out);
  g_free(out);
  // Serialised URLs carry spaces, controls and non-ASCII bytes percent-encoded.
  std::string result;
  for (unsigned char c : raw) {
    if (c <= 0x20 || c >= 0x7F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      result += '%';
      result += kHex[c >> 4];
      result += kHex[c & 15];
    } else {
      result += static_cast<char>(c);
    }
  }
  // URL serialisation writes the scheme in lower case; GUri keeps it as given.
  auto colon = result.find(':');
  for (std::size_t i = 0; i < colon; ++i) result[i] = g_ascii_tolower(result[i]);
  return result;
}

std::optional<std::string> deep_link_from_args(const std::vector<std::string>& args, std::string_view scheme) {
  if (args.size() != 1) return std::nullopt;
  auto url = serialize_url(args[0]);
  if (!url) return std::nullopt;
  if (!url->starts_with(scheme) || url->size() <= scheme.size() || (*url)[scheme.size()] != ':') return std::nullopt;
  return url;
}

}  // namespace lexora
