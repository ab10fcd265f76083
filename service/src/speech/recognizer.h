// Speech recognisers for the stand-in speech server.
//
// A Recognizer consumes 16 kHz mono 16-bit audio in small chunks (normally 20 ms) and reports
// utterances as it finds them: the start of an utterance, its growing partial text, and its final
// text with the utterance's position in the audio it was fed. One Recognizer serves one stream
// at a time and is not thread-safe; a RecognizerEngine hands them out and may be shared.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace lexora::speech {

struct RecognitionEvent {
  enum class Kind {
    kBegin,    // an utterance started; `text` holds the first partial text (may be empty)
    kPartial,  // the partial text of the running utterance changed
    kEnd,      // the utterance is final; `text` is its final text
    kSilence,  // a long pause followed the last utterance (reported once per pause)
  };
  Kind kind = Kind::kPartial;
  std::string text;
  // Position in the audio fed since construction or the last reset(), milliseconds.
  std::int64_t begin_ms = 0;
  std::int64_t end_ms = 0;
};

class Recognizer {
 public:
  virtual ~Recognizer() = default;
  // Appends the events caused by these samples to `out`.
  virtual void feed(std::span<const std::int16_t> samples, std::vector<RecognitionEvent>& out) = 0;
  // End of the stream: finishes a running utterance (kEnd) so nothing heard is lost.
  virtual void finish(std::vector<RecognitionEvent>& out) = 0;
  // Forget everything and start a new stream at position 0.
  virtual void reset() = 0;
  // Language code of the text this recogniser produces ("en"), or "" when it produces no words.
  virtual std::string language() const = 0;
};

enum class RecognizerMode {
  kGrammar,   // pocketsphinx with a JSGF grammar of known sentences (deterministic)
  kLanguageModel,  // pocketsphinx with Debian's en-us language model (free English speech)
  kNone,      // no words: segments speech by energy and reports marked placeholders
};

struct RecognizerOptions {
  RecognizerMode mode = RecognizerMode::kGrammar;
  // JSGF grammar file for kGrammar; empty selects the built-in grammar (default_grammar_sentences()).
  std::string grammar_path;
  // Acoustic model folder holding `en-us/`, `cmudict-en-us.dict`, `en-us.lm.bin`.
  std::string model_dir = "/usr/share/pocketsphinx/model/en-us";
};

// A source of recognisers; thread-safe. Pocketsphinx decoders are expensive to load, so the
// engine keeps released ones and hands them out again.
class RecognizerEngine {
 public:
  virtual ~RecognizerEngine() = default;
  virtual std::unique_ptr<Recognizer> create() = 0;
  // What the engine actually runs (kNone when the model was missing and it fell back).
  virtual RecognizerMode mode() const = 0;
  // One line for the service log, e.g. "pocketsphinx grammar (/path/demo.gram)".
  virtual std::string describe() const = 0;
};

// Builds the engine for the options. When the pocketsphinx model is not installed (or cannot be
// loaded) it falls back to the silence-segmenting recogniser and says so in `describe()`; a
// grammar file that cannot be read or parsed is an error (std::runtime_error), not a fallback.
std::shared_ptr<RecognizerEngine> make_recognizer_engine(const RecognizerOptions& options);

// The sentences of the built-in grammar (used when no grammar file is given).
const std::vector<std::string>& default_grammar_sentences();

// JSGF text accepting one or more of the given sentences in a row. Words are lower-cased and
// stripped of punctuation; every word must be in the pronunciation dictionary.
std::string make_jsgf(const std::vector<std::string>& sentences);

// A whole recording at once (file transcription).
struct TranscribedSentence {
  std::string text;
  std::int64_t begin_ms = 0;
  std::int64_t end_ms = 0;
};
std::vector<TranscribedSentence> transcribe(Recognizer& recognizer,
                                            std::span<const std::int16_t> samples16k);

}  // namespace lexora::speech
