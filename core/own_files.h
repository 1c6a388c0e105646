// Files Orvane writes into its own folders, handled through open folders so
// that a link swapped in for a folder or a file leads nowhere: folders are
// opened without following a link, files are created exclusively and read
// and removed by name relative to their folder. Nothing here follows a link
// at the last step, and nothing removes a file that is not Orvane's own.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/fd.h"
#include "core/result.h"

namespace orvane {

// Opens the folder `name` inside the open folder `parent` (a link there is
// refused), creating it with `mode` first when `create` is set. A folder of
// another user is refused too (EACCES).
Fd open_own_folder(int parent, const std::string& name, bool create, mode_t mode = 0700);

// Creates `name` in `dir` (it must not exist; mode 0600), writes `text`,
// and makes the file and its name durable. On failure the file made is
// removed again.
Status write_file_durably(int dir, const std::string& name, std::string_view text);
// The same for a text made piece by piece: `more(buffer)` appends the next
// piece and answers whether there was one; the first piece is written at
// once (a file cut short by a kill still begins with it), the rest as the
// buffer fills, so a long text is never whole in memory.
Status write_file_durably(int dir, const std::string& name, const std::function<bool(std::string&)>& more);

// The whole of the regular file `name` in `dir`, not following a link.
Result<std::string> read_file_at(int dir, const std::string& name);

// Renames `name` in `dir` to "<name>.unreadable" (or "<name>.unreadable-2",
// ...), never replacing anything. The new name, or nullopt when it could not
// be renamed. A damaged file is kept for a person to look at, never deleted.
std::optional<std::string> set_aside(int dir, const std::string& name);

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower-case hexadecimal.
bool is_uuid_text(std::string_view text);

// Bytes as lower-case hexadecimal, and back (nullopt unless every character
// is a hexadecimal digit and their number is even).
std::string to_hex(std::string_view bytes);
std::optional<std::string> from_hex(std::string_view hex);

}  // namespace orvane
