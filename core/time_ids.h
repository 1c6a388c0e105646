// Instants and identifiers: UTC timestamps with their RFC 3339 text, and
// random version-4 UUIDs.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orvane {

using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

Timestamp now_utc();
// "2026-12-15T04:33:00.5Z": fraction only when non-zero, 3/6/9 digits.
std::string format_timestamp(Timestamp t);
// Same, with "+00:00" instead of "Z" (database key columns).
std::string format_timestamp_offset(Timestamp t);
// Any RFC 3339 date-time with an offset, converted to UTC.
Result<Timestamp> parse_timestamp(std::string_view text);

// A fresh random version-4 UUID, lower-case hyphenated.
std::string new_uuid();

}  // namespace orvane
