// Small helpers shared by the target list and the scanner.
#pragma once

#include <string_view>

namespace orvane {

// The name of the operating system Orvane runs on, as listed in
// ScanTarget.platform: "macos", "windows" or "linux".
std::string_view running_system();

// How the scanner treats a target of the normal set, by its id.
enum class TargetRole {
  plain,
  per_tool_caches,    // the root is a container: each direct child is one cache finding
  trash,              // the root itself is one finding
  container_storage,  // Podman: one guided finding, never moved
  docker_storage,     // Docker's own data: only the first rules apply inside
};
TargetRole target_role(std::string_view id);

}  // namespace orvane
