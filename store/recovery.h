// What happens to quarantined items after an execution, records and files
// together: restoring them and deleting them for good (purge).
//
// A restore is recorded write-ahead like an execution: with the moves lock
// (shared) and the items lock held, the restored record goes into the
// journal (journal.h) before the entry moves back, and is stored, with its
// "recovery_restored" event, once it has; a restore that moved nothing drops
// its intent. A process stopped in between is settled at the next start.
// A restore never replaces anything at the original path (execution.h).
//
// A purge holds the items lock (locks.h) throughout, so no restore moves an
// entry back while it is being deleted. Each record is marked purged before
// its entry is touched, so a purge cut short leaves records that say so
// (purging again finishes the job); a record whose entry could not be
// touched at all is unmarked again. Only entries inside a quarantine root
// are deleted (purge.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/models.h"
#include "core/purge.h"
#include "store/database.h"

namespace orvane {

// Marks as missing each item whose quarantined entry is gone (removed by
// hand, or purged); a purged item part of whose entry was left behind is not.
// Restored items are never missing.
void mark_missing(std::vector<RecoveryItem>& items);

// The home folder's file system and what the quarantine holds (zeros for
// what cannot be read).
StorageSummary storage_summary(const Database& db);

// Restores one item by id. Fails with "recovery.error.notFound" (in English
// when `language` is an error: the settings could not be read), otherwise
// with `language`'s error, "recovery.error.alreadyRestored",
// "recovery.error.purged" (a purge came first), or the failing step's own
// message.
Result<RecoveryItem> restore_item(const Database& db, const std::string& id, const Result<std::string>& language);

struct RestoreFailure {
  std::string id;
  std::string message;
};
struct RestoredItems {
  std::vector<RecoveryItem> restored;
  std::vector<std::string> texts;  // each restored record's JSON text, as stored
  // Items not restored, with their reason: first those refused (unknown,
  // already restored, purged), in the order asked, then those whose move
  // failed.
  std::vector<RestoreFailure> failed;
};
// Restores many items in one go: the items read in one go, every restore
// on record as one intent (one transaction) before anything moves, the
// moves (each folder opened and checked once, synced once after the last
// move), then every result stored in one transaction. Items that cannot be
// restored are listed with their reason; the others go on. Fails only when
// a lock cannot be taken or the records cannot be read or written.
Result<RestoredItems> restore_items(const Database& db, const std::vector<std::string>& ids,
                                    const std::string& language);

// One item of a purge.
struct PurgeLine {
  std::string id;  // as asked (the item's own id when it was found)
  RecoveryItem item;
  std::string status;  // "purged", "missing", "failed", "outside", "restored", "not_found", "pending" (preview)
  std::string message;
  std::uint64_t freed = 0;
  std::vector<RemovalFailure> failures;
};

struct PurgeOutcome {
  std::vector<PurgeLine> lines;  // in the order asked (or oldest first)
  bool preview = false;
  std::uint64_t item_count = 0;   // purged, or that would be (preview)
  std::uint64_t total_bytes = 0;  // on disk, of the items purged or meant to be
  std::uint64_t freed_bytes = 0;
  // Free space where the quarantine is, before and after; nullopt when it
  // cannot be read.
  std::optional<std::uint64_t> free_before;
  std::optional<std::uint64_t> free_after;
};

// Deletes the quarantined entries of the items `ids` names (or, without
// `ids`, of every expired one and of every purged one something is left of)
// for good, and logs one "recovery_purged" event with the bytes freed when
// anything went. With `preview` nothing changes: the lines say what would go.
Result<PurgeOutcome> purge_items(const Database& db, const std::optional<std::vector<std::string>>& ids, bool preview,
                                 const std::string& language);

}  // namespace orvane
