// Quitting asks the page first, and never waits without bound for a page that does not answer.
#include "lib/quit_gate.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "recording_app.h"

using namespace lexora;

namespace {

struct Harness {
  test::RecordingApp app;
  std::vector<std::function<void()>> timers;  // due in order; each fires once
  std::vector<int> delays;
  int left = 0;
  QuitGate gate{app, [this](int ms, std::function<void()> fn) {
                  delays.push_back(ms);
                  timers.push_back(std::move(fn));
                }};
  void request() {
    gate.request([this] { ++left; });
  }
  void fire_timers() {
    auto due = std::move(timers);
    timers.clear();
    for (auto& t : due) t();
  }
};

}  // namespace

TEST(QuitGate, LeavesOnlyAfterThePageSaysSoOrDoesNotAnswer) {
  struct Case {
    std::string name;
    std::function<void(Harness&)> page;  // what the page does after the question
    int left;                            // leaves once the answer time has passed
  };
  for (const auto& c : std::vector<Case>{
           {"no page answers", [](Harness&) {}, 1},
           {"nothing busy: go ahead at once", [](Harness& h) { h.gate.proceed(); }, 1},
           {"asks the user, who stops and saves",
            [](Harness& h) {
              h.gate.hold();
              h.fire_timers();
              EXPECT_EQ(h.left, 0) << "left while the user was deciding";
              h.gate.proceed();
            },
            1},
           {"asks the user, who keeps recording",
            [](Harness& h) {
              h.gate.hold();
              h.gate.cancel();
            },
            0},
           {"the user keeps recording before the answer time ends",
            [](Harness& h) { h.gate.cancel(); }, 0},
       }) {
    Harness h;
    h.request();
    ASSERT_EQ(h.app.events().size(), 1u) << c.name;
    EXPECT_EQ(h.app.events()[0].name, kQuitRequestedEvent);
    EXPECT_EQ(h.delays, std::vector<int>{kQuitAnswerMs});
    c.page(h);
    h.fire_timers();
    h.gate.proceed();  // a late answer never leaves twice
    EXPECT_EQ(h.left, c.left) << c.name;
    EXPECT_FALSE(h.gate.pending()) << c.name;
  }
}

TEST(QuitGate, ARepeatedQuitAsksAgainAndLeavesWhenThePageStoppedAnswering) {
  Harness h;
  h.request();
  h.gate.hold();  // the question is shown
  h.fire_timers();
  EXPECT_EQ(h.left, 0);
  // The page hangs; the user quits again: asked again, and no answer this time.
  h.request();
  EXPECT_EQ(h.app.events().size(), 2u);
  h.fire_timers();
  EXPECT_EQ(h.left, 1);
}

TEST(QuitGate, WithoutAGateQuittingAndRestartingAreImmediate) {
  test::RecordingApp app;
  request_leave(app, [&app] { app.restart(); });
  EXPECT_EQ(app.restarts(), 1);
  CommandTable table;
  register_quit_gate(table, app, [](int, std::function<void()>) {});
  ASSERT_NE(table.find("quit_proceed"), nullptr);
  request_leave(app, [&app] { app.restart(); });
  EXPECT_EQ(app.restarts(), 1);  // now asked first
  EXPECT_TRUE(app.states().get<QuitGate>().pending());
  table.find("quit_proceed")->run(app);
  EXPECT_EQ(app.restarts(), 2);
}
