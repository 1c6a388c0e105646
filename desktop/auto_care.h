// Care that runs by itself: one pass of `orvane auto run`, the daily timer
// that starts it, and the page's commands for both.
//
// One pass, in order (run_automatic_care):
//   1. Nothing while another pass runs (its own lock) or while another
//      Orvane is moving or deleting items (the moves and items locks are
//      tried, not waited for): the pass says so and changes nothing.
//   2. Scan the usual places with the user's own folders and exclusions.
//   3. Purge the expired quarantine items (autoPurgeExpired), through the
//      purge command: the same lock, records marked before anything goes.
//   4. Cap: on each disk whose quarantine holds more than
//      quarantineCapBytes, purge its oldest items until it does not.
//   5. Move what the policy (core/auto_care.h) allows and the cap has room
//      for, through the execute command: the same journal and locks as a
//      move the user starts, recorded as an automatic run.
//   6. Record the pass (the run's purge figures, the last pass), then warn
//      with a desktop notification when the home's disk is low on space, at
//      most once a day.
// With dry_run nothing is moved, deleted, recorded or sent: the answer says
// what would be.
//
// Page commands:
//   auto_care_status   the switch, whether the timer is installed and
//                      enabled, the last pass and the next one
//   set_auto_care      {"enabled": bool}: installs (or removes) the timer and
//                      stores autoCleanEnabled; the status in reply
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/models.h"
#include "desktop/app.h"
#include "desktop/invoke.h"

namespace orvane {

// Why a settings value of the automatic care is refused (localized), or none.
std::optional<std::string> check_auto_settings(const AppSettings& settings);

struct AutoRunOptions {
  bool dry_run = false;
  // Started by the timer: does nothing unless autoCleanEnabled is on.
  bool scheduled = false;
};

// The pass's answer as JSON (see the CLI for how it reads).
Result<Json> run_automatic_care(AppState& state, const AutoRunOptions& options);

bool is_auto_command(std::string_view command);
InvokeReply run_auto_command(AppState& state, std::string_view command, const Json& args);

// --- the timer -------------------------------------------------------------------

inline constexpr std::string_view kAutoServiceName = "orvane-auto.service";
inline constexpr std::string_view kAutoTimerName = "orvane-auto.timer";

// The two unit files' text for a program at `program` (quoted for systemd;
// fails for a path holding a control character).
Result<std::string> auto_service_text(const std::string& program);
std::string auto_timer_text();

// $XDG_CONFIG_HOME/systemd/user, else ~/.config/systemd/user.
std::filesystem::path user_unit_dir();

// Writes both units into `dir` (created when missing).
Status write_auto_units(const std::filesystem::path& dir, const std::string& program);

struct TimerState {
  bool installed = false;     // both unit files are in user_unit_dir()
  bool manager = false;       // a user service manager answered
  bool enabled = false;       // the manager has the timer enabled
  std::optional<Timestamp> next;  // the manager's next elapse
  std::string message;        // what was done or what to do (English, for the CLI)
};

// enable: write the units naming the running program and enable the timer
// when a user manager runs; disable: stop and remove them.
TimerState set_auto_timer(bool enable);
TimerState auto_timer_state();

}  // namespace orvane
