/*
 * Backs the four system-audio capture commands with one AudioState kept in the app's state
 * registry. start launches a capture thread that opens the backend stream and reports success or
 * an error string through a promise. start waits for that report up to start_timeout and, only on
 * success, stores the thread with its paused and stop flags as the handle. stop sets the stop flag
 * and joins the thread, pause and resume flip the shared paused flag, and every command runs under
 * the state's mutex through locked.
 */
#include "audio/audio_commands.h"

#include <chrono>
#include <exception>
#include <future>
#include <string>
#include <utility>

#include "audio/capture_backend.h"

namespace lexora {
namespace {

constexpr const char* kPoisoned = "poisoned lock: another task failed inside";
constexpr const char* kTimedOut = "Timed out starting WASAPI loopback capture";
constexpr auto kStopPoll = std::chrono::milliseconds(50);

using StartResult = std::optional<std::string>;  // empty: the stream runs

void capture_thread(std::shared_ptr<CaptureBackend> backend, App& app,
                    std::shared_ptr<std::atomic<bool>> paused, std::shared_ptr<std::atomic<bool>> stop,
                    std::promise<StartResult> result) {
  CaptureBackend::Opened opened;
  try {
    // Any exception from open becomes the start error, so the promise is always given a value.
    opened = backend->open(app, std::move(paused), *stop);
  } catch (const std::exception& e) {
    opened.error = std::string("build_input_stream failed: ") + e.what();
  }
  if (!opened.stream) {
    result.set_value(std::move(opened.error));
    return;
  }
  result.set_value(std::nullopt);
  while (!stop->load()) std::this_thread::sleep_for(kStopPoll);
  opened.stream.reset();
}

void stop_handle(CaptureHandle& handle) {
  handle.stop->store(true);
  if (handle.thread.joinable()) handle.thread.join();
}

// Takes the lock and runs `body` on the state. A body that throws marks the lock poisoned,
// as a failed holder would, so later commands refuse instead of touching a half-changed state.
template <class Body>
CommandResult locked(App& app, Body&& body) {
  auto& state = app.states().get<AudioState>();
  std::unique_lock lock(state.mutex);
  // No command here clears the flag, so once it is set, every later command returns this error.
  if (state.poisoned) return CommandResult::error(kPoisoned);
  try {
    return body(state);
  } catch (const std::exception& e) {
    state.poisoned = true;
    return CommandResult::error(e.what());
  }
}

CommandResult start(App& app) {
  return locked(app, [&app](AudioState& state) {
    // Starting while already running only clears the pause, so a second start never opens a second
    // stream.
    if (state.handle) {
      state.handle->paused->store(false);
      return CommandResult::ok();
    }
    auto paused = std::make_shared<std::atomic<bool>>(false);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::promise<StartResult> promise;
    auto result = promise.get_future();
    std::thread thread(capture_thread, state.backend, std::ref(app), paused, stop, std::move(promise));

    // The lock stays held while waiting, so other commands queue behind a start in progress.
    if (result.wait_for(state.start_timeout) != std::future_status::ready) {
      stop->store(true);
      thread.join();
      return CommandResult::error(kTimedOut);
    }
    // An error string means no stream opened; the thread has already returned, but it must still
    // be joined.
    if (auto error = result.get()) {
      stop->store(true);
      thread.join();
      return CommandResult::error(std::move(*error));
    }
    state.handle = CaptureHandle{std::move(paused), std::move(stop), std::move(thread)};
    return CommandResult::ok();
  });
}

CommandResult stop(App& app) {
  return locked(app, [](AudioState& state) {
    // With no running capture, stop still succeeds.
    if (state.handle) {
      stop_handle(*state.handle);
      state.handle.reset();
    }
    return CommandResult::ok();
  });
}

CommandResult set_paused(App& app, bool paused) {
  return locked(app, [paused](AudioState& state) {
    // Without a handle, pausing or resuming succeeds and changes nothing.
    if (state.handle) state.handle->paused->store(paused);
    return CommandResult::ok();
  });
}

}  // namespace

AudioState::AudioState() : AudioState(make_platform_capture_backend()) {}

AudioState::AudioState(std::shared_ptr<CaptureBackend> capture_backend)
    : backend(std::move(capture_backend)) {}

AudioState::~AudioState() {
  // Stops and joins a running capture, so no capture thread outlives the state.
  if (handle) stop_handle(*handle);
}

void register_audio_commands(CommandTable& table, App& app) {
  register_audio_commands(table, app, make_platform_capture_backend());
}

void register_audio_commands(CommandTable& table, App& app, std::shared_ptr<CaptureBackend> backend) {
  app.states().manage(std::make_shared<AudioState>(std::move(backend)));
  table.add({"start_system_audio_capture", CommandKind::Sync, [](App& a) { return start(a); }});
  table.add({"stop_system_audio_capture", CommandKind::Sync, [](App& a) { return stop(a); }});
  table.add({"pause_system_audio_capture", CommandKind::Sync,
             [](App& a) { return set_paused(a, true); }});
  table.add({"resume_system_audio_capture", CommandKind::Sync,
             [](App& a) { return set_paused(a, false); }});
}

}  // namespace lexora
