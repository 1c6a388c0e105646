// The journal of moves: intents made durable before anything moves, their
// commit with the records they became, and the start-up settling of what a
// stopped process left (see journal.h). Rows go through the store's shared
// statements and record writers (database_internal.h).
#include "store/journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <mntent.h>
#endif

#include <functional>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "core/fd.h"
#include "core/localize.h"
#include "core/own_files.h"
#include "core/quarantine_manifest.h"
#include "core/text.h"
#include "store/database_internal.h"
#include "store/locks.h"

namespace orvane {

namespace {

namespace fs = std::filesystem;

constexpr const char* kJournalInsert =
    "INSERT INTO journal (id, run_id, kind, source, destination, original_parent, payload, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, datetime('now'))";
constexpr const char* kJournalList =
    "SELECT id, run_id, kind, source, destination, original_parent, payload FROM journal ORDER BY rowid";
constexpr const char* kJournalDropRun = "DELETE FROM journal WHERE run_id = ?1";
constexpr const char* kJournalDropOne = "DELETE FROM journal WHERE id = ?1 AND kind = 'restore'";
constexpr const char* kJournalDropBatch = "DELETE FROM journal WHERE id = ?1 AND kind = 'restores'";
constexpr const char* kMarkRestored =
    "UPDATE recovery_items SET restored_at = ?2, payload = ?3, readable = 1 WHERE id = ?1";
constexpr const char* kLogRestoredEvents =
    "INSERT INTO usage_events (event_type, bytes, created_at) "
    "SELECT 'recovery_restored', value, datetime('now') FROM json_each(?1) ORDER BY key";

Status journal_row(sqlite3* c, sqlite3_stmt* s, const std::string& id, const std::string& run_id,
                   std::string_view kind, const std::optional<std::string>& source,
                   const std::optional<std::string>& destination, const std::optional<std::string>& parent,
                   const std::string& payload) {
  if (Status b = bind_text(c, s, 1, id); !b) return b;
  if (Status b = bind_text(c, s, 2, run_id); !b) return b;
  if (Status b = bind_text(c, s, 3, kind); !b) return b;
  if (Status b = bind_blob_or_null(c, s, 4, source); !b) return b;
  if (Status b = bind_blob_or_null(c, s, 5, destination); !b) return b;
  if (Status b = bind_blob_or_null(c, s, 6, parent); !b) return b;
  // The payload can be megabytes: bound in place (it outlives the step).
  if (sqlite3_bind_text64(s, 7, payload.data(), payload.size(), SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK)
    return sqlite_error(c);
  return step_reset(c, s);
}

// Paths in the journal are the system's bytes: kept as JSON text when they
// are UTF-8 (always, in practice), else as hexadecimal under "<key>Hex".
void put_path(Json& j, const char* key, const std::string& bytes) {
  if (lossy_utf8(bytes) == bytes) {
    j[key] = bytes;
    return;
  }
  j[std::string(key) + "Hex"] = to_hex(bytes);
}

// A value of the wrong type or a hexadecimal text that is not one reads as
// no path at all.
std::optional<std::string> get_path(const Json& j, const char* key) {
  if (!j.is_object()) return std::nullopt;
  if (auto it = j.find(key); it != j.end() && it->is_string()) return it->get<std::string>();
  auto it = j.find(std::string(key) + "Hex");
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return from_hex(it->get_ref<const std::string&>());
}

}  // namespace

namespace {

// The folder beside the database holding each execution's list of intents,
// one file per run: "<run id>.json". Orvane makes it (0700) and acts only on
// files of that pattern in it, through the open folder.
constexpr const char* kJournalFolder = "journal";

// The journal folder, opened without following a link; created when asked.
Fd open_journal_folder(const Database& db, bool create) {
  const fs::path data = db.path.parent_path();
  Fd folder(::open(data.empty() ? "." : data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.ok()) return folder;
  return open_own_folder(folder.fd, kJournalFolder, create);
}

std::string moves_file_name(std::string_view run_id) { return std::string(run_id).append(".json"); }

// A file the journal itself wrote: "<run id>.json", a regular file of the
// user's, beginning with the run it describes (or empty: stopped before its
// first byte). Anything else in the folder is left alone.
bool own_moves_file(int folder, const std::string& name) {
  if (!name.ends_with(".json") || !is_uuid_text(std::string_view(name).substr(0, name.size() - 5))) return false;
  Fd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!file.ok() || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
  const std::string expected = "{\"run\":{\"id\":\"" + name.substr(0, name.size() - 5) + "\"";
  std::string head(expected.size(), '\0');
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::read(file.fd, head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got == 0 || head == expected;
}

}  // namespace

Intents intents_of(const std::vector<JournalIntent>& list) {
  return {list.size(), [&list](std::size_t i) { return list[i]; }};
}

// One row per execution, naming the run. Its intents are the run folders'
// manifests, each holding a line per planned move and made durable before
// this (prepare_execution): the database holds each record only once, as
// the item stored at commit. Earlier versions kept the intents in the row
// itself or in a file beside the database that the row names; the start-up
// settles those as before.
Status journal_execution(const Database& db, const ExecutionRun& run_record) {
  std::string row = "{\"run\":";
  row += to_json_text(run_record);
  row += ",\"intents\":\"manifests\"}";
  auto conn = connection(db.path);
  if (!conn) return fail(conn.error());
  sqlite3* c = conn->get();
  return in_transaction(c, [&]() -> Status {
    auto stmt = prepare(c, kJournalInsert);
    if (!stmt) return fail(stmt.error());
    return journal_row(c, stmt->get(), run_record.id, run_record.id, "run", std::nullopt, std::nullopt, std::nullopt,
                       row);
  });
}

namespace {

// The run, its moved items and its event, and the run's intents removed.
Status store_execution(sqlite3* c, const ExecutionRun& run_record, const std::vector<RecoveryItem>& moved,
                       const std::vector<std::string>& parents, const std::vector<std::string>& texts) {
  if (Status r = store_run(c, run_record); !r) return r;
  auto items = prepare(c, kStoreRecoveryItem);
  if (!items) return fail(items.error());
  for (std::size_t i = 0; i < moved.size(); ++i) {
    std::optional<std::string> parent;
    if (i < parents.size() && !parents[i].empty()) parent = parents[i];
    if (Status r = store_item(c, items->get(), moved[i], parent, i < texts.size() ? &texts[i] : nullptr); !r)
      return r;
  }
  if (Status r = store_event(c, "plan_executed", static_cast<std::int64_t>(run_record.reclaimedBytes)); !r) return r;
  auto drop = prepare(c, kJournalDropRun);
  if (!drop) return fail(drop.error());
  if (Status b = bind_text(c, drop->get(), 1, run_record.id); !b) return b;
  return run(c, drop->get());
}

Status drop_intent(sqlite3* c, std::string_view item_id) {
  auto drop = prepare(c, kJournalDropOne);
  if (!drop) return fail(drop.error());
  if (Status b = bind_text(c, drop->get(), 1, item_id); !b) return b;
  return run(c, drop->get());
}

Status drop_batch(sqlite3* c, std::string_view batch) {
  auto drop = prepare(c, kJournalDropBatch);
  if (!drop) return fail(drop.error());
  if (Status b = bind_text(c, drop->get(), 1, batch); !b) return b;
  return run(c, drop->get());
}

Status store_restore(sqlite3* c, const RecoveryItem& restored) {
  auto items = prepare(c, kStoreRecoveryItem);
  if (!items) return fail(items.error());
  if (Status r = store_item(c, items->get(), restored, std::nullopt); !r) return r;
  if (Status r = store_event(c, "recovery_restored", static_cast<std::int64_t>(restored.sizeBytes)); !r) return r;
  return drop_intent(c, restored.id);
}

bool entry_exists(const std::optional<std::string>& path) {
  struct stat st {};
  return path && !path->empty() && path->find('\0') == std::string::npos && ::lstat(path->c_str(), &st) == 0;
}

std::uint64_t saturating(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

}  // namespace

Status commit_execution(const Database& db, const ExecutionRun& run_record, const std::vector<RecoveryItem>& moved,
                        const std::vector<std::string>& parents, const std::vector<std::string>& texts) {
  auto conn = connection(db.path);
  if (!conn) return fail(conn.error());
  sqlite3* c = conn->get();
  return in_transaction(c, [&] { return store_execution(c, run_record, moved, parents, texts); });
}

namespace {

// Every moved item stored as the moves reach it, in a transaction left
// open for the finish.
Status write_moved_items(sqlite3* c, const Intents& intents, const MoveProgress& progress) {
  prepare_for_large_writes(c);
  if (Status begun = exec(c, "BEGIN IMMEDIATE"); !begun) return begun;
  // Fresh ids: rows only added, and any error ends the transaction.
  auto items = prepare(c, kAddRecoveryItem);
  Status done = items ? Status(Ok{}) : Status(fail(items.error()));
  for (std::size_t i = 0; done && i < intents.count; ++i) {
    progress.wait_for(i);
    if (!progress.moved[i]) continue;
    JournalIntent intent = intents.at(i);
    intent.record.allocatedBytes = progress.allocated[i];
    std::optional<std::string> parent;
    if (!intent.original_parent.empty()) parent = intent.original_parent;
    done = store_item(c, items->get(), intent.record, parent, nullptr);
  }
  if (!done) sqlite3_exec(c, "ROLLBACK", nullptr, nullptr, nullptr);
  return done;
}

// Inside the writer's open transaction: everything else the commit stores.
Status complete_execution(sqlite3* c, const ExecutionRun& run_record) {
  if (Status r = store_run(c, run_record); !r) return r;
  if (Status r = store_event(c, "plan_executed", static_cast<std::int64_t>(run_record.reclaimedBytes)); !r) return r;
  auto drop_run = prepare(c, kJournalDropRun);
  if (!drop_run) return fail(drop_run.error());
  if (Status b = bind_text(c, drop_run->get(), 1, run_record.id); !b) return b;
  return run(c, drop_run->get());
}

}  // namespace

std::unique_ptr<ExecutionRecords> begin_execution_records(const Database& db, Intents intents,
                                                          const MoveProgress& progress) {
  auto records = std::make_unique<ExecutionRecords>();
  records->db = db;
  records->intents = std::move(intents);
  records->progress = &progress;
  auto conn = connection(db.path);
  if (!conn) {
    records->written = fail(conn.error());
    return records;
  }
  records->conn = std::move(*conn);
  ExecutionRecords* self = records.get();
  records->writer =
      std::jthread([self] { self->written = write_moved_items(self->conn.get(), self->intents, *self->progress); });
  return records;
}

Status finish_execution_records(ExecutionRecords& records, const ExecutionRun& run_record,
                                const std::vector<std::size_t>& moved, const std::vector<std::uint64_t>& allocated) {
  if (records.writer.joinable()) records.writer.join();
  const Intents& intents = records.intents;
  if (!records.written) {
    // The early writing failed (the database was busy, say): the plain
    // commit, which may succeed now.
    std::vector<RecoveryItem> items;
    std::vector<std::string> parents, texts;
    for (std::size_t k = 0; k < moved.size(); ++k) {
      JournalIntent intent = intents.at(moved[k]);
      items.push_back(std::move(intent.record));
      items.back().allocatedBytes = allocated[k];
      parents.push_back(std::move(intent.original_parent));
      texts.push_back(to_json_text(items.back()));
    }
    records.conn.reset();
    return commit_execution(records.db, run_record, items, parents, texts);
  }
  sqlite3* c = records.conn.get();
  Status done = complete_execution(c, run_record);
  // The commit only appends to the log: checking the run's megabytes into
  // the file waits until after the reply.
  sqlite3_exec(c, "PRAGMA wal_autocheckpoint = 0", nullptr, nullptr, nullptr);
  if (done) done = exec(c, "COMMIT");
  if (!done) sqlite3_exec(c, "ROLLBACK", nullptr, nullptr, nullptr);
  end_large_writes(c);
  checkpoint_later(std::move(records.conn));
  return done;
}

Status journal_restore(const Database& db, const JournalIntent& restore) {
  auto payload = json_text(restore.record);
  if (!payload) return fail(payload.error());
  auto conn = connection(db.path);
  if (!conn) return fail(conn.error());
  sqlite3* c = conn->get();
  return in_transaction(c, [&]() -> Status {
    if (Status d = drop_intent(c, restore.record.id); !d) return d;
    auto stmt = prepare(c, kJournalInsert);
    if (!stmt) return fail(stmt.error());
    return journal_row(c, stmt->get(), restore.record.id, restore.record.sourceRunId, "restore", restore.source,
                       restore.destination, std::nullopt, *payload);
  });
}

Status commit_restore(const Database& db, const RecoveryItem& restored) {
  auto conn = connection(db.path);
  if (!conn) return fail(conn.error());
  sqlite3* c = conn->get();
  return in_transaction(c, [&] { return store_restore(c, restored); });
}

Result<std::string> journal_restores(const Database& db, const std::vector<JournalIntent>& restores) {
  // {"restoredAt":T,"restores":[{"id":ID},...]}: each item by its id (its
  // record is in the database, unchanged until the commit), with its own
  // time and a move's paths only where they are not the batch's or the
  // record's own.
  const bool timed = !restores.empty() && restores.front().record.restoredAt.has_value();
  const Timestamp batch_at = timed ? *restores.front().record.restoredAt : Timestamp();
  std::string payload;
  payload.reserve(64 + restores.size() * 48);
  payload += "{\"restoredAt\":";
  payload += timed ? Json(format_timestamp(batch_at)).dump() : std::string("null");
  payload += ",\"restores\":[";
  for (std::size_t i = 0; i < restores.size(); ++i) {
    const JournalIntent& restore = restores[i];
    Json entry = Json::object();
    entry["id"] = restore.record.id;
    if (restore.record.restoredAt && (!timed || *restore.record.restoredAt != batch_at))
      entry["restoredAt"] = format_timestamp(*restore.record.restoredAt);
    if (restore.source != restore.record.quarantinePath) put_path(entry, "source", restore.source);
    if (restore.destination != restore.record.originalPath) put_path(entry, "destination", restore.destination);
    if (i > 0) payload += ',';
    payload += entry.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  payload += "]}";
  const std::string batch = new_uuid();
  auto conn = connection(db.path);
  if (!conn) return fail(conn.error());
  sqlite3* c = conn->get();
  Status stored = in_transaction(c, [&]() -> Status {
    auto stmt = prepare(c, kJournalInsert);
    if (!stmt) return fail(stmt.error());
    return journal_row(c, stmt->get(), batch, batch, "restores", std::nullopt, std::nullopt, std::nullopt, payload);
  });
  if (!stored) return fail(stored.error());
  return batch;
}

namespace {

// Every item of the batch marked restored, inside the open transaction. A
// restored record differs from the stored one only in restoredAt: the row
// keeps its other columns (and their indexes stay as they are).
// A record's text is made where it is missing, and kept there.
Status mark_restored(sqlite3* c, std::vector<JournalIntent>& restores, const std::vector<std::size_t>* only) {
  auto mark = prepare(c, kMarkRestored);
  if (!mark) return fail(mark.error());
  std::optional<Timestamp> formatted_at;
  std::string restored_at;
  const std::size_t count = only ? only->size() : restores.size();
  for (std::size_t k = 0; k < count; ++k) {
    JournalIntent& restore = restores[only ? (*only)[k] : k];
    const RecoveryItem& record = restore.record;
    if (!record.restoredAt) return fail("restore without its time");
    if (record.restoredAt != formatted_at) {
      formatted_at = record.restoredAt;
      restored_at = format_timestamp_offset(*record.restoredAt);
    }
    sqlite3_stmt* s = mark->get();
    if (Status b = bind_text(c, s, 1, record.id); !b) return b;
    if (Status b = bind_text(c, s, 2, restored_at); !b) return b;
    if (restore.record_text.empty()) {
      auto text = json_text(record);
      if (!text) return fail(text.error());
      restore.record_text = std::move(*text);
    }
    if (Status b = bind_text(c, s, 3, restore.record_text); !b) return b;
    if (Status r = step_reset(c, s); !r) return r;
    // A row gone since it was read is stored whole again.
    if (sqlite3_changes(c) == 0) {
      auto items = prepare(c, kStoreRecoveryItem);
      if (!items) return fail(items.error());
      if (Status r = store_item(c, items->get(), record, std::nullopt, &restore.record_text); !r) return r;
    }
  }
  return Ok{};
}

// The rest of a batch's commit: one "recovery_restored" event per moved
// item (one statement), and the batch's intent removed.
Status finish_restores(sqlite3* c, std::string_view batch, const std::vector<JournalIntent>& restores,
                       const std::vector<std::size_t>& moved) {
  if (!moved.empty()) {
    std::string sizes = "[";
    for (std::size_t index : moved) {
      if (sizes.size() > 1) sizes += ',';
      sizes += std::to_string(static_cast<std::int64_t>(restores[index].record.sizeBytes));
    }
    sizes += ']';
    auto events = prepare(c, kLogRestoredEvents);
    if (!events) return fail(events.error());
    if (Status b = bind_text(c, events->get(), 1, sizes); !b) return b;
    if (Status r = run(c, events->get()); !r) return r;
  }
  return drop_batch(c, batch);
}

}  // namespace

Status commit_restores(const Database& db, std::string_view batch, std::vector<JournalIntent>& restores,
                       const std::vector<std::size_t>& moved) {
  auto conn = connection(db.path);
  if (!conn) return fail(conn.error());
  sqlite3* c = conn->get();
  return in_transaction(c, [&]() -> Status {
    if (Status r = mark_restored(c, restores, &moved); !r) return r;
    return finish_restores(c, batch, restores, moved);
  });
}

std::unique_ptr<RestoreRecords> begin_restore_records(const Database& db, std::vector<JournalIntent>& restores) {
  auto records = std::make_unique<RestoreRecords>();
  records->db = db;
  records->restores = &restores;
  auto conn = connection(db.path);
  if (!conn) {
    records->written = fail(conn.error());
    return records;
  }
  records->conn = std::move(*conn);
  RestoreRecords* self = records.get();
  records->writer = std::jthread([self] {
    sqlite3* c = self->conn.get();
    prepare_for_large_writes(c);
    self->written = exec(c, "BEGIN IMMEDIATE");
    if (self->written) self->written = mark_restored(c, *self->restores, nullptr);
    if (!self->written) sqlite3_exec(c, "ROLLBACK", nullptr, nullptr, nullptr);
  });
  return records;
}

Status finish_restore_records(RestoreRecords& records, std::string_view batch, const std::vector<std::size_t>& moved,
                              const std::vector<RecoveryItem>& unmoved) {
  if (records.writer.joinable()) records.writer.join();
  std::vector<JournalIntent>& restores = *records.restores;
  if (!records.written) {
    // The early writing failed (the database was busy, say): the plain
    // commit, which may succeed now.
    records.conn.reset();
    return commit_restores(records.db, batch, restores, moved);
  }
  sqlite3* c = records.conn.get();
  Status done = [&]() -> Status {
    // The items that stayed in quarantine get their records back as they were.
    auto items = prepare(c, kStoreRecoveryItem);
    if (!items) return fail(items.error());
    for (const auto& item : unmoved)
      if (Status r = store_item(c, items->get(), item, std::nullopt); !r) return r;
    return finish_restores(c, batch, restores, moved);
  }();
  if (done) done = exec(c, "COMMIT");
  if (!done) sqlite3_exec(c, "ROLLBACK", nullptr, nullptr, nullptr);
  end_large_writes(c);
  return done;
}

Status drop_restore_intent(const Database& db, std::string_view item_id) {
  auto conn = connection(db.path);
  if (!conn) return fail(conn.error());
  return drop_intent(conn->get(), item_id);
}

namespace {

// Removes the journal's own leftover files but those named in `kept`: with
// the moves lock held exclusively, no other process is writing one. Only
// names of its own pattern, written by it (own_moves_file), are touched.
void remove_leftover_journal_files(const Database& db, const std::unordered_set<std::string>& kept) {
  Fd folder = open_journal_folder(db, false);
  if (!folder.ok()) return;
  const int listing = ::dup(folder.fd);
  DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (dir == nullptr) {
    if (listing >= 0) ::close(listing);
    return;
  }
  std::vector<std::string> leftover;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (kept.contains(name) || !own_moves_file(folder.fd, name)) continue;
    leftover.push_back(name);
  }
  ::closedir(dir);
  for (const auto& name : leftover) ::unlinkat(folder.fd, name.c_str(), 0);
}

}  // namespace

namespace {

// Runs whose intents are their manifests, each with the run its row names:
// settled by rebuild_from_manifests, in one transaction with their rows.
using ManifestRuns = std::map<std::string, ExecutionRun>;

Result<Reconciled> settle_journal(const Database& db, std::string_view language, ManifestRuns& from_manifests) {
  Reconciled done;
  auto conn = connection(db.path);
  if (!conn) return fail(conn.error());
  sqlite3* c = conn->get();

  struct Row {
    std::string id, run_id, kind, payload;
    std::optional<std::string> source, destination, parent;
  };
  std::vector<Row> rows;
  {
    auto stmt = prepare(c, kJournalList);
    if (!stmt) return fail(stmt.error());
    for (;;) {
      const int rc = sqlite3_step(stmt->get());
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return sqlite_error(c);
      sqlite3_stmt* s = stmt->get();
      rows.push_back({column_text(s, 0), column_text(s, 1), column_text(s, 2), column_text(s, 6), column_blob(s, 3),
                      column_blob(s, 4), column_blob(s, 5)});
    }
  }
  struct PendingRun {
    std::optional<ExecutionRun> run;
    std::vector<RecoveryItem> moved;
    std::vector<std::string> parents;
  };
  std::map<std::string, PendingRun> runs;
  // Runs whose intents cannot be read: their rows go, and the items they
  // moved get their records from the run folder's manifest.
  std::vector<std::string> unreadable_runs;
  std::vector<std::pair<std::optional<RecoveryItem>, std::string>> restores;  // restored record or the id to drop
  std::vector<std::string> batches;  // batch restores, each one row
  Fd journal = rows.empty() ? Fd() : open_journal_folder(db, false);
  for (const Row& row : rows) {
    if (row.kind == "run") {
      done.touched_runs.push_back(row.run_id);
      auto entry = parse_json(row.payload);
      if (!entry || !entry->is_object()) {
        unreadable_runs.push_back(row.run_id);
        continue;
      }
      if (auto intents = entry->find("intents"); intents != entry->end() && *intents == "manifests") {
        ExecutionRun run_record;
        if (auto it = entry->find("run"); it != entry->end())
          if (auto read = read_execution_run(*it); read && read->id == row.run_id) run_record = std::move(*read);
        run_record.id = row.run_id;
        from_manifests.emplace(row.run_id, std::move(run_record));
        continue;
      }
      // The intents are in the row itself (earlier versions) or in the file
      // it names, which must be read whole before anything is settled.
      const Json* listed = &*entry;
      Json from_file;
      if (auto file = entry->find("movesFile"); file != entry->end()) {
        const std::string name = file->is_string() ? file->get<std::string>() : std::string();
        auto text = name == moves_file_name(row.run_id) && journal.ok() ? read_file_at(journal.fd, name)
                                                                         : Result<std::string>(fail("unnamed"));
        auto parsed = text ? parse_json(*text) : Result<Json>(fail(text.error()));
        if (!parsed || !parsed->is_object()) {
          // Kept for a person to look at, under a name no start-up reads again.
          if (text && journal.ok())
            if (auto aside = set_aside(journal.fd, name))
              done.set_aside.push_back((db.path.parent_path() / kJournalFolder / *aside).string());
          unreadable_runs.push_back(row.run_id);
          continue;
        }
        from_file = std::move(*parsed);
        listed = &from_file;
      }
      PendingRun& pending = runs[row.run_id];
      if (auto it = entry->find("run"); it != entry->end()) {
        if (auto run_record = read_execution_run(*it); run_record && run_record->id == row.run_id)
          pending.run = std::move(*run_record);
      }
      auto moves = listed->find("moves");
      if (moves == listed->end() || !moves->is_array()) continue;
      for (const Json& move : *moves) {
        if (!move.is_object()) continue;
        auto record_json = move.find("record");
        if (record_json == move.end()) continue;
        auto record = read_recovery_item(*record_json);
        // The entry in quarantine is what needs a record; a source still in
        // place means the move never happened.
        auto destination = get_path(move, "destination");
        auto source = get_path(move, "source");
        if (record && !destination) destination = record->quarantinePath;
        if (record && !source) source = record->originalPath;
        if (record && entry_exists(destination)) {
          pending.moved.push_back(std::move(*record));
          pending.parents.push_back(get_path(move, "parent").value_or(""));
          ++done.recorded;
        } else if (entry_exists(source)) {
          ++done.dropped;
        } else {
          ++done.missing;
        }
      }
    } else if (row.kind == "restores") {
      // A batch: each of its items settled as a single restore would be,
      // from its stored record. Unreadable, the row is dropped: its items
      // keep their records, and each file is in quarantine or back at its
      // place, where the list shows it.
      batches.push_back(row.id);
      auto entry = parse_json(row.payload);
      const Json* listed = nullptr;
      if (entry && entry->is_object())
        if (auto it = entry->find("restores"); it != entry->end() && it->is_array()) listed = &*it;
      if (listed == nullptr) continue;
      auto time_of = [](const Json& j) -> std::optional<Timestamp> {
        auto it = j.find("restoredAt");
        if (it == j.end() || !it->is_string()) return std::nullopt;
        auto t = parse_timestamp(it->get_ref<const std::string&>());
        return t ? std::optional<Timestamp>(*t) : std::nullopt;
      };
      const Timestamp batch_at = time_of(*entry).value_or(now_utc());
      std::vector<std::string> ids;
      for (const Json& restore : *listed) {
        auto id = restore.is_object() ? restore.find("id") : restore.end();
        ids.push_back(restore.is_object() && id != restore.end() && id->is_string() ? id->get<std::string>()
                                                                                     : std::string());
      }
      auto stored = find_recovery_items(db, ids);
      if (!stored) return fail(stored.error());
      for (std::size_t k = 0; k < ids.size(); ++k) {
        auto& found = (*stored)[k];
        if (ids[k].empty() || !found || found->item.restoredAt) continue;
        const Json& restore = (*listed)[k];
        RecoveryItem record = std::move(found->item);
        const std::string source = get_path(restore, "source").value_or(record.quarantinePath);
        const std::string destination = get_path(restore, "destination").value_or(record.originalPath);
        // Back at its place and gone from quarantine: the restore happened.
        if (entry_exists(destination) && !entry_exists(source)) {
          record.restoredAt = time_of(restore).value_or(batch_at);
          restores.emplace_back(std::move(record), std::string());
          ++done.restored;
        } else {
          ++done.dropped;
        }
      }
    } else if (row.kind == "restore") {
      auto record = read_recovery_item(std::string_view(row.payload));
      // Back at its place and gone from quarantine: the restore happened.
      if (record && entry_exists(row.destination) && !entry_exists(row.source)) {
        restores.emplace_back(std::move(*record), row.id);
        ++done.restored;
      } else {
        restores.emplace_back(std::nullopt, row.id);
        ++done.dropped;
      }
    }
  }

  if (rows.empty()) {
    remove_leftover_journal_files(db, {});
    return done;
  }
  Status stored = in_transaction(c, [&]() -> Status {
    for (auto& [run_id, pending] : runs) {
      ExecutionRun run_record;
      if (pending.run) {
        run_record = *pending.run;
      } else {
        run_record.id = run_id;
        run_record.executedAt = pending.moved.empty() ? now_utc() : pending.moved.front().deletedAt;
      }
      run_record.itemCount = pending.moved.size();
      run_record.reclaimedBytes = 0;
      for (const auto& item : pending.moved) run_record.reclaimedBytes = saturating(run_record.reclaimedBytes, item.sizeBytes);
      run_record.summary = pending.moved.empty()
                               ? std::string(tr(language, "execution.noneMoved"))
                               : trf(language, "execution.moved", {{"count", std::to_string(pending.moved.size())}});
      if (Status r = store_execution(c, run_record, pending.moved, pending.parents, {}); !r) return r;
      ++done.runs;
    }
    for (const auto& [record, id] : restores) {
      Status r = record ? store_restore(c, *record) : drop_intent(c, id);
      if (!r) return r;
    }
    for (const auto& batch : batches)
      if (Status r = drop_batch(c, batch); !r) return r;
    auto drop_run = prepare(c, kJournalDropRun);
    if (!drop_run) return fail(drop_run.error());
    for (const auto& run_id : unreadable_runs) {
      if (Status b = bind_text(c, drop_run->get(), 1, run_id); !b) return b;
      if (Status r = step_reset(c, drop_run->get()); !r) return r;
    }
    return store_event(c, "journal_reconciled", static_cast<std::int64_t>(done.recorded + done.restored));
  });
  if (!stored) return fail(stored.error());
  // The lists the settled rows named are the journal's own, whatever they hold.
  if (journal.ok())
    for (const auto& [run_id, pending] : runs) ::unlinkat(journal.fd, moves_file_name(run_id).c_str(), 0);
  remove_leftover_journal_files(db, {});
  return done;
}

// --- rebuilding records from the run manifests ---------------------------------

// The data folder's quarantine folder, opened; its mode narrowed to 0700
// when it is wider (items from private folders must not become reachable by
// others through it).
Fd open_data_quarantine(const Database& db) {
  const fs::path data = db.path.parent_path();
  Fd data_dir(::open(data.empty() ? "." : data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!data_dir.ok()) return Fd();
  Fd own = open_own_folder(data_dir.fd, "quarantine", false);
  struct stat st {};
  if (own.ok() && ::fstat(own.fd, &st) == 0 && (st.st_mode & 07777) != 0700) ::fchmod(own.fd, 0700);
  return own;
}

// The quarantine folders Orvane made at the top of other mounted file
// systems (a real folder of the user's, mode 0700), each as its path and the
// open folder. File systems of the system's own kinds are not looked at.
std::vector<std::pair<std::string, Fd>> other_disk_quarantines(const Fd& data_quarantine) {
  std::vector<std::pair<std::string, Fd>> out;
#ifdef __linux__
  static const std::set<std::string> kSkipped = {
      "proc",    "sysfs",       "cgroup",   "cgroup2", "devpts",   "mqueue",    "tracefs",  "debugfs",
      "autofs",  "securityfs",  "pstore",   "bpf",     "fusectl",  "configfs",  "hugetlbfs", "binfmt_misc",
      "devtmpfs", "nsfs",       "efivarfs", "rpc_pipefs", "selinuxfs"};
  std::set<std::pair<dev_t, ino_t>> seen;
  struct stat st {};
  if (data_quarantine.ok() && ::fstat(data_quarantine.fd, &st) == 0) seen.insert({st.st_dev, st.st_ino});
  const std::string name = std::string(".orvane-quarantine-").append(std::to_string(::geteuid()));
  std::vector<std::string> tops;
  if (FILE* mounts = ::setmntent("/proc/self/mounts", "r")) {
    while (const mntent* m = ::getmntent(mounts))
      if (!kSkipped.contains(m->mnt_type)) tops.emplace_back(m->mnt_dir);
    ::endmntent(mounts);
  }
  for (const auto& top : tops) {
    Fd top_dir(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top_dir.ok()) continue;
    Fd folder = open_own_folder(top_dir.fd, name, false);
    if (!folder.ok() || ::fstat(folder.fd, &st) != 0 || (st.st_mode & 07777) != 0700 ||
        !seen.insert({st.st_dev, st.st_ino}).second)
      continue;
    out.emplace_back((fs::path(top) / name).string(), std::move(folder));
  }
#else
  (void)data_quarantine;
#endif
  return out;
}

Result<std::unordered_set<std::string>> known_run_ids(sqlite3* c) {
  auto stmt = prepare(c, "SELECT id FROM runs");
  if (!stmt) return fail(stmt.error());
  std::unordered_set<std::string> ids;
  for (;;) {
    const int rc = sqlite3_step(stmt->get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return sqlite_error(c);
    ids.insert(column_text(stmt->get(), 0));
  }
  return ids;
}

// A run folder's entries that have no record get it back from the manifest.
// Only runs the database gives a reason to look at are read: those it does
// not know, those the journal just settled or dropped, and those whose
// intents are their manifests (`from_manifests`: each is stored, whatever
// its folders hold, and its journal row goes in the same transaction; what
// they record counts as settled, not rebuilt). Every execution makes its run
// folder in the data folder's quarantine, so listing that one finds them;
// other disks' quarantine folders are looked at only then.
Status rebuild_from_manifests(const Database& db, std::string_view language, Reconciled& done,
                              const ManifestRuns& from_manifests) {
  Fd quarantine = open_data_quarantine(db);
  std::vector<std::string> listed;
  if (quarantine.ok()) {
    const int listing = ::dup(quarantine.fd);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (dir == nullptr && listing >= 0) ::close(listing);
    if (dir != nullptr) {
      while (const dirent* entry = ::readdir(dir))
        if (is_uuid_text(entry->d_name)) listed.emplace_back(entry->d_name);
      ::closedir(dir);
    }
  }
  // Run folders wider than 0700 (made by earlier versions) are narrowed.
  for (const auto& run_id : listed) {
    struct stat st {};
    if (::fstatat(quarantine.fd, run_id.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0700) {
      Fd run_dir(::openat(quarantine.fd, run_id.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (run_dir.ok()) ::fchmod(run_dir.fd, 0700);
    }
  }
  if (listed.empty() && done.touched_runs.empty()) return Ok{};

  auto conn = connection(db.path);
  if (!conn) return fail(conn.error());
  sqlite3* c = conn->get();
  auto known = known_run_ids(c);
  if (!known) return fail(known.error());
  std::set<std::string> wanted(done.touched_runs.begin(), done.touched_runs.end());
  for (const auto& run_id : listed)
    if (!known->contains(run_id)) wanted.insert(run_id);
  if (wanted.empty() && from_manifests.empty()) return Ok{};

  std::vector<std::pair<std::string, Fd>> folders;
  if (!wanted.empty()) {
    if (quarantine.ok()) folders.emplace_back((db.path.parent_path() / "quarantine").string(), std::move(quarantine));
    for (auto& other : other_disk_quarantines(folders.empty() ? Fd() : Fd(::dup(folders.front().second.fd))))
      folders.push_back(std::move(other));
  }

  struct Rebuilt {
    ExecutionRun run;
    std::vector<RecoveryItem> items;
    std::vector<std::string> parents;
  };
  std::map<std::string, Rebuilt> rebuilt;  // by run: a run may have items on several disks
  for (const auto& [run_id, run] : from_manifests) {
    Rebuilt& entry = rebuilt[run_id];
    entry.run = run;
    entry.run.itemCount = 0;
    entry.run.reclaimedBytes = 0;
  }
  auto has_record = prepare(c, "SELECT 1 FROM recovery_items WHERE id = ?1");
  if (!has_record) return fail(has_record.error());
  for (auto& [root, folder] : folders) {
    for (const auto& run_id : wanted) {
      Fd run_dir = open_own_folder(folder.fd, run_id, false);
      if (!run_dir.ok()) continue;
      RunManifest manifest = read_manifest(run_dir.fd);
      if (manifest.state == RunManifest::State::unreadable) {
        if (auto aside = set_aside(run_dir.fd, std::string(kManifestName)))
          done.set_aside.push_back((fs::path(root) / run_id / *aside).string());
        continue;
      }
      if (manifest.state != RunManifest::State::read || manifest.run.id != run_id) continue;
      done.unreadable_manifest_lines += manifest.unreadable_lines;
      auto at = rebuilt.try_emplace(run_id, Rebuilt{manifest.run, {}, {}}).first;
      Rebuilt& run = at->second;
      std::uint64_t present = run.run.itemCount, bytes = run.run.reclaimedBytes;
      for (auto& item : manifest.items) {
        struct stat st {};
        if (::fstatat(run_dir.fd, item.entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        ++present;
        bytes = saturating(bytes, item.record.sizeBytes);
        if (Status b = bind_text(c, has_record->get(), 1, item.record.id); !b) return b;
        const int rc = sqlite3_step(has_record->get());
        sqlite3_reset(has_record->get());
        if (rc == SQLITE_ROW) continue;
        if (rc != SQLITE_DONE) return sqlite_error(c);
        // Where the entry is now, whatever the data folder was called then.
        RecoveryItem record = std::move(item.record);
        const std::string where = (fs::path(root) / run_id / item.entry).string();
        record.quarantinePath = valid_utf8(where) ? where : lossy_utf8(where);
        if (valid_utf8(item.original_path)) record.originalPath = item.original_path;
        record.restoredAt.reset();
        record.purgedAt.reset();
        record.missing = false;
        run.items.push_back(std::move(record));
        run.parents.push_back(std::move(item.original_parent));
      }
      run.run.itemCount = present;
      run.run.reclaimedBytes = bytes;
    }
  }
  std::erase_if(rebuilt,
                [&](const auto& entry) { return entry.second.items.empty() && !from_manifests.contains(entry.first); });
  if (rebuilt.empty()) return Ok{};
  std::uint64_t recorded = 0, count = 0;
  Status stored = in_transaction(c, [&]() -> Status {
    auto items = prepare(c, kStoreRecoveryItem);
    if (!items) return fail(items.error());
    auto drop_run = prepare(c, kJournalDropRun);
    if (!drop_run) return fail(drop_run.error());
    for (auto& [run_id, run] : rebuilt) {
      run.run.summary = run.run.itemCount == 0
                            ? std::string(tr(language, "execution.noneMoved"))
                            : trf(language, "execution.moved", {{"count", std::to_string(run.run.itemCount)}});
      if (Status r = store_run(c, run.run); !r) return r;
      for (std::size_t i = 0; i < run.items.size(); ++i) {
        std::optional<std::string> parent;
        if (!run.parents[i].empty()) parent = run.parents[i];
        if (Status r = store_item(c, items->get(), run.items[i], parent); !r) return r;
      }
      if (!from_manifests.contains(run_id)) {
        count += run.items.size();
        continue;
      }
      // The execution's own intents: settled as its commit would have been.
      recorded += run.items.size();
      if (Status r = store_event(c, "plan_executed", static_cast<std::int64_t>(run.run.reclaimedBytes)); !r)
        return r;
      if (Status b = bind_text(c, drop_run->get(), 1, run_id); !b) return b;
      if (Status r = step_reset(c, drop_run->get()); !r) return r;
    }
    if (count == 0) return Ok{};
    return store_event(c, "records_rebuilt", static_cast<std::int64_t>(count));
  });
  if (!stored) return stored;
  done.rebuilt += count;
  done.recorded += recorded;
  done.runs += from_manifests.size();
  return Ok{};
}

}  // namespace

Result<Reconciled> reconcile_journal(const Database& db, std::string_view language) {
  // Another process is moving things right now: its intents are its own,
  // and so are the entries of its run folders.
  auto lock = hold_moves_lock(db, true);
  if (!lock) return Reconciled{};
  // Whatever the files hold, a damaged one never ends the process.
  try {
    ManifestRuns from_manifests;
    auto settled = settle_journal(db, language, from_manifests);
    if (!settled) return fail(settled.error());
    if (Status rebuilt = rebuild_from_manifests(db, language, *settled, from_manifests); !rebuilt)
      return fail(rebuilt.error());
    return settled;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace orvane
