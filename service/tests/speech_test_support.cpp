/*
 * Builds the inputs that the speech session tests and the fuzz target feed in: base64 and
 * little-endian PCM encoding, start frames signed with speech_signature, default session
 * dependencies that accept any user, an Opus encoder wrapper, and spoken sentences made by running
 * espeak-ng and then sox. The frame builders return JSON or its dumped text, the form that on_text
 * takes.
 */
#include "speech_test_support.h"

#include <opus.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace lexora::speech::test_support {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Uses the standard alphabet with = padding, so 3 bytes become 4 characters; one trailing byte
// gives two characters and ==, and two give three characters and =, so a single zero byte comes
// out as AA==.
std::string base64(std::string_view bytes) {
  static constexpr char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  auto at = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[i])); };
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // Packs three bytes into 24 bits, then takes four 6-bit indexes, starting from the top.
    unsigned n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += {a[n >> 18], a[(n >> 12) & 63], a[(n >> 6) & 63], a[n & 63]};
  }
  if (i + 1 == bytes.size()) {
    unsigned n = at(i) << 16;
    out += {a[n >> 18], a[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    unsigned n = (at(i) << 16) | (at(i + 1) << 8);
    out += {a[n >> 18], a[(n >> 12) & 63], a[(n >> 6) & 63], '='};
  }
  return out;
}

// Writes each sample as two bytes, low byte first, so -1 becomes ff ff and 0x1234 becomes 34 12;
// casting through uint16 keeps the negative case well defined.
std::string pcm_bytes(std::span<const std::int16_t> samples) {
  std::string out;
  out.reserve(samples.size() * 2);
  for (auto s : samples) {
    auto u = static_cast<std::uint16_t>(s);
    out += static_cast<char>(u & 0xff);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

json start_payload(const std::string& format, const json& overrides) {
  json p = {{"app_key", kAppKey}, {"from", "en"},   {"to", "es"},      {"format", format},
            {"timestamp", 1},     {"translate_result", 1}, {"page_operate_id", "trans_x"},
            {"uid", kUid},        {"token", kToken}, {"nonce", "n"}};
  p.update(overrides);
  return p;
}

// Signs over app_key, to, timestamp and nonce only when the payload has no sig, so a test can
// supply a bad one; a numeric timestamp is signed as its decimal text, and at() throws if any of
// those fields is missing.
json start_frame(const std::string& task_id, json payload, std::string_view secret) {
  if (!payload.contains("sig")) {
    const auto& ts = payload.at("timestamp");
    payload["sig"] = speech_signature(payload.at("app_key").get<std::string>(), payload.at("to").get<std::string>(),
                                      ts.is_string() ? ts.get<std::string>() : std::to_string(ts.get<std::int64_t>()),
                                      std::string(secret), payload.at("nonce").get<std::string>());
  }
  return {{"header", {{"task_id", task_id}, {"name", "StartTranscription"}}}, {"payload", std::move(payload)}};
}

std::string audio_push(const std::string& task_id, std::string_view audio) {
  return json{{"header", {{"task_id", task_id}, {"name", "TranscriptionAudioPush"}}},
              {"payload", {{"audio", base64(audio)}}}}
      .dump();
}

std::string stop_frame(const std::string& task_id) {
  return json{{"header", {{"task_id", task_id}, {"name", "StopTranscription"}}}, {"payload", json::object()}}.dump();
}

// close does nothing and every uid and token pass, so callers replace authenticate where the check
// matters.
SpeechSessionDeps session_deps(std::function<void(std::string)> send, LiveRecordSink& sink,
                               std::shared_ptr<RecognizerEngine> recognizers, std::shared_ptr<Translator> translator) {
  SpeechSessionDeps d;
  d.send = std::move(send);
  d.close = [](std::uint16_t, std::string) {};
  d.authenticate = [](std::string_view, std::string_view) { return true; };
  d.app_key = kAppKey;
  d.app_secret = kAppSecret;
  d.add_used_time = [](std::string_view, std::int64_t) {};
  d.records = &sink;
  d.recognizers = std::move(recognizers);
  d.translator = std::move(translator);
  return d;
}

// Makes a 16 kHz mono encoder with VBR off, so packets come out at a constant 32 kbit/s; throws if
// the encoder can't be created.
OpusPackets::OpusPackets() {
  int err = 0;
  enc_ = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &err);
  if (err != OPUS_OK || !enc_) throw std::runtime_error("opus_encoder_create failed");
  opus_encoder_ctl(enc_, OPUS_SET_BITRATE(32000));
  opus_encoder_ctl(enc_, OPUS_SET_VBR(0));
}

OpusPackets::~OpusPackets() { opus_encoder_destroy(enc_); }

std::string OpusPackets::encode(const std::int16_t* frame) {
  // The frame must hold kFrameSamples samples; any encode error, including a packet too big for
  // the 400-byte buffer, throws.
  unsigned char packet[400];
  int n = opus_encode(enc_, frame, static_cast<int>(kFrameSamples), packet, sizeof packet);
  if (n <= 0) throw std::runtime_error("opus_encode failed");
  return {reinterpret_cast<const char*>(packet), static_cast<std::size_t>(n)};
}

namespace {

// Wraps the text in single quotes for the shell, and turns an embedded quote into '\'' (close,
// escaped quote, reopen), so it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

// Works in a fresh mkdtemp directory; if that can't be made, or either command fails, the result
// is empty.
std::vector<std::int16_t> synthesise(const std::string& sentence, const std::string& voice) {
  std::string tmpl = (fs::temp_directory_path() / "lexora-speech-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return {};
  const fs::path dir = tmpl;
  const std::string wav = (dir / "s.wav").string(), raw = (dir / "s.raw").string();
  // sox dithers when it resamples, with a new seed each run unless -R: without it the same
  // sentence gave slightly different samples, and a borderline word came out differently.
  const std::string cmd = "espeak-ng -v " + quoted(voice) + " -s 150 -w " + quoted(wav) + " " + quoted(sentence) +
                          " && sox -R " + quoted(wav) + " -r 16000 -c 1 -b 16 -e signed-integer -t raw " + quoted(raw);
  std::vector<std::int16_t> out;
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    out.reserve(b.size() / 2);
    // Reads little-endian 16-bit pairs; an odd last byte is dropped.
    for (std::size_t k = 0; k + 1 < b.size(); k += 2) {
      auto lo = static_cast<unsigned char>(b[k]);
      auto hi = static_cast<unsigned char>(b[k + 1]);
      out.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8))));
    }
  }
  // The error_code overload keeps a failed cleanup from throwing.
  std::error_code ec;
  fs::remove_all(dir, ec);
  return out;
}

}  // namespace lexora::speech::test_support
