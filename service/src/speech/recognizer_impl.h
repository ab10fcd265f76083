// Recogniser implementations behind make_recognizer_engine (internal to the speech library).
#pragma once

#include <memory>
#include <string>

#include "recognizer.h"

namespace lexora::speech {

// Pocketsphinx engine; throws std::runtime_error when the model or grammar cannot be loaded.
std::shared_ptr<RecognizerEngine> make_pocketsphinx_engine(const RecognizerOptions& options,
                                                           const std::string& grammar_text);

// The silence-segmenting fallback: speech regions by short-time energy, no words.
std::unique_ptr<Recognizer> make_energy_recognizer();

// Segmentation constants shared by the recognisers (milliseconds).
inline constexpr std::int64_t kSilenceReportMs = 2000;  // pause long enough for kSilence
inline constexpr std::int64_t kPartialEveryMs = 200;    // partial hypotheses at most this often

}  // namespace lexora::speech
