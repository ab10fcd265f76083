/*
 * Estimates the voice pitch of each 20 ms frame by autocorrelation and groups sentences into at
 * most eight speakers by the log pitch of each sentence's median. PitchTrack must see the same
 * audio as the recogniser, starting at position 0 after reset, because median_pitch turns frame
 * indexes into milliseconds by multiplying by 20. SpeakerClusters then matches each median to the
 * nearest cluster mean and opens a new cluster when the voice is farther than kSameVoiceOctaves
 * from every cluster.
 */
#include "speakers.h"

#include <algorithm>
#include <cmath>

namespace lexora::speech {
namespace {

constexpr size_t kFrame = 320;
constexpr size_t kMinLag = 40;   // 400 Hz
constexpr size_t kMaxLag = 320;  // 50 Hz
constexpr std::int64_t kKeepFrames = 3000;  // one minute
// For example, 120 Hz against 140 Hz is log2(140/120), about 0.222 octave, just enough to count as
// a different voice.
constexpr double kSameVoiceOctaves = 0.22;  // about two and a half semitones
constexpr size_t kMaxSpeakers = 8;

}  // namespace

// The first 320 slots hold the previous frame and the last 320 the frame being filled. After each
// full frame the newer half is copied to the front, so every analysis covers 40 ms.
void PitchTrack::feed(std::span<const std::int16_t> samples) {
  for (std::int16_t s : samples) {
    window_[kFrame + fill_] = static_cast<double>(s) / 32768.0;
    if (++fill_ == kFrame) {
      frame();
      std::copy(window_.begin() + kFrame, window_.end(), window_.begin());
      fill_ = 0;
    }
  }
}

// Normalised autocorrelation over the 40 ms window; the best lag with a clear peak is the period.
void PitchTrack::frame() {
  // The index advances for quiet and unvoiced frames too, so it stays aligned with stream time.
  const std::int64_t index = frames_++;
  const size_t n = window_.size();
  double energy = 0;
  for (size_t i = kFrame; i < n; ++i) energy += window_[i] * window_[i];
  // Only the newer 20 ms decides loudness; the older half serves only as correlation context.
  if (energy / kFrame < 1e-4) return;  // quieter than -40 dBFS: not voice
  double best = 0;
  size_t best_lag = 0;
  for (size_t lag = kMinLag; lag <= kMaxLag; ++lag) {
    double num = 0, a = 0, b = 0;
    for (size_t i = 0; i + lag < n; ++i) {
      num += window_[i] * window_[i + lag];
      a += window_[i] * window_[i];
      b += window_[i + lag] * window_[i + lag];
    }
    double r = num / std::sqrt(a * b + 1e-12);
    if (r > best + 0.02) {  // the first clear maximum wins over its multiples
      best = r;
      best_lag = lag;
    }
  }
  // A peak correlation below 0.6 counts as unvoiced, and the frame leaves no entry.
  if (best < 0.6 || best_lag == 0) return;
  voiced_.emplace_back(index, 16000.0 / static_cast<double>(best_lag));
  while (!voiced_.empty() && voiced_.front().first < index - kKeepFrames) voiced_.pop_front();
}

// Uses frames whose start time lies in [begin_ms, end_ms). Fewer than five voiced frames (100 ms)
// give 0, and for an even count the upper middle value is used.
double PitchTrack::median_pitch(std::int64_t begin_ms, std::int64_t end_ms) const {
  std::vector<double> p;
  for (const auto& [frame, pitch] : voiced_) {
    std::int64_t ms = frame * 20;
    if (ms >= begin_ms && ms < end_ms) p.push_back(pitch);
  }
  if (p.size() < 5) return 0;
  std::nth_element(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(p.size() / 2), p.end());
  return p[p.size() / 2];
}

void PitchTrack::reset() { *this = PitchTrack(); }

// A pitch of 0 or less returns the last speaker, first creating a placeholder with count 0 if no
// cluster exists. The first voiced sentence takes over that placeholder. Once eight clusters
// exist, the nearest one is used however far away it is.
const Speaker& SpeakerClusters::assign(double pitch_hz) {
  static const char* colors[kMaxSpeakers] = {"#06f", "#f60", "#0a6", "#c3c", "#c90", "#09c", "#e33", "#666"};
  auto add = [&](double log_pitch) {
    std::string n = std::to_string(clusters_.size() + 1);
    clusters_.push_back({{n, "Speaker " + n, "S" + n, colors[clusters_.size()]}, log_pitch, 0});
    return clusters_.size() - 1;
  };
  if (pitch_hz <= 0) {
    if (clusters_.empty()) add(0);
    return clusters_[last_].speaker;
  }
  const double lp = std::log2(pitch_hz);
  size_t best = clusters_.size();
  double dist = 1e9;
  for (size_t i = 0; i < clusters_.size(); ++i) {
    if (clusters_[i].count == 0) continue;  // a placeholder made before any voice was heard
    double d = std::abs(clusters_[i].log_pitch - lp);
    if (d < dist) dist = d, best = i;
  }
  if (best == clusters_.size() || (dist > kSameVoiceOctaves && clusters_.size() < kMaxSpeakers)) {
    // Reuse a placeholder speaker for the first voice heard.
    auto placeholder = std::find_if(clusters_.begin(), clusters_.end(), [](const Cluster& c) { return c.count == 0; });
    best = placeholder != clusters_.end() ? static_cast<size_t>(placeholder - clusters_.begin()) : add(lp);
    clusters_[best].log_pitch = lp;
  }
  auto& c = clusters_[best];
  // A running mean whose weight is capped at 20, so a new sentence always moves it by at least
  // 1/21 of the gap. At count 20, mean 7.0 and lp 7.21, it becomes 7.01.
  c.log_pitch = (c.log_pitch * c.count + lp) / (c.count + 1);
  c.count = std::min(c.count + 1, 20);  // keeps following a voice that drifts
  last_ = best;
  return c.speaker;
}

}  // namespace lexora::speech
