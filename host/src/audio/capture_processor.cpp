#include "audio/capture_processor.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

namespace lexora {
namespace {

// A device (or a driver fault) may hand over NaN or infinities: NaN is silence, an infinity is
// full scale, so that no non-finite value reaches the arithmetic or the integer conversion.
inline float to_float(float x) {
  if (std::isnan(x)) return 0.0f;
  if (std::isinf(x)) return x > 0.0f ? 1.0f : -1.0f;
  return x;
}
inline float to_float(std::int16_t x) { return static_cast<float>(x) / 32768.0f; }

constexpr std::array<char, 64> kAlphabet{
    'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P',
    'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', 'a', 'b', 'c', 'd', 'e', 'f',
    'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v',
    'w', 'x', 'y', 'z', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '+', '/'};

}  // namespace

double CaptureProcessor::level_json_value(float level) {
  // The JSON writer prints doubles; widen through the float's shortest decimal form so that
  // 0.1f is written "0.1" rather than "0.10000000149011612".
  std::array<char, 32> buf{};
  const auto written = std::to_chars(buf.data(), buf.data() + buf.size(), level);
  double out = static_cast<double>(level);
  std::from_chars(buf.data(), written.ptr, out);
  return out;
}

CaptureProcessor::CaptureProcessor(App& app, std::shared_ptr<std::atomic<bool>> paused,
                                   std::uint32_t sample_rate, std::uint32_t channels)
    : app_(app),
      paused_(std::move(paused)),
      channels_(channels == 0 ? 1 : channels),
      step_(static_cast<double>(sample_rate) / static_cast<double>(kOutputRate)) {
  pcm_.reserve(2 * kChunkSamples);
  mono_.reserve(4096);
}

void CaptureProcessor::process(std::span<const float> samples) { run(samples); }
void CaptureProcessor::process(std::span<const std::int16_t> samples) { run(samples); }

// 16-bit samples are converted one by one while down-mixing, which gives the same values as
// converting the whole period first without a per-period buffer.
template <class Sample>
void CaptureProcessor::run(std::span<const Sample> samples) {
  if (paused_ && paused_->load(std::memory_order_relaxed)) return;
  const std::size_t n = samples.size();
  if (n < channels_) return;

  const std::size_t frames = n / channels_;
  mono_.resize(frames);  // keeps its capacity between periods
  float* mono = mono_.data();
  const Sample* in = samples.data();
  if (channels_ == 2) {
    // The common case, unrolled; the same arithmetic as the general loop below.
    for (std::size_t f = 0; f < frames; ++f) {
      mono[f] = (to_float(in[2 * f]) + to_float(in[2 * f + 1])) / 2.0f;
    }
  } else {
    const auto divisor = static_cast<float>(channels_);
    for (std::size_t f = 0; f < frames; ++f) {
      const Sample* frame = in + f * channels_;
      float sum = 0.0f;
      for (std::uint32_t c = 0; c < channels_; ++c) sum += to_float(frame[c]);
      mono[f] = sum / divisor;
    }
  }

  const auto m = static_cast<std::int64_t>(mono_.size());
  const auto md = static_cast<double>(m);
  while (pos_ < md) {
    const auto i = static_cast<std::int64_t>(std::floor(pos_));
    const float s0 = i >= 0 ? mono_[static_cast<std::size_t>(i)] : last_;
    if (i + 1 >= m) break;
    const float s1 = mono_[static_cast<std::size_t>(i + 1)];
    const auto frac = static_cast<float>(pos_ - static_cast<double>(i));
    float v = s0 + (s1 - s0) * frac;
    v = std::clamp(v, -1.0f, 1.0f);
    emit_sample(v);
    pos_ += step_;
  }
  last_ = mono_.back();
  pos_ -= md;
}

std::int16_t CaptureProcessor::to_pcm16(float v) {
  if (std::isnan(v)) return 0;  // converting NaN to an integer is undefined
  float scaled = v < 0.0f ? v * 32768.0f : v * 32767.0f;
  scaled = std::clamp(scaled, -32768.0f, 32767.0f);
  return static_cast<std::int16_t>(std::trunc(scaled));
}

std::string CaptureProcessor::encode_chunk(std::span<const std::int16_t> chunk) {
  const std::size_t bytes = chunk.size() * 2;
  std::string out;
  out.resize((bytes + 2) / 3 * 4);
  auto byte_at = [&](std::size_t k) -> std::uint32_t {
    const auto s = static_cast<std::uint16_t>(chunk[k / 2]);
    return (k % 2 == 0) ? (s & 0xffu) : (s >> 8);  // little-endian
  };
  std::size_t o = 0;
  std::size_t k = 0;
  for (; k + 3 <= bytes; k += 3) {
    const std::uint32_t v = (byte_at(k) << 16) | (byte_at(k + 1) << 8) | byte_at(k + 2);
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = kAlphabet[(v >> 6) & 63];
    out[o++] = kAlphabet[v & 63];
  }
  if (const std::size_t rest = bytes - k; rest > 0) {
    std::uint32_t v = byte_at(k) << 16;
    if (rest == 2) v |= byte_at(k + 1) << 8;
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out[o++] = '=';
  }
  return out;
}

void CaptureProcessor::emit_sample(float v) {
  pcm_.push_back(to_pcm16(v));
  sum_sq_ += v * v;
  ++n_samples_;
  if (pcm_.size() < kChunkSamples) return;

  app_.emit("system-audio-pcm", nlohmann::json(encode_chunk(pcm_)));
  pcm_.clear();
  if (++n_chunks_ < kChunksPerLevel) return;
  n_chunks_ = 0;
  if (n_samples_ > 0) {
    const float rms = std::sqrt(sum_sq_ / static_cast<float>(n_samples_));
    const float level = std::min(1.0f, std::max(0.0f, rms * 4.0f));
    app_.emit("system-audio-level", nlohmann::json(level_json_value(level)));
  }
  sum_sq_ = 0.0f;
  n_samples_ = 0;
}

}  // namespace lexora
