#include <gtest/gtest.h>

#include "lib/deep_link.h"

using lexora::deep_link_from_args;
using lexora::serialize_url;

TEST(DeepLink, ArgumentRule) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> link;
  };
  const std::vector<Case> cases = {
      {{"lexora-desktop://auth-callback?user=%7B%7D"}, "lexora-desktop://auth-callback?user=%7B%7D"},
      {{"LEXORA-Desktop://x/y"}, "lexora-desktop://x/y"},
      {{"lexora-desktop:opaque"}, "lexora-desktop:opaque"},
      {{}, std::nullopt},
      {{"lexora-desktop://a", "lexora-desktop://b"}, std::nullopt},  // more than one argument
      {{"https://example.com/"}, std::nullopt},
      {{"lexora-desktopx://a"}, std::nullopt},
      {{"not a url"}, std::nullopt},
      {{"--flag"}, std::nullopt},
      {{""}, std::nullopt},
      {{"https:/..//api.example.e\x8fxample/v1/x"}, std::nullopt},  // invalid UTF-8
      {{"lexora-desktop://x/\xff"}, std::nullopt},
      {{"lexora-desktop://a b"}, std::nullopt},  // a space in the host does not parse
      {{"lexora-desktop://x/a b?u=\u4f60"}, "lexora-desktop://x/a%20b?u=%E4%BD%A0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "<none>" : c.args[0]);
    EXPECT_EQ(deep_link_from_args(c.args, "lexora-desktop"), c.link);
  }
}

// Expected values are what `new URL(input).href` gives in Node.js.
TEST(DeepLink, SerialisesAsTheUrlStandard) {
  struct Case {
    std::string input;
    std::optional<std::string> href;
  };
  const std::vector<Case> cases = {
      {"lexora-desktop://auth-callback?user=%7B%7D", "lexora-desktop://auth-callback?user=%7B%7D"},
      {"LEXORA-Desktop://x/y", "lexora-desktop://x/y"},
      {"lexora-desktop:opaque", "lexora-desktop:opaque"},
      {"lexora-desktop://auth-callback?user={\"id\":1,\"n\":\"<a>\"}", "lexora-desktop://auth-callback?user={%22id%22:1,%22n%22:%22%3Ca%3E%22}"},
      {"lexora-desktop://auth-callback?user=a b&e=`x`#frag \"q\" <t> `b`", "lexora-desktop://auth-callback?user=a%20b&e=`x`#frag%20%22q%22%20%3Ct%3E%20%60b%60"},
      {"lexora-desktop://x/a b/\"c\"/<d>/`e`/{f}/^g^/|h|?q='s'", "lexora-desktop://x/a%20b/%22c%22/%3Cd%3E/%60e%60/%7Bf%7D/^g^/|h|?q='s'"},
      {"lexora-desktop://x/a b?u=你", "lexora-desktop://x/a%20b?u=%E4%BD%A0"},
      {" \tlexora-desktop://auth-\ncallback?user=x\r\n ", "lexora-desktop://auth-callback?user=x"},
      {"lexora-desktop://x/./a/../b/%2e/c/%2E%2E/d", "lexora-desktop://x/b/d"},
      {"lexora-desktop://User:P@ss@Host.Example:0080/p", "lexora-desktop://User:P%40ss@Host.Example:80/p"},
      {"lexora-desktop://x:65535/", "lexora-desktop://x:65535/"},
      {"lexora-desktop://x:65536/", std::nullopt},
      {"lexora-desktop://a b", std::nullopt},
      {"lexora-desktop://a<b/", std::nullopt},
      {"lexora-desktop://x?%zz&%41", "lexora-desktop://x?%zz&%41"},
      {"lexora-desktop://x\\y", std::nullopt},
      {"lexora-desktop:/path only", "lexora-desktop:/path%20only"},
      {"lexora-desktop:opaque \"x\" y", "lexora-desktop:opaque \"x\" y"},
      {"lexora-desktop://", "lexora-desktop://"},
      {"lexora-desktop://x", "lexora-desktop://x"},
      {"lexora-desktop://x/", "lexora-desktop://x/"},
      {"lexora-desktop:", "lexora-desktop:"},
      {"https://Example.COM:443/a b/\"q\"?x='y' \"z\"#f \"g\"", "https://example.com/a%20b/%22q%22?x=%27y%27%20%22z%22#f%20%22g%22"},
      {"https://example.com", "https://example.com/"},
      {"HTTP://example.com:80/./x/../y", "http://example.com/y"},
      {"https:example.com/p", "https://example.com/p"},
      {"https:\\\\example.com\\a\\b", "https://example.com/a/b"},
      {"http://user@example.com:8080/", "http://user@example.com:8080/"},
      {"lexora://localhost/index.html", "lexora://localhost/index.html"},
      {"http://localhost:3000/en/home", "http://localhost:3000/en/home"},
      {"https://[::1]:8443/x", "https://[::1]:8443/x"},
      {"https://ex%41mple.com/", "https://example.com/"},
      {"https://exa mple.com/", std::nullopt},
      {"https://", std::nullopt},
      {"not a url", std::nullopt},
      {"1http://x", std::nullopt},
      {"lexora-desktop://x/é?é#é", "lexora-desktop://x/%C3%A9?%C3%A9#%C3%A9"},
      {"lexora-desktop://hést/", "lexora-desktop://h%C3%A9st/"},
      {"lexora-desktop://x#a#b", "lexora-desktop://x#a#b"},
      {"lexora-desktop://x?a?b#c?d", "lexora-desktop://x?a?b#c?d"},
      {"https://EXAMPLE.com/%7e?%7E", "https://example.com/%7e?%7E"},
      {"https://example.com/a/..", "https://example.com/"},
      {"https://example.com/a/.", "https://example.com/a/"},
      {"lexora-desktop://x/a/..", "lexora-desktop://x/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://192.168.0.257/", std::nullopt},
      {"https://[0:0:0::1]/", "https://[::1]/"},
      {"https://a.b.c.0x10/", std::nullopt},
      {"lexora-desktop://[::1]/x", "lexora-desktop://[::1]/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(serialize_url(c.input), c.href);
  }
}
