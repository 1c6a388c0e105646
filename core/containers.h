// What the container engines (Docker, Podman) hold that could be given back,
// read from their own APIs: where an engine listens, how its disk usage reply
// becomes findings with true sizes, and what removing a selection frees.
// No I/O here: net/container_engine.h asks the engine and fills these.
//
// Sizes come only from the engine's disk usage reply and image layer lists:
// a layer counts for an image only when no image outside the selection uses
// it; a build record counts only when it is neither in use nor shared.
// Removal names every object by id and never prunes, so whatever the engine
// made after the scan is not touched.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/models.h"
#include "core/result.h"

namespace orvane {

// The newest and oldest Engine API versions Orvane speaks.
inline constexpr std::string_view kEngineApiMax = "1.45";
inline constexpr std::string_view kEngineApiMin = "1.41";

// A place where an engine may listen.
struct EngineSocket {
  std::string engine;  // "docker" or "podman", as the place suggests
  std::string path;    // the unix socket
  std::string origin;  // "DOCKER_HOST", "rootless", "system", "podman-user", "podman-system"
};

// What the places depend on; engine_environment() reads the real ones.
struct EngineEnvironment {
  std::string runtime_dir;  // $XDG_RUNTIME_DIR
  std::string docker_host;  // $DOCKER_HOST
  bool root = false;
};
EngineEnvironment engine_environment();

// The sockets to try, in order, without duplicates. A DOCKER_HOST that is not
// unix:// is not followed: `note` then says so ("tcp://..." is not local).
struct EngineSockets {
  std::vector<EngineSocket> sockets;
  std::string note;  // empty, or the DOCKER_HOST value that was not followed
};
EngineSockets engine_sockets(const EngineEnvironment& env);

// The smaller of the engine's API version and kEngineApiMax; an error when the
// engine is older than kEngineApiMin or the text is not "major.minor".
Result<std::string> negotiate_api_version(std::string_view engine_version);

// One object an engine could remove.
struct ContainerObject {
  std::string id;    // what removal names: image or container id, volume name, build record id
  std::string name;  // tags, container name, volume name or build record description
  std::uint64_t bytes = 0;   // freed by removing this object alone
  std::int64_t created = 0;  // Unix seconds; 0 when unknown
  std::int64_t lastUsed = 0;
  std::vector<std::string> tags;  // images: every repository:tag
  std::string createdText;        // volumes: the engine's CreatedAt, checked again before removal
};

// One reclaimable kind: "dangling_images", "unused_images",
// "stopped_containers", "anonymous_volumes", "named_volumes", "build_cache".
struct ContainerFinding {
  std::string kind;
  std::uint64_t bytes = 0;  // freed by removing every object of it
  bool preselected = false;  // named volumes are user data: never
  std::vector<ContainerObject> objects;
};

// A layer of one or more images: its size and the images that use it.
// A layer BuildKit made is also held by the build cache while a shared
// record of its size is there: removing its images does not free it.
struct LayerUse {
  std::uint64_t size = 0;
  std::vector<std::string> images;
  bool held_by_build_cache = false;
};

struct EngineReport {
  std::string engine;  // "docker" or "podman", from the engine's own /version
  std::string socket;
  std::string origin;
  std::string version;     // the engine's version
  std::string apiVersion;  // the one spoken
  std::string dataRoot;    // where it keeps its data, when it says
  std::vector<ContainerFinding> findings;
  // Keyed by the layer's chain (the layer list up to it): what a set of image
  // removals frees. Not written to JSON.
  std::map<std::string, LayerUse> layers;
  // Untagged images that a kept image was built on (Podman lists the steps
  // of a build): not offered, they go with the images built on them. By id,
  // the images built on each.
  std::map<std::string, std::vector<std::string>> stepImages;
  // Sizes of the build records shared with images (sorted).
  std::vector<std::uint64_t> sharedBuildSizes;
};

// The findings from a disk usage reply (GET /system/df, the Docker-compatible
// form both engines answer). Image sizes stay per image (Size - SharedSize)
// until add_image_layers and price_images refine them.
Result<EngineReport> read_disk_usage(const Json& df, std::string_view engine);

// Records one image's layers from its inspect reply (RootFS.Layers) and its
// history reply (sizes, newest first). An image whose history does not line
// up with its layers keeps its own size only, as one layer nobody shares.
void add_image_layers(EngineReport& report, std::string_view image_id, const Json& inspect, const Json& history,
                      std::uint64_t image_size);

// Sets every image object's and image finding's bytes from the layers (after
// add_image_layers for every image of the disk usage reply).
void price_images(EngineReport& report);

// What removing these objects (ids of the report's findings) frees: layers
// used only by the selected images, plus every other selected object's bytes.
std::uint64_t predict_freed(const EngineReport& report, const std::vector<std::string>& ids);

// The finding kind an id belongs to, or "" when the report does not list it.
std::string_view kind_of(const EngineReport& report, std::string_view id);

// Whether a path is an engine's storage that must never be moved: the
// rootless Docker and Podman folders below the data folder and the system
// ones. `data_home` is $XDG_DATA_HOME (or ~/.local/share).
std::vector<std::string> engine_storage_places(const std::string& data_home);

// Where an engine answers, its storage is shown through the engine: the scan
// findings at or below one of `data_roots`, and the container-storage
// findings holding one, are dropped and the report's totals made again.
void drop_engine_storage(ScanReport& report, const std::vector<std::string>& data_roots);

// "2.5 MB" (steps of 1024, as the page shows sizes), for texts stored in the history.
std::string byte_text(std::uint64_t bytes);

Json to_json(const EngineReport& report);

}  // namespace orvane
