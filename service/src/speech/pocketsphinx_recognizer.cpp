// Pocketsphinx 0.8 (Debian's 5prealpha) recogniser: its voice-activity detector cuts the stream
// into utterances; each utterance is one sentence.
#include <pocketsphinx.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "recognizer_impl.h"

namespace lexora::speech {

// Compiled from warm-up-speech.wav (CMakeLists.txt).
extern const unsigned char kWarmUpSpeechWav[];
extern const std::size_t kWarmUpSpeechWavSize;

namespace {

constexpr std::int64_t kSampleRate = 16000;
// The detector reports speech 10 frames after it starts and silence 50 frames after it ends
// (the library's defaults for -vad_startspeech and -vad_postspeech, 10 ms frames).
constexpr std::int64_t kStartLagMs = 100;
constexpr std::int64_t kEndLagMs = 500;

struct DecoderDeleter {
  void operator()(ps_decoder_t* ps) const { ps_free(ps); }
};
using DecoderPtr = std::unique_ptr<ps_decoder_t, DecoderDeleter>;

// The words a JSGF grammar can produce: its text without comments, the header statements, rule
// names, tags, weights and operators.
std::set<std::string> grammar_words(const std::string& jsgf) {
  std::string text;
  for (size_t i = 0; i < jsgf.size(); ++i) {
    if (jsgf.compare(i, 2, "//") == 0) {
      while (i < jsgf.size() && jsgf[i] != '\n') ++i;
    } else if (jsgf.compare(i, 2, "/*") == 0) {
      auto end = jsgf.find("*/", i + 2);
      i = end == std::string::npos ? jsgf.size() : end + 1;
    } else {
      text += jsgf[i];
    }
  }
  std::set<std::string> words;
  std::istringstream statements(text);
  std::string statement;
  while (std::getline(statements, statement, ';')) {
    auto eq = statement.find('=');
    if (eq == std::string::npos) continue;  // "#JSGF V1.0", "grammar x", "import <y>"
    std::string body = statement.substr(eq + 1);
    std::string word;
    char skip_until = 0;
    auto flush = [&] {
      if (!word.empty()) words.insert(word);
      word.clear();
    };
    for (char c : body) {
      if (skip_until) {
        if (c == skip_until) skip_until = 0;
        continue;
      }
      if (c == '<') skip_until = '>';
      else if (c == '{') skip_until = '}';
      else if (c == '/') skip_until = '/';
      if (skip_until || std::isspace(static_cast<unsigned char>(c)) || std::strchr("()[]|*+", c)) {
        flush();
        continue;
      }
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    flush();
  }
  return words;
}

// The samples of the warm-up clip: a canonical 16 kHz mono 16-bit WAV.
const std::vector<std::int16_t>& warm_up_speech() {
  static const std::vector<std::int16_t> samples = [] {
    const unsigned char* wav = kWarmUpSpeechWav;
    const std::size_t size = kWarmUpSpeechWavSize;
    auto u16 = [&](std::size_t at) {
      return static_cast<std::uint32_t>(wav[at] | (wav[at + 1] << 8));
    };
    auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };
    if (size < 44 || std::memcmp(wav, "RIFF", 4) != 0 || std::memcmp(wav + 8, "WAVE", 4) != 0 ||
        std::memcmp(wav + 12, "fmt ", 4) != 0 || u16(20) != 1 || u16(22) != 1 ||
        u32(24) != kSampleRate || u16(34) != 16 || std::memcmp(wav + 36, "data", 4) != 0 ||
        44 + u32(40) > size) {
      throw std::logic_error("the built-in warm-up clip is not 16 kHz mono 16-bit PCM");
    }
    std::vector<std::int16_t> out(u32(40) / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = static_cast<std::int16_t>(u16(44 + 2 * i));
    return out;
  }();
  return samples;
}

class PocketsphinxEngine;

class PocketsphinxRecognizer final : public Recognizer {
 public:
  PocketsphinxRecognizer(std::shared_ptr<PocketsphinxEngine> engine, DecoderPtr ps);
  ~PocketsphinxRecognizer() override;

  void feed(std::span<const std::int16_t> samples, std::vector<RecognitionEvent>& out) override {
    if (samples.empty()) return;
    ps_process_raw(ps_.get(), samples.data(), samples.size(), FALSE, FALSE);
    position_ += static_cast<std::int64_t>(samples.size());
    bool in_speech = ps_get_in_speech(ps_.get()) != 0;
    std::int64_t now = ms(position_);
    if (in_speech && !utt_speech_) {
      utt_speech_ = true;
      begun_ = false;
      last_partial_.clear();
      begin_ms_ = std::max(utt_origin_ms_, now - kStartLagMs);
      last_partial_at_ = now;
    }
    if (in_speech && now - last_partial_at_ >= kPartialEveryMs) {
      last_partial_at_ = now;
      const char* hyp = ps_get_hyp(ps_.get(), nullptr);
      std::string text = hyp ? hyp : "";
      if (!text.empty() && text != last_partial_) {
        last_partial_ = text;
        out.push_back({begun_ ? RecognitionEvent::Kind::kPartial : RecognitionEvent::Kind::kBegin,
                       text, begin_ms_, now});
        begun_ = true;
      }
    }
    if (!in_speech && utt_speech_) {
      end_utterance(std::max(begin_ms_, now - kEndLagMs), out);
    }
    if (!utt_speech_ && spoke_since_silence_ && now - last_end_ms_ >= kSilenceReportMs) {
      spoke_since_silence_ = false;
      out.push_back({RecognitionEvent::Kind::kSilence, "", last_end_ms_, now});
    }
  }

  void finish(std::vector<RecognitionEvent>& out) override {
    if (utt_speech_) end_utterance(ms(position_), out);
  }

  void reset() override {
    ps_end_utt(ps_.get());
    ps_start_utt(ps_.get());
    position_ = 0;
    utt_origin_ms_ = 0;
    utt_speech_ = begun_ = spoke_since_silence_ = false;
    last_end_ms_ = 0;
    last_partial_.clear();
  }

  std::string language() const override { return "en"; }

 private:
  static std::int64_t ms(std::int64_t samples) { return samples * 1000 / kSampleRate; }

  void end_utterance(std::int64_t end_ms, std::vector<RecognitionEvent>& out) {
    ps_end_utt(ps_.get());
    const char* hyp = ps_get_hyp(ps_.get(), nullptr);
    std::string text = hyp ? hyp : "";
    if (text.empty()) text = last_partial_;  // keep what the client was already shown
    if (!text.empty()) {
      if (!begun_) out.push_back({RecognitionEvent::Kind::kBegin, text, begin_ms_, end_ms});
      out.push_back({RecognitionEvent::Kind::kEnd, text, begin_ms_, end_ms});
      last_end_ms_ = end_ms;
      spoke_since_silence_ = true;
    }
    ps_start_utt(ps_.get());
    utt_origin_ms_ = ms(position_);
    utt_speech_ = begun_ = false;
    last_partial_.clear();
  }

  std::shared_ptr<PocketsphinxEngine> engine_;
  DecoderPtr ps_;
  std::int64_t position_ = 0;  // samples fed
  std::int64_t utt_origin_ms_ = 0;
  std::int64_t begin_ms_ = 0;
  std::int64_t last_partial_at_ = 0;
  std::int64_t last_end_ms_ = 0;
  bool utt_speech_ = false;
  bool begun_ = false;
  bool spoke_since_silence_ = false;
  std::string last_partial_;
};

class PocketsphinxEngine final : public RecognizerEngine,
                                 public std::enable_shared_from_this<PocketsphinxEngine> {
 public:
  PocketsphinxEngine(RecognizerOptions options, std::string grammar_text)
      : options_(std::move(options)), grammar_(std::move(grammar_text)) {
    dict_ = options_.model_dir + "/cmudict-en-us.dict";
    if (options_.mode == RecognizerMode::kGrammar) select_grammar_words();
    // Load one decoder now so a broken model or grammar is reported at start-up.
    release(load());
  }

  std::unique_ptr<Recognizer> create() override {
    DecoderPtr ps;
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        ps = std::move(idle_.back());
        idle_.pop_back();
      }
    }
    if (!ps) ps = load();
    ps_start_utt(ps.get());
    return std::make_unique<PocketsphinxRecognizer>(shared_from_this(), std::move(ps));
  }

  RecognizerMode mode() const override { return options_.mode; }

  std::string describe() const override {
    if (options_.mode == RecognizerMode::kLanguageModel) {
      return "pocketsphinx language model (" + options_.model_dir + ")";
    }
    return "pocketsphinx grammar (" +
           (options_.grammar_path.empty() ? std::string("built-in sentences") : options_.grammar_path) +
           ")";
  }

  void release(DecoderPtr ps) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(ps));
  }

 private:
  DecoderPtr load() const {
    namespace fs = std::filesystem;
    const std::string hmm = options_.model_dir + "/en-us";
    // The grammar's dictionary lives in a temporary file only while a decoder reads it, so a
    // killed service leaves nothing behind.
    std::string dict = dict_;
    struct Remove {
      std::string path;
      ~Remove() {
        if (!path.empty()) std::filesystem::remove(path);
      }
    } remove_dict;
    if (options_.mode == RecognizerMode::kGrammar) remove_dict.path = dict = write_grammar_dictionary();
    const std::string lm = options_.model_dir + "/en-us.lm.bin";
    std::vector<std::string> args = {"-hmm", hmm, "-dict", dict, "-logfn", "/dev/null"};
    if (options_.mode == RecognizerMode::kLanguageModel) {
      args.insert(args.end(), {"-lm", lm});
    }
    std::vector<char*> argv{const_cast<char*>("pocketsphinx")};
    for (auto& a : args) argv.push_back(a.data());
    cmd_ln_t* config = cmd_ln_parse_r(nullptr, ps_args(), static_cast<int32>(argv.size()), argv.data(), TRUE);
    if (!config) throw std::runtime_error("pocketsphinx: bad configuration");
    ps_decoder_t* raw = ps_init(config);
    cmd_ln_free_r(config);
    if (!raw) throw std::runtime_error("pocketsphinx: cannot load the model in " + options_.model_dir);
    DecoderPtr ps(raw);
    if (options_.mode == RecognizerMode::kGrammar) {
      if (ps_set_jsgf_string(ps.get(), "lexora", grammar_.c_str()) != 0 ||
          ps_set_search(ps.get(), "lexora") != 0) {
        throw std::runtime_error(
            "pocketsphinx: the grammar cannot be used (syntax error or a word missing from the "
            "dictionary)");
      }
    }
    warm_up(ps.get());
    return ps;
  }

  // A decoder starts from the model's built-in cepstral mean, which is far from what this front
  // end measures. Faint noise before the first words (an idle Opus encoder sends about -99 dBFS)
  // passes the voice detector and drags that mean further off, so the first session a decoder
  // served lost most of its words. Hearing one short sentence first gives every decoder the
  // state of one that has already served a session.
  void warm_up(ps_decoder_t* ps) const {
    const auto& clip = warm_up_speech();
    ps_start_utt(ps);
    for (std::size_t off = 0; off < clip.size(); off += 320) {
      auto n = std::min<std::size_t>(320, clip.size() - off);
      ps_process_raw(ps, clip.data() + off, n, FALSE, FALSE);
    }
    ps_end_utt(ps);
  }

  // A grammar decoder needs only the grammar's words: a dictionary of those loads in a fraction
  // of the time and memory of the whole one, which matters with one decoder per live session.
  void select_grammar_words() {
    auto words = grammar_words(grammar_);
    std::ifstream full(dict_);
    if (!full) throw std::runtime_error("pocketsphinx: cannot read " + dict_);
    std::string line;
    while (std::getline(full, line)) {
      auto space = line.find(' ');
      if (space == std::string::npos) continue;
      std::string head = line.substr(0, space);
      auto paren = head.find('(');  // alternative pronunciations: "read(2)"
      if (words.count(paren == std::string::npos ? head : head.substr(0, paren))) dict_entries_ += line + "\n";
    }
  }

  std::string write_grammar_dictionary() const {
    std::string tmpl = (std::filesystem::temp_directory_path() / "lexora-grammar-XXXXXX.dict").string();
    int fd = mkstemps(tmpl.data(), 5);
    if (fd < 0) throw std::runtime_error("pocketsphinx: cannot write the grammar dictionary");
    bool ok = ::write(fd, dict_entries_.data(), dict_entries_.size()) == static_cast<ssize_t>(dict_entries_.size());
    ::close(fd);
    if (!ok) {
      std::filesystem::remove(tmpl);
      throw std::runtime_error("pocketsphinx: cannot write the grammar dictionary");
    }
    return tmpl;
  }

  RecognizerOptions options_;
  std::string grammar_;
  std::string dict_;
  std::string dict_entries_;  // grammar mode: the dictionary lines of the grammar's words
  std::mutex mutex_;
  std::vector<DecoderPtr> idle_;
};

PocketsphinxRecognizer::PocketsphinxRecognizer(std::shared_ptr<PocketsphinxEngine> engine,
                                               DecoderPtr ps)
    : engine_(std::move(engine)), ps_(std::move(ps)) {}

PocketsphinxRecognizer::~PocketsphinxRecognizer() {
  ps_end_utt(ps_.get());
  engine_->release(std::move(ps_));
}

}  // namespace

std::shared_ptr<RecognizerEngine> make_pocketsphinx_engine(const RecognizerOptions& options,
                                                           const std::string& grammar_text) {
  return std::make_shared<PocketsphinxEngine>(options, grammar_text);
}

}  // namespace lexora::speech
