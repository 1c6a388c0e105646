// Where the language-model provider's address and API key live.
//
// Base URL: $ORVANE_LLM_BASE_URL, else "baseUrl" of llm.json in the data
// folder, else the built-in default.
//
// API key, first found wins:
//   1. $ORVANE_LLM_API_KEY (for scripts; never stored by Orvane);
//   2. the file "api-key" in the configuration folder ($XDG_CONFIG_HOME/orvane,
//      else ~/.config/orvane), mode 0600 in a 0700 folder, written only when
//      no secret service took the key;
//   3. the desktop's secret service (llm/keyring.h);
//   4. "apiKey" of llm.json in the data folder, the old place. The first save
//      moves it out of there.
// Saving writes the key to exactly one place (the secret service when it
// takes it, else the file) and removes every stored copy elsewhere. Files are
// replaced atomically and never readable by other users.
//
// The key never appears in an error text, a status record or a log.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "llm/llm.h"

namespace orvane {

enum class KeyLocation { none, environment, keyring, file, legacy_file };

// "none", "environment", "keyring", "file", "legacy_file".
std::string_view to_string(KeyLocation location);

struct ApiKey {
  std::string value;  // empty when location is none
  KeyLocation location = KeyLocation::none;
};

// $XDG_CONFIG_HOME/orvane (an absolute XDG_CONFIG_HOME only), else
// ~/.config/orvane. Pure computation.
std::filesystem::path config_dir();
std::filesystem::path key_file_path();

// Why the key file is not used, in `language`: it belongs to another user,
// others can read it, or others can change the folder holding it (or the
// one above, unless that one is sticky). nullopt when it is private or
// absent. A key file with a problem is never read.
std::optional<std::string> key_file_problem(std::string_view language);
std::filesystem::path llm_file_path();  // llm.json in the data folder

// The base URL in effect, and whether the environment sets it.
std::string configured_base_url();
bool base_url_from_environment();

// Looks in the four places in order. Asks the secret service only when the
// environment does not hold a key.
ApiKey find_api_key();

// Base URL and key (found as above) with the default time-out.
LlmConfig load_llm_config();

// Validation, with the user's language for the message.
Status check_base_url(std::string_view url, std::string_view language);
Status check_api_key(std::string_view key, std::string_view language);

// Stores the base URL in llm.json (keeping its other keys).
Status save_base_url(std::string_view url, std::string_view language);

// Stores the key (secret service, else the file) and removes the other
// stored copies. Returns where it went.
Result<KeyLocation> save_api_key(std::string_view key, std::string_view language);

// Removes every stored copy (secret service, file, llm.json). The
// environment variable is not Orvane's to remove.
Status forget_api_key();

}  // namespace orvane
