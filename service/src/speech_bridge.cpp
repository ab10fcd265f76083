/*
 * Builds the speech parts the service uses from a recogniser mode string. One Shared bundle holds
 * the database, the live-record sink, the recogniser engine and the translator, and three closures
 * capture it, so live sessions, file transcription and translation share one engine and one
 * translator for as long as any closure lives. Each live connection gets a SpeechFrameSession that
 * hands every frame to a SpeechSession and then answers keepalive pings. An unknown mode throws
 * before anything is built.
 */
#include "speech_bridge.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "db/records.h"
#include "lexora/dev_secrets.h"
#include "speech/db_record_sink.h"
#include "speech/recognizer.h"
#include "speech/speech_session.h"
#include "speech/translator.h"
#include "text/sentences.h"

namespace lexora {
namespace {

// Answers each keepalive with {"header":{"name":"Pong"}} after the frames before it were handled,
// so a client can tell a live connection from one that died without a close, and knows which of
// its audio reached the service.
bool is_keepalive(std::string_view frame) {
  // A cheap test first: audio frames never need parsing here.
  if (frame.find("\"ping\"") == std::string_view::npos) return false;
  // Parsing without exceptions: a frame that only contains the quoted word but is not valid JSON
  // yields a discarded value and is not treated as a keepalive.
  auto msg = nlohmann::json::parse(frame, nullptr, false);
  if (!msg.is_object()) return false;
  auto t = msg.find("type");
  return t != msg.end() && t->is_string() && *t == "ping";
}

class SpeechFrameSession final : public http::FrameSession {
 public:
  explicit SpeechFrameSession(speech::SpeechSessionDeps deps)
      : send_(deps.send), session_(std::move(deps)) {}
  void on_text(std::string_view frame) override {
    session_.on_text(frame);
    if (send_ && is_keepalive(frame)) send_(R"({"header":{"name":"Pong"},"payload":{}})");
  }
  void on_binary(std::string_view bytes) override { session_.on_binary(bytes); }
  void on_close() override { session_.on_close(); }

 private:
  std::function<void(std::string)> send_;
  speech::SpeechSession session_;
};

// Kept alive through the shared_ptr that every closure below captures; records is built from db
// and sink from records, so the declaration order here is also their construction order, and the
// referenced Database must outlive every closure.
struct Shared {
  explicit Shared(db::Database& d) : db(d), records(d), sink(records) {}
  db::Database& db;
  db::LiveRecords records;
  speech::DbLiveRecordSink sink;
  std::shared_ptr<speech::RecognizerEngine> engine;
  std::shared_ptr<speech::Translator> translator;
};

}  // namespace

SpeechParts make_speech_parts(db::Database& db, const SpeechSetup& setup) {
  speech::RecognizerOptions options;
  if (setup.recognizer == "grammar") {
    options.mode = speech::RecognizerMode::kGrammar;
  } else if (setup.recognizer == "lm") {
    options.mode = speech::RecognizerMode::kLanguageModel;
  } else if (setup.recognizer == "none") {
    options.mode = speech::RecognizerMode::kNone;
  } else {
    throw std::runtime_error("--recognizer must be grammar, lm or none");
  }
  options.grammar_path = setup.grammar_file;
  auto shared = std::make_shared<Shared>(db);
  shared->engine = speech::make_recognizer_engine(options);
  shared->translator = speech::make_translator();

  SpeechParts parts;
  parts.description = shared->engine->describe();
  // The engine keeps the decoder it loaded at start-up, so asking a recogniser is cheap.
  if (std::string heard = shared->engine->create()->language(); !heard.empty()) {
    // Only the base code is listed: a recogniser reporting "en-US" adds "en", and an empty
    // language adds nothing.
    parts.live_languages.push_back(speech::primary_subtag(heard));
  }
  parts.sessions = [shared](http::FrameSink sink) -> std::unique_ptr<http::FrameSession> {
    speech::SpeechSessionDeps deps;
    deps.send = sink.send;
    deps.close = sink.close;
    deps.authenticate = [shared](std::string_view uid, std::string_view token) {
      return db::authenticate(shared->db, uid, token);
    };
    deps.app_key = std::string(profile::kAppKey);
    deps.app_secret = std::string(profile::kAppSecret);
    deps.add_used_time = [shared](std::string_view uid, std::int64_t seconds) {
      db::add_used_time(shared->db, uid, seconds);
    };
    deps.records = &shared->sink;
    deps.recognizers = shared->engine;
    deps.translator = shared->translator;
    return std::make_unique<SpeechFrameSession>(std::move(deps));
  };
  parts.recognize_file = [shared](const std::vector<std::int16_t>& pcm, const std::string& language) {
    // A fresh recogniser for each file. The requested language is compared only by its first two
    // characters, so "en-GB" passes a recogniser producing "en-US". No check is made when either
    // side is empty.
    auto recognizer = shared->engine->create();
    const std::string produces = recognizer->language();
    if (!produces.empty() && !language.empty() && language.substr(0, 2) != produces.substr(0, 2)) {
      throw std::runtime_error("no recogniser for language " + language);
    }
    // The recogniser's own language wins for formatting; the requested one is used only when the
    // recogniser reports none.
    const std::string lang = produces.empty() ? language : produces;
    std::vector<api::FileSentence> out;
    for (const auto& s : speech::transcribe(*recognizer, pcm)) {
      std::string formatted = text::format_sentence(s.text, lang, text::reads_as_question(s.text, lang));
      // Sentences that format to empty are dropped; the rest keep their begin and end times.
      if (!formatted.empty()) out.push_back({std::move(formatted), s.begin_ms, s.end_ms});
    }
    return out;
  };
  parts.translate = [shared](const std::string& text, const std::string& from, const std::string& to) {
    return shared->translator->translate(text, from, to);
  };
  return parts;
}

}  // namespace lexora
