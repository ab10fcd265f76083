/*
 * Tests UrlScope's decision on URLs against wildcard and exact-origin patterns, and origin_of's
 * reduction of a URL to scheme, host and port. Each table pairs an input with the expected answer,
 * and SCOPED_TRACE names the failing URL.
 */
#include <gtest/gtest.h>

#include "shell/content/scope.h"

using namespace lexora;

TEST(Scope, ProductionPatterns) {
  // Per the table, a "*." pattern accepts one or more labels before the domain over https on the
  // default port, ignoring letter case; the bare domain, userinfo, other schemes or ports, encoded
  // dots or slashes, a trailing dot, lookalike letters and URLs without a scheme are refused.
  UrlScope scope({"https://*.lexora-service.example", "https://*.googleapis.com", "https://*.amazonaws.com"});
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://api.lexora-service.example/v1/x?y=1", true},
      {"https://API.Lexora-Service.EXAMPLE/v1", true},
      {"https://a.b.lexora-service.example/", true},
      {"https://api.lexora-service.example:443/", true},
      {"https://s3.eu-west-1.amazonaws.com/bucket", true},
      {"https://lexora-service.example/", false},  // the bare domain is not a subdomain
      {"https://api.lexora-service.example.evil.com/", false},
      {"https://evil.com/?x=.lexora-service.example", false},
      {"https://evil.com/.lexora-service.example", false},
      {"https://evil.com#.lexora-service.example", false},
      {"https://user:pw@api.lexora-service.example/", false},
      {"https://user@api.lexora-service.example/", false},
      {"https://api.lexora-service.example@evil.com/", false},
      {"http://api.lexora-service.example/", false},
      {"wss://api.lexora-service.example/", false},
      {"https://api.lexora-service.example:8443/", false},
      {"https://apilexora-service.example/", false},
      {"https://api%2elexora-service.example/", false},
      {"https://api.lexora-service.example./", false},
      {"https://api.lexora-service.example%2F@evil.com/", false},
      {"https://xn--d1acufc.lexora-service.example/", true},
      {"https://домен.lexora-service.example/", true},  // IDN, compared as punycode
      {"https://api.lexora-service.exаmple/", false},     // Cyrillic а in the domain
      {"//api.lexora-service.example/", false},
      {"api.lexora-service.example", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(scope.allows(url), allowed);
  }
}

TEST(Scope, LoopbackOrigin) {
  UrlScope scope({"http://127.0.0.1:17380"});
  EXPECT_TRUE(scope.allows("http://127.0.0.1:17380/lexoracenter/account/login"));
  EXPECT_FALSE(scope.allows("http://127.0.0.1:17381/"));
  EXPECT_FALSE(scope.allows("http://127.0.0.1/"));
  EXPECT_FALSE(scope.allows("https://127.0.0.1:17380/"));
  EXPECT_FALSE(scope.allows("http://localhost:17380/"));
  EXPECT_FALSE(scope.allows("http://127.0.0.1.evil.com:17380/"));
  EXPECT_FALSE(scope.allows("file:///etc/passwd"));
  // A host that is not UTF-8 is refused (GLib's IDN conversion read past it).
  EXPECT_FALSE(scope.allows("http://127.0.0.1\xff\xfd:17380/"));
  EXPECT_FALSE(scope.allows("https://api.\xff\xff.example/"));
}

TEST(Scope, Origins) {
  EXPECT_EQ(origin_of("lexora://localhost/index.html"), "lexora://localhost");
  EXPECT_EQ(origin_of("http://127.0.0.1:17380/signin?x"), "http://127.0.0.1:17380");
  // Scheme and host are lowercased and the default port 443 is dropped; a URL with userinfo or
  // without a network host gives nullopt.
  EXPECT_EQ(origin_of("HTTPS://WWW.Lexora.example:443/en/home"), "https://www.lexora.example");
  EXPECT_EQ(origin_of("http://localhost:3000/"), "http://localhost:3000");
  EXPECT_EQ(origin_of("https://u@www.lexora.example/"), std::nullopt);
  EXPECT_EQ(origin_of("about:blank"), std::nullopt);
}
