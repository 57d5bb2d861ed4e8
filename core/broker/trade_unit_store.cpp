/*
 * Keeps trading-unit positions and orders in a SQLite file through one connection. The constructor
 * opens the file, sets the connection up and creates the tables; a null db_ afterwards means there
 * is no file, which the save, read and delete calls test first. Each of them prepares its own
 * Statement, binds values, steps it and lets it go at the end. SQLite errors in a Statement become
 * exceptions, so a failed save reaches its caller.
 */
#include "core/broker/trade_unit_store.h"

#include <sqlite3.h>

#include <stdexcept>

#include "kplib/symbol.h"

namespace kplib::core {
namespace {

// How long a write waits for another connection's before it fails.
constexpr int kBusyTimeoutMs = 5000;

}  // namespace

// A prepared statement; values are only ever bound, never spliced into SQL.
class TradeUnitStore::Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) Fail();
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters count from 1, while result columns count from 0. SQLite copies the text during the
  // call, so the argument need not outlive it, and the explicit size keeps any zero bytes inside
  // it.
  Statement& Bind(int index, const std::string& text) {
    Check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    return *this;
  }
  // An int argument would be ambiguous between this overload and the double one, which is why
  // callers cast their counts to int64.
  Statement& Bind(int index, std::int64_t value) {
    Check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
  }
  Statement& Bind(int index, double value) {
    Check(sqlite3_bind_double(stmt_, index, value));
    return *this;
  }

  // Runs the statement to its end.
  void Run() {
    while (Step()) {
    }
  }

  // True while a row is ready.
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) Fail();
    return false;
  }

  std::string Text(int column) const {
    const auto* text = sqlite3_column_text(stmt_, column);
    if (!text) return {};
    // The size is asked for after the text, so it counts the bytes of the UTF-8 form just fetched.
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
    return std::string(reinterpret_cast<const char*>(text), size);
  }
  std::int32_t Int(int column) const { return sqlite3_column_int(stmt_, column); }
  double Double(int column) const { return sqlite3_column_double(stmt_, column); }

 private:
  void Check(int rc) const {
    if (rc != SQLITE_OK) Fail();
  }
  // The message tells of the connection's latest call, so this must run before anything else uses
  // db_.
  [[noreturn]] void Fail() const {
    throw std::runtime_error(std::string("trading-unit database: ") + sqlite3_errmsg(db_));
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

TradeUnitStore::TradeUnitStore(const std::string& path) : path_(path) {
  if (path.empty()) return;
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr) !=
      SQLITE_OK) {
    // SQLite hands back a handle even when opening fails, except when memory runs out. The reason
    // is copied first because closing the handle frees its message.
    const std::string reason = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error("cannot open the trading-unit database " + path + ": " + reason);
  }
  try {
    // Every script of one interpreter shares this file: a connection that
    // meets another's write waits for it rather than failing, and with the
    // write-ahead log readers and one writer go on side by side.
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    Exec("PRAGMA journal_mode=WAL");
    // Each fill writes a row or two; a synchronous flush per write would cost
    // more than the trading it records.
    Exec("PRAGMA synchronous=NORMAL");
    Exec(
        "CREATE TABLE IF NOT EXISTS unit_position ("
        " user_key TEXT NOT NULL, unit_id INTEGER NOT NULL, symbol TEXT NOT NULL,"
        " long_his INTEGER NOT NULL, long_today INTEGER NOT NULL,"
        " short_his INTEGER NOT NULL, short_today INTEGER NOT NULL,"
        " long_open_price REAL NOT NULL, short_open_price REAL NOT NULL,"
        " PRIMARY KEY (user_key, unit_id, symbol))");
    // The key leaves out unit_id, so an order id stands for one order in the whole account,
    // whatever its unit.
    Exec(
        "CREATE TABLE IF NOT EXISTS unit_order ("
        " user_key TEXT NOT NULL, unit_id INTEGER NOT NULL, order_id TEXT NOT NULL, symbol TEXT NOT NULL,"
        " direction INTEGER NOT NULL, offset INTEGER NOT NULL, limit_price REAL NOT NULL,"
        " volume_orign INTEGER NOT NULL, volume_left INTEGER NOT NULL, status INTEGER NOT NULL,"
        " last_msg TEXT NOT NULL,"
        " PRIMARY KEY (user_key, order_id))");
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

TradeUnitStore::~TradeUnitStore() { sqlite3_close(db_); }

void TradeUnitStore::Exec(const char* sql) const { Statement(db_, sql).Run(); }

void TradeUnitStore::DeleteTradingUnits(const std::string& user_key, int unit_id) {
  if (!db_) return;
  const auto unit = static_cast<std::int64_t>(unit_id);
  // The numbered ?2 appears twice but is bound once. With unit 2 the first test is false and only
  // that unit's rows go; with 0 it is true for every row of the account.
  Statement(db_, "DELETE FROM unit_position WHERE user_key = ?1 AND (?2 = 0 OR unit_id = ?2)")
      .Bind(1, user_key)
      .Bind(2, unit)
      .Run();
  Statement(db_, "DELETE FROM unit_order WHERE user_key = ?1 AND (?2 = 0 OR unit_id = ?2)")
      .Bind(1, user_key)
      .Bind(2, unit)
      .Run();
}

void TradeUnitStore::SavePosition(const future::Position& position) {
  if (!db_ || position.unit_id == 0) return;
  const auto& l = position.long_a;
  const auto& s = position.short_a;
  // All four counts are added, so a position with no long lots but one short lot keeps its row.
  if (l.volume_his + l.volume_today + s.volume_his + s.volume_today == 0) {
    Statement(db_, "DELETE FROM unit_position WHERE user_key = ?1 AND unit_id = ?2 AND symbol = ?3")
        .Bind(1, position.user_key)
        .Bind(2, static_cast<std::int64_t>(position.unit_id))
        .Bind(3, position.symbol())
        .Run();
    return;
  }
  // The primary key makes a repeated save replace the unit's row for that symbol, so the table
  // holds the latest state and no history.
  Statement(db_,
            "INSERT OR REPLACE INTO unit_position (user_key, unit_id, symbol, long_his, long_today, short_his,"
            " short_today, long_open_price, short_open_price) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)")
      .Bind(1, position.user_key)
      .Bind(2, static_cast<std::int64_t>(position.unit_id))
      .Bind(3, position.symbol())
      .Bind(4, static_cast<std::int64_t>(l.volume_his))
      .Bind(5, static_cast<std::int64_t>(l.volume_today))
      .Bind(6, static_cast<std::int64_t>(s.volume_his))
      .Bind(7, static_cast<std::int64_t>(s.volume_today))
      .Bind(8, l.open_price)
      .Bind(9, s.open_price)
      .Run();
}

// A finished order keeps its row with its last status; nothing here removes order rows but
// DeleteTradingUnits.
void TradeUnitStore::SaveOrder(const future::Order& order) {
  if (!db_ || order.unit_id == 0) return;
  Statement(db_,
            "INSERT OR REPLACE INTO unit_order (user_key, unit_id, order_id, symbol, direction, offset, limit_price,"
            " volume_orign, volume_left, status, last_msg) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)")
      .Bind(1, order.user_key)
      .Bind(2, static_cast<std::int64_t>(order.unit_id))
      .Bind(3, order.order_id)
      .Bind(4, JoinSymbol(order.exchange_id, order.instrument_id))
      .Bind(5, static_cast<std::int64_t>(order.direction))
      .Bind(6, static_cast<std::int64_t>(order.offset))
      .Bind(7, order.limit_price)
      .Bind(8, static_cast<std::int64_t>(order.volume_orign))
      .Bind(9, static_cast<std::int64_t>(order.volume_left))
      .Bind(10, static_cast<std::int64_t>(order.status))
      .Bind(11, order.last_msg)
      .Run();
}

std::vector<UnitPositionRow> TradeUnitStore::Positions(const std::string& user_key) const {
  std::vector<UnitPositionRow> rows;
  if (!db_) return rows;
  // The column order here must match the indexes below and the field order of UnitPositionRow.
  Statement query(db_,
                  "SELECT unit_id, symbol, long_his, long_today, short_his, short_today, long_open_price,"
                  " short_open_price FROM unit_position WHERE user_key = ?1 ORDER BY unit_id, symbol");
  query.Bind(1, user_key);
  while (query.Step()) {
    rows.push_back({user_key, query.Int(0), query.Text(1), query.Int(2), query.Int(3), query.Int(4), query.Int(5),
                    query.Double(6), query.Double(7)});
  }
  return rows;
}

std::vector<UnitOrderRow> TradeUnitStore::Orders(const std::string& user_key) const {
  std::vector<UnitOrderRow> rows;
  if (!db_) return rows;
  // Ids sort as text within a unit, so 10 would come before 9 unless they are padded to one width.
  Statement query(db_,
                  "SELECT unit_id, order_id, symbol, direction, offset, limit_price, volume_orign, volume_left,"
                  " status, last_msg FROM unit_order WHERE user_key = ?1 ORDER BY unit_id, order_id");
  query.Bind(1, user_key);
  while (query.Step()) {
    rows.push_back({user_key, query.Int(0), query.Text(1), query.Text(2), query.Int(3), query.Int(4),
                    query.Double(5), query.Int(6), query.Int(7), query.Int(8), query.Text(9)});
  }
  return rows;
}

}  // namespace kplib::core
