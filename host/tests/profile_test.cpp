#include <gtest/gtest.h>

#include <string_view>

#include "lexora/profile.h"

namespace {
using namespace lexora::profile;

bool isLoopback(std::string_view origin) {
  return origin.starts_with("http://127.0.0.1:") || origin.starts_with("ws://127.0.0.1:") ||
         origin.starts_with("http://localhost:") || origin.starts_with("ws://localhost:");
}

// The local profile must never reach outside the machine: every service address points at
// the stand-in service and the window opens the embedded client.
TEST(Profile, LocalPointsAtTheStandInService) {
  if (kProfile != "local") GTEST_SKIP() << "profile " << kProfile;
  for (auto origin : {kApiBase, kSpeechUrl, kWebSiteOrigin, kUpdateEndpoint, kServiceOrigin}) {
    EXPECT_TRUE(isLoopback(origin)) << origin;
  }
  for (auto origin : kHttpBridgeScope) EXPECT_TRUE(isLoopback(origin)) << origin;
  EXPECT_TRUE(kStartUrl.starts_with(kPageOrigin));
  EXPECT_TRUE(kApiBase.ends_with(std::to_string(kServicePort)));
  EXPECT_EQ(kDeepLinkScheme, "lexora-desktop");
  EXPECT_EQ(kIdentifier, "com.lexora.app");
}
}  // namespace
