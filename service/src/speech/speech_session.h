// One speech-stream connection of the stand-in speech server ("/v1/audio/speech2text/multi-stream").
//
// Wiring (for the WebSocket endpoint):
//   - Build one SpeechSession per accepted WebSocket with a SpeechSessionDeps; feed it every text
//     frame (on_text), every binary frame (on_binary) and the end of the connection (on_close).
//   - Calls must be serialised (one strand per connection). Recognition runs inside on_text, so a
//     call can take a few milliseconds: run connections on a pool, not on one shared thread.
//   - `send` must queue the frame (it is called from inside on_text); `close` must send the close
//     frame after the queued frames. After `close` was requested the session ignores input.
//   - Persistence goes through the LiveRecordSink interface below (implemented over the records
//     database); the session never touches the database itself.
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

#include "recognizer.h"
#include "translator.h"

namespace lexora::speech {

// One finished sentence of a live session, as the record keeps it.
struct LiveSentence {
  std::int64_t sentence_id = 0;  // positive, unique within the record (see LiveRecordSink::open)
  std::string task_id;           // header task id of the task that produced it
  int paragraph = 0;             // paragraph index within the record, grouping as the live view does
  std::string text;              // recognised text
  std::string result;            // translation, empty when need_translate is 0
  int need_translate = 0;
  std::string from;              // language of `text`
  std::string to;                // language of `result`
  std::int64_t begin_at = 0;     // ms, position in the record's audio (all tasks of the session)
  std::int64_t end_at = 0;       // ms
  std::int64_t create_time = 0;  // ms since the epoch, when the sentence ended
  // Speaker found by the stand-in's "voice separation"; empty unless speaker labels are on.
  std::string speaker_origin_id, speaker_origin_name, speaker_origin_abbr, speaker_origin_color;
};

struct LiveRecordOpen {
  std::string uid;              // owner (already authenticated)
  std::string parent_id;        // the record key ("page_operate_id")
  std::string from, to;         // languages of the task that opens it
  std::int64_t create_time = 0;  // ms since the epoch
  std::string title;            // default title: UTC start as "YYYY-MM-DD HH:mm"
};

// Where a live session writes its record. Implemented by the API side over the database.
class LiveRecordSink {
 public:
  enum class OpenStatus { kOk, kForbidden, kFailed };
  struct OpenResult {
    OpenStatus status = OpenStatus::kFailed;
    // Highest sentence id and paragraph index already stored for this record (0 and -1 for a new
    // record), so a session that continues a record numbers on without collisions.
    std::int64_t last_sentence_id = 0;
    int last_paragraph = -1;
    std::int64_t stored_duration_ms = 0;  // audio already recorded into this record
  };
  virtual ~LiveRecordSink() = default;
  // Called at every "StartTranscription". Creates the record when `parent_id` is new; continues it
  // when it belongs to `uid`; kForbidden when it belongs to another user.
  virtual OpenResult open(const LiveRecordOpen& record) = 0;
  // Called at every "SentenceEnd"; false when it could not be stored (the session reports it).
  virtual bool add_sentence(const std::string& uid, const std::string& parent_id,
                            const LiveSentence& sentence) = 0;
  // Called when a task ends (stop or connection end) with the record's total audio length so far.
  virtual void update_duration(const std::string& uid, const std::string& parent_id,
                               std::int64_t duration_ms) = 0;
};

struct SpeechSessionDeps {
  std::function<void(std::string text_frame)> send;
  std::function<void(std::uint16_t code, std::string reason)> close;
  // True when `token` is the current session token of user `uid`.
  std::function<bool(const std::string& uid, const std::string& token)> authenticate;
  std::string app_key;     // lexora::dev_secrets kAppKey
  std::string app_secret;  // lexora::dev_secrets kAppSecret
  // Adds whole seconds of streamed audio to the user's "used_time".
  std::function<void(const std::string& uid, std::int64_t seconds)> add_used_time;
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
inline constexpr int kUnknownAppKey = 40100001;
inline constexpr int kBadSignature = 40100002;
inline constexpr int kBadToken = 40100003;
inline constexpr int kForbiddenRecord = 40300001;  // page_operate_id belongs to another user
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
