#pragma once
// A thin owning layer over SQLite's C API: a connection, prepared statements
// and transactions. Every failure becomes a SqliteError that keeps SQLite's
// result code, so callers can tell a full disk from a damaged file.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace quorvane::server::store {

class SqliteError : public std::runtime_error {
 public:
  SqliteError(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
  // The extended result code; `code() & 0xff` is the primary one (SQLITE_FULL...).
  int code() const { return code_; }
  int primary() const { return code_ & 0xff; }

 private:
  int code_;
};

class Database {
 public:
  // `flags` are SQLITE_OPEN_* flags; ":memory:" opens a private memory database.
  Database(const std::string& path, int flags);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  sqlite3* handle() const { return db_; }

  // Runs one or more statements that return no rows we need.
  void exec(const std::string& sql);
  // The first column of the first row, or `fallback` when there is no row or it is null.
  std::int64_t query_int(const std::string& sql, std::int64_t fallback = 0);
  std::string query_text(const std::string& sql);

  // Throws a SqliteError for `rc` with the connection's message and `context`.
  [[noreturn]] void fail(int rc, std::string_view context) const;

 private:
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement(Database& db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters count from 1, as in SQL.
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view text);
  Statement& bind_null(int index);

  // True while a row is ready; false once the statement is done.
  bool step();
  // Makes the statement ready to run again, with its parameters cleared.
  void reset();

  bool is_null(int column) const;
  std::int64_t int64(int column) const;
  double real(int column) const;
  std::string text(int column) const;

 private:
  Database* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN at construction; ROLLBACK at destruction unless committed (or unless
// SQLite has already rolled back on its own, as it may after SQLITE_FULL).
class Transaction {
 public:
  explicit Transaction(Database& db, const char* begin = "BEGIN IMMEDIATE");
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Database& db_;
  bool open_ = true;
};

}  // namespace quorvane::server::store
