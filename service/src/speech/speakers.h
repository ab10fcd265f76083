// The stand-in's voice separation: speakers told apart by the pitch of their voice. Crude next to
// voiceprints, but it separates a low and a high voice, which is what the speaker labels show.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

namespace lexora::speech {

// Pitch of each voiced 20 ms frame of a 16 kHz stream, kept for the last minute.
class PitchTrack {
 public:
  void feed(std::span<const std::int16_t> samples);
  // Median pitch (Hz) of the voiced frames between the two stream positions; 0 when too few.
  double median_pitch(std::int64_t begin_ms, std::int64_t end_ms) const;
  void reset();

 private:
  void frame();
  std::vector<double> window_ = std::vector<double>(640, 0.0);  // previous frame + this one
  size_t fill_ = 0;
  std::int64_t frames_ = 0;
  std::deque<std::pair<std::int64_t, double>> voiced_;  // (frame index, pitch)
};

struct Speaker {
  std::string id, name, abbr, color;
};

// Speakers of one connection; ids stay the same across restarted tasks.
class SpeakerClusters {
 public:
  // The speaker whose voice is nearest the pitch, or a new one; 0 Hz (no voiced frames) keeps
  // the previous sentence's speaker.
  const Speaker& assign(double pitch_hz);
  // The speaker of the last assigned sentence (shown while a new sentence is still running).
  const Speaker& current() { return assign(0); }

 private:
  struct Cluster {
    Speaker speaker;
    double log_pitch = 0;
    int count = 0;
  };
  std::vector<Cluster> clusters_;
  size_t last_ = 0;
};

}  // namespace lexora::speech
