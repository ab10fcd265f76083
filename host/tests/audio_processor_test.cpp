/*
 * CaptureProcessor turns interleaved device frames, as floats or 16-bit integers, into mono 16-bit
 * samples, mixing the channels by their mean and resampling by linear interpolation with step
 * rate/16000. The samples gather in a pending buffer; each 320 of them leave as one Base64
 * "system-audio-pcm" event, and after every fifth chunk a "system-audio-level" event carries the
 * level. The read position pos and the previous frame last carry over between process calls, so
 * cutting the input differently moves the output by at most one step. A shared pause flag, when
 * set, makes process leave every field alone. The processor is driven with a RecordingApp and its
 * recorded events are read back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "audio/capture_processor.h"
#include "audio_test_support.h"

namespace lexora {
namespace {

using test::RecordingApp;

// Events with the given name, in the order they were recorded.
std::vector<test::Event> named(const RecordingApp& app, std::string_view name) {
  std::vector<test::Event> out;
  for (auto& e : app.events()) {
    if (e.name == name) out.push_back(e);
  }
  return out;
}

std::vector<float> constant(std::size_t n, float v) { return std::vector<float>(n, v); }

// The step is rate/16000, e.g. 44100/16000 = 2.75625, and zero channels fall back to one.
TEST(CaptureProcessor, StepFromDeviceRateAndChannelFallback) {
  struct Case {
    std::uint32_t rate, channels;
    double step;
    std::uint32_t expect_channels;
  };
  for (auto c : {Case{48000, 2, 3.0, 2}, Case{44100, 2, 2.75625, 2}, Case{16000, 1, 1.0, 1},
                 Case{96000, 0, 6.0, 1}}) {
    RecordingApp app;
    // No pause flag is given, here or in the other cases that pass nullptr.
    CaptureProcessor p(app, nullptr, c.rate, c.channels);
    EXPECT_DOUBLE_EQ(p.step(), c.step) << c.rate;
    EXPECT_EQ(p.channels(), c.expect_channels) << c.rate;
  }
}

// Values are clamped to [-1, 1], positives scaled by 32767 and negatives by 32768, then cut toward
// zero: 0.5 gives 16383.5 and so 16383, -0.00003 gives about -0.98 and so 0, and NaN of either
// sign gives 0.
TEST(CaptureProcessor, OutputConversionTable) {
  struct Case {
    float v;
    std::int16_t pcm;
  };
  for (auto c : {Case{1.0f, 32767}, Case{-1.0f, -32768}, Case{0.0f, 0}, Case{0.5f, 16383},
                 Case{-0.5f, -16384}, Case{0.00001f, 0}, Case{-0.00003f, 0}, Case{2.0f, 32767},
                 Case{-2.0f, -32768}, Case{0.999f, 32734}, Case{-0.25f, -8192},
                 Case{std::numeric_limits<float>::quiet_NaN(), 0}, Case{-std::numeric_limits<float>::quiet_NaN(), 0},
                 Case{std::numeric_limits<float>::infinity(), 32767},
                 Case{-std::numeric_limits<float>::infinity(), -32768}}) {
    EXPECT_EQ(CaptureProcessor::to_pcm16(c.v), c.pcm) << c.v;
  }
}

// The level is written with the fewest digits that read back as the same float, keeping ".0" on
// whole numbers; 0.123456789f prints as 0.12345679.
TEST(CaptureProcessor, LevelIsWrittenInShortestFloatForm) {
  struct Case {
    float level;
    const char* json;
  };
  for (auto c : {Case{0.0f, "0.0"}, Case{1.0f, "1.0"}, Case{0.1f, "0.1"}, Case{0.4f, "0.4"},
                 Case{0.123456789f, "0.12345679"}, Case{1e-7f, "1e-07"}}) {
    EXPECT_EQ(nlohmann::json(CaptureProcessor::level_json_value(c.level)).dump(), c.json) << c.level;
  }
}

// 48 kHz stereo in 10 ms periods: 160 samples a period, a chunk every second period, a level
// after every fifth chunk.
TEST(CaptureProcessor, WorkedNumbersAtFortyEightKilohertz) {
  RecordingApp app;
  CaptureProcessor p(app, nullptr, 48000, 2);
  // One 10 ms period is 480 frames of two channels; at step 3 it yields 160 samples, half a
  // 320-sample chunk.
  const auto period = constant(480 * 2, 0.0f);
  p.process(std::span<const float>(period));
  EXPECT_EQ(p.pending().size(), 160u);
  EXPECT_EQ(app.count(), 0u);
  // The second period fills the chunk, so exactly one event is out and nothing is pending.
  p.process(std::span<const float>(period));
  EXPECT_EQ(p.pending().size(), 0u);
  ASSERT_EQ(app.count(), 1u);
  // Ten periods in all make five chunks; the fifth brings the level event, after which the chunk
  // and sample counters are back at zero.
  for (int i = 0; i < 8; ++i) p.process(std::span<const float>(period));

  const auto events = app.events();
  std::vector<std::string> names;
  for (auto& e : events) names.push_back(e.name);
  const std::vector<std::string> want{"system-audio-pcm", "system-audio-pcm", "system-audio-pcm",
                                      "system-audio-pcm", "system-audio-pcm", "system-audio-level"};
  EXPECT_EQ(names, want);
  // Silence: 640 zero bytes, and the level written "0.0".
  const std::string zero_chunk = std::string(852, 'A') + "AA==";
  EXPECT_EQ(events[0].payload.get<std::string>(), zero_chunk);
  EXPECT_EQ(events[0].payload.get<std::string>().size(), 856u);
  EXPECT_EQ(events[5].payload.dump(), "0.0");
  EXPECT_EQ(p.n_chunks(), 0u);
  EXPECT_EQ(p.n_samples(), 0u);
}

TEST(CaptureProcessor, FullScaleSquareWaveClampsLevelToOne) {
  RecordingApp app;
  CaptureProcessor p(app, nullptr, 16000, 1);  // step 1: every input frame is an output sample
  std::vector<float> square;
  // Ten samples at +1 then ten at -1, repeating; 1601 frames because position p also reads frame
  // p+1, so 1600 outputs at positions 0 to 1599 need frame 1600.
  for (int i = 0; i < 1601; ++i) square.push_back((i / 10) % 2 == 0 ? 1.0f : -1.0f);
  p.process(std::span<const float>(square));
  const auto pcm = named(app, "system-audio-pcm");
  const auto level = named(app, "system-audio-level");
  ASSERT_EQ(pcm.size(), 5u);
  ASSERT_EQ(level.size(), 1u);
  const auto first = test::decode_chunk(pcm[0].payload.get<std::string>());
  ASSERT_EQ(first.size(), 320u);
  EXPECT_EQ(first[0], 32767);
  EXPECT_EQ(first[10], -32768);
  // The root mean square of ±1 is 1, four times that is 4, and the level is capped at 1.0.
  EXPECT_EQ(level[0].payload.dump(), "1.0");
}

// Level is min(1, 4·RMS): 0.1 gives 0.4, -0.2 gives 0.8 since the sign squares away, and 0.3 gives
// 1.2, capped to 1.0.
TEST(CaptureProcessor, LevelIsRootMeanSquareTimesFourOverTheFiveChunks) {
  struct Case {
    float amplitude;
    float level;
  };
  for (auto c : {Case{0.1f, 0.4f}, Case{0.05f, 0.2f}, Case{-0.2f, 0.8f}, Case{0.3f, 1.0f}}) {
    RecordingApp app;
    CaptureProcessor p(app, nullptr, 16000, 1);
    const auto in = constant(1601, c.amplitude);
    p.process(std::span<const float>(in));
    const auto level = named(app, "system-audio-level");
    ASSERT_EQ(level.size(), 1u) << c.amplitude;
    EXPECT_NEAR(level[0].payload.get<double>(), c.level, 1e-5) << c.amplitude;
  }
}

// Non-finite device samples: NaN is silence, an infinity full scale; the chunks and the level
// stay finite (a NaN level would be written as null).
TEST(CaptureProcessor, NonFiniteInputIsSilenceOrFullScale) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    float in;
    std::int16_t pcm;
    const char* level;
  };
  for (auto c : {Case{kNaN, 0, "0.0"}, Case{kInf, 32767, "1.0"}, Case{-kInf, -32768, "1.0"}}) {
    RecordingApp app;
    CaptureProcessor p(app, nullptr, 48000, 2);
    // 4801 stereo frames: step 3 reads positions 0 to 4797, and 4800 would need frame 4801, so
    // exactly 1600 samples, five chunks, come out.
    const auto in = constant(2 * 4801, c.in);
    p.process(std::span<const float>(in));
    const auto pcm = named(app, "system-audio-pcm");
    const auto level = named(app, "system-audio-level");
    ASSERT_EQ(pcm.size(), 5u) << c.in;
    // Every sample of the last chunk is 0 for NaN, or full scale for the infinities.
    for (auto s : test::decode_chunk(pcm[4].payload.get<std::string>())) ASSERT_EQ(s, c.pcm) << c.in;
    ASSERT_EQ(level.size(), 1u) << c.in;
    EXPECT_EQ(level[0].payload.dump(), c.level) << c.in;
  }
}

TEST(CaptureProcessor, DownMixesEveryChannelByMean) {
  RecordingApp app;
  CaptureProcessor p(app, nullptr, 16000, 6);
  std::vector<float> in;
  const float frame[6] = {0.6f, -0.6f, 0.3f, 0.3f, 0.0f, 0.6f};  // mean 0.2
  // 321 frames at step 1 give 320 samples, one chunk, by the same one-frame look-ahead.
  for (int f = 0; f < 321; ++f) in.insert(in.end(), frame, frame + 6);
  in.push_back(1.0f);  // a trailing partial frame is ignored
  p.process(std::span<const float>(in));
  const auto pcm = named(app, "system-audio-pcm");
  ASSERT_EQ(pcm.size(), 1u);
  for (auto s : test::decode_chunk(pcm[0].payload.get<std::string>())) {
    // Compared with the conversion of the float mean rather than a literal, since the float sum
    // need not be exactly 0.2.
    ASSERT_EQ(s, CaptureProcessor::to_pcm16(1.2f / 6.0f));
  }
  EXPECT_FLOAT_EQ(p.last(), 1.2f / 6.0f);
}

// Integer input is divided by 32768 before mixing, so the mixed value then follows the negative
// scale of the conversion: -0.25 × 32768 = -8192.
TEST(CaptureProcessor, SixteenBitInputIsScaledBy32768) {
  RecordingApp app;
  CaptureProcessor p(app, nullptr, 16000, 2);
  std::vector<std::int16_t> in;
  for (int f = 0; f < 321; ++f) {
    in.push_back(16384);   // 0.5
    in.push_back(-32768);  // -1.0
  }
  p.process(std::span<const std::int16_t>(in));
  const auto pcm = named(app, "system-audio-pcm");
  ASSERT_EQ(pcm.size(), 1u);
  EXPECT_EQ(test::decode_chunk(pcm[0].payload.get<std::string>())[0], -8192);  // mean -0.25
}

TEST(CaptureProcessor, PeriodShorterThanOneFrameChangesNothing) {
  RecordingApp app;
  CaptureProcessor p(app, nullptr, 44100, 6);
  // 100 frames of six channels, leaving some state to compare against.
  const auto warm = constant(6 * 100, 0.25f);
  p.process(std::span<const float>(warm));
  const auto pos = p.pos();
  const auto last = p.last();
  const auto pending = p.pending().size();
  const float short_period[5] = {1, 1, 1, 1, 1};
  // Five values are less than one six-channel frame, so they and the empty span add nothing.
  p.process(std::span<const float>(short_period));
  p.process(std::span<const float>());
  EXPECT_EQ(p.pos(), pos);
  EXPECT_EQ(p.last(), last);
  EXPECT_EQ(p.pending().size(), pending);
}

// The resampler carries `pos` and `last` across periods: however the input is cut into
// periods, the output is the same as for one long period.
TEST(CaptureProcessor, OutputDoesNotDependOnPeriodBoundaries) {
  // The rates give integer and fractional steps; at 44100 the step is 2.75625, so pieces of 1, 2
  // or 3 values can yield no sample at all.
  for (std::uint32_t rate : {48000u, 44100u, 22050u, 16000u}) {
    std::vector<float> ramp;
    for (int i = 0; i < 48000; ++i) {
      ramp.push_back(0.8f * static_cast<float>(std::sin(i * 0.0123)));
    }
    RecordingApp whole_app, cut_app;
    CaptureProcessor whole(whole_app, nullptr, rate, 1), cut(cut_app, nullptr, rate, 1);
    whole.process(std::span<const float>(ramp));
    std::size_t at = 0;
    const std::size_t sizes[] = {1, 2, 3, 7, 480, 441, 1000, 5};
    for (std::size_t k = 0; at < ramp.size(); ++k) {
      // Cycles through the piece sizes, cutting the last piece to what remains.
      const std::size_t n = std::min(sizes[k % std::size(sizes)], ramp.size() - at);
      cut.process(std::span<const float>(ramp.data() + at, n));
      at += n;
    }
    const auto a = whole_app.events(), b = cut_app.events();
    ASSERT_EQ(a.size(), b.size()) << rate;
    ASSERT_GT(a.size(), 10u);
    for (std::size_t i = 0; i < a.size(); ++i) {
      ASSERT_EQ(a[i].name, b[i].name) << rate << " event " << i;
      if (a[i].name == "system-audio-pcm") {
        // Floating-point carries of pos may differ in the last bit; allow one step of error.
        const auto x = test::decode_chunk(a[i].payload.get<std::string>());
        const auto y = test::decode_chunk(b[i].payload.get<std::string>());
        for (std::size_t s = 0; s < x.size(); ++s) ASSERT_NEAR(x[s], y[s], 1) << rate;
      }
    }
    // The partial chunk left pending is the same length both ways.
    EXPECT_EQ(whole.pending().size(), cut.pending().size()) << rate;
  }
}

// Interpolation between frames: at 48 kHz every third frame is taken exactly; at 24 kHz the
// odd outputs fall halfway between two frames, including across a period boundary (last).
TEST(CaptureProcessor, InterpolatesLinearlyAcrossPeriods) {
  RecordingApp app;
  CaptureProcessor p(app, nullptr, 24000, 1);  // step 1.5
  std::vector<float> first, second;
  for (int i = 0; i < 4; ++i) first.push_back(0.1f * static_cast<float>(i));       // 0 .1 .2 .3
  for (int i = 4; i < 10; ++i) second.push_back(0.001f * static_cast<float>(i));  // fresh values
  p.process(std::span<const float>(first));
  // Positions 0 and 1.5 fit; 3.0 needs frame 4, so pos carries as 3.0 - 4 = -1.0.
  EXPECT_EQ(p.pending().size(), 2u);
  EXPECT_DOUBLE_EQ(p.pos(), -1.0);
  EXPECT_FLOAT_EQ(p.last(), 0.3f);
  EXPECT_EQ(p.pending()[1], CaptureProcessor::to_pcm16(0.15f));
  // Outputs from the second period append after the two pending from the first, at indices 2 and
  // 3.
  p.process(std::span<const float>(second));
  // Position -1 is the previous period's last frame; position 0.5 lies between 0.004 and 0.005.
  EXPECT_EQ(p.pending()[2], CaptureProcessor::to_pcm16(0.3f));
  EXPECT_EQ(p.pending()[3], CaptureProcessor::to_pcm16(0.0045f));
}

TEST(CaptureProcessor, PauseLeavesEveryFieldAndResumeContinues) {
  auto paused = std::make_shared<std::atomic<bool>>(false);
  RecordingApp app;
  CaptureProcessor p(app, paused, 48000, 2);
  std::vector<float> period;
  // 480 stereo frames of 0.5 and 0.25, each mixing to 0.375.
  for (int i = 0; i < 960; ++i) period.push_back(i % 2 ? 0.25f : 0.5f);
  p.process(std::span<const float>(period));  // 160 pending
  const auto pos = p.pos();
  const auto last = p.last();
  const auto pending = std::vector<std::int16_t>(p.pending().begin(), p.pending().end());
  // The level's running sums are checked as well as the resampler's position.
  const auto sum_sq = p.sum_sq();
  const auto n_samples = p.n_samples();

  paused->store(true);
  // Twenty unpaused periods would give 3200 samples, ten chunks and two levels; while paused none
  // appear and no field moves.
  for (int i = 0; i < 20; ++i) p.process(std::span<const float>(period));
  EXPECT_EQ(app.count(), 0u);
  EXPECT_EQ(p.pos(), pos);
  EXPECT_EQ(p.last(), last);
  EXPECT_EQ(std::vector<std::int16_t>(p.pending().begin(), p.pending().end()), pending);
  EXPECT_EQ(p.sum_sq(), sum_sq);
  EXPECT_EQ(p.n_samples(), n_samples);
  EXPECT_EQ(p.n_chunks(), 0u);

  paused->store(false);
  p.process(std::span<const float>(period));  // completes the chunk begun before the pause
  EXPECT_EQ(app.count(), 1u);
  EXPECT_EQ(p.pending().size(), 0u);
}

TEST(CaptureProcessor, ChunkBase64IsLittleEndianStandardPadded) {
  // 320 samples are 640 bytes, so 213 full groups and a final one-byte group padded with "==".
  std::vector<std::int16_t> chunk(320, 0);
  chunk[0] = 0x0102;
  chunk[1] = -2;  // 0xfffe
  chunk[319] = 0x7fff;
  const auto text = CaptureProcessor::encode_chunk(chunk);
  ASSERT_EQ(text.size(), 856u);
  EXPECT_TRUE(text.ends_with("=="));
  EXPECT_EQ(text.substr(0, 8), "AgH+/wAA");  // 02 01 fe ff 00 00
  // Decoding the text gives back the same 320 samples.
  EXPECT_EQ(test::decode_chunk(text), chunk);
}

}  // namespace
}  // namespace lexora
