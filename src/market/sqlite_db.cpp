#include "market/sqlite_db.h"

#include <sqlite3.h>

#include <cctype>
#include <climits>

#include "common/text.h"

namespace coinwick {

namespace {

[[noreturn]] void fail(sqlite3* db, int code) {
  const char* text = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  throw SqliteError(text ? text : sqlite3_errstr(code), code);
}

}  // namespace

// ---- SqliteStatement ------------------------------------------------------

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) : db_(db) {
  if (sql.size() > static_cast<size_t>(INT_MAX)) throw SqliteError("statement too long", SQLITE_TOOBIG);
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    fail(db_, rc);
  }
  if (!stmt_) throw SqliteError("empty statement", SQLITE_MISUSE);
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) {
  other.stmt_ = nullptr;
}

SqliteStatement& SqliteStatement::bind(int index, int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) fail(db_, rc);
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, double value) {
  int rc = sqlite3_bind_double(stmt_, index, value);
  if (rc != SQLITE_OK) fail(db_, rc);
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const std::optional<double>& value) {
  return value ? bind(index, *value) : bind_null(index);
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view value) {
  int rc = sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) fail(db_, rc);
  return *this;
}

SqliteStatement& SqliteStatement::bind_null(int index) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) fail(db_, rc);
  return *this;
}

bool SqliteStatement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_, rc);
}

void SqliteStatement::run() {
  while (step()) {
  }
}

void SqliteStatement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int SqliteStatement::column_count() const { return sqlite3_column_count(stmt_); }

bool SqliteStatement::column_is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

int64_t SqliteStatement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }

double SqliteStatement::column_double(int column) const { return sqlite3_column_double(stmt_, column); }

std::string SqliteStatement::column_text(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (!text) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

// ---- SqliteDb -------------------------------------------------------------

SqliteDb::SqliteDb(const std::filesystem::path& path, double busy_timeout_seconds) {
  int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw SqliteError(text, rc);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, static_cast<int>(busy_timeout_seconds * 1000.0));
}

SqliteDb::~SqliteDb() { sqlite3_close_v2(db_); }

void SqliteDb::exec(const char* sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    throw SqliteError(text, rc);
  }
}

SqliteStatement SqliteDb::prepare(std::string_view sql) { return SqliteStatement(db_, sql); }

bool SqliteDb::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

std::string SqliteDb::set_journal_mode(std::string_view mode) {
  // Inside a transaction SQLite would leave the mode as it is without an
  // error, so refuse rather than report a change that never happened.
  if (in_transaction()) throw SqliteError("cannot change the journal mode inside a transaction", SQLITE_MISUSE);
  // A pragma takes no placeholder; the mode is one of our own keywords.
  for (char c : mode) {
    if (!std::isalpha(static_cast<unsigned char>(c))) throw SqliteError("bad journal mode", SQLITE_MISUSE);
  }
  std::string sql = "PRAGMA journal_mode=" + std::string(mode);
  SqliteStatement stmt = prepare(sql);
  std::string result;
  if (stmt.step()) result = stmt.column_text(0);
  return text::lower_ascii(result);
}

// ---- SqliteTransaction ----------------------------------------------------

SqliteTransaction::SqliteTransaction(SqliteDb& db, Mode mode) : db_(db) {
  db_.exec(mode == Mode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN");
  open_ = true;
}

SqliteTransaction::~SqliteTransaction() {
  if (!open_) return;
  // Nothing to report from here: the error that brought us here is already
  // on its way, and a failed rollback ends with the connection's close.
  sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void SqliteTransaction::commit() {
  if (!open_) return;
  db_.exec("COMMIT");
  open_ = false;
}

}  // namespace coinwick
