// What the speech tests, the speech fuzz target and the speech benchmark share: client frames
// built and signed as a client builds them, sinks that accept every record, Base64 and Opus
// packets made independently of the session's own decoders, and speech made with espeak-ng.
#pragma once

#include <cstdint>
#include <memory>
#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "speech/speech_session.h"

struct OpusEncoder;

namespace lexora::speech::test_support {

// The key, secret, user and token the sessions below are set up with.
inline constexpr char kAppKey[] = "key";
inline constexpr char kAppSecret[] = "secret";
inline constexpr char kUid[] = "1";
inline constexpr char kToken[] = "t";

// Standard Base64 with padding.
std::string base64(std::string_view bytes);

// Samples as little-endian 16-bit PCM bytes, the "pcm" audio format.
std::string pcm_bytes(std::span<const std::int16_t> samples);

// The payload of a "StartTranscription": English to Spanish with translation on, for kUid.
// `overrides` replace or add fields.
nlohmann::json start_payload(const std::string& format, const nlohmann::json& overrides = nlohmann::json::object());

// A "StartTranscription" frame. Unless `payload` carries its own "sig", it is signed with
// `secret` over its app_key, to, timestamp and nonce, as a client signs it.
nlohmann::json start_frame(const std::string& task_id, nlohmann::json payload, std::string_view secret = kAppSecret);

// A "TranscriptionAudioPush" frame carrying `audio` (PCM bytes or one Opus packet).
std::string audio_push(const std::string& task_id, std::string_view audio);

// A "StopTranscription" frame.
std::string stop_frame(const std::string& task_id);

// Accepts every record and keeps nothing; safe to share between threads.
struct NullSink : LiveRecordSink {
  bool open(const db::LiveRecordStart&) override { return true; }
  bool save_sentence(std::string_view, const db::LiveSentence&) override { return true; }
  bool add_duration(std::string_view, std::string_view, double) override { return true; }
};

// Accepts every record and keeps the sentences it was given (one session at a time).
struct SentenceSink final : NullSink {
  std::vector<db::LiveSentence> sentences;
  bool save_sentence(std::string_view, const db::LiveSentence& s) override {
    sentences.push_back(s);
    return true;
  }
};

// Dependencies of a session that knows kAppKey/kAppSecret, accepts any user and token, and
// ignores closes and used time. Callers replace what their case needs.
SpeechSessionDeps session_deps(std::function<void(std::string)> send, LiveRecordSink& sink,
                               std::shared_ptr<RecognizerEngine> recognizers, std::shared_ptr<Translator> translator);

// 20 ms packets of 16 kHz mono speech at 32 kbit/s constant bit rate, as the page's encoder sends.
class OpusPackets {
 public:
  static constexpr std::size_t kFrameSamples = 320;
  OpusPackets();
  ~OpusPackets();
  OpusPackets(const OpusPackets&) = delete;
  OpusPackets& operator=(const OpusPackets&) = delete;
  // Encodes one frame of kFrameSamples samples; throws std::runtime_error when libopus fails.
  std::string encode(const std::int16_t* frame);

 private:
  OpusEncoder* enc_ = nullptr;
};

// 16 kHz mono speech of `sentence` made with espeak-ng and sox, untrimmed; empty when either
// tool fails.
std::vector<std::int16_t> synthesise(const std::string& sentence, const std::string& voice = "en-us");

}  // namespace lexora::speech::test_support
