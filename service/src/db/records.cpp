/*
 * Implements the live session's storage calls and the token and usage helpers. Each function first
 * parses the decimal uid, then opens a Tx, which holds the connection mutex and an IMMEDIATE
 * transaction. It runs its statements, commits if it wrote, and turns any exception into a logged
 * false, 0 or no-op. Ownership checks on writes go through owned_record, which returns a record
 * only when it belongs to the uid and is not deleted. Calls that only read return without commit
 * and let the Tx roll back.
 */
#include "db/records.h"

#include <charconv>
#include <iostream>

#include "db/database.h"
#include "util/crypto.h"

namespace lexora::db {
namespace {

// Accepts only a whole positive decimal. "42" gives 42, while "", " 42", "+5", "-3", "0", "42x"
// and values that overflow int64 all return false.
bool parse_uid(std::string_view text, std::int64_t& out) {
  if (text.empty()) return false;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && p == text.data() + text.size() && out > 0;
}

// Id of the live record parent_id when it is uid's and not deleted; 0 otherwise.
std::int64_t owned_record(Database::Tx& tx, std::int64_t uid, std::string_view parent_id) {
  auto s = tx.prepare("SELECT id FROM records WHERE parent_id=?1 AND uid=?2 AND deleted=0");
  s.bind(1, parent_id).bind(2, uid);
  // 0 can mean "none" because AUTOINCREMENT ids start at 1.
  return s.step() ? s.i64(0) : 0;
}

}  // namespace

bool LiveRecords::open(const LiveRecordStart& start) {
  std::int64_t uid = 0;
  // Input is checked before any Tx, so bad input never takes the mutex.
  if (start.parent_id.empty() || !parse_uid(start.uid, uid)) return false;
  try {
    Database::Tx tx(db_);
    // The lookup uses parent_id alone because parent_id is unique across all users. Any existing
    // row decides the result, and no insert is tried.
    auto s = tx.prepare("SELECT uid, deleted FROM records WHERE parent_id=?1");
    s.bind(1, start.parent_id);
    // Reopening one's own live record returns true and changes nothing. Another user's record, or
    // a deleted one, returns false. Both returns skip commit, so the read-only transaction rolls
    // back.
    if (s.step()) return s.i64(0) == uid && s.i64(1) == 0;
    auto ins = tx.prepare(
        "INSERT INTO records(parent_id, uid, create_time, from_lang, to_lang, real_time_id) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    // A create_time_ms of 0 means unset and falls back to the current time.
    ins.bind(1, start.parent_id).bind(2, uid).bind(3, start.create_time_ms ? start.create_time_ms : util::now_ms());
    ins.bind(4, start.from).bind(5, start.to).bind(6, start.real_time_id);
    // The lookup and the insert share one transaction under mu_, so two opens of the same
    // parent_id cannot both insert. A stray duplicate would hit the UNIQUE constraint and be
    // caught as false.
    ins.run();
    tx.commit();
    return true;
  } catch (const std::exception& e) {
    std::cerr << "live record open failed: " << e.what() << '\n';
    return false;
  }
}

bool LiveRecords::save_sentence(std::string_view uid_text, const LiveSentence& s) {
  std::int64_t uid = 0;
  if (!parse_uid(uid_text, uid)) return false;
  try {
    Database::Tx tx(db_);
    // Ownership and the deleted flag are checked inside the same transaction as the write, so a
    // record that is deleted or belongs to another user gets no sentence.
    std::int64_t record = owned_record(tx, uid, s.parent_id);
    if (record == 0) return false;
    // The conflict target matches UNIQUE(record_id, task_id, sentence_id). A repeat save keeps the
    // first create_time and overwrites the text, timing and speaker fields. new_paragraph takes
    // the max, so once it is stored as 1, a later save with 0 leaves it at 1.
    auto st = tx.prepare(R"SQL(
      INSERT INTO sentences(record_id, task_id, sentence_id, text, result, need_translate, begin_at, end_at,
        create_time, from_lang, to_lang, speaker_origin_id, speaker_origin_name, speaker_origin_abbr,
        speaker_origin_color, new_paragraph)
      VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)
      ON CONFLICT(record_id, task_id, sentence_id) DO UPDATE SET
        text=excluded.text, result=excluded.result, need_translate=excluded.need_translate,
        begin_at=excluded.begin_at, end_at=excluded.end_at, from_lang=excluded.from_lang,
        to_lang=excluded.to_lang, speaker_origin_id=excluded.speaker_origin_id,
        speaker_origin_name=excluded.speaker_origin_name, speaker_origin_abbr=excluded.speaker_origin_abbr,
        speaker_origin_color=excluded.speaker_origin_color,
        new_paragraph=max(new_paragraph, excluded.new_paragraph)
    )SQL");
    st.bind(1, record).bind(2, s.task_id).bind(3, s.sentence_id).bind(4, s.text).bind(5, s.result);
    st.bind(6, s.need_translate).bind(7, s.begin_at_ms).bind(8, s.end_at_ms);
    st.bind(9, s.create_time_ms ? s.create_time_ms : util::now_ms()).bind(10, s.from).bind(11, s.to);
    st.bind(12, s.speaker_origin_id).bind(13, s.speaker_origin_name).bind(14, s.speaker_origin_abbr);
    // The flag is bound as 1 or 0 so that max() in the conflict clause compares integers.
    st.bind(15, s.speaker_origin_color).bind(16, s.new_paragraph ? 1 : 0);
    st.run();
    tx.commit();
    return true;
  } catch (const std::exception& e) {
    std::cerr << "live sentence save failed: " << e.what() << '\n';
    return false;
  }
}

bool LiveRecords::add_duration(std::string_view uid_text, std::string_view parent_id, double seconds) {
  std::int64_t uid = 0;
  // The negated test also rejects NaN, which fails every comparison. Both -1.5 and NaN return
  // false before any lock is taken.
  if (!parse_uid(uid_text, uid) || !(seconds >= 0)) return false;
  try {
    Database::Tx tx(db_);
    auto st = tx.prepare("UPDATE records SET duration = duration + ?1 WHERE parent_id=?2 AND uid=?3 AND deleted=0");
    st.bind(1, seconds).bind(2, parent_id).bind(3, uid);
    st.run();
    // changes() counts the rows this UPDATE touched. A count of 0 means there is no live record of
    // this uid with that parent_id, and the call reports false.
    bool changed = tx.changes() > 0;
    tx.commit();
    return changed;
  } catch (const std::exception& e) {
    std::cerr << "live record duration failed: " << e.what() << '\n';
    return false;
  }
}

std::int64_t LiveRecords::last_sentence_id(std::string_view uid_text, std::string_view parent_id) {
  std::int64_t uid = 0;
  if (!parse_uid(uid_text, uid)) return 0;
  try {
    Database::Tx tx(db_);
    std::int64_t record = owned_record(tx, uid, parent_id);
    if (record == 0) return 0;
    // coalesce turns the NULL max of an empty record into 0. The max spans all task_ids, so
    // sentences of earlier tasks count toward it.
    auto s = tx.prepare("SELECT coalesce(max(sentence_id), 0) FROM sentences WHERE record_id=?1");
    s.bind(1, record);
    return s.step() ? s.i64(0) : 0;
  } catch (const std::exception& e) {
    std::cerr << "live record sentence ids failed: " << e.what() << '\n';
    return 0;
  }
}

bool authenticate(Database& db, std::string_view uid_text, std::string_view token) {
  std::int64_t uid = 0;
  if (token.empty() || !parse_uid(uid_text, uid)) return false;
  try {
    Database::Tx tx(db);
    auto s = tx.prepare("SELECT uid FROM tokens WHERE token_hash=?1");
    // The tokens table is keyed by token_hash, so the presented token is hashed with sha256_hex
    // before the lookup. A token that belongs to a different uid returns false.
    s.bind(1, util::sha256_hex(token));
    return s.step() && s.i64(0) == uid;
  } catch (const std::exception& e) {
    std::cerr << "token check failed: " << e.what() << '\n';
    return false;
  }
}

void add_used_time(Database& db, std::string_view uid_text, std::int64_t seconds) {
  std::int64_t uid = 0;
  // Zero or negative seconds return before any lock. Failures are only logged, since the function
  // returns nothing.
  if (seconds <= 0 || !parse_uid(uid_text, uid)) return;
  try {
    Database::Tx tx(db);
    auto s = tx.prepare("UPDATE users SET used_time = used_time + ?1 WHERE uid=?2");
    s.bind(1, seconds).bind(2, uid);
    s.run();
    tx.commit();
  } catch (const std::exception& e) {
    std::cerr << "used time update failed: " << e.what() << '\n';
  }
}

}  // namespace lexora::db
