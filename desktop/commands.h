// The command layer: the commands the page (and the command line)
// call by name with a JSON argument object. Free of any window or HTTP code.
// Each command decodes its arguments, copies what it needs of the settings,
// calls the operation that does the work (core/, store/: executing a plan in
// store/execute.h, restoring and purging in store/recovery.h) and encodes its
// answer.
//
// Every failure is answered as the failing operation's own message. An
// exception inside a command never escapes: it becomes the call's error.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models.h"
#include "desktop/app.h"
#include "desktop/invoke.h"

namespace orvane {

// Decodes the arguments (JSON object text) and runs the named command.
// Unknown names are answered with Kind::unknown_command; no command runs.
InvokeReply handle_command(AppState& state, std::string_view command, std::string_view args_json);

// The execute_plan command for `orvane execute FILE`: besides the usual
// roots it may move items out of `more_roots`, folders the user named on the
// command line (never taken from the plan file).
InvokeReply execute_plan_with_roots(AppState& state, Plan plan,
                                    std::optional<std::vector<std::string>> selected,
                                    const std::vector<std::filesystem::path>& more_roots);

// The execute_plan command as the automatic care runs it: every quarantine
// item of the plan, from the usual roots, recorded as an automatic run.
InvokeReply execute_plan_automatic(AppState& state, const Plan& plan);

// handle_command bound to one state, for the window and the web server.
InvokeHandler make_handler(AppState& state);

}  // namespace orvane
