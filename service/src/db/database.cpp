#include "db/database.h"

#include <string>

namespace lexora::db {

// The SQL is passed with its explicit length, so the view need not be NUL-terminated. When prepare
// fails, the throw leaves the constructor, so the destructor never runs for this object.
Stmt::Stmt(sqlite3* db, std::string_view sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
    throw DbError(std::string("prepare: ") + sqlite3_errmsg(db));
  }
}

// sqlite3_finalize accepts a null statement as a no-op.
Stmt::~Stmt() { sqlite3_finalize(stmt_); }

// Indexes are 1-based and match ?1, ?2 in the SQL. Each bind returns *this, so calls chain as
// s.bind(1, a).bind(2, b).
Stmt& Stmt::bind(int index, std::int64_t v) {
  sqlite3_bind_int64(stmt_, index, v);
  return *this;
}
Stmt& Stmt::bind(int index, double v) {
  sqlite3_bind_double(stmt_, index, v);
  return *this;
}
Stmt& Stmt::bind(int index, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes at bind time, so the view may refer to a
  // temporary that is gone before step runs.
  sqlite3_bind_text(stmt_, index, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  return *this;
}
Stmt& Stmt::bind_null(int index) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}

// Any result other than ROW or DONE becomes a DbError carrying the connection's error text. That
// includes busy after the timeout and constraint violations.
bool Stmt::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw DbError(std::string("step: ") + sqlite3_errmsg(db_));
}

// Steps until DONE and discards any rows. A failing step propagates its DbError.
void Stmt::run() {
  while (step()) {
  }
}

// reset rewinds the statement so it can be stepped again. clear_bindings sets every parameter back
// to NULL, so each one must be bound again before reuse.
void Stmt::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::int64_t Stmt::i64(int col) const { return sqlite3_column_int64(stmt_, col); }
double Stmt::f64(int col) const { return sqlite3_column_double(stmt_, col); }
// SQL NULL yields an empty string. column_bytes is called after column_text, so it gives the
// length of the UTF-8 text, and embedded NUL bytes are kept.
std::string Stmt::str(int col) const {
  const auto* p = sqlite3_column_text(stmt_, col);
  if (p == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}
bool Stmt::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

Database::Database(const std::filesystem::path& file) {
  // NOMUTEX drops SQLite's own serialization of the connection, so concurrent callers must be
  // serialized by mu_.
  if (sqlite3_open_v2(file.c_str(), &conn_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    // A failed open can still return a handle, and that handle has to be closed. A null handle
    // means none could be allocated.
    std::string msg = conn_ ? sqlite3_errmsg(conn_) : "out of memory";
    sqlite3_close(conn_);
    throw DbError("cannot open " + file.string() + ": " + msg);
  }
  // A statement waits up to 5000 ms for a lock held by another connection before it fails as busy.
  sqlite3_busy_timeout(conn_, 5000);
  exec("PRAGMA journal_mode=WAL");
  exec("PRAGMA synchronous=NORMAL");
  // foreign_keys is a per-connection setting that is off unless turned on. The REFERENCES and ON
  // DELETE CASCADE clauses of the schema take effect only through this line.
  exec("PRAGMA foreign_keys=ON");
  migrate();
}

Database::~Database() { sqlite3_close(conn_); }

void Database::exec(std::string_view sql) {
  char* err = nullptr;
  // sqlite3_exec needs a NUL-terminated string, hence the copy. It runs every ;-separated
  // statement in the text, and migrate relies on that.
  std::string text(sql);
  if (sqlite3_exec(conn_, text.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    // err is allocated by SQLite, so it is copied before sqlite3_free releases it.
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw DbError(msg);
  }
}

// Locks mu_ itself. A thread that holds a Tx must not call this, because std::mutex is not
// recursive and the thread would deadlock.
int Database::schema_version() {
  std::lock_guard lock(mu_);
  Stmt s(conn_, "PRAGMA user_version");
  // A fresh file reports 0.
  return s.step() ? static_cast<int>(s.i64(0)) : 0;
}

// lock_ is declared after db_, so the mutex is held before BEGIN runs. IMMEDIATE takes the write
// lock at once, so a later write in the transaction cannot fail busy after its reads. If BEGIN
// throws, lock_ unwinds and releases the mutex.
Database::Tx::Tx(Database& db) : db_(db), lock_(db.mu_) { db_.exec("BEGIN IMMEDIATE"); }

// Any Tx that was not committed rolls back, including an early return after read-only lookups or
// an exception. lock_ is destroyed after this body, so ROLLBACK still runs under the mutex.
Database::Tx::~Tx() {
  if (!done_) {
    try {
      db_.exec("ROLLBACK");
    } catch (...) {  // nothing sensible left to do in a destructor
    }
  }
}

// If COMMIT throws, done_ stays false and the destructor issues ROLLBACK.
void Database::Tx::commit() {
  db_.exec("COMMIT");
  done_ = true;
}

// Version 1: the first schema. Later versions add steps below, each in its own transaction.
void Database::migrate() {
  // Reads user_version without mu_. This runs inside the constructor, before any other thread can
  // reach the object.
  int version = 0;
  {
    Stmt s(conn_, "PRAGMA user_version");
    if (s.step()) version = static_cast<int>(s.i64(0));
  }
  // A file at a higher version than kSchemaVersion is refused rather than used with tables this
  // code does not know.
  if (version > kSchemaVersion) {
    throw DbError("database schema " + std::to_string(version) + " is newer than this service");
  }
  // The script sets user_version inside the same transaction as its DDL. A committed file
  // therefore reports version 1 together with all the tables, and an uncommitted one reports
  // neither.
  if (version < 1) {
    exec("BEGIN");
    exec(R"SQL(
      CREATE TABLE users (
        uid INTEGER PRIMARY KEY AUTOINCREMENT,
        email TEXT UNIQUE,
        provider TEXT NOT NULL,
        name TEXT NOT NULL DEFAULT '',
        avatar TEXT NOT NULL DEFAULT '',
        create_time INTEGER NOT NULL,
        used_time INTEGER NOT NULL DEFAULT 0
      );
      CREATE TABLE tokens (
        token_hash TEXT PRIMARY KEY,
        uid INTEGER NOT NULL REFERENCES users(uid),
        created INTEGER NOT NULL
      );
      CREATE TABLE records (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        parent_id TEXT NOT NULL UNIQUE,
        uid INTEGER NOT NULL REFERENCES users(uid),
        title TEXT NOT NULL DEFAULT '',
        create_time INTEGER NOT NULL,
        duration REAL NOT NULL DEFAULT 0,
        summary TEXT NOT NULL DEFAULT '',
        todo_list TEXT NOT NULL DEFAULT '[]',
        ext_detail TEXT NOT NULL DEFAULT '{}',
        url TEXT NOT NULL DEFAULT '',
        from_lang TEXT NOT NULL DEFAULT '',
        to_lang TEXT NOT NULL DEFAULT '',
        real_time_id TEXT NOT NULL DEFAULT '',
        share_token TEXT,
        deleted INTEGER NOT NULL DEFAULT 0,
        deleted_time INTEGER
      );
      CREATE INDEX records_by_user ON records(uid, deleted, id);
      CREATE TABLE sentences (
        row INTEGER PRIMARY KEY AUTOINCREMENT,
        record_id INTEGER NOT NULL REFERENCES records(id) ON DELETE CASCADE,
        task_id TEXT NOT NULL,
        sentence_id INTEGER NOT NULL,
        text TEXT NOT NULL DEFAULT '',
        result TEXT NOT NULL DEFAULT '',
        need_translate INTEGER NOT NULL DEFAULT 0,
        text_highlight TEXT NOT NULL DEFAULT '',
        result_highlight TEXT NOT NULL DEFAULT '',
        begin_at INTEGER NOT NULL DEFAULT 0,
        end_at INTEGER NOT NULL DEFAULT 0,
        create_time INTEGER NOT NULL DEFAULT 0,
        from_lang TEXT NOT NULL DEFAULT '',
        to_lang TEXT NOT NULL DEFAULT '',
        speaker_origin_id TEXT NOT NULL DEFAULT '',
        speaker_origin_name TEXT NOT NULL DEFAULT '',
        speaker_origin_abbr TEXT NOT NULL DEFAULT '',
        speaker_origin_color TEXT NOT NULL DEFAULT '',
        speaker_id INTEGER,
        new_paragraph INTEGER NOT NULL DEFAULT 0,
        UNIQUE(record_id, task_id, sentence_id)
      );
      CREATE TABLE speakers (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        uid INTEGER NOT NULL REFERENCES users(uid),
        name TEXT NOT NULL,
        abbr TEXT NOT NULL,
        color TEXT NOT NULL
      );
      CREATE TABLE summaries (
        record_id INTEGER PRIMARY KEY REFERENCES records(id) ON DELETE CASCADE,
        status TEXT NOT NULL,
        text TEXT NOT NULL DEFAULT '',
        actions TEXT NOT NULL DEFAULT '[]',
        updated INTEGER NOT NULL
      );
      CREATE TABLE uploads (
        upload_id TEXT PRIMARY KEY,
        upload_key TEXT NOT NULL UNIQUE,
        uid INTEGER NOT NULL REFERENCES users(uid),
        file_name TEXT NOT NULL DEFAULT '',
        chunk_size INTEGER NOT NULL,
        completed INTEGER NOT NULL DEFAULT 0,
        created INTEGER NOT NULL
      );
      CREATE TABLE upload_parts (
        upload_id TEXT NOT NULL REFERENCES uploads(upload_id),
        part_number INTEGER NOT NULL,
        etag TEXT NOT NULL,
        size INTEGER NOT NULL,
        PRIMARY KEY(upload_id, part_number)
      );
      CREATE TABLE media_tasks (
        job_number INTEGER PRIMARY KEY AUTOINCREMENT,
        uid INTEGER NOT NULL REFERENCES users(uid),
        parent_id TEXT NOT NULL,
        upload_key TEXT NOT NULL,
        from_lang TEXT NOT NULL DEFAULT '',
        to_lang TEXT NOT NULL DEFAULT '',
        file_name TEXT NOT NULL DEFAULT '',
        status INTEGER NOT NULL,
        message TEXT NOT NULL DEFAULT '',
        created INTEGER NOT NULL
      );
      PRAGMA user_version = 1;
    )SQL");
    exec("COMMIT");
  }
}

}  // namespace lexora::db
