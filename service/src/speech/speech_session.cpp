/*
 * Runs the speech WebSocket protocol for one connection. on_text parses each JSON frame and
 * dispatches it to start, audio, status_changed or stop, and every reply goes out through
 * deps.send as a header/payload object. A task lives from a StartTranscription that passes the
 * field, app_key, signature and token checks until StopTranscription or close. Audio pushed during
 * a task is Base64-decoded, decoded from Opus or PCM, and fed in 20 ms slices to the recogniser
 * and, when speaker labels are on, to the pitch tracker. The resulting events become
 * SentenceBegin, TranscriptionResultChanged, SentenceEnd and SilenceStopTranscription messages.
 * The recogniser, speaker clusters, sentence counter and unbilled audio last for the connection,
 * while the Opus decoder and sentence and paragraph state live in the per-task struct.
 */
#include "speech_session.h"

#include "speakers.h"
#include "text/sentences.h"

#include <opus.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>

namespace lexora::speech {
namespace {

using json = nlohmann::json;

// The Opus decoder is created at this rate, so both input formats reach the recogniser as 16 kHz
// samples.
constexpr std::int64_t kSampleRate = 16000;
constexpr size_t kMaxTaskIdLength = 128;
constexpr size_t kMaxFieldLength = 256;
// A sentence that would take the running paragraph past this many words starts a new one.
constexpr int kParagraphWordLimit = 50;
// Whole seconds of audio are added to the account at least this often.
constexpr std::int64_t kUsedTimeFlushSamples = 10 * kSampleRate;

// Standard Base64 with padding; nothing when the text is not exactly that.
std::optional<std::string> base64_decode(std::string_view in) {
  // Entries of -1 mark bytes outside the alphabet; any such byte rejects the whole input.
  static const auto table = [] {
    std::array<int, 256> t{};
    t.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
    return t;
  }();
  // An empty string passes and decodes to an empty result.
  if (in.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (size_t i = 0; i < in.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = in[i + static_cast<size_t>(k)];
      if (c == '=') {
        // Padding only in the last group, only at its end.
        if (i + 4 != in.size() || k < 2) return std::nullopt;
        ++pad;
        v[k] = 0;
      } else {
        if (pad) return std::nullopt;
        v[k] = table[static_cast<unsigned char>(c)];
        if (v[k] < 0) return std::nullopt;
      }
    }
    // Four 6-bit values form 24 bits, emitted as up to three bytes; one pad drops the last byte
    // and two pads drop the last two.
    std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                      (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    out += static_cast<char>((n >> 16) & 0xff);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(n & 0xff);
  }
  return out;
}

// Words as the live view counts them for its paragraph limit: each CJK, kana or Hangul character
// is a word; elsewhere runs of letters and digits that hold a letter.
int count_words(std::string_view text) {
  // "it's 2 cats" counts 2, because "2" holds no letter. Each CJK character counts on its own and
  // also ends any word before it. Multi-byte UTF-8 is assembled by lead byte alone, so a sequence
  // cut off at the end is read one byte at a time.
  int words = 0;
  bool in_word = false;
  bool word_has_letter = false;
  auto end_word = [&] {
    if (in_word && word_has_letter) ++words;
    in_word = word_has_letter = false;
  };
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    char32_t cp = c;
    size_t len = 1;
    if (c >= 0xf0 && i + 3 < text.size()) {
      cp = ((c & 0x07u) << 18) | ((text[i + 1] & 0x3fu) << 12) | ((text[i + 2] & 0x3fu) << 6) | (text[i + 3] & 0x3fu);
      len = 4;
    } else if (c >= 0xe0 && i + 2 < text.size()) {
      cp = ((c & 0x0fu) << 12) | ((text[i + 1] & 0x3fu) << 6) | (text[i + 2] & 0x3fu);
      len = 3;
    } else if (c >= 0xc0 && i + 1 < text.size()) {
      cp = ((c & 0x1fu) << 6) | (text[i + 1] & 0x3fu);
      len = 2;
    }
    i += len;
    bool cjk = (cp >= 0x4e00 && cp <= 0x9fff) || (cp >= 0x3400 && cp <= 0x4dbf) || (cp >= 0xf900 && cp <= 0xfaff) ||
               (cp >= 0x3040 && cp <= 0x30ff) || (cp >= 0xac00 && cp <= 0xd7af) || (cp >= 0x1100 && cp <= 0x11ff) ||
               (cp >= 0x3130 && cp <= 0x318f);
    if (cjk) {
      end_word();
      ++words;
      continue;
    }
    // Any code point at or above 0x80 counts as a letter, so accented Latin words are counted
    // whole.
    bool letter = cp >= 0x80 || std::isalpha(static_cast<int>(cp));
    bool digit = cp < 0x80 && std::isdigit(static_cast<int>(cp));
    if (letter || digit || cp == '\'') {
      in_word = true;
      word_has_letter = word_has_letter || letter;
    } else {
      end_word();
    }
  }
  end_word();
  return words;
}

struct OpusDecoderDeleter {
  void operator()(OpusDecoder* d) const { opus_decoder_destroy(d); }
};

// A validated "StartTranscription".
struct StartFields {
  // timestamp is kept as decimal text because that text is what the signature covers.
  std::string app_key, from, to, format, page_operate_id, uid, token, nonce, sig, timestamp;
  int translate = 0;
  int speaker_diarization = 0;
  int dual = 0;
};

}  // namespace

// Hashes "app_key&to&timestamp&app_secret&nonce" with MD5 and returns the digest as 32 lower-case
// hex characters. An empty nonce still leaves its '&' in place.
std::string speech_signature(std::string_view app_key, std::string_view to, std::string_view timestamp,
                             std::string_view app_secret, std::string_view nonce) {
  std::string text;
  text.append(app_key).append("&").append(to).append("&").append(timestamp).append("&");
  text.append(app_secret).append("&").append(nonce);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xf];
  }
  return out;
}

struct SpeechSession::Impl {
  SpeechSessionDeps deps;
  bool closed = false;

  // Per connection.
  std::unique_ptr<Recognizer> recognizer;
  // Connection-wide and raised to the stored maximum for the page, so sentence ids keep growing
  // across tasks and reconnects.
  std::int64_t last_sentence_id = 0;
  std::string first_task_id;
  std::string uid;  // of the running or last task
  // Decoded samples not yet billed; whole seconds move to deps.add_used_time, and the remainder
  // carries over.
  std::int64_t used_samples_pending = 0;
  // Ensures a burst of audio outside a task produces a single TaskFailed.
  bool reported_audio_without_task = false;
  SpeakerClusters speakers;
  PitchTrack pitch;  // of the running task's audio, only with speaker labels on

  // Per task.
  struct Task {
    std::string id;
    StartFields start;
    std::unique_ptr<OpusDecoder, OpusDecoderDeleter> opus;
    std::int64_t samples = 0;
    int peak = 0;       // the loudest sample heard, for the task's log line
    int sentences = 0;  // finished sentences
    // Only kInvalidAudio is ever inserted, so a task reports at most one bad chunk.
    std::set<int> reported;  // audio error codes already reported in this task
    // The running sentence.
    std::int64_t sentence_id = 0;
    std::string partial;
    // Paragraph grouping (mirrors the live view): a new task, a reported silence or more than
    // kParagraphWordLimit words start a new paragraph.
    bool break_next = true;
    // Decided when the sentence begins and stored with it as new_paragraph.
    bool sentence_breaks = false;
    int paragraph_words = 0;
  };
  std::optional<Task> task;

  explicit Impl(SpeechSessionDeps d) : deps(std::move(d)) {
    // Without an injected clock, wall-clock milliseconds since the epoch.
    if (!deps.now_ms) {
      deps.now_ms = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
      };
    }
  }

  // --- output -------------------------------------------------------------------------------

  void send(const std::string& name, const std::string& task_id, json payload = json::object()) {
    json msg = {{"header", {{"name", name}, {"task_id", task_id}, {"status", status::kOk},
                            {"status_text", "Gateway:SUCCESS:Success."}}},
                {"payload", std::move(payload)}};
    // error_handler_t::replace swaps invalid UTF-8, for example from client fields echoed back,
    // instead of letting dump throw.
    deps.send(msg.dump(-1, ' ', false, json::error_handler_t::replace));
  }

  // The failure code becomes the header status; the connection stays open.
  void fail(int code, const std::string& text, const std::string& task_id) {
    json msg = {{"header", {{"name", "TaskFailed"}, {"task_id", task_id}, {"status", code}, {"status_text", text}}},
                {"payload", json::object()}};
    deps.send(msg.dump(-1, ' ', false, json::error_handler_t::replace));
  }

  // 1008 is the WebSocket policy-violation close code. Setting closed makes every later frame a
  // no-op before the transport actually closes.
  void fail_and_close(int code, const std::string& text, const std::string& task_id) {
    fail(code, text, task_id);
    closed = true;
    if (deps.close) deps.close(1008, text);
  }

  // --- input --------------------------------------------------------------------------------

  void on_text(std::string_view frame) {
    if (closed) return;
    // Parsed without exceptions; malformed JSON comes back as a discarded value.
    json msg = json::parse(frame, nullptr, false);
    const std::string current = task ? task->id : std::string();
    if (msg.is_discarded() || !msg.is_object()) {
      fail(status::kInvalidMessage, "message is not a JSON object", current);
      return;
    }
    // A ping gets no reply and needs no header, so it is checked first.
    if (auto t = msg.find("type"); t != msg.end() && t->is_string() && *t == "ping") return;  // keepalive
    auto header = msg.find("header");
    if (header == msg.end() || !header->is_object() || !header->contains("name") || !(*header)["name"].is_string()) {
      fail(status::kInvalidMessage, "message has no header name", current);
      return;
    }
    json payload = json::object();
    if (auto p = msg.find("payload"); p != msg.end()) {
      if (!p->is_object()) {
        fail(status::kInvalidField, "payload must be an object", current);
        return;
      }
      payload = *p;
    }
    const std::string name = (*header)["name"];
    if (name == "StartTranscription") {
      start(*header, payload);
    } else if (name == "TranscriptionAudioPush") {
      audio(payload);
    } else if (name == "TranscriptionStatusChanged") {
      status_changed(payload);
    } else if (name == "StopTranscription") {
      stop();
    } else {
      fail(status::kUnknownMessage, "unknown message " + name, current);
    }
  }

  void on_binary() {
    if (closed) return;
    fail(status::kBinaryFrame, "binary frames are not accepted; send audio in TranscriptionAudioPush",
         task ? task->id : std::string());
  }

  void on_close() {
    closed = true;
    // The recogniser is still finished and the last sentence saved, but no messages are sent to a
    // closed socket.
    if (task) end_task(/*notify=*/false);
    // The rest of a second still counts once it is at least half a second.
    if (used_samples_pending >= kSampleRate / 2 && deps.add_used_time && !uid.empty()) deps.add_used_time(uid, 1);
    used_samples_pending = 0;
  }

  // --- StartTranscription -------------------------------------------------------------------

  std::optional<StartFields> parse_start(const json& p, std::string& error) {
    // The checks run in a fixed order and stop at the first failure, whose message is left in
    // error. Missing optional fields keep their default of 0. nonce may be empty, and every string
    // is capped at kMaxFieldLength.
    StartFields f;
    auto str = [&](const char* key, std::string& out, bool required, bool non_empty) {
      auto it = p.find(key);
      if (it == p.end()) {
        if (required) error = std::string("missing field ") + key;
        return !required;
      }
      if (!it->is_string()) {
        error = std::string("field ") + key + " must be a string";
        return false;
      }
      out = it->get<std::string>();
      if ((non_empty && out.empty()) || out.size() > kMaxFieldLength) {
        error = std::string("field ") + key + (out.empty() ? " must not be empty" : " is too long");
        return false;
      }
      return true;
    };
    auto flag = [&](const char* key, int& out, bool required) {
      auto it = p.find(key);
      if (it == p.end()) {
        if (required) error = std::string("missing field ") + key;
        return !required;
      }
      // Only JSON integers pass; 1.0 is a floating-point number and is rejected.
      if (!it->is_number_integer() || (*it != 0 && *it != 1)) {
        error = std::string("field ") + key + " must be 0 or 1";
        return false;
      }
      out = it->get<int>();
      return true;
    };
    if (!str("app_key", f.app_key, true, true) || !str("from", f.from, true, true) ||
        !str("to", f.to, true, true) || !str("format", f.format, true, true) ||
        !str("page_operate_id", f.page_operate_id, true, true) || !str("uid", f.uid, true, true) ||
        !str("token", f.token, true, true) || !str("nonce", f.nonce, true, false) ||
        !str("sig", f.sig, true, true) || !flag("translate_result", f.translate, true) ||
        !flag("speaker_diarization", f.speaker_diarization, false) ||
        !flag("dual_language_recognition", f.dual, false)) {
      return std::nullopt;
    }
    if (f.format != "opus" && f.format != "pcm") {
      error = "field format must be \"opus\" or \"pcm\"";
      return std::nullopt;
    }
    auto ts = p.find("timestamp");
    if (ts == p.end() || !ts->is_number_integer()) {
      error = ts == p.end() ? "missing field timestamp" : "field timestamp must be an integer";
      return std::nullopt;
    }
    // Converted to decimal text, negative values included, for the signature.
    f.timestamp = ts->is_number_unsigned() ? std::to_string(ts->get<std::uint64_t>())
                                           : std::to_string(ts->get<std::int64_t>());
    return f;
  }

  // A running task, a bad task_id or a bad field only fails the request. A wrong app_key,
  // signature or token also closes the connection.
  void start(const json& header, const json& payload) {
    std::string task_id;
    if (auto t = header.find("task_id"); t != header.end() && t->is_string()) task_id = *t;
    if (task) {
      fail(status::kTaskRunning, "task " + task->id + " is still running; send StopTranscription first", task->id);
      return;
    }
    if (task_id.empty() || task_id.size() > kMaxTaskIdLength) {
      fail(status::kInvalidField, task_id.empty() ? "header task_id is missing" : "header task_id is too long",
           task_id);
      return;
    }
    std::string error;
    auto fields = parse_start(payload, error);
    if (!fields) {
      fail(status::kInvalidField, error, task_id);
      return;
    }
    // Lengths are compared first, then the bytes in constant time.
    if (fields->app_key.size() != deps.app_key.size() ||
        CRYPTO_memcmp(fields->app_key.data(), deps.app_key.data(), deps.app_key.size()) != 0) {
      fail_and_close(status::kUnknownAppKey, "unknown app_key", task_id);
      return;
    }
    std::string expected =
        speech_signature(deps.app_key, fields->to, fields->timestamp, deps.app_secret, fields->nonce);
    std::string given = fields->sig;
    // The expected signature is lower-case hex, so lower-casing the given one makes the comparison
    // case-insensitive.
    for (char& c : given) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (given.size() != expected.size() || CRYPTO_memcmp(given.data(), expected.data(), expected.size()) != 0) {
      fail_and_close(status::kBadSignature, "signature mismatch", task_id);
      return;
    }
    if (!deps.authenticate || !deps.authenticate(fields->uid, fields->token)) {
      fail_and_close(status::kBadToken, "invalid user token", task_id);
      return;
    }
    if (!uid.empty() && uid != fields->uid) {
      // Audio time already streamed belongs to the previous user of this connection.
      flush_used_time(true);
    }
    // The recogniser is created by the first task and kept for the connection. A reused one is
    // reset only after every check has passed.
    const bool fresh_recognizer = !recognizer;
    if (fresh_recognizer) recognizer = deps.recognizers->create();
    // A wordless recogniser reports "" and is accepted for any language.
    if (std::string heard = recognizer->language(); !heard.empty() && !can_hear(heard, *fields)) {
      fail(status::kLanguageUnavailable,
           "live speech in " + fields->from + " is not available on this service (it recognises " + heard + ")",
           task_id);
      return;
    }
    // Recorded only after all credential checks, so billing never goes to an unauthenticated uid.
    uid = fields->uid;
    // The first task's id stays the record's real_time_id for every later task on this connection.
    if (first_task_id.empty()) first_task_id = task_id;
    const std::int64_t now = deps.now_ms();
    if (deps.records) {
      db::LiveRecordStart rec;
      rec.uid = fields->uid;
      rec.parent_id = fields->page_operate_id;
      rec.real_time_id = first_task_id;
      rec.from = fields->from;
      rec.to = fields->translate ? fields->to : std::string();
      rec.create_time_ms = now;
      // When the record cannot be opened, the task does not start.
      if (!deps.records->open(rec)) {
        fail(status::kForbiddenRecord, "page_operate_id cannot be used for this user", task_id);
        return;
      }
      last_sentence_id =
          std::max(last_sentence_id, deps.records->last_sentence_id(fields->uid, fields->page_operate_id));
    }
    Task t;
    t.id = task_id;
    t.start = std::move(*fields);
    if (t.start.format == "opus") {
      int err = 0;
      t.opus.reset(opus_decoder_create(kSampleRate, 1, &err));
      if (err != OPUS_OK || !t.opus) {
        fail(status::kInvalidAudio, "the Opus decoder cannot be created", task_id);
        return;
      }
    }
    if (!fresh_recognizer) recognizer->reset();
    task = std::move(t);
    // Restarts frame numbering at 0 together with the recogniser, so pitch and sentence times line
    // up.
    pitch.reset();
    reported_audio_without_task = false;
    send("TranscriptionStarted", task_id);
  }

  // The source language, or in two-way mode either language, must be the one the recogniser hears.
  static bool can_hear(const std::string& heard, const StartFields& f) {
    // Languages are compared by primary_subtag only. The target language counts only when dual is
    // set.
    return primary_subtag(heard) == primary_subtag(f.from) || (f.dual && primary_subtag(heard) == primary_subtag(f.to));
  }

  // --- audio --------------------------------------------------------------------------------

  void audio(const json& payload) {
    if (!task) {
      // Reported once per gap between tasks; the client may have chunks in flight.
      if (!reported_audio_without_task) {
        reported_audio_without_task = true;
        fail(status::kNoTask, "audio before TranscriptionStarted is dropped", "");
      }
      return;
    }
    auto a = payload.find("audio");
    if (a == payload.end() || !a->is_string()) {
      audio_error("field audio must be a Base64 string");
      return;
    }
    auto bytes = base64_decode(a->get_ref<const std::string&>());
    if (!bytes) {
      audio_error("field audio is not valid Base64");
      return;
    }
    std::vector<std::int16_t> pcm;
    if (task->opus) {
      pcm.resize(5760);  // 120 ms at 48 kHz: the longest packet opus allows
      int n = opus_decode(task->opus.get(), reinterpret_cast<const unsigned char*>(bytes->data()),
                          static_cast<opus_int32>(bytes->size()), pcm.data(), static_cast<int>(pcm.size()), 0);
      // An empty packet is rejected even when the decoder returns without error.
      if (n < 0 || bytes->empty()) {
        audio_error("audio is not an Opus packet");
        return;
      }
      pcm.resize(static_cast<size_t>(n));
    } else {
      if (bytes->size() % 2 != 0) {
        audio_error("PCM audio must be whole 16-bit samples");
        return;
      }
      pcm.resize(bytes->size() / 2);
      for (size_t i = 0; i < pcm.size(); ++i) {
        auto lo = static_cast<unsigned char>((*bytes)[2 * i]);
        auto hi = static_cast<unsigned char>((*bytes)[2 * i + 1]);
        // Little-endian 16-bit samples.
        pcm[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
      }
    }
    task->samples += static_cast<std::int64_t>(pcm.size());
    for (std::int16_t v : pcm) task->peak = std::max(task->peak, std::abs(static_cast<int>(v)));
    // Every decoded sample is billed, whether or not it holds speech.
    used_samples_pending += static_cast<std::int64_t>(pcm.size());
    // The recognisers look for pauses between calls, so a long chunk goes in 20 ms slices.
    std::vector<RecognitionEvent> events;
    const std::span<const std::int16_t> all(pcm);
    // Each slice goes to the pitch tracker before the recogniser, and only when speaker labels are
    // on.
    for (size_t off = 0; off < all.size(); off += 320) {
      auto slice = all.subspan(off, std::min<size_t>(320, all.size() - off));
      if (task->start.speaker_diarization) pitch.feed(slice);
      recognizer->feed(slice, events);
    }
    handle(events);
    // Bills every 10 s of audio; the part-second remainder stays pending.
    if (used_samples_pending >= kUsedTimeFlushSamples) flush_used_time(false);
  }

  void audio_error(const std::string& text) {
    if (task->reported.insert(status::kInvalidAudio).second) fail(status::kInvalidAudio, text + " (chunk dropped)", task->id);
  }

  // total_conversation_time is only type-checked, and its value is not used. Any valid message
  // bills the whole seconds pending.
  void status_changed(const json& payload) {
    auto t = payload.find("total_conversation_time");
    if (t != payload.end() && !t->is_number()) {
      fail(status::kInvalidField, "field total_conversation_time must be a number", task ? task->id : "");
      return;
    }
    flush_used_time(false);
  }

  // With 25000 samples pending, a partial flush bills 1 s and keeps 9000. A full flush bills 2 s,
  // because 9000 is at least half a second, and keeps 0.
  void flush_used_time(bool all) {
    std::int64_t seconds = used_samples_pending / kSampleRate;
    if (all && used_samples_pending % kSampleRate >= kSampleRate / 2) ++seconds;
    used_samples_pending = all ? 0 : used_samples_pending % kSampleRate;
    if (seconds > 0 && deps.add_used_time && !uid.empty()) deps.add_used_time(uid, seconds);
  }

  // --- stop ---------------------------------------------------------------------------------

  void stop() {
    if (!task) {
      fail(status::kNoTask, "no task is running", "");
      return;
    }
    end_task(/*notify=*/true);
  }

  // finish and handle run before task.reset because handle reads the task. TranscriptionCompleted
  // is sent after any final SentenceEnd. The log shows a peak of 16384 as about -6.0 dBFS, and no
  // audio as -200.
  void end_task(bool notify) {
    std::vector<RecognitionEvent> events;
    recognizer->finish(events);
    handle(events, notify);
    flush_used_time(false);
    if (deps.records) {
      deps.records->add_duration(uid, task->start.page_operate_id,
                                 static_cast<double>(task->samples) / kSampleRate);
    }
    // One line per task, without what was said: enough to tell a task that heard nothing from
    // one that was sent nothing.
    std::fprintf(stderr, "speech task %s: %.1f s of audio, peak %.1f dBFS, %d sentence(s)\n", task->id.c_str(),
                 static_cast<double>(task->samples) / kSampleRate,
                 task->peak > 0 ? 20.0 * std::log10(task->peak / 32768.0) : -200.0, task->sentences);
    std::string id = task->id;
    task.reset();
    if (notify) send("TranscriptionCompleted", id);
  }

  // --- sentences ----------------------------------------------------------------------------

  // Which languages a sentence is in and goes to. The recogniser knows the language it heard;
  // in two-way mode speech in the target language is translated back to the source language.
  std::pair<std::string, std::string> languages() const {
    // With from "de", to "en", dual on and a recogniser that hears "en", src is "en" and dst is
    // "de". The to check runs after the from check, so it wins when both share a primary subtag.
    const auto& s = task->start;
    std::string heard = recognizer->language();
    std::string src = heard.empty() ? s.from : heard;
    if (!heard.empty() && primary_subtag(heard) == primary_subtag(s.from)) src = s.from;
    if (!heard.empty() && primary_subtag(heard) == primary_subtag(s.to)) src = s.to;
    std::string dst = s.to;
    if (s.dual && primary_subtag(src) == primary_subtag(s.to)) dst = s.from;
    return {src, dst};
  }

  // Without an explicit speaker, current() is used, which may create the placeholder speaker.
  json sentence_payload(const RecognitionEvent& e, const std::string& text, const Speaker* speaker = nullptr) {
    auto [src, dst] = languages();
    json p = {{"sentence_id", task->sentence_id},
              {"result", text},
              {"translate", task->start.translate},
              {"source_language", src},
              {"target_language", dst},
              {"sentence_begin_at", e.begin_ms},
              {"sentence_end_at", e.end_ms},
              {"sentence_duration", e.end_ms - e.begin_ms}};
    if (task->start.speaker_diarization) {
      const Speaker& sp = speaker ? *speaker : speakers.current();
      p["speaker_origin_id"] = sp.id;
      p["speaker_origin_name"] = sp.name;
      p["speaker_origin_abbr"] = sp.abbr;
      p["speaker_origin_color"] = sp.color;
    }
    return p;
  }

  // The break is judged from the words of the first text, before the sentence is final. With 45
  // words in the paragraph and 6 new ones, 51 exceeds 50 and a new paragraph starts. On a break
  // the count restarts at 0, and end_sentence adds the final word count.
  void begin_sentence(const RecognitionEvent& e, bool notify) {
    task->sentence_id = ++last_sentence_id;
    int words = count_words(e.text);
    task->sentence_breaks = task->break_next || task->paragraph_words + words > kParagraphWordLimit;
    task->break_next = false;
    task->paragraph_words = task->sentence_breaks ? 0 : task->paragraph_words;
    task->partial = e.text;
    if (notify) send("SentenceBegin", task->id, sentence_payload(e, e.text));
  }

  // kBegin is ignored while a sentence is running. A kPartial or kEnd with none running starts one
  // first. With notify false, state and storage still change but nothing is sent.
  void handle(const std::vector<RecognitionEvent>& events, bool notify = true) {
    for (const auto& e : events) {
      switch (e.kind) {
        case RecognitionEvent::Kind::kBegin:
          if (task->sentence_id == 0) begin_sentence(e, notify);
          break;
        case RecognitionEvent::Kind::kPartial:
          if (task->sentence_id == 0) {
            begin_sentence(e, notify);
          } else if (e.text != task->partial) {
            task->partial = e.text;
            if (notify) send("TranscriptionResultChanged", task->id, sentence_payload(e, e.text));
          }
          break;
        case RecognitionEvent::Kind::kEnd:
          if (task->sentence_id == 0) begin_sentence(e, notify);
          end_sentence(e, notify);
          break;
        case RecognitionEvent::Kind::kSilence:
          // Only marks the next sentence as opening a paragraph.
          task->break_next = true;
          if (notify) send("SilenceStopTranscription", task->id);
          break;
      }
    }
  }

  // The text is formatted first; that formatted text is what gets translated, sent, counted and
  // stored. A storage failure is reported only while notifying.
  void end_sentence(const RecognitionEvent& e, bool notify) {
    auto [src, dst] = languages();
    // Partial texts go out as heard; a finished sentence reads as a sentence (the translator
    // formats its own output in the target language).
    const std::string sentence = text::format_sentence(e.text, src, text::reads_as_question(e.text, src));
    std::string translation;
    if (task->start.translate) translation = deps.translator->translate(sentence, src, dst);
    const Speaker* speaker = nullptr;
    // The speaker is chosen once per sentence, from the median pitch over its span; too few voiced
    // frames keep the previous speaker.
    if (task->start.speaker_diarization) speaker = &speakers.assign(pitch.median_pitch(e.begin_ms, e.end_ms));
    json p = sentence_payload(e, sentence, speaker);
    p["translate_result"] = translation;
    if (notify) send("SentenceEnd", task->id, p);
    ++task->sentences;
    task->paragraph_words += count_words(sentence);
    if (deps.records) {
      db::LiveSentence s;
      s.parent_id = task->start.page_operate_id;
      s.task_id = task->id;
      s.sentence_id = task->sentence_id;
      s.text = sentence;
      s.result = translation;
      s.need_translate = task->start.translate;
      s.from = src;
      s.to = task->start.translate ? dst : std::string();
      s.begin_at_ms = e.begin_ms;
      s.end_at_ms = e.end_ms;
      s.create_time_ms = deps.now_ms();
      if (speaker) {
        s.speaker_origin_id = speaker->id;
        s.speaker_origin_name = speaker->name;
        s.speaker_origin_abbr = speaker->abbr;
        s.speaker_origin_color = speaker->color;
      }
      s.new_paragraph = task->sentence_breaks;
      if (!deps.records->save_sentence(uid, s) && notify) {
        fail(status::kStorageFailed, "sentence " + std::to_string(s.sentence_id) + " could not be stored", task->id);
      }
    }
    // Marks that no sentence is running, so the next kBegin or kPartial opens a new one.
    task->sentence_id = 0;
    task->partial.clear();
  }
};

SpeechSession::SpeechSession(SpeechSessionDeps deps) : impl_(std::make_unique<Impl>(std::move(deps))) {}
SpeechSession::~SpeechSession() = default;

void SpeechSession::on_text(std::string_view frame) { impl_->on_text(frame); }
void SpeechSession::on_binary(std::string_view) { impl_->on_binary(); }
void SpeechSession::on_close() { impl_->on_close(); }
bool SpeechSession::task_running() const { return impl_->task.has_value(); }
// A static empty string keeps the returned reference valid when no task runs.
const std::string& SpeechSession::task_id() const {
  static const std::string empty;
  return impl_->task ? impl_->task->id : empty;
}

}  // namespace lexora::speech
