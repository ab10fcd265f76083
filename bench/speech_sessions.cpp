// How many live speech sessions the stand-in serves at real time with the grammar recogniser,
// and the real-time factor of one session with the language model.
//
// Anchor: one session fed as fast as it goes (CPU per second of audio). Then N sessions stream
// the same Opus speech (espeak-ng, 16 kHz, 20 ms packets, translation en→es on) in real time
// on two worker threads, N doubling until a run falls behind: a run keeps real time when no
// chunk is handled more than 300 ms after its due time. Prints CPU per session and the ratio
// of the measured capacity to the anchor's prediction (2 cores / CPU share of one session).
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "speech/recognizer.h"
#include "speech/speech_session.h"
#include "speech/translator.h"
#include "speech_test_support.h"

using namespace lexora::speech;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<std::int16_t> speech_audio() {
  std::vector<std::int16_t> out(8000, 0);
  const auto& sentences = default_grammar_sentences();
  for (size_t i = 0; i < 4; ++i) {
    auto one = test_support::synthesise(sentences[i + 2]);
    if (one.empty()) {
      std::fprintf(stderr, "espeak-ng or sox failed\n");
      std::exit(1);
    }
    out.insert(out.end(), one.begin(), one.end());
    out.insert(out.end(), 12800, 0);  // 0.8 s pause
  }
  out.resize(out.size() / 320 * 320);
  return out;
}

std::vector<std::string> push_messages(const std::vector<std::int16_t>& audio) {
  test_support::OpusPackets opus;
  std::vector<std::string> out;
  for (size_t off = 0; off < audio.size(); off += test_support::OpusPackets::kFrameSamples) {
    out.push_back(test_support::audio_push("t", opus.encode(audio.data() + off)));
  }
  return out;
}

struct Bench {
  std::shared_ptr<RecognizerEngine> engine;
  std::shared_ptr<Translator> translator;
  test_support::NullSink sink;
  std::vector<std::string> pushes;

  std::unique_ptr<SpeechSession> session(std::atomic<int>& sentences) {
    auto s = std::make_unique<SpeechSession>(test_support::session_deps(
        [&sentences](std::string f) {
          if (f.find("\"SentenceEnd\"") != std::string::npos) ++sentences;
        },
        sink, engine, translator));
    s->on_text(test_support::start_frame("t", test_support::start_payload("opus", {{"page_operate_id", "trans_b"}}))
                   .dump());
    return s;
  }
};

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

struct Unpaced {
  double wall_s = 0;
  double cpu_s = 0;
};

// One session fed its whole recording as fast as it goes.
Unpaced run_unpaced(Bench& b, std::atomic<int>& sentences) {
  auto s = b.session(sentences);
  const double c0 = cpu_seconds();
  const auto w0 = Clock::now();
  for (const auto& m : b.pushes) s->on_text(m);
  s->on_text(R"({"header":{"name":"StopTranscription"},"payload":{}})");
  return {std::chrono::duration<double>(Clock::now() - w0).count(), cpu_seconds() - c0};
}

struct RunResult {
  double max_lag_ms = 0;
  double cpu_per_session = 0;  // CPU seconds per audio second
  int sentences = 0;
  long rss_per_session_kb = 0;
};

RunResult run_real_time(Bench& b, int n) {
  const long rss0 = rss_kb();
  std::vector<std::atomic<int>> counts(static_cast<size_t>(n));
  std::vector<std::unique_ptr<SpeechSession>> sessions;
  for (int i = 0; i < n; ++i) sessions.push_back(b.session(counts[static_cast<size_t>(i)]));
  const long rss1 = rss_kb();
  const double cpu0 = cpu_seconds();
  const auto t0 = Clock::now();
  std::atomic<double> max_lag{0};
  auto worker = [&](int w) {
    for (size_t chunk = 0; chunk < b.pushes.size(); ++chunk) {
      auto due = t0 + std::chrono::milliseconds(20 * static_cast<long>(chunk));
      std::this_thread::sleep_until(due);
      // Sessions start at different points of the recording, as real speakers would not end
      // their sentences in the same 20 ms.
      for (int i = w; i < n; i += 2) {
        size_t phase = static_cast<size_t>(i) * 149 % b.pushes.size();
        sessions[static_cast<size_t>(i)]->on_text(b.pushes[(chunk + phase) % b.pushes.size()]);
      }
      double lag = std::chrono::duration<double, std::milli>(Clock::now() - due).count();
      double seen = max_lag.load();
      while (lag > seen && !max_lag.compare_exchange_weak(seen, lag)) {
      }
    }
    for (int i = w; i < n; i += 2) {
      sessions[static_cast<size_t>(i)]->on_text(R"({"header":{"name":"StopTranscription"},"payload":{}})");
    }
  };
  std::thread a(worker, 0), c(worker, 1);
  a.join();
  c.join();
  const double audio_s = static_cast<double>(b.pushes.size()) * 0.02;
  RunResult r;
  r.max_lag_ms = max_lag.load();
  r.cpu_per_session = (cpu_seconds() - cpu0) / n / audio_s;
  for (auto& c2 : counts) r.sentences += c2.load();
  r.rss_per_session_kb = (rss1 - rss0) / n;
  return r;
}

}  // namespace

int main() {
  Bench b;
  RecognizerOptions options;
  options.mode = RecognizerMode::kGrammar;
  b.engine = make_recognizer_engine(options);
  b.translator = make_translator();
  auto audio = speech_audio();
  b.pushes = push_messages(audio);
  const double audio_s = static_cast<double>(b.pushes.size()) * 0.02;
  std::printf("engine: %s; audio: %.1f s of speech, %zu Opus packets, translation en->es\n",
              b.engine->describe().c_str(), audio_s, b.pushes.size());

  // Anchor: one session as fast as it goes.
  std::atomic<int> count{0};
  b.translator->translate("warm up", "en", "es");
  const Unpaced anchor = run_unpaced(b, count);
  const double anchor_cpu = anchor.cpu_s / audio_s;
  std::printf("anchor, one session unpaced: %.3f s wall, %.1f ms CPU per audio second (RTF %.4f), %d sentences\n",
              anchor.wall_s, anchor_cpu * 1000, anchor_cpu, count.load());

  // The language model (what the run command uses): one session's real-time factor on the same
  // audio, for the record; the capacity runs below use the grammar.
  {
    RecognizerOptions lm;
    lm.mode = RecognizerMode::kLanguageModel;
    Bench lb;
    lb.engine = make_recognizer_engine(lm);
    lb.translator = b.translator;
    lb.pushes = b.pushes;
    std::atomic<int> lm_count{0};
    const Unpaced r = run_unpaced(lb, lm_count);
    std::printf("language model (%s), one session unpaced: %.3f s wall, RTF %.3f (CPU), %.3f (wall), %d sentences\n",
                lb.engine->describe().c_str(), r.wall_s, r.cpu_s / audio_s, r.wall_s / audio_s, lm_count.load());
  }
  const unsigned cores = std::min(2u, std::max(1u, std::thread::hardware_concurrency()));
  const double predicted = cores / anchor_cpu;

  int best = 0;
  RunResult best_r;
  for (int n = 1; n <= 1024; n *= 2) {
    RunResult r = run_real_time(b, n);
    // A session that starts mid-sentence may hear one sentence more or less.
    bool ok = r.max_lag_ms < 300 && r.sentences >= n * (count.load() - 1);
    std::printf("%5d sessions: max lag %7.1f ms, CPU %.2f%% of a core per session, %ld KiB per session, "
                "%d/%d sentences -> %s\n",
                n, r.max_lag_ms, r.cpu_per_session * 100, r.rss_per_session_kb, r.sentences, n * count.load(),
                ok ? "real time" : "falls behind");
    if (!ok) break;
    best = n;
    best_r = r;
  }
  double load[1] = {0};
  getloadavg(load, 1);
  std::printf("load average now %.1f (other work on the machine inflates lag; CPU per session is the stable figure)\n",
              load[0]);
  std::printf("RESULT: %d concurrent live sessions at real time on %u cores (last doubling that held), "
              "%.2f%% of a core each; anchor predicts %.0f; ratio measured/predicted %.2f\n",
              best, cores, best_r.cpu_per_session * 100, predicted, best / predicted);
  return 0;
}
