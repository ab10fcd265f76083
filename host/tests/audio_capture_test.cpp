// System-audio capture end to end against the real PulseAudio server that the test runner
// starts (a float32 48 kHz stereo null sink "lexora_null" as default): tones are played into
// a sink with pacat, captured from its monitor through the host commands, and the
// "system-audio-pcm" / "system-audio-level" events are decoded and measured.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <thread>

#include "audio/audio_commands.h"
#include "audio/pulse_capture.h"
#include "audio_test_support.h"

namespace lexora {
namespace {

std::string run_shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

// Source outputs (record streams) this process holds on the server.
int our_record_streams() {
  const auto text = run_shell("pactl list source-outputs 2>/dev/null");
  const std::string needle = "application.process.id = \"" + std::to_string(getpid()) + "\"";
  int n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

bool wait_streams(int want) {
  for (int i = 0; i < 500; ++i) {
    if (our_record_streams() == want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A null sink of our own, so the tones do not mix with anything else on the shared server.
class ScratchSink {
 public:
  explicit ScratchSink(const std::string& format) {
    name_ = "lexora_test_" + std::to_string(getpid()) + "_" + format;
    module_ = run_shell("pactl load-module module-null-sink sink_name=" + name_ + " format=" + format +
                        " rate=48000 channels=2 2>&1");
    while (!module_.empty() && (module_.back() == '\n' || module_.back() == ' ')) module_.pop_back();
  }
  ~ScratchSink() { unload(); }
  void unload() {
    if (ok()) run_shell("pactl unload-module " + module_);
    module_.clear();
  }
  bool ok() const { return !module_.empty() && module_.find_first_not_of("0123456789") == std::string::npos; }
  const std::string& name() const { return name_; }
  const std::string& module() const { return module_; }

 private:
  std::string name_, module_;
};

// Plays `seconds` of 48 kHz stereo float: a 440 Hz tone of amplitude 0.5 on the left and a
// 1000 Hz tone of amplitude 0.3 on the right.
class TonePlayer {
 public:
  TonePlayer(const std::string& sink, double seconds) {
    const std::string cmd = "pacat --playback --raw --device=" + sink +
                            " --format=float32le --rate=48000 --channels=2 --latency-msec=100";
    const int frames = static_cast<int>(48000 * seconds);
    for (int f = 0; f < frames; ++f) {
      const double t = f / 48000.0;
      audio_.push_back(static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * t)));
      audio_.push_back(static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 1000 * t)));
    }
    pipe_ = popen(cmd.c_str(), "w");
    if (pipe_) {
      thread_ = std::thread([this] { fwrite(audio_.data(), sizeof(float), audio_.size(), pipe_); });
    }
  }
  ~TonePlayer() {
    if (thread_.joinable()) thread_.join();
    if (pipe_) pclose(pipe_);
  }
  bool ok() const { return pipe_ != nullptr; }

 private:
  std::vector<float> audio_;
  FILE* pipe_ = nullptr;
  std::thread thread_;
};

// Amplitude of the `hz` component of 16 kHz samples (Goertzel over a whole number of cycles).
double tone_amplitude(const std::vector<double>& x, double hz) {
  double re = 0, im = 0;
  for (std::size_t n = 0; n < x.size(); ++n) {
    const double w = 2 * std::numbers::pi * hz * static_cast<double>(n) / 16000.0;
    re += x[n] * std::cos(w);
    im -= x[n] * std::sin(w);
  }
  return 2 * std::hypot(re, im) / static_cast<double>(x.size());
}

struct CaptureFixture : ::testing::Test {
  test::RecordingApp app;
  CommandTable table;

  static void SetUpTestSuite() {
    ASSERT_EQ(std::system("pactl info >/dev/null 2>&1"), 0)
        << "these tests need a PulseAudio server (scripts/test starts one)";
  }
  CommandResult run(std::string_view name) { return table.find(name)->run(app); }
  // Commands on `sink`'s monitor, and a capture started there.
  void start_on(const ScratchSink& sink) {
    ASSERT_TRUE(sink.ok()) << sink.module();
    register_audio_commands(table, app, make_pulse_capture_backend(sink.name()));
    const auto started = run("start_system_audio_capture");
    ASSERT_TRUE(started.is_ok()) << started.error_text();
  }
  void TearDown() override {
    if (table.find("stop_system_audio_capture")) run("stop_system_audio_capture");
  }
};

using SystemAudioCapture = CaptureFixture;

TEST_F(SystemAudioCapture, TonesArriveAsSixteenKilohertzMonoWithLevels) {
  ScratchSink sink("float32le");
  ASSERT_NO_FATAL_FAILURE(start_on(sink));

  TonePlayer player(sink.name(), 3.0);
  ASSERT_TRUE(player.ok());
  // Wait for 80 chunks that carry the tone (the idle sink first yields silence).
  auto loud_chunks = [](const std::vector<test::Event>& events) {
    int n = 0;
    for (auto& e : events) {
      if (e.name != "system-audio-pcm") continue;
      for (auto s : test::decode_chunk(e.payload.get<std::string>())) {
        if (std::abs(s) > 1000) {
          ++n;
          break;
        }
      }
    }
    return n;
  };
  ASSERT_TRUE(app.wait_for([&](const auto& ev) { return loud_chunks(ev) >= 80; }));
  ASSERT_TRUE(run("stop_system_audio_capture").is_ok());
  const auto events = app.events();

  // Event order: a level after every fifth chunk, and each level is √(mean square) × 4 of
  // exactly those 1600 samples.
  std::vector<double> samples;
  std::vector<double> window;
  int chunks_since_level = 0;
  int levels = 0;
  for (auto& e : events) {
    if (e.name == "system-audio-pcm") {
      const auto text = e.payload.get<std::string>();
      ASSERT_EQ(text.size(), 856u);
      const auto chunk = test::decode_chunk(text);
      ASSERT_EQ(chunk.size(), 320u);
      for (auto s : chunk) {
        const double v = s < 0 ? s / 32768.0 : s / 32767.0;
        samples.push_back(v);
        window.push_back(v);
      }
      ++chunks_since_level;
      ASSERT_LE(chunks_since_level, 5);
    } else {
      ASSERT_EQ(e.name, "system-audio-level");
      ASSERT_EQ(chunks_since_level, 5);
      ASSERT_EQ(window.size(), 1600u);
      double sq = 0;
      for (double v : window) sq += v * v;
      const double want = std::min(1.0, std::sqrt(sq / 1600.0) * 4);
      EXPECT_NEAR(e.payload.get<double>(), want, 1e-3);
      window.clear();
      chunks_since_level = 0;
      ++levels;
    }
  }
  EXPECT_GE(levels, 12);

  // The mono mix holds both tones at half their channel amplitudes, and nothing else of note.
  // Measured over 50 ms windows (a whole number of cycles of each tone) of the loud part; the
  // median window is used so that a playback underrun on a busy machine cannot decide it.
  std::size_t first_loud = 0;
  while (first_loud < samples.size() && std::abs(samples[first_loud]) < 0.03) ++first_loud;
  std::vector<double> a440, a1000, a700, a3000;
  for (std::size_t w = first_loud + 800; w + 800 <= samples.size() && a440.size() < 30; w += 800) {
    const std::vector<double> win(samples.begin() + static_cast<long>(w),
                                  samples.begin() + static_cast<long>(w + 800));
    a440.push_back(tone_amplitude(win, 440));
    a1000.push_back(tone_amplitude(win, 1000));
    a700.push_back(tone_amplitude(win, 700));
    a3000.push_back(tone_amplitude(win, 3000));
  }
  ASSERT_GE(a440.size(), 20u);
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  EXPECT_NEAR(median(a440), 0.25, 0.0125);
  EXPECT_NEAR(median(a1000), 0.15, 0.0075);
  EXPECT_LT(median(a700), 0.01);
  EXPECT_LT(median(a3000), 0.01);
}

TEST_F(SystemAudioCapture, DefaultSinkOneStreamPauseDropsAudioStopEndsIt) {
  register_audio_commands(table, app);  // the server's default sink
  const auto first = run("start_system_audio_capture");
  ASSERT_TRUE(first.is_ok()) << first.error_text();
  ASSERT_TRUE(run("start_system_audio_capture").is_ok());
  EXPECT_TRUE(wait_streams(1));
  EXPECT_EQ(our_record_streams(), 1);

  // The monitor delivers (silence, unless something plays) in 20 ms chunks.
  ASSERT_TRUE(app.wait_for([](const auto& ev) { return ev.size() >= 12; }));

  ASSERT_TRUE(run("pause_system_audio_capture").is_ok());
  // A period that was already being processed when the flag flipped may still finish.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto paused_at = app.count();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // 30 chunks' worth of audio
  EXPECT_EQ(app.count(), paused_at);
  EXPECT_EQ(our_record_streams(), 1);  // pausing keeps the stream

  ASSERT_TRUE(run("resume_system_audio_capture").is_ok());
  ASSERT_TRUE(app.wait_for([&](const auto& ev) { return ev.size() >= paused_at + 6; }));

  ASSERT_TRUE(run("stop_system_audio_capture").is_ok());
  EXPECT_FALSE(app.states().get<AudioState>().handle.has_value());
  const auto stopped_at = app.count();
  EXPECT_TRUE(wait_streams(0));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(app.count(), stopped_at);
}

// The device going away under a running capture: the error goes to standard error only, the
// handle stays, a later start resolves without opening anything and stop still ends the thread.
TEST_F(SystemAudioCapture, AStreamThatDiesAfterStartKeepsItsHandleUntilStop) {
  ScratchSink sink("float32le");
  ASSERT_NO_FATAL_FAILURE(start_on(sink));
  ASSERT_TRUE(wait_streams(1));
  ASSERT_TRUE(app.wait_for([](const auto& ev) { return ev.size() >= 3; }));

  ::testing::internal::CaptureStderr();
  sink.unload();  // the monitor source disappears with its sink
  const bool killed = wait_streams(0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(killed);
  EXPECT_NE(err.find("WASAPI loopback stream error: "), std::string::npos) << err;
  const auto after_death = app.count();
  EXPECT_TRUE(app.states().get<AudioState>().handle.has_value());

  EXPECT_TRUE(run("start_system_audio_capture").is_ok());
  EXPECT_EQ(our_record_streams(), 0);  // the dead stream is not replaced by a second one
  ASSERT_TRUE(run("stop_system_audio_capture").is_ok());
  EXPECT_FALSE(app.states().get<AudioState>().handle.has_value());
  EXPECT_EQ(app.count(), after_death);  // no event came from the dead stream
}

TEST_F(SystemAudioCapture, StartErrorsNameTheCause) {
  ScratchSink s32("s32le");
  ASSERT_TRUE(s32.ok()) << s32.module();
  struct Case {
    std::string sink;
    std::string text;
  };
  for (const auto& c : {Case{s32.name(), "Unsupported sample format: I32"},
                        Case{"lexora_no_such_sink", "default_output_config failed: No such entity"}}) {
    test::RecordingApp local_app;
    CommandTable local_table;
    register_audio_commands(local_table, local_app, make_pulse_capture_backend(c.sink));
    const auto r = local_table.find("start_system_audio_capture")->run(local_app);
    ASSERT_FALSE(r.is_ok()) << c.sink;
    EXPECT_EQ(r.error_text(), c.text);
    EXPECT_FALSE(local_app.states().get<AudioState>().handle.has_value());
  }
  EXPECT_TRUE(wait_streams(0));
}

// A PulseAudio server of the test's own (two null sinks, "lexora_a" the default), so that the
// default sink can change without touching the server other tests share.
class PrivatePulse {
 public:
  PrivatePulse() {
    char tmpl[] = "/tmp/lexora-pulse-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    const std::string cfg = dir_ + "/default.pa";
    if (FILE* f = std::fopen(cfg.c_str(), "w")) {
      std::fprintf(
          f,
          "load-module module-native-protocol-unix auth-anonymous=1 socket=%s/native\n"
          "load-module module-null-sink sink_name=lexora_a format=float32le rate=48000 channels=2\n"
          "load-module module-null-sink sink_name=lexora_b format=s16le rate=44100 channels=1\n"
          "set-default-sink lexora_a\n",
          dir_.c_str());
      std::fclose(f);
    }
    run_shell(env() + "pulseaudio -D --system=false --exit-idle-time=-1 -n -F " + cfg +
              " 2>/dev/null");
    for (int i = 0; i < 100 && !ok(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~PrivatePulse() {
    run_shell(env() + "pulseaudio --kill 2>/dev/null");
    run_shell("rm -rf '" + dir_ + "'");
  }
  bool ok() {
    return run_shell(pactl("info >/dev/null 2>&1 && echo up")).find("up") != std::string::npos;
  }
  std::string server() const { return "unix:" + dir_ + "/native"; }
  std::string env() const {
    return "XDG_RUNTIME_DIR='" + dir_ + "' PULSE_SERVER='" + server() + "' ";
  }
  std::string pactl(const std::string& args) const { return env() + "pactl " + args; }

 private:
  std::string dir_;
};

// Loud chunks (some sample above 1000) among `events` from index `from` on.
int loud_chunks_after(const std::vector<test::Event>& events, std::size_t from) {
  int n = 0;
  for (std::size_t k = from; k < events.size(); ++k) {
    if (events[k].name != "system-audio-pcm") continue;
    for (auto s : test::decode_chunk(events[k].payload.get<std::string>())) {
      if (std::abs(s) > 1000) {
        ++n;
        break;
      }
    }
  }
  return n;
}

TEST(SystemAudioCaptureOfTheDefaultSink, FollowsTheDefaultSinkWhenItChanges) {
  PrivatePulse pulse;
  ASSERT_TRUE(pulse.ok()) << "a private PulseAudio server starts";
  const char* outer = std::getenv("PULSE_SERVER");
  const std::string saved = outer ? outer : "";
  ::setenv("PULSE_SERVER", pulse.server().c_str(), 1);
  test::RecordingApp app;
  CommandTable table;
  register_audio_commands(table, app);
  const auto started = table.find("start_system_audio_capture")->run(app);
  ASSERT_TRUE(started.is_ok()) << started.error_text();

  {
    TonePlayer player("lexora_a", 2.0);  // PULSE_SERVER above sends it to the private server
    ASSERT_TRUE(player.ok());
    EXPECT_TRUE(app.wait_for([](const auto& ev) { return loud_chunks_after(ev, 0) >= 20; }));
  }

  run_shell(pulse.pactl("set-default-sink lexora_b"));
  // Whatever the old sink still delivered has gone by; from here on only the new sink is heard.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto switched_at = app.count();
  bool heard = false;
  {
    TonePlayer player("lexora_b", 2.0);
    heard = app.wait_for([&](const auto& ev) { return loud_chunks_after(ev, switched_at) >= 20; });
  }
  table.find("stop_system_audio_capture")->run(app);
  if (saved.empty())
    ::unsetenv("PULSE_SERVER");
  else
    ::setenv("PULSE_SERVER", saved.c_str(), 1);
  EXPECT_TRUE(heard) << "the tone played into the new default sink reaches the page";
}

TEST(SystemAudioCaptureWithoutServer, StartRejectsWithNoDefaultDevice) {
  ::setenv("PULSE_SERVER", "unix:/nonexistent/lexora-no-pulse", 1);
  test::RecordingApp app;
  CommandTable table;
  register_audio_commands(table, app);
  const auto r = table.find("start_system_audio_capture")->run(app);
  ::unsetenv("PULSE_SERVER");
  ASSERT_FALSE(r.is_ok());
  EXPECT_EQ(r.error_text(), "No default output device found");
  EXPECT_FALSE(app.states().get<AudioState>().handle.has_value());
}

}  // namespace
}  // namespace lexora
