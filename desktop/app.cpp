#include "desktop/app.h"

#include <iostream>

#include "core/localize.h"
#include "store/journal.h"

namespace orvane {

Result<std::unique_ptr<AppState>> start_app(bool log_app_open) {
  std::string database_aside;
  auto db = open_default(&database_aside);
  if (!db) return fail("database init: " + db.error());
  auto settings = load_settings(*db);
  if (!settings) return fail("settings load: " + settings.error());
  // Whatever a killed or failed run left half-recorded is settled before
  // anything else looks at the lists. A failure here (a locked database)
  // only leaves the journal for the next start.
  const std::string language = text_language(*settings);
  auto reconciled = reconcile_journal(*db, language);
  std::vector<std::string> notices;
  if (!database_aside.empty())
    notices.push_back(trf(language, "journal.notice.databaseSetAside", {{"path", database_aside}}));
  if (reconciled) {
    for (const auto& path : reconciled->set_aside)
      notices.push_back(trf(language, "journal.notice.setAside", {{"path", path}}));
    if (reconciled->rebuilt > 0)
      notices.push_back(trf(language, "journal.notice.rebuilt", {{"count", std::to_string(reconciled->rebuilt)}}));
  }
  if (log_app_open) {
    if (auto logged = log_usage_event(*db, "app_open", 0); !logged)
      return fail("app open usage event: " + logged.error());
  }
  auto state = std::make_unique<AppState>();
  state->db = std::move(*db);
  state->settings = std::move(*settings);
  state->release = load_release_config();
  // Said once: what was set aside keeps its new name, and what was rebuilt
  // is on record now.
  for (const auto& notice : notices) std::cerr << "orvane: " << notice << '\n';
  state->startup_notices = std::move(notices);
  return state;
}

Status with_settings(AppState& state, const std::function<void(AppSettings&)>& fn) {
  std::lock_guard lock(state.settings_mutex);
  if (state.poisoned) return fail(std::string(kPoisonedLock));
  try {
    fn(state.settings);
  } catch (...) {
    state.poisoned = true;
    throw;
  }
  return Ok{};
}

namespace {

std::mutex language_mutex;
std::string language_override;  // guarded by language_mutex

}  // namespace

void set_language_override(std::string code) {
  std::lock_guard lock(language_mutex);
  language_override = std::move(code);
}

std::string text_language(const AppSettings& settings) {
  std::lock_guard lock(language_mutex);
  return language_override.empty() ? settings.language : language_override;
}

// The settings as stored now, not as they were at start: another process
// (`orvane settings` beside a running server or window) may have changed
// them. When the row cannot be read (a locked or damaged database) the copy
// in memory serves.
Result<AppSettings> copy_settings(AppState& state) {
  std::optional<AppSettings> stored;
  if (!state.db.path.empty())
    if (auto loaded = load_settings(state.db)) stored = std::move(*loaded);
  AppSettings copy;
  auto locked = with_settings(state, [&](AppSettings& s) {
    if (stored) s = *stored;
    copy = s;
  });
  if (!locked) return fail(locked.error());
  return copy;
}

}  // namespace orvane
