// The four system-audio commands and the state they share.
//
// Include as "audio/audio_commands.h" (link lexora_audio, which puts host/src on the include
// path). register_audio_commands() registers AudioState with app.states() and adds
// "start_system_audio_capture", "stop_system_audio_capture", "pause_system_audio_capture" and
// "resume_system_audio_capture" (all CommandKind::Sync) to the table.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "lib/app.h"

namespace lexora {

class CaptureBackend;

// One running capture: the flags shared with the capture and stream threads, and the
// capture thread itself (joined on stop).
struct CaptureHandle {
  std::shared_ptr<std::atomic<bool>> paused;
  std::shared_ptr<std::atomic<bool>> stop;
  std::thread thread;
};

// Guarded by `mutex`. std::mutex cannot be poisoned, so a command that fails while holding
// the lock sets `poisoned`, and every later command refuses to touch the handle.
struct AudioState {
  std::mutex mutex;
  std::optional<CaptureHandle> handle;  // empty: no capture runs
  bool poisoned = false;
  std::shared_ptr<CaptureBackend> backend;  // where captures come from (PulseAudio on Linux)
  std::chrono::milliseconds start_timeout{5000};  // how long a start waits for the stream

  AudioState();
  explicit AudioState(std::shared_ptr<CaptureBackend> capture_backend);
  ~AudioState();  // stops a capture that still runs
  AudioState(const AudioState&) = delete;
  AudioState& operator=(const AudioState&) = delete;
};

// Registers AudioState (with the platform's capture backend) and the four commands.
void register_audio_commands(CommandTable& table, App& app);

// The same with a chosen backend (tests, other platforms).
void register_audio_commands(CommandTable& table, App& app, std::shared_ptr<CaptureBackend> backend);

}  // namespace lexora
