// What the automatic care remembers between passes: small named values in a
// table of their own ("auto_care"), created on first use. Keys in use:
// "last_run" (the last pass, JSON) and "last_notified" (when the low-space
// warning was last sent, RFC 3339).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/database.h"

namespace orvane {

Result<std::optional<std::string>> load_auto_value(const Database& db, std::string_view key);
Status save_auto_value(const Database& db, std::string_view key, std::string_view value);

}  // namespace orvane
