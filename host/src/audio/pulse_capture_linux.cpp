// Loopback capture over libpulse: the monitor source of the default sink, opened with the
// sink's own sample spec so the samples arrive unconverted, with a ~10 ms fragment.
//
// Library errors map to the start error texts as follows:
//   server unreachable, or no default sink          -> "No default output device found"
//   sink info of the default sink cannot be read     -> "default_output_config failed: " + pa_strerror
//   sink format other than 16-bit signed / float32   -> "Unsupported sample format: " + name
//   pa_stream_new / connect_record / stream FAILED   -> "build_input_stream failed: " + pa_strerror
//   uncorking the stream fails                        -> "stream play failed: " + pa_strerror
//
// A capture of the server's default sink follows it: when another sink becomes the default
// (headphones plugged in, a sink chosen in the sound settings), the stream moves to that sink's
// monitor with the same sample spec, so the processor goes on where it stood. A capture of a named
// sink stays on it.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture_processor.h"
#include "audio/pulse_capture.h"

namespace lexora {
namespace {

constexpr const char* kNoDevice = "No default output device found";
constexpr auto kPoll = std::chrono::milliseconds(5);
constexpr pa_usec_t kFragmentUsec = 10'000;

class PulseStream final : public CaptureStream {
 public:
  PulseStream() = default;
  PulseStream(const PulseStream&) = delete;
  PulseStream& operator=(const PulseStream&) = delete;
  ~PulseStream() override { close(); }

  std::string error() const { return pa_strerror(ctx_ ? pa_context_errno(ctx_) : PA_ERR_UNKNOWN); }

  // Connects to the server and starts the mainloop thread.
  bool connect() {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return false;
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Lexora");
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "production");
    ctx_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Lexora", props);
    pa_proplist_free(props);
    if (!ctx_) return false;
    pa_context_set_state_callback(ctx_, &PulseStream::on_context_state, this);
    // No autospawn: a missing server is an error, not a reason to start one.
    if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    if (pa_threaded_mainloop_start(loop_) < 0) return false;
    running_ = true;
    return true;
  }

  // Polls `done` under the mainloop lock until it holds; false once `stop` is set.
  template <class Pred>
  bool wait(const std::atomic<bool>& stop, Pred done) {
    for (;;) {
      pa_threaded_mainloop_lock(loop_);
      const bool ok = done();
      pa_threaded_mainloop_unlock(loop_);
      if (ok) return true;
      if (stop.load()) return false;
      std::this_thread::sleep_for(kPoll);
    }
  }

  bool wait_operation(const std::atomic<bool>& stop, pa_operation* op) {
    if (!op) return false;
    const bool ok = wait(stop, [op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    pa_threaded_mainloop_lock(loop_);
    if (!ok) pa_operation_cancel(op);
    pa_operation_unref(op);
    pa_threaded_mainloop_unlock(loop_);
    return ok;
  }

  pa_context_state_t context_state() const { return pa_context_get_state(ctx_); }

  void lock() { pa_threaded_mainloop_lock(loop_); }
  void unlock() { pa_threaded_mainloop_unlock(loop_); }

  // Moves the capture to the monitor of the server's default sink when that is another sink.
  // Mainloop thread (subscription callback) only.
  void follow_default_sink() {
    pa_operation* op = pa_context_get_server_info(
        ctx_,
        [](pa_context* c, const pa_server_info* info, void* self) {
          auto* s = static_cast<PulseStream*>(self);
          if (!info || !info->default_sink_name || s->closing_) return;
          const std::string name = info->default_sink_name;
          if (name.empty() || name == s->sink_) return;
          pa_operation* o = pa_context_get_sink_info_by_name(
              c, name.c_str(),
              [](pa_context*, const pa_sink_info* i, int eol, void* self2) {
                auto* st = static_cast<PulseStream*>(self2);
                if (eol != 0 || !i || !i->monitor_source_name || st->closing_) return;
                st->move_to(i->name, i->monitor_source_name);
              },
              s);
          if (o) pa_operation_unref(o);
        },
        this);
    if (op) pa_operation_unref(op);
  }

  // Opens the record stream on `monitor` with the sample format the processor was made for
  // (the server converts), then drops the old stream. Mainloop thread, lock held.
  bool connect_stream(const char* monitor, pa_stream_flags_t extra) {
    pa_stream* st = pa_stream_new(ctx_, "Lexora system audio", &spec_, &map_);
    if (!st) return false;
    pa_stream_set_read_callback(st, &PulseStream::on_read, this);
    pa_stream_set_state_callback(st, &PulseStream::on_stream_state, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec_));
    // DONT_MOVE: when the output device goes away the server would otherwise move the stream
    // to a fallback source, which may be a microphone; following the default sink is ours.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE | extra);
    if (pa_stream_connect_record(st, monitor, &attr, flags) < 0) {
      pa_stream_set_read_callback(st, nullptr, nullptr);
      pa_stream_set_state_callback(st, nullptr, nullptr);
      pa_stream_unref(st);
      return false;
    }
    drop_stream();
    stream_ = st;
    return true;
  }

  void move_to(const std::string& sink, const char* monitor) {
    if (!connect_stream(monitor, PA_STREAM_NOFLAGS)) {
      report(pa_strerror(pa_context_errno(ctx_)));
      return;
    }
    sink_ = sink;
    std::fprintf(stderr, "System audio now follows the default output \"%s\"\n", sink.c_str());
  }

  void drop_stream() {
    if (!stream_) return;
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  // After the stream plays: watch the server's default sink. Lock held.
  void watch_default_sink() {
    pa_context_set_subscribe_callback(
        ctx_,
        [](pa_context*, pa_subscription_event_type_t t, uint32_t, void* self) {
          auto* s = static_cast<PulseStream*>(self);
          if ((t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER &&
              !s->closing_) {
            s->follow_default_sink();
          }
        },
        this);
    if (pa_operation* op =
            pa_context_subscribe(ctx_, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr)) {
      pa_operation_unref(op);
    }
  }

  pa_context* ctx_ = nullptr;
  pa_stream* stream_ = nullptr;
  pa_sample_spec spec_{};
  pa_channel_map map_{};
  std::string sink_;      // the sink whose monitor is recorded
  bool closing_ = false;  // under the lock: no more moves
  pa_threaded_mainloop* loop_ = nullptr;
  std::unique_ptr<CaptureProcessor> processor_;
  bool is_float_ = true;
  bool started_ = false;  // set under the lock once the stream plays
  std::vector<std::uint8_t> misaligned_;  // only for fragments the library hands out unaligned

  static void on_context_state(pa_context* c, void* self) {
    auto* s = static_cast<PulseStream*>(self);
    const auto st = pa_context_get_state(c);
    if (s->started_ && (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED)) {
      report(pa_strerror(pa_context_errno(c)));
    }
  }

  static void on_stream_state(pa_stream* st, void* self) {
    auto* s = static_cast<PulseStream*>(self);
    if (s->started_ && pa_stream_get_state(st) == PA_STREAM_FAILED) {
      report(pa_strerror(pa_context_errno(s->ctx_)));
    }
  }

  static void report(const char* text) {
    std::fprintf(stderr, "WASAPI loopback stream error: %s\n", text);
  }

  static void on_read(pa_stream* st, size_t /*length*/, void* self) {
    auto* s = static_cast<PulseStream*>(self);
    while (pa_stream_readable_size(st) > 0) {
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa_stream_peek(st, &data, &bytes) < 0) {
        report(pa_strerror(pa_context_errno(s->ctx_)));
        return;
      }
      if (bytes == 0) return;
      if (data) s->feed(data, bytes);  // null data is a hole in the stream: nothing to feed
      pa_stream_drop(st);
    }
  }

  void feed(const void* data, size_t bytes) {
    const std::size_t align = is_float_ ? alignof(float) : alignof(std::int16_t);
    if (reinterpret_cast<std::uintptr_t>(data) % align != 0) {
      misaligned_.resize(bytes);
      std::memcpy(misaligned_.data(), data, bytes);
      data = misaligned_.data();
    }
    if (is_float_) {
      processor_->process(std::span(static_cast<const float*>(data), bytes / sizeof(float)));
    } else {
      processor_->process(
          std::span(static_cast<const std::int16_t*>(data), bytes / sizeof(std::int16_t)));
    }
  }

 private:
  void close() {
    if (loop_ && running_) pa_threaded_mainloop_lock(loop_);
    closing_ = true;
    drop_stream();
    if (ctx_) {
      pa_context_set_state_callback(ctx_, nullptr, nullptr);
      pa_context_set_subscribe_callback(ctx_, nullptr, nullptr);
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
      ctx_ = nullptr;
    }
    if (loop_ && running_) {
      pa_threaded_mainloop_unlock(loop_);
      pa_threaded_mainloop_stop(loop_);
    }
    if (loop_) pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
    processor_.reset();
  }

  bool running_ = false;
};

struct SinkInfo {
  bool done = false;
  bool found = false;
  pa_sample_spec spec{};
  pa_channel_map map{};
  std::string monitor;
};

class PulseCaptureBackend final : public CaptureBackend {
 public:
  explicit PulseCaptureBackend(std::string sink) : sink_(std::move(sink)) {}

  Opened open(App& app, std::shared_ptr<std::atomic<bool>> paused,
              const std::atomic<bool>& stop) override {
    auto s = std::make_unique<PulseStream>();
    auto fail = [](std::string text) { return Opened{nullptr, std::move(text)}; };
    auto error = [&s] { return s->error(); };

    // 1. The default output device: the server's default sink.
    if (!s->connect()) return fail(kNoDevice);
    if (!s->wait(stop, [&] { return s->context_state() == PA_CONTEXT_READY ||
                                     !PA_CONTEXT_IS_GOOD(s->context_state()); })) {
      return fail(kNoDevice);
    }
    s->lock();
    const bool ready = s->context_state() == PA_CONTEXT_READY;
    s->unlock();
    if (!ready) return fail(kNoDevice);

    std::string sink = sink_;
    const bool follow = sink.empty();
    if (follow) {
      std::optional<std::string> name;
      s->lock();
      auto* op = pa_context_get_server_info(
          s->ctx_,
          [](pa_context*, const pa_server_info* info, void* out) {
            auto* n = static_cast<std::optional<std::string>*>(out);
            n->emplace(info && info->default_sink_name ? info->default_sink_name : "");
          },
          &name);
      s->unlock();
      if (!s->wait_operation(stop, op) || !name || name->empty()) return fail(kNoDevice);
      sink = *name;
    }

    // 2. Its format: the sink's own sample spec and channel map.
    SinkInfo info;
    s->lock();
    auto* op = pa_context_get_sink_info_by_name(
        s->ctx_, sink.c_str(),
        [](pa_context*, const pa_sink_info* i, int eol, void* out) {
          auto* si = static_cast<SinkInfo*>(out);
          if (eol != 0 || !i) {
            si->done = true;
            return;
          }
          si->found = true;
          si->spec = i->sample_spec;
          si->map = i->channel_map;
          si->monitor = i->monitor_source_name ? i->monitor_source_name : "";
        },
        &info);
    s->unlock();
    if (!s->wait_operation(stop, op) || !info.found) {
      return fail("default_output_config failed: " + error());
    }
    if (!pa_sample_spec_valid(&info.spec) || info.monitor.empty()) {
      return fail(std::string("default_output_config failed: ") + pa_strerror(PA_ERR_INVALID));
    }

    // 3. Only 16-bit signed and 32-bit float; either byte order is taken in the native one,
    // which the server converts without loss.
    pa_sample_spec spec = info.spec;
    if (auto name = unsupported_format_name(spec.format); !name.empty()) {
      return fail("Unsupported sample format: " + std::string(name));
    }
    const bool is_float = spec.format == PA_SAMPLE_FLOAT32LE || spec.format == PA_SAMPLE_FLOAT32BE;
    spec.format = is_float ? PA_SAMPLE_FLOAT32NE : PA_SAMPLE_S16NE;
    s->is_float_ = is_float;
    s->processor_ = std::make_unique<CaptureProcessor>(app, std::move(paused), spec.rate, spec.channels);

    // 4. The loopback stream on the sink's monitor, corked until step 5.
    s->spec_ = spec;
    s->map_ = info.map;
    s->sink_ = sink;
    s->lock();
    const bool connected = s->connect_stream(info.monitor.c_str(), PA_STREAM_START_CORKED);
    s->unlock();
    if (!connected) return fail("build_input_stream failed: " + error());
    if (!s->wait(stop, [&] {
          const auto st = pa_stream_get_state(s->stream_);
          return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
        })) {
      return fail("build_input_stream failed: " + error());
    }
    s->lock();
    const bool stream_ready = pa_stream_get_state(s->stream_) == PA_STREAM_READY;
    s->unlock();
    if (!stream_ready) return fail("build_input_stream failed: " + error());

    // 5. Play.
    int played = 0;
    s->lock();
    auto* cork = pa_stream_cork(
        s->stream_, 0, [](pa_stream*, int success, void* out) { *static_cast<int*>(out) = success ? 1 : -1; },
        &played);
    s->unlock();
    if (!s->wait_operation(stop, cork) || played != 1) return fail("stream play failed: " + error());

    s->lock();
    s->started_ = true;
    if (follow) s->watch_default_sink();
    s->unlock();
    return Opened{std::move(s), {}};
  }

 private:
  std::string sink_;
};

}  // namespace

std::string_view unsupported_format_name(int pa_format) {
  switch (static_cast<pa_sample_format_t>(pa_format)) {
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE:
      return {};
    case PA_SAMPLE_U8:
    case PA_SAMPLE_ALAW:  // 8-bit companded codes
    case PA_SAMPLE_ULAW:
      return "U8";
    default:  // S32, S24 and S24-in-32: wider signed integers
      return "I32";
  }
}

std::shared_ptr<CaptureBackend> make_pulse_capture_backend(std::string sink) {
  return std::make_shared<PulseCaptureBackend>(std::move(sink));
}

std::shared_ptr<CaptureBackend> make_platform_capture_backend() { return make_pulse_capture_backend(); }

}  // namespace lexora
