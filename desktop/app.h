// The process's one shared state and its start-up.
//
// Start-up, in order (each failure names its step):
//   "database init"        open or create the data folder, file and tables;
//   "settings load"        the stored settings, defaults on first start;
//   (no step name)         settle the move journal (reconcile_journal): never
//                          fails the start, a failure leaves it for later;
//   "app open usage event" one "app_open" event (only when opening the app).
// The settings live in memory behind one mutex, refreshed from the database
// whenever a command copies them out (it releases the mutex at once). An exception escaping while the mutex is held breaks
// the lock for the rest of the process.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/models.h"
#include "core/scan_progress.h"
#include "desktop/release.h"
#include "llm/llm.h"
#include "store/database.h"

namespace orvane {

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

// What the rewrite sent, or would have sent, for the last scan.
struct LlmRequestRecord {
  bool scanned = false;
  std::optional<std::string> body;  // exact request text; nullopt: no finding qualified
  bool sent = false;                // a key was configured, so the body went out
};

struct AppState {
  Database db;
  ReleaseConfig release;
  // The provider's address and key are read from where the user stored them
  // (llm/credentials.h) whenever a command needs them.
  std::chrono::milliseconds llm_timeout{20000};

  std::mutex llm_mutex;
  LlmRequestRecord last_llm_request;  // guarded by llm_mutex

  // Scans under way (newest last) and the newest one started, running or
  // not: scan_progress reads the newest, cancel_scan stops every running one.
  std::mutex scans_mutex;
  std::vector<std::shared_ptr<ScanProgress>> running_scans;  // guarded by scans_mutex
  std::shared_ptr<ScanProgress> latest_scan;                 // guarded by scans_mutex

  // What start-up found and did that the user should hear of once: damaged
  // journal files or manifests set aside, records rebuilt from manifests.
  std::vector<std::string> startup_notices;

  std::mutex settings_mutex;
  AppSettings settings;   // guarded by settings_mutex
  bool poisoned = false;  // guarded by settings_mutex
};

// Runs the start-up steps. The error text is "<step>: <message>".
Result<std::unique_ptr<AppState>> start_app(bool log_app_open);

// Runs `fn` with the settings locked. Fails with kPoisonedLock when the lock
// is broken; an exception thrown by `fn` breaks it and is passed on.
Status with_settings(AppState& state, const std::function<void(AppSettings&)>& fn);

// A copy of the current settings (read again from the database, so changes
// made by another process count), or kPoisonedLock.
Result<AppSettings> copy_settings(AppState& state);

// The language of every text this process writes: the one `--lang` gave the
// command line, else the stored one. The override lives beside the settings,
// never in them, so a command that reads the settings again keeps it and
// nothing ever stores it. Empty `code`: no override.
void set_language_override(std::string code);
std::string text_language(const AppSettings& settings);

}  // namespace orvane
