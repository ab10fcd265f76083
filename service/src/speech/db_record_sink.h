// LiveRecordSink over the service database (for the WebSocket endpoint; links the db library).
#pragma once

#include "db/records.h"
#include "speech/speech_session.h"

namespace lexora::speech {

// Forwards each LiveRecordSink call unchanged to the held db::LiveRecords and returns its result,
// adding no checks or state of its own.
class DbLiveRecordSink final : public LiveRecordSink {
 public:
  explicit DbLiveRecordSink(db::LiveRecords& records) : records_(records) {}
  bool open(const db::LiveRecordStart& start) override { return records_.open(start); }
  bool save_sentence(std::string_view uid, const db::LiveSentence& sentence) override {
    return records_.save_sentence(uid, sentence);
  }
  bool add_duration(std::string_view uid, std::string_view parent_id, double seconds) override {
    return records_.add_duration(uid, parent_id, seconds);
  }
  std::int64_t last_sentence_id(std::string_view uid, std::string_view parent_id) override {
    return records_.last_sentence_id(uid, parent_id);
  }

 private:
  // A reference, not owned, so the LiveRecords object must outlive this sink.
  db::LiveRecords& records_;
};

}  // namespace lexora::speech
