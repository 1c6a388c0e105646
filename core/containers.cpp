/*
 * Turns what container engines report into findings and sizes. engine_sockets lists the places to
 * try, and negotiate_api_version picks the version to speak. read_disk_usage then builds six
 * fixed-order findings and collects shared build sizes. add_image_layers must be called per image
 * after that, because it reads those sizes to fill the layer map. price_images runs last: it drops
 * untagged build steps and reprices images through predict_freed. drop_engine_storage removes scan
 * findings inside engine storage and recomputes the scan totals. to_json writes the report without
 * the layer bookkeeping.
 */
#include "core/containers.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

namespace orvane {

EngineEnvironment engine_environment() {
  EngineEnvironment env;
  // An unset variable leaves the field empty. `root` reflects the effective uid.
  if (const char* v = std::getenv("XDG_RUNTIME_DIR")) env.runtime_dir = v;
  if (const char* v = std::getenv("DOCKER_HOST")) env.docker_host = v;
  env.root = ::geteuid() == 0;
  return env;
}

EngineSockets engine_sockets(const EngineEnvironment& env) {
  EngineSockets out;
  auto add = [&](std::string engine, std::string path, std::string origin) {
    if (path.empty() || path.front() != '/') return;
    for (const auto& s : out.sockets)
      if (s.path == path) return;
    out.sockets.push_back({std::move(engine), std::move(path), std::move(origin)});
  };
  if (!env.docker_host.empty()) {
    constexpr std::string_view kUnix = "unix://";
    if (std::string_view(env.docker_host).starts_with(kUnix))
      add("docker", env.docker_host.substr(kUnix.size()), "DOCKER_HOST");
    else
      out.note = env.docker_host;
  }
  const bool runtime = !env.runtime_dir.empty() && env.runtime_dir.front() == '/';
  // Try order: DOCKER_HOST, rootless Docker, system Docker, user Podman, then system Podman (only
  // as root).
  if (runtime) add("docker", env.runtime_dir + "/docker.sock", "rootless");
  add("docker", "/var/run/docker.sock", "system");
  if (runtime) add("podman", env.runtime_dir + "/podman/podman.sock", "podman-user");
  if (env.root) add("podman", "/run/podman/podman.sock", "podman-system");
  return out;
}

namespace {

bool read_version(std::string_view text, int& major, int& minor) {
  const auto dot = text.find('.');
  // Accepts only "digits.digits", with both parts fully consumed. "1.41.2" fails because the minor
  // part stops at the second dot. "1." and ".4" are rejected before parsing.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == text.size()) return false;
  auto a = std::from_chars(text.data(), text.data() + dot, major);
  auto b = std::from_chars(text.data() + dot + 1, text.data() + text.size(), minor);
  return a.ec == std::errc{} && a.ptr == text.data() + dot && b.ec == std::errc{} &&
         b.ptr == text.data() + text.size();
}

}  // namespace

Result<std::string> negotiate_api_version(std::string_view engine_version) {
  int major = 0, minor = 0, max_major = 0, max_minor = 0, min_major = 0, min_minor = 0;
  if (!read_version(engine_version, major, minor))
    return fail("the engine gave no API version Orvane can read: \"" + std::string(engine_version) + "\"");
  read_version(kEngineApiMax, max_major, max_minor);
  read_version(kEngineApiMin, min_major, min_minor);
  // Compares numerically as pairs, so "1.9" is older than "1.41": (1,9) < (1,41).
  if (std::pair(major, minor) < std::pair(min_major, min_minor))
    return fail("the engine's API " + std::string(engine_version) + " is older than " + std::string(kEngineApiMin));
  // A newer engine is spoken to at the highest known version: engine 1.47 gives "1.45", while
  // engine 1.43 gives "1.43".
  if (std::pair(major, minor) > std::pair(max_major, max_minor)) return std::string(kEngineApiMax);
  return std::string(engine_version);
}

namespace {

std::int64_t int_of(const Json& j, const char* key, std::int64_t fallback = 0) {
  auto it = j.find(key);
  // A missing key, or a non-integer value such as a float or string, yields the fallback.
  if (it == j.end() || !it->is_number_integer()) return fallback;
  return it->get<std::int64_t>();
}

std::string text_of(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool bool_of(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

// Negative values become 0 so that unsigned sums cannot wrap around.
std::uint64_t positive(std::int64_t v) { return v > 0 ? static_cast<std::uint64_t>(v) : 0; }

std::int64_t unix_seconds(const std::string& text) {
  // An empty or unparseable time yields 0, which stands for unknown.
  if (text.empty()) return 0;
  auto t = parse_timestamp(text);
  if (!t) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(t->time_since_epoch()).count();
}

const Json& array_of(const Json& df, const char* key) {
  // A static empty array lets a reference be returned when the key is absent.
  static const Json kEmpty = Json::array();
  auto it = df.find(key);
  return it != df.end() && it->is_array() ? *it : kEmpty;
}

// Exactly 64 lowercase hex digits; a volume named like this is taken as anonymous.
bool is_hex64(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool is_image(std::string_view kind) { return kind == "dangling_images" || kind == "unused_images"; }

// Returns the existing finding of that kind or appends one. `preselected` only takes effect on
// creation, so the six calls at the top fix both the list order and preselection; later calls
// passing false change neither.
ContainerFinding& finding(EngineReport& report, std::string_view kind, bool preselected) {
  for (auto& f : report.findings)
    if (f.kind == kind) return f;
  report.findings.push_back({std::string(kind), 0, preselected, {}});
  return report.findings.back();
}

}  // namespace

Result<EngineReport> read_disk_usage(const Json& df, std::string_view engine) {
  if (!df.is_object()) return fail("the engine's disk usage reply is not a JSON object");
  EngineReport report;
  report.engine = std::string(engine);
  // The order in which they are listed.
  finding(report, "dangling_images", true);
  finding(report, "unused_images", false);
  finding(report, "stopped_containers", false);
  finding(report, "anonymous_volumes", true);
  finding(report, "named_volumes", false);
  finding(report, "build_cache", true);

  for (const Json& image : array_of(df, "Images")) {
    if (!image.is_object()) continue;
    const std::string id = text_of(image, "Id");
    // A count the engine did not work out (-1) may hide a user.
    if (id.empty() || int_of(image, "Containers", -1) != 0) continue;
    ContainerObject o;
    o.id = id;
    if (auto tags = image.find("RepoTags"); tags != image.end() && tags->is_array())
      for (const Json& t : *tags)
        if (t.is_string() && t.get<std::string>() != "<none>:<none>" && t.get<std::string>() != "<none>")
          o.tags.push_back(t.get<std::string>());
    // With no tags, the name is the first 12 characters of the id after any "sha256:". Otherwise
    // the tags are joined: ["a:1","b:2"] gives "a:1, b:2".
    o.name = o.tags.empty() ? id.substr(id.starts_with("sha256:") ? 7 : 0, 12) : o.tags.front();
    for (std::size_t i = 1; i < o.tags.size(); ++i) o.name += ", " + o.tags[i];
    const std::int64_t size = int_of(image, "Size"), shared = int_of(image, "SharedSize", -1);
    // Size minus SharedSize: 500 MB with 300 MB shared gives 200 MB. An unknown SharedSize gives 0
    // rather than overcounting.
    o.bytes = shared < 0 ? 0 : positive(size - shared);
    o.created = int_of(image, "Created");
    // Only images with no containers get here; untagged ones are dangling and tagged ones are
    // unused.
    finding(report, o.tags.empty() ? "dangling_images" : "unused_images", false).objects.push_back(std::move(o));
  }
  for (const Json& c : array_of(df, "Containers")) {
    if (!c.is_object()) continue;
    const std::string state = text_of(c, "State");
    // Running, paused and restarting containers are never offered.
    if (state != "exited" && state != "created" && state != "dead") continue;
    ContainerObject o;
    o.id = text_of(c, "Id");
    if (o.id.empty()) continue;
    if (auto names = c.find("Names"); names != c.end() && names->is_array() && !names->empty() &&
                                      names->front().is_string())
      o.name = names->front().get<std::string>();
    if (o.name.starts_with('/')) o.name.erase(0, 1);
    if (o.name.empty()) o.name = o.id.substr(0, 12);
    o.bytes = positive(int_of(c, "SizeRw"));
    o.created = int_of(c, "Created");
    finding(report, "stopped_containers", false).objects.push_back(std::move(o));
  }
  for (const Json& v : array_of(df, "Volumes")) {
    if (!v.is_object()) continue;
    const std::string name = text_of(v, "Name");
    auto usage = v.find("UsageData");
    // Only volumes whose reference count is known to be exactly 0; a missing or -1 count skips the
    // volume.
    if (name.empty() || usage == v.end() || !usage->is_object() || int_of(*usage, "RefCount", -1) != 0) continue;
    bool anonymous = is_hex64(name);
    if (auto labels = v.find("Labels"); labels != v.end() && labels->is_object())
      anonymous = anonymous || labels->contains("com.docker.volume.anonymous");
    ContainerObject o;
    o.id = name;
    o.name = name;
    o.bytes = positive(int_of(*usage, "Size"));
    o.createdText = text_of(v, "CreatedAt");
    o.created = unix_seconds(o.createdText);
    finding(report, anonymous ? "anonymous_volumes" : "named_volumes", false).objects.push_back(std::move(o));
  }
  for (const Json& r : array_of(df, "BuildCache")) {
    if (!r.is_object()) continue;
    // Shared records are image layers; internal and frontend ones are kept by
    // the engine's prune unless everything goes.
    const std::string type = text_of(r, "Type");
    // Shared sizes are recorded before the skip below, so that add_image_layers can recognise
    // layers the cache holds, even though those records are never offered.
    if (bool_of(r, "Shared")) report.sharedBuildSizes.push_back(positive(int_of(r, "Size")));
    if (bool_of(r, "InUse") || bool_of(r, "Shared") || type == "internal" || type == "frontend") continue;
    ContainerObject o;
    o.id = text_of(r, "ID");
    if (o.id.empty()) continue;
    o.name = text_of(r, "Description");
    o.bytes = positive(int_of(r, "Size"));
    o.created = unix_seconds(text_of(r, "CreatedAt"));
    o.lastUsed = unix_seconds(text_of(r, "LastUsedAt"));
    finding(report, "build_cache", false).objects.push_back(std::move(o));
  }
  // Sorted so that add_image_layers can use binary_search.
  std::sort(report.sharedBuildSizes.begin(), report.sharedBuildSizes.end());
  for (auto& f : report.findings) {
    // Objects are listed largest first; the finding's bytes is the sum of its objects.
    std::sort(f.objects.begin(), f.objects.end(),
              [](const ContainerObject& a, const ContainerObject& b) { return a.bytes > b.bytes; });
    f.bytes = 0;
    for (const auto& o : f.objects) f.bytes += o.bytes;
  }
  return report;
}

void add_image_layers(EngineReport& report, std::string_view image_id, const Json& inspect, const Json& history,
                      std::uint64_t image_size) {
  std::vector<std::string> layers;
  if (inspect.is_object())
    if (auto rootfs = inspect.find("RootFS"); rootfs != inspect.end() && rootfs->is_object())
      if (auto list = rootfs->find("Layers"); list != rootfs->end() && list->is_array())
        for (const Json& l : *list)
          if (l.is_string()) layers.push_back(l.get<std::string>());
  std::vector<std::int64_t> sizes;  // oldest first
  std::vector<bool> by_buildkit;
  if (history.is_array())
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
      sizes.push_back(it->is_object() ? int_of(*it, "Size", -1) : -1);
      by_buildkit.push_back(it->is_object() && text_of(*it, "Comment").starts_with("buildkit."));
    }

  // Each history step that made a layer, in order. A step of size 0 may or
  // may not have made one (ENV, CMD ...): it is passed over while more steps
  // than layers remain.
  std::vector<std::uint64_t> layer_sizes;
  std::vector<bool> layer_held;
  bool lined_up = !layers.empty();
  std::size_t step = 0;
  for (std::size_t li = 0; lined_up && li < layers.size(); ++li) {
    while (step < sizes.size() && sizes[step] == 0 && sizes.size() - step > layers.size() - li) ++step;
    // Running out of steps, or meeting a size the engine did not give, abandons the layer view for
    // this image.
    if (step >= sizes.size() || sizes[step] < 0) {
      lined_up = false;
      break;
    }
    const auto size = static_cast<std::uint64_t>(sizes[step]);
    layer_sizes.push_back(size);
    // Matched by size alone: a BuildKit step counts as held when a shared build record of exactly
    // that size exists.
    layer_held.push_back(by_buildkit[step] && std::binary_search(report.sharedBuildSizes.begin(),
                                                                 report.sharedBuildSizes.end(), size));
    ++step;
  }
  // Leftover steps after the last layer may only be zero-sized, otherwise the history does not
  // line up.
  for (; lined_up && step < sizes.size(); ++step) lined_up = sizes[step] == 0;

  // Each image is recorded once per key. The size is overwritten by the latest image, and the held
  // flag stays set once any image set it.
  auto use = [&](const std::string& key, std::uint64_t size, bool held) {
    LayerUse& u = report.layers[key];
    u.size = size;
    u.held_by_build_cache = u.held_by_build_cache || held;
    if (std::find(u.images.begin(), u.images.end(), image_id) == u.images.end())
      u.images.emplace_back(image_id);
  };
  if (!lined_up) {
    // Its own size only, minus what the engine says it shares.
    std::uint64_t own = image_size;
    for (const auto& f : report.findings)
      for (const auto& o : f.objects)
        if (o.id == image_id) own = o.bytes;
    use("image:" + std::string(image_id), own, false);
    return;
  }
  // The key is every layer up to this one, each followed by a newline ("A\n", "A\nB\n"). The same
  // layer on a different base is therefore a different entry.
  std::string chain;
  for (std::size_t i = 0; i < layers.size(); ++i) {
    chain += layers[i];
    chain += '\n';
    use(chain, layer_sizes[i], layer_held[i]);
  }
}

namespace {

bool layered(const EngineReport& report, std::string_view image) {
  for (const auto& [key, u] : report.layers)
    if (std::find(u.images.begin(), u.images.end(), image) != u.images.end()) return true;
  return false;
}

}  // namespace

namespace {

// Keys come in map order, which is sorted; std::includes in price_images relies on this.
std::vector<std::string> chain_of(const EngineReport& report, std::string_view image) {
  std::vector<std::string> keys;
  for (const auto& [key, u] : report.layers)
    if (std::find(u.images.begin(), u.images.end(), image) != u.images.end()) keys.push_back(key);
  return keys;
}

}  // namespace

void price_images(EngineReport& report) {
  // An untagged image whose layers start another image's is a step of that
  // image's build. When any image built on it stays, it is not offered.
  std::set<std::string> everyone;
  // Collects every image that has at least one recorded layer.
  for (const auto& [key, u] : report.layers) everyone.insert(u.images.begin(), u.images.end());
  for (auto& f : report.findings) {
    if (f.kind != "dangling_images") continue;
    std::set<std::string> dangling;
    for (const auto& o : f.objects) dangling.insert(o.id);
    // A dangling image is dropped when a non-dangling image's chains strictly contain its own. For
    // example, D with {A, AB} and tagged T with {A, AB, ABC}: D is removed and stepImages[D]
    // becomes [T].
    std::erase_if(f.objects, [&](const ContainerObject& o) {
      const auto mine = chain_of(report, o.id);
      // Images with no layers, or priced by the single "image:" fallback, always stay.
      if (mine.empty() || mine.front().starts_with("image:")) return false;
      std::vector<std::string> built_on;
      bool kept = false;
      for (const auto& other : everyone) {
        if (other == o.id) continue;
        const auto theirs = chain_of(report, other);
        if (theirs.size() <= mine.size() ||
            !std::includes(theirs.begin(), theirs.end(), mine.begin(), mine.end()))
          continue;
        built_on.push_back(other);
        // If every image built on it is itself dangling, the step stays offered.
        kept = kept || !dangling.contains(other);
      }
      if (kept) report.stepImages[o.id] = built_on;
      return kept;
    });
  }
  for (auto& f : report.findings) {
    if (!is_image(f.kind)) continue;
    std::vector<std::string> all;
    for (auto& o : f.objects) {
      // A single layered image is priced as the layers it alone would free.
      if (layered(report, o.id)) o.bytes = predict_freed(report, {o.id});
      all.push_back(o.id);
    }
    std::sort(f.objects.begin(), f.objects.end(),
              [](const ContainerObject& a, const ContainerObject& b) { return a.bytes > b.bytes; });
    // Priced as one removal, so layers shared only among these images count once; the total can
    // exceed the sum of the per-object bytes.
    f.bytes = predict_freed(report, all);
  }
}

std::string_view kind_of(const EngineReport& report, std::string_view id) {
  for (const auto& f : report.findings)
    for (const auto& o : f.objects)
      if (o.id == id) return f.kind;
  return "";
}

std::uint64_t predict_freed(const EngineReport& report, const std::vector<std::string>& ids) {
  std::set<std::string, std::less<>> images;
  std::uint64_t total = 0;
  for (const auto& f : report.findings)
    for (const auto& o : f.objects) {
      if (std::find(ids.begin(), ids.end(), o.id) == ids.end()) continue;
      // Layered images are priced through the layers below; every other object adds its own bytes.
      if (is_image(f.kind) && layered(report, o.id))
        images.insert(o.id);
      else
        total += o.bytes;
    }
  if (images.empty()) return total;
  // Build steps go with the last image built on them.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [step, built_on] : report.stepImages)
      if (!images.contains(step) &&
          std::all_of(built_on.begin(), built_on.end(), [&](const std::string& i) { return images.contains(i); })) {
        images.insert(step);
        grew = true;
      }
  }
  for (const auto& [key, u] : report.layers) {
    // For example, a layer used by T and U frees nothing when only T is selected. Layers the build
    // cache holds never count.
    const bool all_selected = !u.images.empty() && !u.held_by_build_cache && std::all_of(u.images.begin(), u.images.end(), [&](const auto& i) {
                                return images.contains(i);
                              });
    if (all_selected) total += u.size;
  }
  return total;
}

std::vector<std::string> engine_storage_places(const std::string& data_home) {
  std::vector<std::string> out;
  // Without a data folder only the system places are listed; rootless places come first.
  if (!data_home.empty()) {
    out.push_back(data_home + "/docker");
    out.push_back(data_home + "/containers");
  }
  out.push_back("/var/lib/docker");
  out.push_back("/var/lib/containers");
  return out;
}

namespace {

bool at_or_below(std::string_view path, std::string_view base) {
  while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (base == "/") return true;
  return path.starts_with(base) && (path.size() == base.size() || path[base.size()] == '/');
}

}  // namespace

void drop_engine_storage(ScanReport& report, const std::vector<std::string>& data_roots) {
  std::vector<std::string> roots;
  for (const auto& r : data_roots) {
    if (r.empty() || r.front() != '/') continue;
    roots.push_back(r);
    std::error_code ec;
    auto real = std::filesystem::canonical(r, ec);
    // The resolved form is added too when it differs, so findings match whether they were reached
    // through a symlink or not. Resolution errors are ignored.
    if (!ec && real.native() != r) roots.push_back(real.native());
  }
  if (roots.empty()) return;
  std::erase_if(report.findings, [&](const Finding& f) {
    return std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
      // Also drops docker_data findings that enclose a root, such as one at "/var/lib" when the
      // root is "/var/lib/docker".
      return at_or_below(f.path, root) ||
             (f.category == FindingCategory::docker_data && at_or_below(root, f.path));
    });
  });
  // Totals are rebuilt from the remaining findings; analyze_only findings count towards the total
  // but not towards the reclaimable bytes.
  report.totalBytes = report.reclaimableBytes = 0;
  for (const auto& f : report.findings) {
    report.totalBytes += f.expectedBytes;
    if (f.action != ActionKind::analyze_only) report.reclaimableBytes += f.expectedBytes;
  }
}

std::string byte_text(std::uint64_t bytes) {
  // As the page shows sizes: steps of 1024, whole numbers above 10.
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  if (bytes == 0) return "0 B";
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // Stops at TB. For example, 2621440 bytes gives "2.5 MB", 15 MiB gives "15 MB", and exactly 10
  // KiB gives "10.0 KB".
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, value > 10 ? "%.0f %s" : "%.1f %s", value, kUnits[unit]);
  return buf;
}

namespace {

Json time_json(std::int64_t seconds) {
  // A zero or negative time becomes JSON null.
  if (seconds <= 0) return nullptr;
  return format_timestamp(Timestamp(std::chrono::seconds(seconds)));
}

}  // namespace

Json to_json(const EngineReport& report) {
  Json findings = Json::array();
  for (const auto& f : report.findings) {
    Json objects = Json::array();
    for (const auto& o : f.objects) {
      Json tags = Json::array();
      for (const auto& t : o.tags) tags.push_back(t);
      objects.push_back(Json{{"id", o.id},
                             {"name", o.name},
                             {"bytes", o.bytes},
                             {"createdAt", time_json(o.created)},
                             {"lastUsedAt", time_json(o.lastUsed)},
                             {"tags", std::move(tags)}});
    }
    findings.push_back(
        Json{{"kind", f.kind}, {"bytes", f.bytes}, {"preselected", f.preselected}, {"objects", std::move(objects)}});
  }
  return Json{{"engine", report.engine},   {"socket", report.socket},         {"origin", report.origin},
              {"version", report.version}, {"apiVersion", report.apiVersion}, {"dataRoot", report.dataRoot},
              {"findings", std::move(findings)}};
}

}  // namespace orvane
