// Talking to Docker and Podman over their local sockets (HTTP through
// net/http.h): reading what they could give back (core/containers.h) and
// removing exactly the objects asked for, one request per object.
//
// A removal never prunes in bulk: containers, images and volumes are deleted
// by id or name without force, so one that came into use since the scan is
// refused by the engine itself; a build record is pruned with a filter that
// names its id alone. Objects are taken in order (containers, images newest
// and deepest first, volumes, build records); a failure is recorded for its
// object and the rest go on, so the outcome says what was removed and what
// was not.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/containers.h"
#include "core/result.h"

namespace orvane {

// One engine's findings, read through the given socket: /version (the API
// version spoken), /info (the data root), /system/df and each image's layers.
// `max_reply_bytes` bounds every reply.
Result<EngineReport> read_engine(const EngineSocket& socket, std::chrono::milliseconds timeout = std::chrono::seconds(120),
                                 std::size_t max_reply_bytes = 64u << 20);

// Every engine that answers, and one line (in `language`) for each place
// that holds a socket Orvane may not use or that does not answer, for a
// DOCKER_HOST that is not local, or, when nothing answers, that there is no
// engine. A place without a socket is passed over quietly.
struct EngineSurvey {
  std::vector<EngineReport> engines;
  std::vector<std::string> problems;
};
EngineSurvey survey_engines(const EngineSockets& sockets, std::string_view language);

// The data roots of the engines that answer (/version and /info only, a few
// seconds at most each): what a scan leaves to the engines.
std::vector<std::string> engine_data_roots(const EngineSockets& sockets);

struct RemovedObject {
  std::string id;
  std::string kind;
  std::string name;
  std::uint64_t bytes = 0;  // predicted for it alone
  bool removed = false;
  std::string error;  // why not, when not
};

struct EngineRemoval {
  std::vector<RemovedObject> objects;  // in the order they were asked for
  std::uint64_t predicted = 0;         // what removing all of them frees
};

// Removes the objects of `ids` that the report lists; an id it does not list
// is recorded as not removed and never sent to the engine.
EngineRemoval remove_objects(const EngineReport& report, const std::vector<std::string>& ids,
                              std::chrono::milliseconds timeout = std::chrono::seconds(120));

}  // namespace orvane
