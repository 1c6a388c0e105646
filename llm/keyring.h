// The desktop's secret store, for the one secret Orvane keeps: the
// language-model API key. One backend per platform, chosen by CMake:
// keyring_secret_service.cpp speaks to the freedesktop Secret Service
// (GNOME Keyring, KWallet) through libsecret, loaded only when a call needs
// it, so the program starts and runs without it.
//
// Every call gives up after `timeout` (a locked or absent service must not
// hang a scan); "unavailable" then means the caller should use its fallback.
// Error texts never contain the secret.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orvane {

inline constexpr std::chrono::milliseconds kKeyringTimeout{3000};

// Whether a secret service may be reachable at all (library present, a
// session bus to ask). Cheap: does not talk to the service.
bool keyring_present();

// Stores (replacing) the secret. An error means it was not stored.
Status keyring_store(std::string_view secret, std::chrono::milliseconds timeout = kKeyringTimeout);

// The stored secret, nullopt when there is none. An error means the service
// could not be asked.
Result<std::optional<std::string>> keyring_lookup(std::chrono::milliseconds timeout = kKeyringTimeout);

// Removes the secret; removing one that is not there succeeds.
Status keyring_clear(std::chrono::milliseconds timeout = kKeyringTimeout);

}  // namespace orvane
