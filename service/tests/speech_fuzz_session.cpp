// Fuzz target: a speech session fed arbitrary frames. Input: one mode byte (0 = no start,
// 1 = a valid PCM start first, 2 = a valid Opus start first), then text frames separated by
// newlines; a frame starting with "#bin" is delivered as a binary frame. Every answer must be
// a JSON object with a header name.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "speech/recognizer.h"
#include "speech/speech_session.h"
#include "speech/translator.h"

namespace {

using namespace lexora::speech;

class MarkTranslator final : public Translator {
 public:
  std::string translate(const std::string& text, const std::string&, const std::string& to) override {
    return pseudo_translate(text, to);
  }
  bool has_pair(const std::string&, const std::string&) const override { return false; }
};

struct NoSink final : LiveRecordSink {
  bool open(const lexora::db::LiveRecordStart&) override { return true; }
  bool save_sentence(std::string_view, const lexora::db::LiveSentence&) override { return true; }
  bool add_duration(std::string_view, std::string_view, double) override { return true; }
};

std::string start_frame(const char* format) {
  nlohmann::json m = {{"header", {{"task_id", "t"}, {"name", "StartTranscription"}}},
                      {"payload", {{"app_key", "key"}, {"from", "en"}, {"to", "es"}, {"format", format},
                                   {"timestamp", 1}, {"translate_result", 1}, {"page_operate_id", "trans_f"},
                                   {"uid", "1"}, {"token", "t"}, {"nonce", "n"}, {"speaker_diarization", 1},
                                   {"sig", speech_signature("key", "es", "1", "secret", "n")}}}};
  return m.dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto engine = [] {
    RecognizerOptions o;
    o.mode = RecognizerMode::kNone;
    return make_recognizer_engine(o);
  }();
  static auto translator = std::make_shared<MarkTranslator>();
  static NoSink sink;
  if (size == 0) return 0;
  SpeechSessionDeps d;
  d.send = [](std::string frame) {
    auto j = nlohmann::json::parse(frame, nullptr, false);
    if (j.is_discarded() || !j["header"]["name"].is_string()) std::abort();
  };
  d.close = [](std::uint16_t, std::string) {};
  d.authenticate = [](std::string_view uid, std::string_view token) { return uid == "1" && token == "t"; };
  d.app_key = "key";
  d.app_secret = "secret";
  d.add_used_time = [](std::string_view, std::int64_t) {};
  d.records = &sink;
  d.recognizers = engine;
  d.translator = translator;
  SpeechSession session(std::move(d));
  if (data[0] == 1) session.on_text(start_frame("pcm"));
  if (data[0] == 2) session.on_text(start_frame("opus"));
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view frame = rest.substr(0, nl);
    if (frame.substr(0, 4) == "#bin") session.on_binary(frame);
    else session.on_text(frame);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  session.on_close();
  return 0;
}
