#include "core/recovery_text.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_set>

#include "core/models.h"
#include "core/text.h"

namespace orvane {
namespace {

// The names in the folder, or nullopt when it cannot be listed.
std::optional<std::unordered_set<std::string>> names_in(const std::string& folder) {
  // An entry is found through a folder that can be searched, whatever it lists.
  if (::access(folder.c_str(), X_OK) != 0) return std::nullopt;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::unordered_set<std::string> names;
  while (const dirent* entry = ::readdir(dir)) names.emplace(entry->d_name);
  ::closedir(dir);
  return names;
}

// An item still in quarantine whose entry is gone (removed by hand): its
// path, links not followed, names nothing. Items of one run folder come
// together in a listing, so each folder is listed once and its items looked
// up among its names (one entry names a path exactly when it is in its
// folder's list); a folder that cannot be listed, or a listing that would
// cost more than looking each item up, falls back to lstat.
bool entry_missing(std::string_view quarantine_path, EntryLookup& lookup) {
  if (quarantine_path.find('\0') != std::string::npos) return true;
  const std::size_t slash = quarantine_path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? std::string_view() : quarantine_path.substr(slash + 1);
  ++lookup.looked_up;
  if (!name.empty() && name != "." && name != ".." && slash > 0 &&
      lookup.listed_names <= 4 * lookup.looked_up + 4096) {
    const std::string_view parent = quarantine_path.substr(0, slash);
    if (!lookup.listed || parent != lookup.folder) {
      lookup.folder.assign(parent);
      auto names = names_in(lookup.folder);
      lookup.listed = names.has_value();
      lookup.names = names ? std::move(*names) : std::unordered_set<std::string>();
      lookup.listed_names += lookup.names.size();
    }
    if (lookup.listed) return !lookup.names.contains(std::string(name));
  }
  const std::string path(quarantine_path);
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0;
}

}  // namespace

bool writer_form_recovery_item(std::string_view payload) {
  RecoveryItem item;
  return read_recovery_item_own_form(payload, item);
}

Result<RecoveryItem> read_stored_recovery_item(std::string_view payload) {
  RecoveryItem item;
  if (read_recovery_item_own_form(payload, item)) return item;
  return read_recovery_item(payload);
}

bool append_listed_recovery_item(std::string& out, std::string_view payload, EntryLookup& lookup) {
  RecoveryItem item;
  if (read_recovery_item_own_form(payload, item)) {
    // The stored text is written as it is up to the value of "missing", the
    // record's last key, which the listing decides afresh.
    const std::string_view stored_tail = item.missing ? "\"missing\":true}" : "\"missing\":false}";
    if (payload.ends_with(stored_tail)) {
      const bool missing = !item.restoredAt && entry_missing(item.quarantinePath, lookup);
      out.append(payload.substr(0, payload.size() - stored_tail.size()));
      out += missing ? "\"missing\":true}" : "\"missing\":false}";
      return true;
    }
  } else if (auto read = read_recovery_item(payload)) {
    item = std::move(*read);
  } else {
    return false;
  }
  item.missing = !item.restoredAt && entry_missing(item.quarantinePath, lookup);
  out += to_json_text(item);
  return true;
}

}  // namespace orvane
