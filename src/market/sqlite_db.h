#pragma once
// A thin RAII layer over the sqlite3 C API: one connection, its prepared
// statements and a scoped transaction. Values always travel through
// placeholders; SQL text is never assembled from data.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace coinwick {

// Any failure reported by SQLite; the text is SQLite's own message
// ("database is locked", "no such table: hourly", ...).
class SqliteError : public std::runtime_error {
 public:
  SqliteError(const std::string& message, int code) : std::runtime_error(message), code_(code) {}
  // The SQLite result code (SQLITE_BUSY, SQLITE_CONSTRAINT, ...).
  int code() const noexcept { return code_; }

 private:
  int code_;
};

class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, std::string_view sql);
  ~SqliteStatement();
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&&) = delete;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  // Placeholders count from 1, as in SQLite.
  SqliteStatement& bind(int index, int64_t value);
  SqliteStatement& bind(int index, double value);
  SqliteStatement& bind(int index, const std::optional<double>& value);  // nullopt binds NULL
  SqliteStatement& bind(int index, std::string_view value);
  SqliteStatement& bind_null(int index);

  // Advances to the next row: true when a row is ready, false when done.
  bool step();
  // Runs a statement that returns no rows.
  void run();
  // Ready for another execution with fresh bindings.
  void reset();

  int column_count() const;
  bool column_is_null(int column) const;
  int64_t column_int64(int column) const;
  // NULL reads as 0.0.
  double column_double(int column) const;
  std::string column_text(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class SqliteDb {
 public:
  // Opens (creating when missing) the database file. A statement that finds
  // the database locked retries for up to `busy_timeout_seconds`.
  SqliteDb(const std::filesystem::path& path, double busy_timeout_seconds);
  ~SqliteDb();
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;

  // Runs one or more statements without parameters (schema, BEGIN, COMMIT).
  void exec(const char* sql);
  SqliteStatement prepare(std::string_view sql);
  // True while a transaction is open on this connection.
  bool in_transaction() const;
  // Sets the journal mode outside any transaction and returns the mode the
  // database reports afterwards ("wal", "delete", ...), in lower case.
  std::string set_journal_mode(std::string_view mode);

  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// One transaction on a connection: committed by commit(), rolled back when
// it goes out of scope without one (an exception on the way).
class SqliteTransaction {
 public:
  enum class Mode { Deferred, Immediate };
  SqliteTransaction(SqliteDb& db, Mode mode);
  ~SqliteTransaction();
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;

  void commit();

 private:
  SqliteDb& db_;
  bool open_ = false;
};

}  // namespace coinwick
