// Advisory locks on files beside the database, shared by every process
// that uses it: the moves lock around the journal (store/journal.h), the
// items lock around restores and purges.
#pragma once

#include <string>

#include "core/result.h"
#include "store/database.h"

namespace orvane {

// An advisory lock beside the database file, held from an execution's (or
// restore's) journal until its commit: shared by every process that moves,
// exclusive for reconcile_journal, so start-up never settles the intents of
// a process that is still moving. Released with the value (or the process).
struct MovesLock {
  int fd = -1;
  MovesLock() = default;
  MovesLock(MovesLock&& o) noexcept : fd(o.fd) { o.fd = -1; }
  MovesLock& operator=(MovesLock&& o) noexcept {
    if (this != &o) {
      release();
      fd = o.fd;
      o.fd = -1;
    }
    return *this;
  }
  MovesLock(const MovesLock&) = delete;
  MovesLock& operator=(const MovesLock&) = delete;
  ~MovesLock() { release(); }
  void release();
};
// Shared: waits while a reconciliation runs. Exclusive: fails at once when
// any process holds the lock.
Result<MovesLock> hold_moves_lock(const Database& db, bool exclusive);
// Taken (waiting) around every restore and purge, so one process never
// deletes an entry another is moving back.
Result<MovesLock> hold_items_lock(const Database& db);
Result<MovesLock> hold_lock_file(const std::string& path, bool exclusive, bool wait = false);

}  // namespace orvane
