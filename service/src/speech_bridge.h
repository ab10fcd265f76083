#pragma once
// Connects the speech module (live stream sessions, file recognition, translation) to the
// service. Built against the speech library when it is present; otherwise every piece is
// absent and the service says so.

#include <memory>
#include <string>
#include <vector>

#include "api/app.h"
#include "db/database.h"
#include "http/server.h"

namespace lexora {

struct SpeechSetup {
  std::string recognizer = "grammar";  // grammar | lm | none (lexora-service defaults to lm)
  std::string grammar_file;            // empty: the built-in grammar
};

struct SpeechParts {
  http::FrameSessionFactory sessions;  // empty when the speech module is not built
  api::FileRecognizer recognize_file;
  api::Translator translate;
  std::vector<std::string> live_languages;  // base codes the recogniser transcribes
  std::string description;  // one line for the log
};

// Throws std::runtime_error for a grammar file that cannot be used.
SpeechParts make_speech_parts(db::Database& db, const SpeechSetup& setup);

}  // namespace lexora
