#include "store/last_scan.h"

#include <sqlite3.h>

#include <algorithm>
#include <set>
#include <unordered_map>

namespace orvane {
namespace {

// Also created with the other tables when the database is opened; here too,
// so a file opened by an older build before this one still works.
constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS last_scan ("
    "id INTEGER PRIMARY KEY CHECK (id = 1), "
    "scanned_at TEXT NOT NULL, "
    "payload TEXT NOT NULL)";

struct Statement {
  sqlite3_stmt* s = nullptr;
  ~Statement() { sqlite3_finalize(s); }
};

Result<Connection> open_with_table(const Database& db) {
  auto conn = connection(db.path);
  if (!conn) return fail(conn.error());
  if (sqlite3_exec(conn->get(), kCreate, nullptr, nullptr, nullptr) != SQLITE_OK)
    return fail(sqlite3_errmsg(conn->get()));
  return std::move(*conn);
}

Status write_row(sqlite3* c, const ScanResponse& scan) {
  const std::string payload = to_json_text(scan);
  const std::string scanned_at = format_timestamp_offset(scan.report.completedAt);
  Statement st;
  if (sqlite3_prepare_v2(c,
                         "INSERT INTO last_scan (id, scanned_at, payload) VALUES (1, ?1, ?2) "
                         "ON CONFLICT(id) DO UPDATE SET scanned_at = excluded.scanned_at, payload = excluded.payload",
                         -1, &st.s, nullptr) != SQLITE_OK)
    return fail(sqlite3_errmsg(c));
  sqlite3_bind_text(st.s, 1, scanned_at.data(), static_cast<int>(scanned_at.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text64(st.s, 2, payload.data(), payload.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (sqlite3_step(st.s) != SQLITE_DONE) return fail(sqlite3_errmsg(c));
  return Ok{};
}

// The row's text, or nullopt when there is none.
Result<std::optional<std::string>> read_row(sqlite3* c) {
  Statement st;
  if (sqlite3_prepare_v2(c, "SELECT payload FROM last_scan WHERE id = 1", -1, &st.s, nullptr) != SQLITE_OK)
    return fail(sqlite3_errmsg(c));
  const int rc = sqlite3_step(st.s);
  if (rc == SQLITE_DONE) return std::optional<std::string>();
  if (rc != SQLITE_ROW) return fail(sqlite3_errmsg(c));
  const auto* text = static_cast<const char*>(sqlite3_column_blob(st.s, 0));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(st.s, 0));
  return std::optional<std::string>(std::string(text ? text : "", size));
}

// Beyond the record's own form: the plan must be the report's, and each of
// its items must name one of the report's findings at the same path.
Result<ScanResponse> read_stored(std::string_view text) {
  auto scan = read_scan_response(text);
  if (!scan) return fail(scan.error());
  if (scan->plan.reportId != scan->report.scanId) return fail("the plan does not belong to the report");
  std::unordered_map<std::string, const Finding*> findings;
  for (const auto& f : scan->report.findings) findings.emplace(f.id, &f);
  for (const auto& item : scan->plan.items) {
    auto it = findings.find(item.findingId);
    if (it == findings.end() || it->second->path != item.path)
      return fail("plan item " + item.id + " names no finding of the report at its path");
  }
  return std::move(*scan);
}

Status run(sqlite3* c, const char* sql) {
  if (sqlite3_exec(c, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return fail(sqlite3_errmsg(c));
  return Ok{};
}

}  // namespace

Status save_last_scan(const Database& db, const ScanResponse& scan) {
  auto conn = open_with_table(db);
  if (!conn) return fail(conn.error());
  return write_row(conn->get(), scan);
}

Result<LoadedLastScan> load_last_scan(const Database& db) {
  auto conn = open_with_table(db);
  if (!conn) return fail(conn.error());
  sqlite3* c = conn->get();
  auto row = read_row(c);
  if (!row) return fail(row.error());
  LoadedLastScan out;
  if (!*row) return out;
  auto scan = read_stored(**row);
  if (scan) {
    out.scan = std::move(*scan);
    return out;
  }
  // A row that cannot be read is of no use to anyone and would fail every
  // later start the same way: it goes, and the caller says why.
  out.dropped = scan.error();
  if (Status removed = run(c, "DELETE FROM last_scan"); !removed) return fail(removed.error());
  return out;
}

Status forget_moved_paths(const Database& db, const std::vector<std::string>& moved_paths) {
  if (moved_paths.empty()) return Ok{};
  auto conn = open_with_table(db);
  if (!conn) return fail(conn.error());
  sqlite3* c = conn->get();
  // Read, change and write under the write lock: another process's new scan
  // is never overwritten with this older one.
  if (Status begun = run(c, "BEGIN IMMEDIATE"); !begun) return begun;
  auto finish = [&](Status status) -> Status {
    if (!status) {
      (void)run(c, "ROLLBACK");
      return status;
    }
    return run(c, "COMMIT");
  };
  auto row = read_row(c);
  if (!row) return finish(fail(row.error()));
  if (!*row) return finish(Ok{});
  auto scan = read_stored(**row);
  if (!scan) return finish(Ok{});  // an unreadable row is dropped when it is next loaded
  const std::set<std::string> moved(moved_paths.begin(), moved_paths.end());
  Plan& plan = scan->plan;
  std::set<std::string> gone_findings;
  std::uint64_t gone_bytes = 0;
  std::erase_if(plan.items, [&](const PlanItem& item) {
    if (!moved.contains(item.path)) return false;
    gone_findings.insert(item.findingId);
    return true;
  });
  if (gone_findings.empty()) return finish(Ok{});
  std::erase_if(scan->report.findings, [&](const Finding& f) {
    if (!gone_findings.contains(f.id)) return false;
    gone_bytes += f.reclaimableBytes.value_or(f.expectedBytes);
    return true;
  });
  scan->report.reclaimableBytes -= std::min(gone_bytes, scan->report.reclaimableBytes);
  plan.totalRecoverableBytes = plan.safeItemCount = plan.guidedItemCount = 0;
  for (const auto& item : plan.items) {
    if (item.action == ActionKind::quarantine) {
      plan.totalRecoverableBytes += item.expectedBytes;
      if (item.risk == RiskLevel::safe || item.risk == RiskLevel::archive) ++plan.safeItemCount;
    } else if (item.action == ActionKind::guided_cleanup) {
      ++plan.guidedItemCount;
    }
  }
  return finish(write_row(c, *scan));
}

}  // namespace orvane
