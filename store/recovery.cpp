// Restoring quarantined items and deleting them for good, with their
// records (see recovery.h).
#include "store/recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "core/execution.h"
#include "core/fd.h"
#include "core/localize.h"
#include "core/paths.h"
#include "core/purge.h"
#include "store/journal.h"
#include "store/locks.h"

namespace orvane {

namespace fs = std::filesystem;

void mark_missing(std::vector<RecoveryItem>& items) {
  for (auto& item : items) {
    // A quarantine path holding a NUL byte would reach lstat cut short by c_str(), so it counts as
    // missing unchecked; lstat does not follow a final symlink, so a dangling link still counts as
    // present.
    struct stat st {};
    // For a purged item: false when a purge cut short left part of it behind.
    item.missing = !item.restoredAt &&
                   (item.quarantinePath.find('\0') != std::string::npos || ::lstat(item.quarantinePath.c_str(), &st) != 0);
  }
}

// Each half is filled only when its read succeeds, leaving the struct's defaults otherwise; expiry
// is judged against the time of this call.
StorageSummary storage_summary(const Database& db) {
  StorageSummary out;
  if (auto home = home_dir())
    if (auto space = disk_space(*home)) {
      out.homeFreeBytes = space->free_bytes;
      out.homeTotalBytes = space->total_bytes;
    }
  if (auto held = quarantine_summary(db, now_utc())) {
    out.quarantineItems = held->items;
    out.quarantineBytes = held->bytes;
    out.expiredItems = held->expired_items;
    out.expiredBytes = held->expired_bytes;
  }
  return out;
}

Result<RecoveryItem> restore_item(const Database& db, const std::string& id, const Result<std::string>& language) {
  auto found = find_recovery_item(db, id);
  if (!found) return fail(found.error());
  // Not found is checked before the language error, with English as the fallback, so an unknown id
  // reports that even when the settings cannot be read.
  if (!*found) return fail(std::string(tr(language ? *language : std::string("en"), "recovery.error.notFound")));
  if (!language) return fail(language.error());
  const StoredRecoveryItem& stored = **found;
  if (stored.item.restoredAt)
    return fail(std::string(tr(*language, "recovery.error.alreadyRestored")));

  // Both restore paths take the shared moves lock and then the items lock, in that order.
  auto lock = hold_moves_lock(db, false);
  if (!lock) return fail(lock.error());
  // No purge deletes the entry while it moves back; a purge that came first wins.
  auto items_lock = hold_items_lock(db);
  if (!items_lock) return fail(items_lock.error());
  // The first lookup ran before the locks, so a purge may have marked the item since; only
  // purgedAt is looked at again.
  if (auto again = find_recovery_item(db, id); again && *again && (**again).item.purgedAt)
    return fail(std::string(tr(*language, "recovery.error.purged")));
  // The restore is on record before the item moves back.
  JournalIntent intent;
  intent.record = stored.item;
  // The record written ahead already carries restoredAt, and the move runs from the quarantine
  // path back to the original path.
  intent.record.restoredAt = now_utc();
  intent.source = stored.item.quarantinePath;
  intent.destination = stored.item.originalPath;
  if (auto journaled = journal_restore(db, intent); !journaled) return fail(journaled.error());

  RestoreGuard guard{quarantine_roots_for(stored.item.quarantinePath), stored.original_parent, {}};
  auto restored = restore_recovery_item(stored.item, *language, guard);
  if (!restored) {
    (void)drop_restore_intent(db, id);
    return fail(restored.error());
  }
  if (auto committed = commit_restore(db, *restored); !committed) return fail(committed.error());
  return restored;
}

Result<RestoredItems> restore_items(const Database& db, const std::vector<std::string>& ids,
                                    const std::string& language) {
  // Unlike restore_item, the locks come before the lookup, so every check below sees the records
  // as they stand under the locks.
  auto lock = hold_moves_lock(db, false);
  if (!lock) return fail(lock.error());
  // No purge deletes an entry while it moves back; a purge that came first wins.
  auto items_lock = hold_items_lock(db);
  if (!items_lock) return fail(items_lock.error());

  RestoredItems out;
  auto refuse = [&](const std::string& id, std::string message) { out.failed.push_back({id, std::move(message)}); };
  // The lookup is read by position: (*found)[i] is the record for ids[i], or empty when there is
  // none.
  auto found = find_recovery_items(db, ids);
  if (!found) return fail(found.error());
  // items, parents and intents grow together, so index k names the same restore in all three and
  // in moved.
  std::vector<RecoveryItem> items;
  std::vector<std::optional<std::string>> parents;
  std::vector<JournalIntent> intents;
  items.reserve(ids.size());
  parents.reserve(ids.size());
  intents.reserve(ids.size());
  const Timestamp now = now_utc();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto& stored = (*found)[i];
    if (!stored) {
      refuse(ids[i], std::string(tr(language, "recovery.error.notFound")));
      continue;
    }
    if (stored->item.restoredAt) {
      refuse(ids[i], std::string(tr(language, "recovery.error.alreadyRestored")));
      continue;
    }
    if (stored->item.purgedAt) {
      refuse(ids[i], std::string(tr(language, "recovery.error.purged")));
      continue;
    }
    JournalIntent intent;
    intent.record = stored->item;
    intent.record.restoredAt = now;
    intent.source = stored->item.quarantinePath;
    intent.destination = stored->item.originalPath;
    intents.push_back(std::move(intent));
    items.push_back(std::move(stored->item));
    parents.push_back(std::move(stored->original_parent));
  }
  // When every id was refused nothing is journaled, e.g. two unknown ids come back as two notFound
  // lines and no error.
  if (intents.empty()) return out;
  // Every restore on record before anything moves.
  auto batch = journal_restores(db, intents);
  if (!batch) return fail(batch.error());

  // The records are written while the items move, and committed after.
  auto records = begin_restore_records(db, intents);
  // The moves, each folder opened and checked once, each synced once after
  // the last: both ends of every move are durable before the records say so.
  const std::vector<Status> moved = restore_recovery_items(items, parents, language);
  std::vector<std::size_t> restored;
  std::vector<RecoveryItem> unmoved;
  for (std::size_t k = 0; k < moved.size(); ++k) {
    if (moved[k]) {
      restored.push_back(k);
    } else {
      refuse(items[k].id, moved[k].error());
      // Move failures are refused after every earlier refusal, keeping the order RestoredItems
      // promises.
      unmoved.push_back(std::move(items[k]));
    }
  }
  if (auto committed = finish_restore_records(*records, *batch, restored, unmoved); !committed)
    return fail(committed.error());
  out.restored.reserve(restored.size());
  out.texts.reserve(restored.size());
  // Each record's text, as stored, is the answer's too.
  for (std::size_t k : restored) {
    // When no text was left on the intent, the record is serialized here so texts[k] still pairs
    // with restored[k].
    if (intents[k].record_text.empty()) intents[k].record_text = to_json_text(intents[k].record);
    out.restored.push_back(std::move(intents[k].record));
    out.texts.push_back(std::move(intents[k].record_text));
  }
  return out;
}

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
      // An unknown id gets its final status here; found lines keep an empty status and are decided
      // below.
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
    // An item already purged keeps its first purge time; the stored copy never says missing, while
    // line.item.missing remembers whether the entry was gone before anything ran.
    if (!item.purgedAt) item.purgedAt = now;
    item.missing = false;
    marked.push_back(std::move(item));
  }

  std::error_code ec;
  // Free space is measured on the quarantine root when it is a folder, otherwise on the data
  // folder; ec only absorbs the check's error.
  const fs::path measured_at = fs::is_directory(quarantine_root(), ec) ? quarantine_root() : data_dir();
  const auto before = disk_space(measured_at);
  std::uint64_t freed = 0;
  std::uint64_t purged = 0;
  if (!preview && !chosen.empty()) {
    // All marks are stored in one call before the first deletion, so a failure here returns before
    // any entry is touched.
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
        // An absent entry counts as purged when its record was already purged, else as missing.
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
      // For example, a failure after removing two entries counts as purged and stays marked; a
      // failure with none removed, or an entry outside every root, is untouched.
      if (untouched) {
        // An untouched item purged before keeps its mark; the others are stored again as read,
        // without purgedAt.
        if (!item.purgedAt) unmark.push_back(item);
      } else {
        ++purged;
        line.item.purgedAt = marked[k].purgedAt;
      }
    }
    if (!unmark.empty()) (void)store_recovery_items(db, unmark);
    std::vector<std::string> purged_paths;
    // Only paths of purged or missing lines are passed on; folders of failed or outside entries
    // are left as they are.
    for (std::size_t k = 0; k < chosen.size(); ++k)
      if (lines[chosen[k]].status == "purged" || lines[chosen[k]].status == "missing")
        purged_paths.push_back(lines[chosen[k]].item.quarantinePath);
    remove_emptied_run_folders(purged_paths);
    // The event is logged only when something counted as purged, with the freed bytes summed over
    // every line.
    if (purged > 0)
      if (auto logged = log_usage_event(db, "recovery_purged", static_cast<std::int64_t>(freed)); !logged)
        return fail(logged.error());
  }
  const auto after = preview ? before : disk_space(measured_at);


  PurgeOutcome out;
  // Pending, purged, missing and failed lines whose entry existed before the purge are counted,
  // preferring allocatedBytes over sizeBytes and saturating instead of wrapping.
  for (const auto& line : lines)
    if (line.status == "pending" || line.status == "purged" || line.status == "missing" || line.status == "failed")
      if (!line.item.missing)
        out.total_bytes = saturating_add(out.total_bytes, line.item.allocatedBytes.value_or(line.item.sizeBytes));
  out.lines = std::move(lines);
  out.preview = preview;
  // A preview counts every chosen line; a real run counts those not left untouched, missing ones
  // included.
  out.item_count = preview ? chosen.size() : purged;
  out.freed_bytes = freed;
  if (before) out.free_before = before->free_bytes;
  if (after) out.free_after = after->free_bytes;
  return out;
}

}  // namespace orvane
