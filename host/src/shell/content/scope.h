// Where the HTTP bridge may go, and which origins the facilities are granted to. URLs are
// parsed with libcurl's URL parser and compared in canonical form, never by string prefix.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lexora {

// A parsed absolute URL in canonical form: scheme and host in lower case (IDN hosts as
// punycode), the port explicit.
struct CanonicalUrl {
  std::string scheme;
  std::string host;
  int port = 0;
};

// Nothing for URLs that do not parse, carry user information, or have an unusable host.
std::optional<CanonicalUrl> canonicalize(std::string_view url);

// One scope entry: "scheme://host[:port]" or "scheme://*.domain[:port]" (any subdomain).
struct ScopePattern {
  std::string scheme;
  std::vector<std::string> labels;  // host labels, without the "*" of a wildcard
  bool any_subdomain = false;
  int port = 0;
  // Names one machine on this computer or its network by itself ("localhost" or a private
  // address literal), as a development stand-in does; a wildcard never does.
  bool local = false;
  static std::optional<ScopePattern> parse(std::string_view pattern);
  [[nodiscard]] bool matches(const CanonicalUrl& url) const;
};

class UrlScope {
 public:
  explicit UrlScope(const std::vector<std::string>& patterns);
  [[nodiscard]] bool allows(std::string_view url) const;
  // Whether `url` is allowed by a local pattern, so that connecting to a local address is
  // expected rather than a name leading into the network.
  [[nodiscard]] bool allows_local(std::string_view url) const;

 private:
  std::vector<ScopePattern> patterns_;
};

// "scheme://host[:port]" of a URL (the port only when it is not the scheme's default), or
// nothing when the URL has no host. Custom schemes keep their authority as written.
std::optional<std::string> origin_of(std::string_view url);

}  // namespace lexora
