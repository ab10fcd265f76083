// The bridge's bookkeeping: cancels that come before their request wait a while and then go,
// a request id is one request's at a time, a new page starts clean.
#include <gtest/gtest.h>

#include <string>

#include "shell/content/request_cancels.h"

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
  EXPECT_TRUE((*book.start("n" + std::to_string(RequestCancels::kMaxEarlyCancels + 9), now))->load());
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
