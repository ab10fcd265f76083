// The four capture commands over a scripted backend: the start sequence (one-shot result,
// time-out, join before rejecting), a single stream per capture, and the poisoned-lock rule.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "audio/audio_commands.h"
#include "audio/capture_backend.h"
#include "audio_test_support.h"

namespace lexora {
namespace {

// Stands in for the capture device: open acts as the mode says and records how it was called, so
// the commands' effects can be checked from outside.
class ScriptedBackend final : public CaptureBackend {
 public:
  // Run hands back a live stream, Fail returns the error text, and Hang loops until the stop flag
  // is set, then returns an error.
  enum class Mode { Run, Fail, Hang };
  Mode mode = Mode::Run;
  std::string error = "build_input_stream failed: scripted";

  // Counts every open call, failed and hung ones included.
  std::atomic<int> opens{0};
  // Streams now alive; each Stream adds one when built and takes it back when destroyed, so zero
  // means the last stream was freed.
  std::atomic<int> open_streams{0};
  // Cleared when open begins and set as it returns, so true after a rejected start shows the
  // capture thread had left open.
  std::atomic<bool> open_returned{false};
  // The pause flag passed to the latest open; pause and resume are observed through it.
  std::shared_ptr<std::atomic<bool>> last_paused;

  class Stream final : public CaptureStream {
   public:
    explicit Stream(std::atomic<int>& live) : live_(live) { ++live_; }
    ~Stream() override { --live_; }

   private:
    std::atomic<int>& live_;
  };

  Opened open(App&, std::shared_ptr<std::atomic<bool>> paused, const std::atomic<bool>& stop) override {
    ++opens;
    open_returned = false;
    last_paused = std::move(paused);
    Opened out;
    // Hang polls stop every millisecond, so this call only ends once the command under test sets
    // stop.
    if (mode == Mode::Hang) {
      while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      out.error = "given up";
    } else if (mode == Mode::Fail) {
      out.error = error;
    } else {
      out.stream = std::make_unique<Stream>(open_streams);
    }
    open_returned = true;
    return out;
  }
};

// Each test builds its own app, command table and backend; SetUp registers the four commands
// against them.
struct Fixture : ::testing::Test {
  test::RecordingApp app;
  CommandTable table;
  std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>();

  void SetUp() override { register_audio_commands(table, app, backend); }
  // Looks a command up by name, checks it is registered as synchronous, and runs it on the
  // recording app.
  CommandResult run(std::string_view name) {
    const Command* c = table.find(name);
    EXPECT_NE(c, nullptr) << name;
    EXPECT_EQ(c->kind, CommandKind::Sync);
    return c->run(app);
  }
  AudioState& state() { return app.states().get<AudioState>(); }
};

using AudioCommands = Fixture;

TEST_F(AudioCommands, WithoutACaptureStopPauseResumeResolveNullAndOpenNothing) {
  for (auto name : {"stop_system_audio_capture", "pause_system_audio_capture",
                    "resume_system_audio_capture"}) {
    const auto r = run(name);
    ASSERT_TRUE(r.is_ok()) << name;
    EXPECT_TRUE(r.value().is_null()) << name;
  }
  EXPECT_EQ(backend->opens, 0);
  EXPECT_FALSE(state().handle.has_value());
}

// A start while capturing resolves null, opens nothing more and clears the pause flag, so opens
// and open_streams both stay at 1.
TEST_F(AudioCommands, SecondStartOpensNoSecondStreamAndResumes) {
  ASSERT_TRUE(run("start_system_audio_capture").is_ok());
  ASSERT_TRUE(state().handle.has_value());
  EXPECT_EQ(backend->open_streams, 1);

  ASSERT_TRUE(run("pause_system_audio_capture").is_ok());
  EXPECT_TRUE(backend->last_paused->load());
  const auto r = run("start_system_audio_capture");
  ASSERT_TRUE(r.is_ok());
  EXPECT_TRUE(r.value().is_null());
  EXPECT_FALSE(backend->last_paused->load());
  EXPECT_EQ(backend->opens, 1);
  EXPECT_EQ(backend->open_streams, 1);

  ASSERT_TRUE(run("pause_system_audio_capture").is_ok());
  EXPECT_TRUE(backend->last_paused->load());
  ASSERT_TRUE(run("resume_system_audio_capture").is_ok());
  EXPECT_FALSE(backend->last_paused->load());
}

TEST_F(AudioCommands, StopClosesTheStreamBeforeResolving) {
  ASSERT_TRUE(run("start_system_audio_capture").is_ok());
  ASSERT_TRUE(run("stop_system_audio_capture").is_ok());
  EXPECT_EQ(backend->open_streams, 0);  // the capture thread was joined, its stream gone
  EXPECT_FALSE(state().handle.has_value());
  // A fresh start after a stop opens a new stream.
  ASSERT_TRUE(run("start_system_audio_capture").is_ok());
  // Each start opens once, so two starts with a stop between give opens 2 and one stream alive.
  EXPECT_EQ(backend->opens, 2);
  EXPECT_EQ(backend->open_streams, 1);
}

TEST_F(AudioCommands, FailedStartRejectsWithTheThreadsTextAndStaysIdle) {
  backend->mode = ScriptedBackend::Mode::Fail;
  backend->error = "Unsupported sample format: I32";
  const auto r = run("start_system_audio_capture");
  ASSERT_FALSE(r.is_ok());
  EXPECT_EQ(r.error_text(), "Unsupported sample format: I32");
  EXPECT_FALSE(state().handle.has_value());

  // A later start succeeds, so the failure left no handle behind.
  backend->mode = ScriptedBackend::Mode::Run;
  EXPECT_TRUE(run("start_system_audio_capture").is_ok());
}

TEST_F(AudioCommands, StartThatNeverReportsTimesOutAfterStoppingTheThread) {
  backend->mode = ScriptedBackend::Mode::Hang;
  // Shortened so the test ends soon; the command must then set stop, join, and reject with its own
  // text rather than the backend's "given up".
  state().start_timeout = std::chrono::milliseconds(100);
  const auto r = run("start_system_audio_capture");
  ASSERT_FALSE(r.is_ok());
  EXPECT_EQ(r.error_text(), "Timed out starting WASAPI loopback capture");
  EXPECT_TRUE(backend->open_returned);  // joined before rejecting
  EXPECT_FALSE(state().handle.has_value());
}

TEST_F(AudioCommands, PoisonedLockRejectsEveryCommandAndLeavesTheCaptureRunning) {
  ASSERT_TRUE(run("start_system_audio_capture").is_ok());
  {
    std::lock_guard lock(state().mutex);
    state().poisoned = true;  // as if a holder had failed inside
  }
  for (auto name : {"start_system_audio_capture", "stop_system_audio_capture",
                    "pause_system_audio_capture", "resume_system_audio_capture"}) {
    const auto r = run(name);
    ASSERT_FALSE(r.is_ok()) << name;
    EXPECT_EQ(r.error_text(), "poisoned lock: another task failed inside") << name;
  }
  // Stop and pause did nothing: the stream stays open and the pause flag stays false.
  EXPECT_EQ(backend->open_streams, 1);
  EXPECT_FALSE(backend->last_paused->load());
}

}  // namespace
}  // namespace lexora
