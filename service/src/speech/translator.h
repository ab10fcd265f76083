// Sentence translation for the stand-in speech server and media tasks.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace lexora::speech {

class Translator {
 public:
  virtual ~Translator() = default;
  // Translates one sentence. Never fails: a pair without a real engine, or an engine that broke,
  // yields the marked pseudo-translation ("[es] original text"). Thread-safe.
  virtual std::string translate(const std::string& text, const std::string& from,
                                const std::string& to) = 0;
  // True when `translate` uses a real engine for this pair.
  virtual bool has_pair(const std::string& from, const std::string& to) const = 0;
};

// The language of a code without its region or script, lower-cased: "en-US" and "EN_gb" → "en".
std::string primary_subtag(std::string_view code);

// The marked stand-in for a pair no engine serves: "[" + to + "] " + text.
std::string pseudo_translate(const std::string& text, const std::string& to);

// Apertium pipelines for the pairs installed under `modes_dir` (Debian: /usr/share/apertium/modes),
// started on first use and kept running; every other pair gets pseudo_translate.
std::shared_ptr<Translator> make_translator(const std::string& modes_dir = "/usr/share/apertium/modes");

}  // namespace lexora::speech
