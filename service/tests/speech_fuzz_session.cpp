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
#include "speech_test_support.h"

namespace {

using namespace lexora::speech;

class MarkTranslator final : public Translator {
 public:
  std::string translate(const std::string&, const std::string& from, const std::string& to) override {
    return no_translation_notice(from, to);
  }
  bool has_pair(const std::string&, const std::string&) const override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto engine = [] {
    RecognizerOptions o;
    o.mode = RecognizerMode::kNone;
    return make_recognizer_engine(o);
  }();
  static auto translator = std::make_shared<MarkTranslator>();
  static test_support::NullSink sink;
  if (size == 0) return 0;
  auto d = test_support::session_deps(
      [](std::string frame) {
        auto j = nlohmann::json::parse(frame, nullptr, false);
        if (j.is_discarded() || !j["header"]["name"].is_string()) std::abort();
      },
      sink, engine, translator);
  d.authenticate = [](std::string_view uid, std::string_view token) {
    return uid == test_support::kUid && token == test_support::kToken;
  };
  SpeechSession session(std::move(d));
  auto start = [](const char* format) {
    return test_support::start_frame(
               "t", test_support::start_payload(format, {{"page_operate_id", "trans_f"}, {"speaker_diarization", 1}}))
        .dump();
  };
  if (data[0] == 1) session.on_text(start("pcm"));
  if (data[0] == 2) session.on_text(start("opus"));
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
