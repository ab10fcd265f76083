#pragma once
// Storage calls made by the live speech session. Every call is thread-safe and runs as one
// short transaction on the service database; none of them throws.

#include <cstdint>
#include <string>
#include <string_view>

namespace lexora::db {

class Database;

// The record a live session writes into, created when its first task starts.
struct LiveRecordStart {
  std::string uid;
  std::string parent_id;     // "page_operate_id" of StartTranscription: the record key
  std::string real_time_id;  // task id of the session's first task
  std::string from;          // spoken language
  std::string to;            // translation language ("" when not translating)
  std::int64_t create_time_ms = 0;
};

// One recognised sentence, stored as the record's transcript shows it. Saving the same
// (parent_id, task_id, sentence_id) again replaces the text fields (a growing partial result
// may be saved, the final one overwrites it). sentence_id should be unique within the record;
// when a restarted task numbers its sentences from 1 again, task_id still tells them apart.
struct LiveSentence {
  std::string parent_id;
  std::string task_id;
  std::int64_t sentence_id = 0;
  std::string text;    // recognised text
  std::string result;  // translation, "" when none
  int need_translate = 0;
  std::string from;
  std::string to;
  std::int64_t begin_at_ms = 0;  // position in the task's audio
  std::int64_t end_at_ms = 0;
  std::int64_t create_time_ms = 0;  // wall clock when recognised
  std::string speaker_origin_id;    // empty without speaker labels
  std::string speaker_origin_name;
  std::string speaker_origin_abbr;
  std::string speaker_origin_color;
  bool new_paragraph = false;  // start a paragraph here (e.g. after a detected silence)
};

class LiveRecords {
 public:
  explicit LiveRecords(Database& db) : db_(db) {}

  // Creates the record unless it exists. false when parent_id is empty or already belongs
  // to another user (the session must then refuse to write into it).
  bool open(const LiveRecordStart& start);

  // Inserts or updates a sentence. false when the record does not exist, is deleted or
  // belongs to another user.
  bool save_sentence(std::string_view uid, const LiveSentence& sentence);

  // Adds the length of a finished task's audio to the record's duration.
  bool add_duration(std::string_view uid, std::string_view parent_id, double seconds);

  // Highest sentence id stored in uid's record parent_id (0 when none): a connection that
  // continues the record numbers its sentences after it.
  std::int64_t last_sentence_id(std::string_view uid, std::string_view parent_id);

 private:
  Database& db_;
};

// True when token is a live sign-in token of uid (uid as decimal text).
bool authenticate(Database& db, std::string_view uid, std::string_view token);

// Adds streamed audio to the account's "used_time" (seconds).
void add_used_time(Database& db, std::string_view uid, std::int64_t seconds);

}  // namespace lexora::db
