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
  app_config,         // ~/.config: the caches Electron and Chromium apps keep there
  flatpak_apps,       // ~/.var/app: each app's "cache" folder
  snap_apps,          // ~/snap: each app's "common/.cache"
  whole_cache,        // the root itself is one cache its tool rebuilds
  rustup_toolchains,  // each toolchain but the default and pinned ones, guided
  android_images,     // each API level's system images, guided
  android_avds,       // each virtual device, guided
  ollama_models,      // the model store as a whole, guided
  conda_pkgs,         // the package cache as a whole, guided
  conda_envs,         // each environment untouched for long, guided
  editor_extensions,  // each superseded version of an extension
};
TargetRole target_role(std::string_view id);

}  // namespace orvane
