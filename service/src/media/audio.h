#pragma once
// Audio files to 16 kHz mono 16-bit PCM, the recogniser's input.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lexora::media {

inline constexpr int kTargetRate = 16000;

struct Decoded {
  std::vector<std::int16_t> pcm;  // 16 kHz mono
  std::string error;              // set when decoding failed
  bool ok() const { return error.empty(); }
};

// True when the bytes start like a RIFF/WAVE file.
bool looks_like_wav(std::string_view bytes);

// Integer PCM (8/16/24/32 bit) and 32-bit float WAV, any channel count and rate.
Decoded decode_wav(std::string_view bytes);

// Any format ffmpeg reads. Fails with a clear error when ffmpeg is not installed.
Decoded decode_with_ffmpeg(const std::filesystem::path& file);

// Mixes interleaved float samples to mono and resamples to kTargetRate.
std::vector<std::int16_t> to_target(const std::vector<float>& interleaved, int channels, int rate);

}  // namespace lexora::media
