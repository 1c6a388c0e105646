// Advisory locks on files beside the database (see locks.h).
#include "store/locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace orvane {


void MovesLock::release() {
  // Closing the descriptor is what drops the flock; setting fd to -1 makes a later call, such as
  // the destructor's after a move or an explicit release, do nothing.
  if (fd >= 0) ::close(fd);
  fd = -1;
}

Result<MovesLock> hold_moves_lock(const Database& db, bool exclusive) {
  return hold_lock_file(db.path.native() + ".moves-lock", exclusive);
}

Result<MovesLock> hold_items_lock(const Database& db) { return hold_lock_file(db.path.native() + ".items-lock", true, true); }

Result<MovesLock> hold_lock_file(const std::string& path, bool exclusive, bool wait) {
  MovesLock lock;
  lock.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // A file that cannot be opened for writing is still locked through a read-only descriptor.
  if (lock.fd < 0) lock.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (lock.fd < 0) return fail(std::error_code(errno, std::generic_category()).message());
  // Only an exclusive lock without wait adds LOCK_NB and fails at once; shared and waiting
  // exclusive locks block, retrying after a signal.
  const int op = exclusive ? (wait ? LOCK_EX : (LOCK_EX | LOCK_NB)) : LOCK_SH;
  while (::flock(lock.fd, op) != 0) {
    if (errno == EINTR) continue;
    return fail(std::error_code(errno, std::generic_category()).message());
  }
  return lock;
}

}  // namespace orvane
