// A stored recovery item written out for a listing without building it
// again. The database keeps each item as the text to_json_text wrote; a
// listing answers that same text with "missing" set from the quarantined
// entry (lstat of quarantinePath, for an item not restored). A stored text
// is passed through only when it is exactly what the writer makes: every key
// of RecoveryItem in order, strings that need no escaping and are valid
// UTF-8, numbers and instants in the writer's own form. Anything else (an
// older record, an escaped path, a damaged or hostile row) is read by the
// strict reader and written again, so the answer is the same text either
// way, or counts as unreadable.
#pragma once

#include <string>
#include <string_view>

namespace orvane {

// Appends the listing text of one stored payload to `out`; false (and `out`
// unchanged) when the payload is not a readable RecoveryItem.
bool append_listed_recovery_item(std::string& out, std::string_view payload);

// Whether the payload is in the writer's exact form (the fast path above).
bool writer_form_recovery_item(std::string_view payload);

}  // namespace orvane
