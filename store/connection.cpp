// The store's connections, kept open and reused within the process (one
// per thread that is using the database at the moment, so in practice one),
// each with its prepared statements kept (database_internal.h's prepare).
#include "store/database.h"

#include <sqlite3.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/database_internal.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

constexpr int kBusyTimeoutMs = 5000;

// What the process knows of each open connection. A connection is lent to
// one thread at a time (SQLite's own locking orders the threads and the
// processes); handed back, it waits idle for the next operation on the same
// file. A connection whose file was replaced or removed since (a database
// set aside, a file deleted by hand) is closed instead of lent again.
struct KeptStatement {
  sqlite3_stmt* stmt = nullptr;
  bool lent = false;
};
struct ConnectionInfo {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  pid_t pid = 0;
  std::unordered_map<const char*, KeptStatement> statements;
};
struct Pool {
  std::mutex mutex;
  std::unordered_map<sqlite3*, std::unique_ptr<ConnectionInfo>> open;
  std::vector<sqlite3*> idle;
  ~Pool() {
    std::lock_guard lock(mutex);
    for (sqlite3* db : idle)
      if (auto it = open.find(db); it != open.end() && it->second->pid == ::getpid()) close_now(db);
    idle.clear();
  }
  // With `mutex` held.
  void close_now(sqlite3* db) {
    if (auto it = open.find(db); it != open.end()) {
      for (auto& [sql, kept] : it->second->statements) sqlite3_finalize(kept.stmt);
      open.erase(it);
    }
    sqlite3_close_v2(db);
  }
};
Pool& pool() {
  static Pool p;
  return p;
}
// The most idle connections kept per process: enough for the serve
// command's worker threads without holding a file open per past call.
constexpr std::size_t kIdleConnections = 8;

ConnectionInfo* info_of(sqlite3* db) {
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  auto it = p.open.find(db);
  return it == p.open.end() ? nullptr : it->second.get();
}

sqlite3_stmt* take_kept_statement(sqlite3* db, const char* sql) {
  ConnectionInfo* info = info_of(db);
  if (info == nullptr) return nullptr;
  auto it = info->statements.find(sql);
  if (it == info->statements.end() || it->second.lent) return nullptr;
  it->second.lent = true;
  return it->second.stmt;
}

bool keep_statement(sqlite3* db, const char* sql, sqlite3_stmt* stmt) {
  ConnectionInfo* info = info_of(db);
  if (info == nullptr || info->statements.contains(sql)) return false;
  info->statements[sql] = {stmt, true};
  return true;
}

}  // namespace

Result<Statement> prepare(sqlite3* db, const char* sql) {
  // The store's statements are constants: kept per connection by their
  // text's address and reset when handed back.
  if (sqlite3_stmt* kept = take_kept_statement(db, sql)) return Statement(kept, StatementFinalizer{true});
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return sqlite_error(db);
  }
  const bool keep = keep_statement(db, sql, raw);
  return Statement(raw, StatementFinalizer{keep});
}

void StatementFinalizer::operator()(sqlite3_stmt* stmt) const {
  if (!kept) {
    sqlite3_finalize(stmt);
    return;
  }
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  if (ConnectionInfo* info = info_of(sqlite3_db_handle(stmt)))
    for (auto& [sql, entry] : info->statements)
      if (entry.stmt == stmt) entry.lent = false;
}

void ConnectionCloser::operator()(sqlite3* db) const {
  if (db == nullptr) return;
  Pool& p = pool();
  // A transaction left open by a failed operation is rolled back; the
  // connection goes back clean or not at all.
  if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  std::lock_guard lock(p.mutex);
  auto it = p.open.find(db);
  if (it == p.open.end()) {
    sqlite3_close_v2(db);
    return;
  }
  if (it->second->pid != ::getpid()) {
    p.open.erase(it);  // the parent's, inherited through fork: never closed here
    return;
  }
  // One SQLite had to open read-only is not kept: the file may be writable
  // again by the next operation.
  if (sqlite3_get_autocommit(db) == 0 || sqlite3_db_readonly(db, "main") != 0 || p.idle.size() >= kIdleConnections) {
    p.close_now(db);
    return;
  }
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s != nullptr; s = sqlite3_next_stmt(db, s)) sqlite3_reset(s);
  p.idle.push_back(db);
}

namespace {

// The one checkpoint a process runs in the background at a time. Its thread
// is held by pointer: a child made by fork has no such thread and never
// joins it.
struct Checkpointer {
  std::mutex starting;  // one caller at a time waits for the last and starts the next
  std::mutex mutex;
  std::thread* running = nullptr;
  pid_t owner = 0;
  // Made after the pool, so gone (its thread joined) before the pool
  // closes the connections at exit.
  Checkpointer() { (void)pool(); }
  ~Checkpointer() { wait(); }
  void wait() {
    std::thread* last = nullptr;
    {
      std::lock_guard lock(mutex);
      if (running != nullptr && owner == ::getpid()) last = running;
      running = nullptr;  // another process's: forgotten
    }
    if (last == nullptr) return;
    last->join();
    delete last;
  }
};
Checkpointer& checkpointer() {
  static Checkpointer c;
  return c;
}

}  // namespace

void checkpoint_later(Connection conn) {
  if (!conn) return;
  auto held = std::make_shared<Connection>(std::move(conn));
  auto work = [held] {
    sqlite3* db = held->get();
    // A checkpoint that cannot finish now (a reader holds the log) leaves
    // the rest to a later commit's own.
    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA wal_autocheckpoint = 1000", nullptr, nullptr, nullptr);
    held->reset();  // back to the kept connections
#ifdef __GLIBC__
    // What the write and the checkpoint freed, in whichever thread's
    // memory, goes back to the system.
    ::malloc_trim(0);
#endif
  };
  Checkpointer& c = checkpointer();
  std::lock_guard starting(c.starting);
  c.wait();
  std::thread* thread = nullptr;
  try {
    thread = new std::thread(work);
  } catch (const std::exception&) {
    work();  // no thread to be had: here and now
    return;
  }
  std::lock_guard lock(c.mutex);
  c.running = thread;
  c.owner = ::getpid();
}

void close_idle_connections() {
  checkpointer().wait();
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  for (sqlite3* db : p.idle) {
    if (auto it = p.open.find(db); it != p.open.end() && it->second->pid != ::getpid()) {
      p.open.erase(it);  // inherited through fork: the parent's, never closed here
      continue;
    }
    p.close_now(db);
  }
  p.idle.clear();
}

namespace {

// An idle connection to the file at `path` as it is now, or nullptr. A file
// that can no longer be written (made read-only, its file system remounted)
// gets a fresh connection, which SQLite opens read-only and whose writes then
// fail with its own message, instead of one that still holds the file open
// for writing.
sqlite3* borrow_idle(const std::string& path) {
  struct stat st {};
  const bool there = ::stat(path.c_str(), &st) == 0 && ::access(path.c_str(), W_OK) == 0;
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  for (std::size_t i = p.idle.size(); i-- > 0;) {
    sqlite3* db = p.idle[i];
    const ConnectionInfo& info = *p.open.at(db);
    if (info.path != path) continue;
    p.idle.erase(p.idle.begin() + static_cast<std::ptrdiff_t>(i));
    if (info.pid != ::getpid()) {
      // Inherited through fork: the parent's. Closing it here could check the
      // log into the file or remove it under the parent; it is only forgotten.
      p.open.erase(db);
      continue;
    }
    if (there && info.device == st.st_dev && info.inode == st.st_ino) return db;
    p.close_now(db);  // the file it holds open is not the one there now
  }
  return nullptr;
}

void remember(sqlite3* db, const std::string& path) {
  auto info = std::make_unique<ConnectionInfo>();
  info->path = path;
  info->pid = ::getpid();
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    info->device = st.st_dev;
    info->inode = st.st_ino;
  }
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  p.open[db] = std::move(info);
}

}  // namespace

Result<Connection> connection(const fs::path& db_path) {
  if (sqlite3* idle = borrow_idle(db_path.native())) return Connection(idle);
  sqlite3* raw = nullptr;
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(db_path.c_str(), &raw, flags, nullptr);
  Connection conn(raw);
  if (rc != SQLITE_OK) {
    return fail(raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  // The log mode is the file's own (set when it is opened by open_in); the
  // lighter syncing only goes with it (see the top of database.cpp).
  sqlite3_stmt* mode = nullptr;
  bool wal = false;
  if (sqlite3_prepare_v2(raw, "PRAGMA journal_mode", -1, &mode, nullptr) == SQLITE_OK &&
      sqlite3_step(mode) == SQLITE_ROW)
    wal = column_text(mode, 0) == "wal";
  sqlite3_finalize(mode);
  if (wal) sqlite3_exec(raw, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
  remember(raw, db_path.native());
  return conn;
}

}  // namespace orvane
