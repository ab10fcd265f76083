#include <gtest/gtest.h>

#include "lib/deep_link.h"

using lexora::deep_link_from_args;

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
