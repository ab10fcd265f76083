// One speech-stream connection of the stand-in speech server ("/v1/audio/speech2text/multi-stream").
//
// Wiring (for the WebSocket endpoint):
//   - Build one SpeechSession per accepted WebSocket with a SpeechSessionDeps; feed it every text
//     frame (on_text), every binary frame (on_binary) and the end of the connection (on_close).
//   - Calls must be serialised (one strand per connection). Recognition runs inside on_text, so a
//     call can take a few milliseconds: run connections on a pool, not on one shared thread.
//   - `send` must queue the frame (it is called from inside on_text); `close` must send the close
//     frame after the queued frames. After `close` was requested the session ignores input.
//   - Persistence goes through LiveRecordSink below; DbLiveRecordSink (speech/db_record_sink.h)
//     adapts db::LiveRecords (db/records.h) to it. Deps `authenticate` and `add_used_time` match db::authenticate and
//     db::add_used_time (bind the Database in a lambda).
//   - Engines: make_recognizer_engine() (recognizer.h) and make_translator() (translator.h) are
//     built once per process and shared by all sessions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/records.h"
#include "recognizer.h"
#include "translator.h"

namespace lexora::speech {

// Where a live session writes its record. The speech library does not link the database: the
// API side passes DbLiveRecordSink (db_record_sink.h) over its db::LiveRecords; tests pass their own.
// Sentences are saved once, at their "SentenceEnd"; sentence ids are unique within a record
// (they continue across restarted tasks and across connections that continue the record) and begin_at/end_at are positions in the task's audio.
class LiveRecordSink {
 public:
  virtual ~LiveRecordSink() = default;
  // Called at every "StartTranscription"; false refuses the task (record of another user).
  virtual bool open(const db::LiveRecordStart& start) = 0;
  virtual bool save_sentence(std::string_view uid, const db::LiveSentence& sentence) = 0;
  // Called when a task ends (stop or end of connection) with that task's audio length.
  virtual bool add_duration(std::string_view uid, std::string_view parent_id, double seconds) = 0;
  // Highest sentence id already stored in the record. A client whose connection dropped
  // continues the same record on a new connection; its sentences are numbered after these so
  // ids stay unique within the record.
  virtual std::int64_t last_sentence_id(std::string_view /*uid*/, std::string_view /*parent_id*/) { return 0; }
};

struct SpeechSessionDeps {
  std::function<void(std::string text_frame)> send;
  std::function<void(std::uint16_t code, std::string reason)> close;
  // True when `token` is a live sign-in token of user `uid`.
  std::function<bool(std::string_view uid, std::string_view token)> authenticate;
  std::string app_key;     // lexora::dev_secrets kAppKey
  std::string app_secret;  // lexora::dev_secrets kAppSecret
  // Adds whole seconds of streamed audio to the user's "used_time".
  std::function<void(std::string_view uid, std::int64_t seconds)> add_used_time;
  LiveRecordSink* records = nullptr;  // must outlive the session
  std::shared_ptr<RecognizerEngine> recognizers;
  std::shared_ptr<Translator> translator;
  // Wall clock in ms since the epoch; defaults to the system clock (tests pin it).
  std::function<std::int64_t()> now_ms;
};

// Status codes of "TaskFailed" messages (header "status", text in "status_text").
namespace status {
inline constexpr int kOk = 20000000;
inline constexpr int kInvalidMessage = 40000001;   // frame is not a JSON message object
inline constexpr int kUnknownMessage = 40000002;   // unknown header "name"
inline constexpr int kInvalidField = 40000003;     // missing or malformed field
inline constexpr int kInvalidAudio = 40000004;     // audio cannot be decoded
inline constexpr int kNoTask = 40000005;           // audio/stop/status while no task runs
inline constexpr int kTaskRunning = 40000006;      // "StartTranscription" while a task runs
inline constexpr int kBinaryFrame = 40000007;      // binary frames are not part of the protocol
inline constexpr int kLanguageUnavailable = 40000008;  // no recogniser for the source language
inline constexpr int kUnknownAppKey = 40100001;
inline constexpr int kBadSignature = 40100002;
inline constexpr int kBadToken = 40100003;
inline constexpr int kForbiddenRecord = 40300001;  // record refused (another user's page_operate_id)
inline constexpr int kStorageFailed = 50000001;
}  // namespace status

class SpeechSession {
 public:
  explicit SpeechSession(SpeechSessionDeps deps);
  ~SpeechSession();
  SpeechSession(const SpeechSession&) = delete;
  SpeechSession& operator=(const SpeechSession&) = delete;

  void on_text(std::string_view frame);
  void on_binary(std::string_view bytes);
  // The connection ended (either side): finishes a running task and stores what it heard.
  void on_close();

  // For tests and logs.
  bool task_running() const;
  const std::string& task_id() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The speech signature: lower-case hex MD5 of "app_key&to&timestamp&app_secret&nonce".
std::string speech_signature(std::string_view app_key, std::string_view to,
                             std::string_view timestamp, std::string_view app_secret,
                             std::string_view nonce);

}  // namespace lexora::speech
