// bench/run: CaptureProcessor on 48 kHz stereo float input in 10 ms periods (480 frames):
//  - throughput as a multiple of real time on one core (anchor: real time; target >= 1000x);
//  - heap bytes and allocations per second of audio, against the budget of two allocations per
//    20 ms chunk (the 640-byte chunk and its 856-character Base64 text).
// Events go to an App that drops them, so only the processor's own work is measured.
#include <time.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <numbers>
#include <vector>

#include "audio/capture_processor.h"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<std::size_t> g_bytes{0};
std::atomic<std::size_t> g_allocs{0};

}  // namespace

// Counting replacements of the global allocation functions (malloc/free underneath).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  if (g_counting.load(std::memory_order_relaxed)) {
    g_bytes += n;
    ++g_allocs;
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

class DropApp final : public lexora::App {
 public:
  void emit(std::string_view, nlohmann::json payload) override {
    if (payload.is_string()) chars += payload.get_ref<const std::string&>().size();
  }
  void show_main_window() override {}
  void exit(int) override {}
  void restart() override {}
  lexora::StateRegistry& states() override { return states_; }
  std::size_t chars = 0;

 private:
  lexora::StateRegistry states_;
};

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  const double audio_seconds = argc > 1 ? std::atof(argv[1]) : 600.0;
  constexpr int kFrames = 480;
  const auto periods = static_cast<long>(audio_seconds * 100);

  // Ten distinct periods of a two-tone signal, cycled.
  std::vector<std::vector<float>> input(10, std::vector<float>(kFrames * 2));
  for (int p = 0; p < 10; ++p) {
    for (int f = 0; f < kFrames; ++f) {
      const double t = (p * kFrames + f) / 48000.0;
      input[p][2 * f] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * t));
      input[p][2 * f + 1] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 1000 * t));
    }
  }

  DropApp app;
  auto paused = std::make_shared<std::atomic<bool>>(false);
  lexora::CaptureProcessor processor(app, paused, 48000, 2);
  for (int p = 0; p < 100; ++p) processor.process(std::span<const float>(input[p % 10]));  // warm buffers

  g_counting = true;
  const double start = cpu_seconds();
  for (long p = 0; p < periods; ++p) processor.process(std::span<const float>(input[p % 10]));
  const double cpu = cpu_seconds() - start;
  g_counting = false;

  const double chunks_per_second = 50.0;
  const double budget_bytes = chunks_per_second * (640 + 857);  // the chunk and its text (+NUL)
  const double bytes_per_second = static_cast<double>(g_bytes) / audio_seconds;
  const double allocs_per_chunk = static_cast<double>(g_allocs) / (audio_seconds * chunks_per_second);

  std::printf("capture processor, 48 kHz stereo float, 10 ms periods, %.0f s of audio\n", audio_seconds);
  std::printf("  throughput: %.0fx real time on one core (target >= 1000x)\n", audio_seconds / cpu);
  std::printf("  allocations: %.2f per 20 ms chunk (budget 2), %.0f bytes per second of audio "
              "(budget %.0f, ratio %.2f)\n",
              allocs_per_chunk, bytes_per_second, budget_bytes, bytes_per_second / budget_bytes);
  return app.chars > 0 ? 0 : 1;
}
