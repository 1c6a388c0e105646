// Container engines from the page and the command line:
//
//   container_report          {} -> {"engines": [...], "problems": [...]}
//   remove_container_objects  {"ids": [...], "confirmed": true}: asks the
//                             engines again, removes the listed objects each
//                             engine still offers, records one History run per
//                             engine with the free space of its data root
//                             before and after
//
//   orvane containers [--json]
//   orvane containers remove ID... --yes [--json]
//
// The engines are looked for in $ORVANE_ENGINE_SOCKETS (socket paths split by
// ':') when set, else in the usual places (core/containers.h).
#pragma once

#include <string_view>

#include "core/containers.h"
#include "core/models.h"
#include "desktop/app.h"
#include "desktop/invoke.h"

namespace orvane {

bool is_container_command(std::string_view command);
InvokeReply run_container_command(AppState& state, std::string_view command, const Json& args);

// Where engines are looked for.
EngineSockets configured_engine_sockets();

// A scan leaves the engines' storage to them where they answer.
void leave_storage_to_engines(ScanReport& report);

// `orvane containers ...` (argv[1] is "containers"); the exit status.
int run_containers_cli(int argc, char** argv);

}  // namespace orvane
