#include "desktop/app.h"

namespace orvane {

Result<std::unique_ptr<AppState>> start_app(bool log_app_open) {
  auto db = open_default();
  if (!db) return fail("database init: " + db.error());
  auto settings = load_settings(*db);
  if (!settings) return fail("settings load: " + settings.error());
  // Whatever a killed or failed run left half-recorded is settled before
  // anything else looks at the lists. A failure here (a locked database)
  // only leaves the journal for the next start.
  (void)reconcile_journal(*db, settings->language);
  if (log_app_open) {
    if (auto logged = log_usage_event(*db, "app_open", 0); !logged)
      return fail("app open usage event: " + logged.error());
  }
  auto state = std::make_unique<AppState>();
  state->db = std::move(*db);
  state->settings = std::move(*settings);
  state->release = load_release_config();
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

Result<AppSettings> copy_settings(AppState& state) {
  AppSettings copy;
  auto locked = with_settings(state, [&](AppSettings& s) { copy = s; });
  if (!locked) return fail(locked.error());
  return copy;
}

}  // namespace orvane
