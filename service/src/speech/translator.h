// Sentence translation for the stand-in speech server and media tasks.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace lexora::speech {

class Translator {
 public:
  virtual ~Translator() = default;
  // Translates one formatted sentence into a formatted sentence of the target language. Never
  // fails: a pair without a real engine, or an engine that broke, yields a notice that says so
  // (no_translation_notice) instead of a translation. Thread-safe.
  virtual std::string translate(const std::string& text, const std::string& from,
                                const std::string& to) = 0;
  // True when `translate` uses a real engine for this pair.
  virtual bool has_pair(const std::string& from, const std::string& to) const = 0;
};

// The language of a code without its region or script, lower-cased: "en-US" and "EN_gb" → "en".
std::string primary_subtag(std::string_view code);

// What the translation line says for a pair no engine serves (or whose engine broke).
std::string no_translation_notice(const std::string& from, const std::string& to);

// Apertium pipelines for the pairs installed under `modes_dir` (Debian: /usr/share/apertium/modes),
// started on first use and kept running; every other pair gets no_translation_notice.
std::shared_ptr<Translator> make_translator(const std::string& modes_dir = "/usr/share/apertium/modes");

}  // namespace lexora::speech
