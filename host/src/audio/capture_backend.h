// Where system audio comes from. A backend opens a loopback stream on the default output
// device and feeds every device period into a CaptureProcessor on the audio library's own
// thread. CMake picks the platform's implementation (*_linux.cpp: PulseAudio).
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "lib/app.h"

namespace lexora {

// A running stream; destroying it closes the stream and drops its processor.
class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
};

class CaptureBackend {
 public:
  virtual ~CaptureBackend() = default;

  struct Opened {
    std::unique_ptr<CaptureStream> stream;  // set on success
    std::string error;                      // the start error text otherwise
  };

  // Runs on the capture thread: finds the default output device, reads its format, opens and
  // starts the loopback stream. Gives up early (with any error) once `stop` turns true.
  virtual Opened open(App& app, std::shared_ptr<std::atomic<bool>> paused,
                      const std::atomic<bool>& stop) = 0;
};

// The platform's backend.
std::shared_ptr<CaptureBackend> make_platform_capture_backend();

}  // namespace lexora
