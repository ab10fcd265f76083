#pragma once
// One SQLite connection (WAL) shared by the whole service behind a mutex. Statements are
// short; callers take the lock for a unit of work through `Database::Tx`.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lexora::db {

class DbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Stmt {
 public:
  Stmt(sqlite3* db, std::string_view sql);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& bind(int index, std::int64_t v);
  Stmt& bind(int index, int v) { return bind(index, static_cast<std::int64_t>(v)); }
  Stmt& bind(int index, double v);
  Stmt& bind(int index, std::string_view v);
  Stmt& bind(int index, const char* v) { return bind(index, std::string_view(v)); }
  Stmt& bind(int index, const std::string& v) { return bind(index, std::string_view(v)); }
  Stmt& bind_null(int index);

  // true while a row is available.
  bool step();
  // Runs to completion (for statements without rows).
  void run();
  void reset();

  std::int64_t i64(int col) const;
  double f64(int col) const;
  std::string str(int col) const;
  bool is_null(int col) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class Database {
 public:
  // Opens (creating) the database file and brings the schema up to the current version.
  explicit Database(const std::filesystem::path& file);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  static constexpr int kSchemaVersion = 1;

  // Holds the connection lock; commits on commit(), rolls back otherwise.
  class Tx {
   public:
    explicit Tx(Database& db);
    ~Tx();
    Tx(const Tx&) = delete;
    Tx& operator=(const Tx&) = delete;
    Stmt prepare(std::string_view sql) { return Stmt(db_.conn_, sql); }
    void exec(std::string_view sql) { db_.exec(sql); }
    std::int64_t last_insert_id() const { return sqlite3_last_insert_rowid(db_.conn_); }
    int changes() const { return sqlite3_changes(db_.conn_); }
    void commit();

   private:
    Database& db_;
    std::unique_lock<std::mutex> lock_;
    bool done_ = false;
  };

  int schema_version();

 private:
  void exec(std::string_view sql);
  void migrate();

  sqlite3* conn_ = nullptr;
  std::mutex mu_;
};

}  // namespace lexora::db
