// The bridge's bookkeeping and message checks: cancels that come before their request wait a
// while and then go, a request id is one request's at a time, a new page starts clean; messages
// too large or too deep are refused before they are parsed.
#include <gtest/gtest.h>

#include <string>

#include "shell/content/request_cancels.h"
#include "shell/window/bridge_message.h"

using namespace lexora;
using namespace std::chrono_literals;

TEST(RequestCancels, EarlyCancelsWaitAWhileAndIdsAreOneRequestsAtATime) {
  RequestCancels book;
  const auto t0 = RequestCancels::Clock::time_point{} + 1h;
  // A cancel that came first cancels its request when it arrives, within the lifetime.
  book.cancel("early", t0);
  auto flag = book.start("early", t0 + 10s);
  ASSERT_TRUE(flag);
  EXPECT_TRUE((*flag)->load());
  // After the lifetime it is forgotten: the request runs.
  book.cancel("late", t0);
  auto late = book.start("late", t0 + RequestCancels::kEarlyCancelLifetime + 1s);
  ASSERT_TRUE(late);
  EXPECT_FALSE((*late)->load());
  // A running id is not handed out twice; the first request keeps its own cancel.
  auto first = book.start("dup", t0);
  ASSERT_TRUE(first);
  EXPECT_FALSE(book.start("dup", t0));
  book.cancel("dup", t0);
  EXPECT_TRUE((*first)->load());
  book.finish("dup", *first);
  EXPECT_TRUE(book.start("dup", t0));
  // Many early cancels: the newest are kept, the oldest make room, never the other way round.
  for (std::size_t i = 0; i < RequestCancels::kMaxEarlyCancels + 10; ++i) {
    book.cancel("n" + std::to_string(i), t0 + std::chrono::milliseconds(i));
  }
  EXPECT_EQ(book.early_cancels(), RequestCancels::kMaxEarlyCancels);
  const auto now = t0 + std::chrono::milliseconds(RequestCancels::kMaxEarlyCancels + 10);
  EXPECT_TRUE(
      (*book.start("n" + std::to_string(RequestCancels::kMaxEarlyCancels + 9), now))->load());
  EXPECT_FALSE((*book.start("n0", now))->load());
}

TEST(RequestCancels, ANewPageCancelsTheLastPagesRequestsAndForgetsTheirIds) {
  RequestCancels book;
  auto old_page = book.start("r1");
  book.cancel("r2");
  ASSERT_TRUE(old_page);
  book.reset();
  EXPECT_TRUE((*old_page)->load());
  EXPECT_EQ(book.early_cancels(), 0u);
  // The new page may use the same ids; the old request's end does not free the new one's.
  auto new_page = book.start("r1");
  ASSERT_TRUE(new_page);
  EXPECT_FALSE((*new_page)->load());
  EXPECT_FALSE((*book.start("r2"))->load());
  book.finish("r1", *old_page);
  EXPECT_FALSE(book.start("r1")) << "still the new page's request";
}

TEST(BridgeMessage, BoundedBeforeParsing) {
  const auto error = [](const std::string& text) {
    auto r = parse_bridge_message(text);
    return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : std::string();
  };
  auto ok = parse_bridge_message(R"({"key":"k","cmd":"plugin:app|version","args":{"a":[1,[2]]}})");
  ASSERT_TRUE(std::holds_alternative<BridgeMessage>(ok));
  EXPECT_EQ(std::get<BridgeMessage>(ok).cmd, "plugin:app|version");
  EXPECT_EQ(std::get<BridgeMessage>(ok).args, (nlohmann::json{{"a", {1, {2}}}}));
  EXPECT_TRUE(
      std::get<BridgeMessage>(parse_bridge_message(R"({"key":"k","cmd":"c"})")).args.is_null());

  // Built front to back: wrapping one level at a time copies the whole text each time, which took
  // minutes at this depth.
  const auto nested = [](int depth, const std::string& open, const std::string& close) {
    std::string s = R"({"key":"k","cmd":"c","args":)";
    for (int i = 0; i < depth; ++i) s += open;
    s += "1";
    for (int i = 0; i < depth; ++i) s += close;
    return s + "}";
  };
  EXPECT_EQ(error(nested(kMaxBridgeMessageDepth - 1, "[", "]")), "");
  EXPECT_NE(error(nested(kMaxBridgeMessageDepth, "[", "]")).find("nested too deeply"),
            std::string::npos);
  EXPECT_NE(error(nested(100000, "{\"a\":", "}")).find("nested too deeply"), std::string::npos);
  // Brackets inside strings are text, escaped quotes included.
  EXPECT_EQ(error(R"({"key":"k","cmd":"c","args":")" + std::string(100, '[') + R"(\"]"})"), "");
  EXPECT_NE(error(std::string(kMaxBridgeMessageBytes + 1, ' ')).find("too large"),
            std::string::npos);
  for (const char* bad : {"", "[]", "{", R"({"key":1,"cmd":"c"})", R"({"key":"k"})", "null"}) {
    EXPECT_EQ(error(bad), "malformed bridge message") << bad;
  }
}
