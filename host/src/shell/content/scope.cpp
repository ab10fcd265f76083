/*
 * Decides whether a URL falls inside a list of scope patterns, and derives a URL's origin string.
 * Both sides are first reduced by libcurl's URL parser to a lower-case scheme, a lower-case ASCII
 * host and an explicit port. canonicalize is the single gate: ScopePattern::parse runs each
 * pattern through it after removing a leading "*.", and UrlScope::allows and allows_local run each
 * candidate URL through it before comparing hosts label by label from the right. A URL that
 * canonicalize refuses is never allowed, and a pattern it refuses is dropped when the scope is
 * built.
 */
#include "scope.h"

#include <curl/curl.h>
#include <glib.h>

#include <algorithm>
#include <memory>

#include "shell/content/net_address.h"

namespace lexora {
namespace {

// Owns one CURLU handle and frees it when it goes out of scope. Copying is deleted so the handle
// is never cleaned up twice. h is null when curl_url fails, and callers must check it.
struct UrlHandle {
  CURLU* h = curl_url();
  ~UrlHandle() { curl_url_cleanup(h); }
  UrlHandle() = default;
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;
};

// Yields nothing both when libcurl reports an error, such as an absent user or port, and when it
// hands back a null string. A present value is copied before the libcurl buffer is freed.
std::optional<std::string> part(CURLU* h, CURLUPart what, unsigned flags = 0) {
  char* v = nullptr;
  if (curl_url_get(h, what, &v, flags) != CURLUE_OK || !v) return std::nullopt;
  std::string s(v);
  curl_free(v);
  return s;
}

std::string lower(std::string s) {
  // Each char goes through unsigned char so that bytes above 0x7F never reach tolower as negative
  // values.
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Always yields at least one label: "a.b" gives {"a","b"}, "a." gives {"a",""} and "" gives {""},
// which lets host_chars_ok catch empty labels.
std::vector<std::string> split_labels(const std::string& host) {
  std::vector<std::string> labels;
  std::size_t pos = 0;
  while (true) {
    auto dot = host.find('.', pos);
    labels.push_back(host.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos));
    if (dot == std::string::npos) break;
    pos = dot + 1;
  }
  return labels;
}

bool host_chars_ok(const std::string& host) {
  if (host.empty()) return false;
  if (host.front() == '[') return host.back() == ']';  // IPv6 literal, compared whole
  for (unsigned char c : host) {
    // Only ASCII letters, digits, hyphens and dots pass, so an underscore or a space anywhere in
    // the host refuses the whole URL.
    if (!(std::isalnum(c) || c == '-' || c == '.')) return false;
  }
  for (const auto& label : split_labels(host)) {
    if (label.empty()) return false;  // "a..b", trailing dot
  }
  return true;
}

}  // namespace

std::optional<CanonicalUrl> canonicalize(std::string_view url) {
  UrlHandle u;
  if (!u.h) return std::nullopt;
  std::string s(url);
  if (curl_url_set(u.h, CURLUPART_URL, s.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (part(u.h, CURLUPART_USER) || part(u.h, CURLUPART_PASSWORD) || part(u.h, CURLUPART_OPTIONS)) {
    return std::nullopt;
  }
  // Percent-encoded hosts are refused outright rather than decoded and compared.
  auto sep = s.find("://");
  if (sep != std::string::npos) {
    // The authority runs from after "://" to the first "/", "?", "#" or backslash, or to the end
    // of the string when none follows.
    auto authority = s.substr(sep + 3, s.find_first_of("/?#\\", sep + 3) - (sep + 3));
    if (authority.find('%') != std::string::npos) return std::nullopt;
  }
  auto scheme = part(u.h, CURLUPART_SCHEME);
  auto raw_host = part(u.h, CURLUPART_HOST);
  if (!raw_host) return std::nullopt;
  // IDN hosts compare in their ASCII (punycode) form; this libcurl's own conversion is unreliable.
  // GLib reads past the end of a host that is not UTF-8 (found by fuzzing), so such hosts are refused first.
  if (!g_utf8_validate(raw_host->data(), static_cast<gssize>(raw_host->size()), nullptr)) return std::nullopt;
  std::optional<std::string> host;
  // A null result means GLib could not convert the host; host then stays empty and the check below
  // refuses the URL.
  if (char* ascii = g_hostname_to_ascii(raw_host->c_str())) {
    host = ascii;
    g_free(ascii);
  }
  auto port = part(u.h, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  auto h = lower(*host);
  if (!host_chars_ok(h)) return std::nullopt;
  return CanonicalUrl{lower(*scheme), h, std::atoi(port->c_str())};
}

std::optional<ScopePattern> ScopePattern::parse(std::string_view pattern) {
  std::string p(pattern);
  bool wildcard = false;
  auto sep = p.find("://");
  if (sep == std::string::npos) return std::nullopt;
  if (p.compare(sep + 3, 2, "*.") == 0) {
    wildcard = true;
    p.erase(sep + 3, 2);
  }
  auto url = canonicalize(p);
  if (!url) return std::nullopt;
  ScopePattern out;
  out.scheme = url->scheme;
  out.labels = split_labels(url->host);
  out.any_subdomain = wildcard;
  out.port = url->port;
  // local is set only for exact patterns whose host is "localhost", or whose host makes
  // is_public_address compare equal to false.
  out.local = !wildcard && (url->host == "localhost" || is_public_address(url->host) == false);
  return out;
}

bool ScopePattern::matches(const CanonicalUrl& url) const {
  if (url.scheme != scheme || url.port != port) return false;
  auto host = split_labels(url.host);
  // A wildcard needs strictly more labels than the pattern, so "*.example.com" matches
  // "a.example.com" but not "example.com". An exact pattern needs the same count.
  if (any_subdomain ? host.size() <= labels.size() : host.size() != labels.size()) return false;
  // Walks the pattern's labels from the right against the host's rightmost ones. For
  // "a.b.example.com" against {"example","com"}, "com" and "example" must match and "a.b" is free.
  return std::equal(labels.rbegin(), labels.rend(), host.rbegin());
}

UrlScope::UrlScope(const std::vector<std::string>& patterns) {
  for (const auto& p : patterns) {
    // A pattern that fails to parse is skipped silently, so a bad entry narrows the scope instead
    // of failing construction.
    if (auto parsed = ScopePattern::parse(p)) patterns_.push_back(std::move(*parsed));
  }
}

bool UrlScope::allows(std::string_view url) const {
  auto canonical = canonicalize(url);
  if (!canonical) return false;
  return std::ranges::any_of(patterns_, [&](const ScopePattern& p) { return p.matches(*canonical); });
}

bool UrlScope::allows_local(std::string_view url) const {
  auto canonical = canonicalize(url);
  if (!canonical) return false;
  // Only patterns marked local count here, so a URL matched only by a wildcard or a public-host
  // pattern gives false.
  return std::ranges::any_of(
      patterns_, [&](const ScopePattern& p) { return p.local && p.matches(*canonical); });
}

std::optional<std::string> origin_of(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  std::string scheme = lower(std::string(url.substr(0, sep)));
  if (scheme == "http" || scheme == "https") {
    auto c = canonicalize(url);
    if (!c) return std::nullopt;
    int def = scheme == "http" ? 80 : 443;
    std::string o = c->scheme + "://" + c->host;
    if (c->port != def) o += ":" + std::to_string(c->port);
    return o;
  }
  auto rest = url.substr(sep + 3);
  auto end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, end);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  return scheme + "://" + lower(std::string(authority));
}

}  // namespace lexora
