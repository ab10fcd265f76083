// Turns interleaved device audio into 16 kHz mono 16-bit chunks and loudness values.
//
// Runs on the audio library's stream thread for every device period, so it keeps its buffers
// between calls and allocates only what it hands away: the Base64 text of each 20 ms chunk.
// Portable and free of platform headers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/app.h"

namespace lexora {

class CaptureProcessor {
 public:
  static constexpr std::uint32_t kOutputRate = 16000;
  static constexpr std::size_t kChunkSamples = 320;  // 20 ms
  static constexpr std::uint64_t kChunksPerLevel = 5;  // 100 ms

  // channels 0 is taken as 1. `paused` is shared with the capture handle.
  CaptureProcessor(App& app, std::shared_ptr<std::atomic<bool>> paused, std::uint32_t sample_rate,
                   std::uint32_t channels);

  // One device period of interleaved samples.
  void process(std::span<const float> samples);
  void process(std::span<const std::int16_t> samples);

  // Observable state, for tests.
  [[nodiscard]] double step() const { return step_; }
  [[nodiscard]] double pos() const { return pos_; }
  [[nodiscard]] float last() const { return last_; }
  [[nodiscard]] std::uint32_t channels() const { return channels_; }
  [[nodiscard]] std::span<const std::int16_t> pending() const { return pcm_; }
  [[nodiscard]] float sum_sq() const { return sum_sq_; }
  [[nodiscard]] std::uint64_t n_samples() const { return n_samples_; }
  [[nodiscard]] std::uint64_t n_chunks() const { return n_chunks_; }

  // Output sample conversion: ×32768 below zero, ×32767 otherwise, clamped, truncated.
  static std::int16_t to_pcm16(float v);
  // Standard padded Base64 of the chunk's 640 little-endian bytes (856 characters).
  static std::string encode_chunk(std::span<const std::int16_t> chunk);
  // The double whose shortest JSON form is the float's shortest round-trip form.
  static double level_json_value(float level);

 private:
  template <class Sample>
  void run(std::span<const Sample> samples);
  void emit_sample(float v);

  App& app_;
  std::shared_ptr<std::atomic<bool>> paused_;
  std::vector<std::int16_t> pcm_;
  std::vector<float> mono_;
  std::uint32_t channels_;
  double step_;
  double pos_ = 0.0;
  float last_ = 0.0f;
  float sum_sq_ = 0.0f;
  std::uint64_t n_samples_ = 0;
  std::uint64_t n_chunks_ = 0;
};

}  // namespace lexora
