// The PulseAudio capture backend: records the monitor source of the default sink.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "audio/capture_backend.h"

namespace lexora {

// `sink` names the sink whose monitor is captured; empty means the server's default sink
// (tests name their own sinks so as not to change the shared server's default).
std::shared_ptr<CaptureBackend> make_pulse_capture_backend(std::string sink = {});

// The name reported for a sample format the capture does not take ("I32", "U8", ...);
// `pa_format` is a pa_sample_format_t value. Empty for the two formats it takes.
std::string_view unsupported_format_name(int pa_format);

}  // namespace lexora
