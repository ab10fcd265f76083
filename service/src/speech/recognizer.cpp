/*
 * Provides the wordless fallback recogniser, the engine that hands it out, the built-in sentence
 * list and its conversion to JSGF, the choice of engine, and whole-recording transcription.
 * make_recognizer_engine builds or reads the grammar text before it checks for model files, so an
 * unreadable grammar file throws even where the engine would have fallen back. transcribe drives
 * any Recognizer in 20 ms slices and keeps only kEnd events as sentences. It resets the recogniser
 * before and after, so every event time counts from the start of the recording.
 */
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "recognizer.h"
#include "recognizer_impl.h"

namespace lexora::speech {
namespace {

// Both the energy recogniser's analysis frame and transcribe's slice size.
constexpr std::int64_t kFrame = 320;  // 20 ms at 16 kHz

// Speech regions by short-time energy against a tracked noise floor. It knows no words, so its
// text is a marked placeholder with the region's length.
class EnergyRecognizer final : public Recognizer {
 public:
  // Squared normalised samples accumulate across calls because frame_fill_ persists, so one frame
  // may span several feed calls. A trailing part-frame waits for later samples, and finish never
  // evaluates it.
  void feed(std::span<const std::int16_t> samples, std::vector<RecognitionEvent>& out) override {
    for (std::int16_t s : samples) {
      double v = s / 32768.0;
      frame_energy_ += v * v;
      if (++frame_fill_ == kFrame) {
        frame(out);
        frame_fill_ = 0;
        frame_energy_ = 0;
      }
    }
  }

  // The region closes at the end of its last speech frame, not at the stream end, so trailing
  // quiet is left out. A run still shorter than kStartFrames produces no event.
  void finish(std::vector<RecognitionEvent>& out) override {
    if (in_speech_) end_region(last_speech_end_ms_, out);
  }

  // Assigning a default-constructed object returns every field, the noise floor included, to its
  // initial value.
  void reset() override { *this = EnergyRecognizer(); }

  std::string language() const override { return ""; }

 private:
  static constexpr int kStartFrames = 5;   // 100 ms of speech opens a region
  static constexpr int kEndFrames = 30;    // 600 ms of quiet closes it
  // Absolute gate: a frame must also be louder than this, however low the floor has fallen.
  static constexpr double kMinSpeechDb = -50.0;
  static constexpr double kAboveFloorDb = 10.0;

  // For example, 2500 ms gives "[unrecognised speech, 2.5 s]".
  static std::string placeholder(std::int64_t length_ms) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "[unrecognised speech, %.1f s]", static_cast<double>(length_ms) / 1000.0);
    return buf;
  }

  // Frame k covers [20k, 20k+20) ms of the stream. While no region is open, kStartFrames
  // consecutive speech frames open one, dated from the first of them. Speech frames 10 to 14 give
  // a kBegin at frame 14 spanning 200 to 300 ms. Once a region is open, kEndFrames consecutive
  // quiet frames close it.
  void frame(std::vector<RecognitionEvent>& out) {
    const std::int64_t start_ms = frames_ * 20;
    const std::int64_t end_ms = start_ms + 20;
    ++frames_;
    // Mean power in dBFS; the 1e-12 keeps digital silence finite at -120 dB.
    double db = 10.0 * std::log10(frame_energy_ / kFrame + 1e-12);
    // The floor drops at once to any quieter frame but rises at most 0.02 dB per frame, about 1 dB
    // per second.
    if (db < floor_db_) floor_db_ = db;
    else floor_db_ = std::min(db, floor_db_ + 0.02);  // rises slowly so speech does not lift it
    bool speech = db > kMinSpeechDb && db > floor_db_ + kAboveFloorDb;
    if (!in_speech_) {
      if (speech) {
        if (run_ == 0) run_start_ms_ = start_ms;
        if (++run_ >= kStartFrames) {
          in_speech_ = true;
          quiet_ = 0;
          begin_ms_ = run_start_ms_;
          last_speech_end_ms_ = end_ms;
          last_partial_ms_ = end_ms;
          out.push_back({RecognitionEvent::Kind::kBegin, placeholder(end_ms - begin_ms_), begin_ms_, end_ms});
        }
      } else {
        run_ = 0;
        // Reported at most once per pause: only after a region has ended, and only once 2000 ms
        // have passed since that end.
        if (spoke_since_silence_ && end_ms - last_end_ms_ >= kSilenceReportMs) {
          spoke_since_silence_ = false;
          out.push_back({RecognitionEvent::Kind::kSilence, "", last_end_ms_, end_ms});
        }
      }
      return;
    }
    if (speech) {
      quiet_ = 0;
      last_speech_end_ms_ = end_ms;
      // At most one partial per 200 ms, and only on speech frames, so a region of pure speech
      // emits one every 10 frames.
      if (end_ms - last_partial_ms_ >= kPartialEveryMs) {
        last_partial_ms_ = end_ms;
        out.push_back({RecognitionEvent::Kind::kPartial, placeholder(end_ms - begin_ms_), begin_ms_, end_ms});
      }
    } else if (++quiet_ >= kEndFrames) {
      end_region(last_speech_end_ms_, out);
    }
  }

  // Clearing run_ makes the next region need kStartFrames fresh speech frames.
  // spoke_since_silence_ arms the single kSilence report for the pause that follows.
  void end_region(std::int64_t end_ms, std::vector<RecognitionEvent>& out) {
    out.push_back({RecognitionEvent::Kind::kEnd, placeholder(end_ms - begin_ms_), begin_ms_, end_ms});
    in_speech_ = false;
    run_ = 0;
    last_end_ms_ = end_ms;
    spoke_since_silence_ = true;
  }

  std::int64_t frame_fill_ = 0;
  double frame_energy_ = 0;
  std::int64_t frames_ = 0;
  double floor_db_ = 0;  // starts high; the first quiet frames pull it down
  bool in_speech_ = false;
  int run_ = 0;
  int quiet_ = 0;
  std::int64_t run_start_ms_ = 0;
  std::int64_t begin_ms_ = 0;
  std::int64_t last_speech_end_ms_ = 0;
  std::int64_t last_partial_ms_ = 0;
  std::int64_t last_end_ms_ = 0;
  bool spoke_since_silence_ = false;
};

class EnergyEngine final : public RecognizerEngine {
 public:
  // why_ only reaches describe(); each recogniser it creates is independent.
  explicit EnergyEngine(std::string why) : why_(std::move(why)) {}
  std::unique_ptr<Recognizer> create() override { return make_energy_recognizer(); }
  RecognizerMode mode() const override { return RecognizerMode::kNone; }
  std::string describe() const override {
    return "silence-segmenting fallback, no words" + (why_.empty() ? std::string() : " (" + why_ + ")");
  }

 private:
  std::string why_;
};

// Reads the whole file in binary mode; a file that cannot be opened throws, and the caller passes
// that error on.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the grammar file " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

std::unique_ptr<Recognizer> make_energy_recognizer() { return std::make_unique<EnergyRecognizer>(); }

const std::vector<std::string>& default_grammar_sentences() {
  static const std::vector<std::string> sentences = {
      "hello world",
      "good morning everyone",
      "how are you today",
      "the meeting starts at nine",
      "please send me the report",
      "we need to finish the project this week",
      "let us talk about the budget",
      "the weather is nice today",
      "thank you very much",
      "i will call you tomorrow",
      "can you hear me",
      "see you later",
  };
  return sentences;
}

// Each sentence is lower-cased, and runs of characters other than letters, digits and apostrophes
// become a single space between words. For example, " Hello,  World! " becomes "hello world".
// Sentences that end up empty are skipped, and if none remain it throws. The public rule accepts
// one or more alternatives in a row.
std::string make_jsgf(const std::vector<std::string>& sentences) {
  std::string alternatives;
  for (const auto& sentence : sentences) {
    std::string words;
    bool space = false;
    for (char c : sentence) {
      auto u = static_cast<unsigned char>(c);
      if (std::isalnum(u) || c == '\'') {
        // A space is added only between words, never at the start, and a trailing separator adds
        // nothing.
        if (space && !words.empty()) words += ' ';
        space = false;
        words += static_cast<char>(std::tolower(u));
      } else {
        space = true;
      }
    }
    if (words.empty()) continue;
    if (!alternatives.empty()) alternatives += "\n  | ";
    alternatives += words;
  }
  if (alternatives.empty()) throw std::invalid_argument("a grammar needs at least one sentence");
  return "#JSGF V1.0;\ngrammar lexora;\npublic <utterance> = <sentence>+;\n<sentence> = " +
         alternatives + ";\n";
}

std::shared_ptr<RecognizerEngine> make_recognizer_engine(const RecognizerOptions& options) {
  // kNone never reads a grammar or looks for model files.
  if (options.mode == RecognizerMode::kNone) return std::make_shared<EnergyEngine>("");
  std::string grammar;
  if (options.mode == RecognizerMode::kGrammar) {
    grammar = options.grammar_path.empty() ? make_jsgf(default_grammar_sentences())
                                           : read_file(options.grammar_path);
  }
  namespace fs = std::filesystem;
  // Only the acoustic model's mdef and the dictionary are checked here; whether the model loads is
  // left to make_pocketsphinx_engine.
  if (!fs::exists(options.model_dir + "/en-us/mdef") ||
      !fs::exists(options.model_dir + "/cmudict-en-us.dict")) {
    return std::make_shared<EnergyEngine>("no pocketsphinx model in " + options.model_dir);
  }
  return make_pocketsphinx_engine(options, grammar);
}

// Events are collected after every 320-sample feed and after finish, so text from an utterance
// still open at the end is kept. The final reset leaves the caller's recogniser ready for a new
// stream.
std::vector<TranscribedSentence> transcribe(Recognizer& recognizer,
                                            std::span<const std::int16_t> samples16k) {
  recognizer.reset();
  std::vector<TranscribedSentence> sentences;
  std::vector<RecognitionEvent> events;
  auto collect = [&] {
    for (auto& e : events) {
      if (e.kind == RecognitionEvent::Kind::kEnd) sentences.push_back({e.text, e.begin_ms, e.end_ms});
    }
    events.clear();
  };
  for (size_t off = 0; off < samples16k.size(); off += kFrame) {
    recognizer.feed(samples16k.subspan(off, std::min<size_t>(kFrame, samples16k.size() - off)), events);
    collect();
  }
  recognizer.finish(events);
  collect();
  recognizer.reset();
  return sentences;
}

}  // namespace lexora::speech
