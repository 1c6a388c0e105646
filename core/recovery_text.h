// Stored recovery items read and written out without building them again. The database keeps each item as the text to_json_text wrote; a
// listing answers that same text with "missing" set from the quarantined
// entry (lstat of quarantinePath, for an item not restored). A stored text
// is passed through only when it is exactly what the writer makes (read by
// the record's own field table, core/fields.h): every key in order, strings that need no escaping and are valid
// UTF-8, numbers and instants in the writer's own form. Anything else (an
// older record, an escaped path, a damaged or hostile row) is read by the
// strict reader and written again, so the answer is the same text either
// way, or counts as unreadable.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/models.h"

namespace orvane {

// What one listing keeps while it looks entries up: the names of the folder
// last looked in. Made for a listing and dropped with it.
struct EntryLookup {
  std::string folder;
  bool listed = false;
  std::unordered_set<std::string> names;
  std::uint64_t looked_up = 0, listed_names = 0;
};

// Appends the listing text of one stored payload to `out`; false (and `out`
// unchanged) when the payload is not a readable RecoveryItem.
bool append_listed_recovery_item(std::string& out, std::string_view payload, EntryLookup& lookup);

// Whether the payload is in the writer's exact form (the fast path above).
bool writer_form_recovery_item(std::string_view payload);

// A stored payload read as a RecoveryItem: a text in the writer's form is
// taken apart in place, anything else goes through read_recovery_item; the
// same record (or error) either way.
Result<RecoveryItem> read_stored_recovery_item(std::string_view payload);

}  // namespace orvane
