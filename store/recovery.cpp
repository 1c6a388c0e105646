// Deleting quarantined items for good, with their records (see recovery.h).
#include "store/recovery.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "core/execution.h"
#include "core/localize.h"
#include "core/paths.h"
#include "store/locks.h"

namespace orvane {

namespace fs = std::filesystem;

Result<PurgeOutcome> purge_items(const Database& db, const std::optional<std::vector<std::string>>& ids, bool preview,
                                 const std::string& language) {
  auto lock = hold_items_lock(db);
  if (!lock) return fail(lock.error());

  std::vector<PurgeLine> lines;
  const Timestamp now = now_utc();
  if (ids) {
    for (const auto& id : *ids) {
      auto found = find_recovery_item(db, id);
      if (!found) return fail(found.error());
      PurgeLine line;
      line.id = id;
      if (!*found) {
        line.status = "not_found";
        line.message = std::string(tr(language, "recovery.error.notFound"));
      } else {
        line.item = (**found).item;
      }
      lines.push_back(std::move(line));
    }
  } else {
    auto expired = list_expired_items(db, now);
    if (!expired) return fail(expired.error());
    for (auto& item : *expired) {
      struct stat st {};
      // A purged item comes back only when part of its entry is still there.
      if (item.purgedAt && ::lstat(item.quarantinePath.c_str(), &st) != 0) continue;
      PurgeLine line;
      line.id = item.id;
      line.item = std::move(item);
      lines.push_back(std::move(line));
    }
  }

  // Marked first: the records say "purged" before anything is deleted.
  std::vector<std::size_t> chosen;
  std::vector<RecoveryItem> marked;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    PurgeLine& line = lines[i];
    if (!line.status.empty()) continue;
    if (line.item.restoredAt) {
      line.status = "restored";
      line.message = std::string(tr(language, "purge.error.restored"));
      continue;
    }
    line.status = "pending";
    // An entry removed by hand frees nothing: its record is only marked.
    struct stat st {};
    line.item.missing = ::lstat(line.item.quarantinePath.c_str(), &st) != 0;
    chosen.push_back(i);
    RecoveryItem item = line.item;
    if (!item.purgedAt) item.purgedAt = now;
    item.missing = false;
    marked.push_back(std::move(item));
  }

  std::error_code ec;
  const fs::path measured_at = fs::is_directory(quarantine_root(), ec) ? quarantine_root() : data_dir();
  const auto before = disk_space(measured_at);
  std::uint64_t freed = 0;
  std::uint64_t purged = 0;
  if (!preview && !chosen.empty()) {
    if (auto stored = store_recovery_items(db, marked); !stored)
      return fail(trf(language, "execution.error.databaseUnwritable", {{"error", stored.error()}}));
    std::vector<RecoveryItem> unmark;
    for (std::size_t k = 0; k < chosen.size(); ++k) {
      PurgeLine& line = lines[chosen[k]];
      const RecoveryItem& item = line.item;
      RemovalOutcome outcome = remove_quarantined_entry(item.quarantinePath, quarantine_roots_for(item.quarantinePath));
      line.freed = outcome.freed_bytes;
      line.failures = outcome.failures;
      freed += outcome.freed_bytes;
      if (outcome.outside) {
        line.status = "outside";
        line.message = std::string(tr(language, "purge.error.outsideQuarantine"));
      } else if (outcome.absent) {
        line.status = item.purgedAt ? "purged" : "missing";
      } else if (outcome.removed) {
        line.status = "purged";
      } else {
        line.status = "failed";
        if (!outcome.failures.empty())
          line.message = outcome.failures.front().path + ": " + outcome.failures.front().message;
      }
      // An entry nothing was deleted from stays restorable; one partly
      // deleted stays marked (purging it again finishes the job).
      const bool untouched = outcome.outside || (line.status == "failed" && outcome.removed_entries == 0);
      if (untouched) {
        if (!item.purgedAt) unmark.push_back(item);
      } else {
        ++purged;
        line.item.purgedAt = marked[k].purgedAt;
      }
    }
    if (!unmark.empty()) (void)store_recovery_items(db, unmark);
    std::vector<std::string> purged_paths;
    for (std::size_t k = 0; k < chosen.size(); ++k)
      if (lines[chosen[k]].status == "purged" || lines[chosen[k]].status == "missing")
        purged_paths.push_back(lines[chosen[k]].item.quarantinePath);
    remove_emptied_run_folders(purged_paths);
    if (purged > 0)
      if (auto logged = log_usage_event(db, "recovery_purged", static_cast<std::int64_t>(freed)); !logged)
        return fail(logged.error());
  }
  const auto after = preview ? before : disk_space(measured_at);


  PurgeOutcome out;
  for (const auto& line : lines)
    if (line.status == "pending" || line.status == "purged" || line.status == "missing" || line.status == "failed")
      if (!line.item.missing)
        out.total_bytes = saturating_add(out.total_bytes, line.item.allocatedBytes.value_or(line.item.sizeBytes));
  out.lines = std::move(lines);
  out.preview = preview;
  out.item_count = preview ? chosen.size() : purged;
  out.freed_bytes = freed;
  if (before) out.free_before = before->free_bytes;
  if (after) out.free_after = after->free_bytes;
  return out;
}

}  // namespace orvane
