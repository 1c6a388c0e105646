// The scanner: one pass per target over the directory tree.
//
// Each target is walked depth-first, reading every entry's metadata once. A
// small pool of threads lists the folders (getdents64, then the metadata of
// each entry relative to the open folder), earliest in the walk's order
// first and at most a bounded number ahead; the calling thread takes the
// listings in the walk's order and does all the classifying, so the report
// does not depend on the number of threads or on their timing. A
// directory's total is known when its listing is finished, so the directory
// rules are applied then, on the way back up. The results are those of an
// examination that looks at a directory before its contents and skips the
// contents of a recorded directory finding:
//   - findings below an open directory are kept as candidates, in the order
//     the walk met them; when the directory itself becomes a finding it
//     replaces all candidates of its subtree and takes their first place;
//   - entries deeper than max_depth, and entries at or below a directory
//     finding of an earlier target, are still counted in the totals above
//     them but never classified.
// Memory grows with the depth of the tree, the folders listed ahead and the
// number of findings, not with the number of files.
#include "core/scanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/openat2.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/execution.h"
#include "core/localize.h"
#include "core/paths.h"
#include "core/scan_checks.h"
#include "core/scan_progress.h"
#include "core/targets.h"
#include "core/text.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

struct Limits {
  std::uint64_t dir_min;
  std::uint64_t file_min;
  bool demo;
  // Directory minimum of the rules whose match is verified (a project marker,
  // the cache tag, a per-tool cache folder): they are precise enough to
  // report smaller folders. The same for files recognised by their content.
  std::uint64_t precise_dir_min;
  std::uint64_t precise_file_min;
};

Limits limits_for(const ScanConfig& c) {
  if (c.demo) return Limits{8 * kMiB, 5 * kMiB, true, 8 * kMiB, 5 * kMiB};
  const std::uint64_t dir_min = std::max(c.folder_minimum, kMiB), file_min = std::max(c.file_minimum, kMiB);
  return Limits{dir_min, file_min, false, std::min(dir_min, 64 * kMiB), std::min(file_min, 64 * kMiB)};
}

// ---- rules ------------------------------------------------------------------

enum class Test {
  // the first rules, in their fixed order
  ai_backup,
  rust_target,
  build_output,
  cache,
  docker,
  vm,
  installer,
  duplicate,
  // tested only after them
  node_modules,
  python_venv,
  composer_vendor,
  cocoapods,
  dart_tool,
  gradle,
  maven_target,
  stack_work,
  elixir_build,
  js_build,
  js_cache,
  python_cache,
  zig,
  dotnet,
  cache_tag,
  tool_cache,
  trash,
  podman,
  linux_installer,
  vm_disk,
  // places and stores added later, tested after all of the above
  cmake_build,
  app_cache,
  old_extension,
  tool_store,
  whole_cache,
  core_dump,
  large_log,
  disk_content,
};

// Rules whose finding is a project's output or dependencies: in use while
// the project is.
bool project_rule(Test t) {
  switch (t) {
    case Test::rust_target:
    case Test::build_output:
    case Test::node_modules:
    case Test::python_venv:
    case Test::composer_vendor:
    case Test::cocoapods:
    case Test::dart_tool:
    case Test::gradle:
    case Test::maven_target:
    case Test::stack_work:
    case Test::elixir_build:
    case Test::js_build:
    case Test::js_cache:
    case Test::python_cache:
    case Test::zig:
    case Test::dotnet:
    case Test::cmake_build:
      return true;
    default:
      return false;
  }
}

enum class Min { standard, precise };

struct Rule {
  Test test;
  Min min;
  const char* name_key;  // null: the entry's own name
  FindingCategory category;
  RiskLevel risk;
  ActionKind action;
  float confidence;
  float demo_confidence;
  std::array<const char*, 2> tags;  // unused slots are null
  const char* reason_key;
  const char* impact_key;
  const char* access_key;
};

// clang-format off
// Tested in order on directories whose total reaches the directory minimum.
const Rule kDirRules[] = {
    {Test::ai_backup, Min::standard, nullptr, FindingCategory::ai_backup, RiskLevel::archive, ActionKind::quarantine,
     0.97f, 0.97f, {"ai", "backup"}, "finding.ai.reason", "finding.ai.impact", "finding.ai.access"},
    {Test::rust_target, Min::standard, "finding.rust.name", FindingCategory::build_artifact, RiskLevel::safe, ActionKind::quarantine,
     0.99f, 0.99f, {"rust", "build"}, "finding.rust.reason", "finding.rust.impact", "finding.rust.access"},
    {Test::build_output, Min::standard, nullptr, FindingCategory::build_artifact, RiskLevel::safe, ActionKind::quarantine,
     0.92f, 0.92f, {"build", "rebuildable"}, "finding.build.reason", "finding.build.impact", "finding.build.access"},
    {Test::cache, Min::standard, nullptr, FindingCategory::cache, RiskLevel::archive, ActionKind::quarantine,
     0.90f, 0.90f, {"cache", nullptr}, "finding.cache.reason", "finding.cache.impact", "finding.cache.access"},
    {Test::docker, Min::standard, "finding.docker.name", FindingCategory::docker_data, RiskLevel::cautious, ActionKind::guided_cleanup,
     0.95f, 0.95f, {"docker", nullptr}, "finding.docker.reason", "finding.docker.impact", "finding.docker.access"},
    {Test::vm, Min::standard, nullptr, FindingCategory::virtual_machine, RiskLevel::blocked, ActionKind::analyze_only,
     0.96f, 0.99f, {"vm", nullptr}, "finding.vm.reason", "finding.vm.impact", "finding.vm.access"},
    // Dependency folders, verified by the project's own marker.
    {Test::node_modules, Min::precise, nullptr, FindingCategory::build_artifact, RiskLevel::safe, ActionKind::quarantine,
     0.97f, 0.97f, {"node", "dependencies"}, "finding.nodeModules.reason", "finding.nodeModules.impact", "finding.nodeModules.access"},
    {Test::python_venv, Min::precise, nullptr, FindingCategory::build_artifact, RiskLevel::safe, ActionKind::quarantine,
     0.96f, 0.96f, {"python", "dependencies"}, "finding.pythonVenv.reason", "finding.pythonVenv.impact", "finding.pythonVenv.access"},
    {Test::composer_vendor, Min::precise, nullptr, FindingCategory::build_artifact, RiskLevel::safe, ActionKind::quarantine,
     0.95f, 0.95f, {"php", "dependencies"}, "finding.composerVendor.reason", "finding.composerVendor.impact", "finding.composerVendor.access"},
    {Test::cocoapods, Min::precise, nullptr, FindingCategory::build_artifact, RiskLevel::safe, ActionKind::quarantine,
     0.95f, 0.95f, {"cocoapods", "dependencies"}, "finding.cocoaPods.reason", "finding.cocoaPods.impact", "finding.cocoaPods.access"},
    {Test::dart_tool, Min::precise, nullptr, FindingCategory::build_artifact, RiskLevel::safe, ActionKind::quarantine,
     0.96f, 0.96f, {"dart", "dependencies"}, "finding.dartTool.reason", "finding.dartTool.impact", "finding.dartTool.access"},
    {Test::gradle, Min::precise, nullptr, FindingCategory::build_artifact, RiskLevel::safe, ActionKind::quarantine,
     0.95f, 0.95f, {"gradle", "build"}, "finding.gradle.reason", "finding.gradle.impact", "finding.gradle.access"},
    {Test::maven_target, Min::precise, nullptr, FindingCategory::build_artifact, RiskLevel::safe, ActionKind::quarantine,
     0.97f, 0.97f, {"maven", "build"}, "finding.maven.reason", "finding.maven.impact", "finding.maven.access"},
    {Test::stack_work, Min::standard, nullptr, FindingCategory::build_artifact, RiskLevel::safe, ActionKind::quarantine,
     0.93f, 0.93f, {"haskell", "build"}, "finding.stackWork.reason", "finding.stackWork.impact", "finding.stackWork.access"},
    {Test::elixir_build, Min::precise, nullptr, FindingCategory::build_artifact, RiskLevel::safe, ActionKind::quarantine,
     0.96f, 0.96f, {"elixir", "build"}, "finding.elixirBuild.reason", "finding.elixirBuild.impact", "finding.elixirBuild.access"},
    // Tool caches inside projects.
    {Test::js_build, Min::precise, nullptr, FindingCategory::build_artifact, RiskLevel::safe, ActionKind::quarantine,
     0.95f, 0.95f, {"javascript", "build"}, "finding.jsBuild.reason", "finding.jsBuild.impact", "finding.jsBuild.access"},
    {Test::js_cache, Min::precise, nullptr, FindingCategory::cache, RiskLevel::safe, ActionKind::quarantine,
     0.95f, 0.95f, {"javascript", "cache"}, "finding.jsCache.reason", "finding.jsCache.impact", "finding.jsCache.access"},
    {Test::python_cache, Min::standard, nullptr, FindingCategory::cache, RiskLevel::safe, ActionKind::quarantine,
     0.93f, 0.93f, {"python", "cache"}, "finding.pythonCache.reason", "finding.pythonCache.impact", "finding.pythonCache.access"},
    {Test::zig, Min::standard, nullptr, FindingCategory::build_artifact, RiskLevel::safe, ActionKind::quarantine,
     0.93f, 0.93f, {"zig", "build"}, "finding.zig.reason", "finding.zig.impact", "finding.zig.access"},
    {Test::dotnet, Min::precise, nullptr, FindingCategory::build_artifact, RiskLevel::safe, ActionKind::quarantine,
     0.94f, 0.94f, {"dotnet", "build"}, "finding.dotnet.reason", "finding.dotnet.impact", "finding.dotnet.access"},
    // Caches that say so, and the places of the normal set that are caches.
    {Test::cache_tag, Min::precise, nullptr, FindingCategory::cache, RiskLevel::archive, ActionKind::quarantine,
     0.95f, 0.95f, {"cache", "tagged"}, "finding.cacheTag.reason", "finding.cacheTag.impact", "finding.cacheTag.access"},
    {Test::tool_cache, Min::precise, nullptr, FindingCategory::cache, RiskLevel::archive, ActionKind::quarantine,
     0.90f, 0.90f, {"cache", "tool"}, "finding.toolCache.reason", "finding.toolCache.impact", "finding.toolCache.access"},
    {Test::trash, Min::standard, "finding.trash.name", FindingCategory::cache, RiskLevel::archive, ActionKind::quarantine,
     0.90f, 0.90f, {"trash", nullptr}, "finding.trash.reason", "finding.trash.impact", "finding.trash.access"},
    {Test::podman, Min::standard, "finding.podman.name", FindingCategory::docker_data, RiskLevel::cautious, ActionKind::guided_cleanup,
     0.95f, 0.95f, {"podman", nullptr}, "finding.podman.reason", "finding.podman.impact", "finding.podman.access"},
    // Build folders, app caches and stores that only their own tool should clean.
    {Test::cmake_build, Min::precise, nullptr, FindingCategory::build_artifact, RiskLevel::safe, ActionKind::quarantine,
     0.94f, 0.94f, {"cmake", "build"}, "finding.cmakeBuild.reason", "finding.cmakeBuild.impact", "finding.cmakeBuild.access"},
    {Test::app_cache, Min::precise, nullptr, FindingCategory::cache, RiskLevel::archive, ActionKind::quarantine,
     0.92f, 0.92f, {"cache", "app"}, "finding.appCache.reason", "finding.appCache.impact", "finding.appCache.access"},
    {Test::old_extension, Min::precise, nullptr, FindingCategory::cache, RiskLevel::archive, ActionKind::quarantine,
     0.90f, 0.90f, {"editor", "extension"}, "finding.oldExtension.reason", "finding.oldExtension.impact", "finding.oldExtension.access"},
    {Test::tool_store, Min::precise, nullptr, FindingCategory::cache, RiskLevel::cautious, ActionKind::guided_cleanup,
     0.90f, 0.90f, {"tool", "store"}, "finding.toolStore.reason", "finding.toolStore.impact", "finding.toolStore.access"},
    {Test::whole_cache, Min::precise, nullptr, FindingCategory::cache, RiskLevel::archive, ActionKind::quarantine,
     0.90f, 0.90f, {"cache", "tool"}, "finding.toolCache.reason", "finding.toolCache.impact", "finding.toolCache.access"},
};


// Tested in order on every other entry whose size reaches the file minimum.
const Rule kFileRules[] = {
    {Test::installer, Min::standard, nullptr, FindingCategory::download_installer, RiskLevel::archive, ActionKind::quarantine,
     0.89f, 0.89f, {"downloads", "installer"},
     "finding.installer.reason", "finding.installer.impact", "finding.installer.access"},
    {Test::duplicate, Min::standard, nullptr, FindingCategory::duplicate, RiskLevel::archive, ActionKind::quarantine,
     0.65f, 0.65f, {"duplicate", nullptr},
     "finding.duplicate.reason", "finding.duplicate.impact", "finding.duplicate.access"},
    {Test::vm, Min::standard, nullptr, FindingCategory::virtual_machine, RiskLevel::blocked, ActionKind::analyze_only,
     0.97f, 0.97f, {"vm", nullptr}, "finding.vmFile.reason", "finding.vmFile.impact", "finding.vmFile.access"},
    {Test::linux_installer, Min::standard, nullptr, FindingCategory::download_installer, RiskLevel::archive, ActionKind::quarantine,
     0.89f, 0.89f, {"downloads", "installer"},
     "finding.linuxInstaller.reason", "finding.linuxInstaller.impact", "finding.linuxInstaller.access"},
    {Test::vm_disk, Min::standard, nullptr, FindingCategory::virtual_machine, RiskLevel::blocked, ActionKind::analyze_only,
     0.97f, 0.97f, {"vm", nullptr}, "finding.vmDisk.reason", "finding.vmDisk.impact", "finding.vmDisk.access"},
    {Test::core_dump, Min::precise, nullptr, FindingCategory::build_artifact, RiskLevel::archive, ActionKind::quarantine,
     0.88f, 0.88f, {"crash", "core"}, "finding.coreDump.reason", "finding.coreDump.impact", "finding.coreDump.access"},
    {Test::large_log, Min::precise, nullptr, FindingCategory::build_artifact, RiskLevel::archive, ActionKind::quarantine,
     0.80f, 0.80f, {"log", nullptr}, "finding.largeLog.reason", "finding.largeLog.impact", "finding.largeLog.access"},
    {Test::disk_content, Min::standard, nullptr, FindingCategory::virtual_machine, RiskLevel::blocked, ActionKind::analyze_only,
     0.93f, 0.93f, {"vm", nullptr}, "finding.vmDisk.reason", "finding.vmDisk.impact", "finding.vmDisk.access"},
};
// clang-format on

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return contains(text, p); });
}

bool ends_with_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return text.ends_with(p); });
}

bool vm_test(bool has_name, std::string_view lower_name, std::string_view match) {
  if (has_name && ends_with_any(lower_name, {".pvm", ".vhdx", ".qcow2"})) return true;
  return contains_any(match, {"/parallels/", "/virtualbox/", "/vmware/", "/hyper-v/"});
}

// Where a directory sits, for the rules that look around it: its open parent
// and its own open folder (or their paths when not open), its depth below the
// target's root and the target's role.
struct Beside {
  int parent_fd = -1;
  std::string parent_path;  // used when parent_fd < 0
  bool has_parent = true;
  int own_fd = -1;
  std::string own_path;  // used when own_fd < 0
  unsigned depth = 0;
  TargetRole role = TargetRole::plain;
};

bool exists_in(int fd, const std::string& folder, const char* name) {
  struct stat st;
  if (fd >= 0) return ::fstatat(fd, name, &st, 0) == 0;
  std::string probe = folder;
  if (!probe.empty() && probe.back() != '/') probe.push_back('/');
  probe += name;
  return ::stat(probe.c_str(), &st) == 0;
}

bool beside(const Beside& b, const char* name) {
  return b.has_parent && exists_in(b.parent_fd, b.parent_path, name);
}

bool inside(const Beside& b, const char* name) { return exists_in(b.own_fd, b.own_path, name); }

bool cargo_beside(const Beside& b) { return beside(b, "Cargo.toml"); }

// A folder listing, read through a fresh descriptor so the caller's open
// listing is left where it is.
template <class F>
bool any_entry(int fd, const std::string& folder, F&& pred) {
  int own = fd >= 0 ? ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                    : ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return false;
  DIR* d = ::fdopendir(own);
  if (!d) {
    ::close(own);
    return false;
  }
  bool found = false;
  while (const dirent* e = ::readdir(d))
    if (pred(std::string_view(e->d_name))) {
      found = true;
      break;
    }
  ::closedir(d);
  return found;
}

bool dotnet_project_beside(const Beside& b) {
  if (!b.has_parent) return false;
  return any_entry(b.parent_fd, b.parent_path, [](std::string_view n) {
    return n.size() > 7 && (n.ends_with(".csproj") || n.ends_with(".fsproj"));
  });
}

// The Cache Directory Tagging convention: a file "CACHEDIR.TAG" whose content
// begins with this signature marks its folder as a cache.
bool cache_tagged(const Beside& b) {
  static constexpr std::string_view kSignature = "Signature: 8a477f597d28d172789f06886806bc55";
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = b.own_fd >= 0 ? ::openat(b.own_fd, "CACHEDIR.TAG", kFlags)
                         : ::open((b.own_path + "/CACHEDIR.TAG").c_str(), kFlags);
  if (fd < 0) return false;
  char buf[kSignature.size()];
  std::size_t got = 0;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    while (got < sizeof buf) {
      ssize_t n = ::read(fd, buf + got, sizeof buf - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  return got == sizeof buf && std::string_view(buf, got) == kSignature;
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// What the rules look at. Everything is computed only for entries at or above
// a minimum size.
struct Facts {
  std::string text;        // path text
  std::string match;       // match text
  std::string name;        // final component as text (case as on disk)
  std::string lower_name;  // its lower-case form
  bool has_name = false;
  std::optional<Timestamp> modified;
  const std::string* bytes = nullptr;  // the path as on disk, for the rules that read a file's first bytes
};

std::string match_text(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return unicode_lower(text);
}

Facts make_facts(std::string text, std::optional<std::string_view> name) {
  Facts f;
  f.match = match_text(text);
  f.text = std::move(text);
  if (name) {
    f.has_name = true;
    f.name = std::string(*name);
    f.lower_name = unicode_lower(f.name);
  }
  return f;
}

// The installer rule's place and age test, after its own name test.
bool stale_download(const Facts& f, const Limits& limits) {
  if (!limits.demo && !contains(f.match, "/downloads/")) return false;
  if (f.modified) {
    if (*f.modified < now_utc() - std::chrono::seconds(2'592'000)) return true;
  } else if (limits.demo) {
    return true;
  }
  return contains(f.match, "old");
}

bool installer_test(const Facts& f, const Limits& limits) {
  if (f.match.size() < 4 ||
      !ends_with_any(f.match, {".dmg", ".pkg", ".zip", ".apk", ".msi", ".exe", ".vsix"}))
    return false;
  return stale_download(f, limits);
}

// Disk images, packages and archives that Linux users download.
bool linux_installer_test(const Facts& f, const Limits& limits) {
  if (!ends_with_any(f.match, {".iso", ".img", ".deb", ".rpm", ".appimage", ".snap", ".flatpak", ".tar.gz",
                               ".tgz", ".tar.xz", ".tar.zst", ".7z", ".rar"}))
    return false;
  return stale_download(f, limits);
}

std::optional<std::string_view> final_component(std::string_view p);
std::string parent_text(std::string_view p);

// A cache folder Electron and Chromium apps keep in their settings folder:
// ~/.config/<App>/Cache and the like, or <App>/Service Worker/CacheStorage.
bool app_cache_test(const Facts& f, const Beside& at) {
  switch (at.role) {
    case TargetRole::app_config: {
      if (at.depth == 2)
        return one_of(f.name, {"Cache", "CachedData", "GPUCache", "Code Cache", "DawnCache", "GrShaderCache",
                               "ShaderCache", "CachedExtensionVSIXs", "CachedProfilesData"});
      auto parent = final_component(at.parent_path);
      return at.depth == 3 && f.name == "CacheStorage" && parent && *parent == "Service Worker";
    }
    case TargetRole::flatpak_apps:
      return at.depth == 2 && f.name == "cache";
    case TargetRole::snap_apps: {
      auto parent = final_component(at.parent_path);
      return at.depth == 3 && f.name == ".cache" && parent && *parent == "common";
    }
    default:
      return false;
  }
}

// "publisher.name-1.2.3" (an optional "-platform" after the version): the
// extension's id and its version numbers.
std::optional<std::pair<std::string, std::vector<unsigned>>> extension_version(std::string_view name) {
  for (std::size_t dash = name.find('-'); dash != std::string_view::npos; dash = name.find('-', dash + 1)) {
    if (dash + 1 >= name.size() || name[dash + 1] < '0' || name[dash + 1] > '9') continue;
    std::vector<unsigned> parts;
    std::size_t i = dash + 1;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9') {
      unsigned v = 0;
      auto [end, ec] = std::from_chars(name.data() + i, name.data() + name.size(), v);
      if (ec != std::errc()) return std::nullopt;
      parts.push_back(v);
      i = static_cast<std::size_t>(end - name.data());
      if (i < name.size() && name[i] == '.') ++i;
      else break;
    }
    return std::make_pair(std::string(name.substr(0, dash)), parts);
  }
  return std::nullopt;
}

// A version of an editor extension beside which a newer one of the same id
// is installed.
bool superseded_extension(const Facts& f, const Beside& at) {
  if (at.role != TargetRole::editor_extensions || at.depth != 1) return false;
  auto mine = extension_version(f.name);
  if (!mine) return false;
  return any_entry(at.parent_fd, at.parent_path, [&](std::string_view n) {
    auto other = extension_version(n);
    return other && other->first == mine->first && other->second > mine->second;
  });
}

// The toolchain rustup uses by default, from its settings file.
std::string default_toolchain(const std::string& toolchains_folder) {
  std::string settings = parent_text(toolchains_folder) + "/settings.toml";
  int fd = ::open(settings.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text(64 * 1024, '\0');
  ssize_t n = ::read(fd, text.data(), text.size());
  ::close(fd);
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  std::size_t at = text.find("default_toolchain");
  if (at == std::string::npos) return {};
  std::size_t open = text.find('"', at), close = open == std::string::npos ? open : text.find('"', open + 1);
  if (close == std::string::npos) return {};
  return text.substr(open + 1, close - open - 1);
}

bool toolchain_matches(std::string_view dir_name, std::string_view channel) {
  return !channel.empty() && (dir_name == channel || (dir_name.starts_with(channel) && dir_name.size() > channel.size() &&
                                                       dir_name[channel.size()] == '-'));
}

// The stores whose own tool should clean them: which entries are findings.
bool tool_store_test(const Facts& f, const Beside& at) {
  switch (at.role) {
    case TargetRole::rustup_toolchains:
      return at.depth == 1 && !toolchain_matches(f.name, default_toolchain(at.parent_path));
    case TargetRole::android_images:
      return at.depth == 1;
    case TargetRole::android_avds:
      return at.depth == 1 && f.name.ends_with(".avd");
    case TargetRole::ollama_models:
    case TargetRole::conda_pkgs:
      return at.depth == 0;
    case TargetRole::conda_envs:
      return at.depth == 1;
    default:
      return false;
  }
}

bool core_name(std::string_view name) {
  if (name == "core") return true;
  return name.size() > 5 && name.starts_with("core.") &&
         name.find_first_not_of("0123456789", 5) == std::string_view::npos;
}

// A large file whose name says nothing about it: no extension, or a raw one.
bool bare_disk_name(std::string_view lower_name) {
  const std::size_t dot = lower_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return true;
  std::string_view ext = lower_name.substr(dot);
  return ext == ".img" || ext == ".raw" || ext == ".bin" || ext == ".disk";
}

bool matches(const Rule& rule, const Facts& f, const Limits& limits, const Beside* at) {
  // Every rule after the first ones needs a name and its surroundings.
  const bool named = f.has_name && at;
  // Inside container storage the later rules could pick out a folder of an
  // image layer below the size at which the whole storage is reported.
  if (at && rule.test >= Test::node_modules && rule.test != Test::podman &&
      (at->role == TargetRole::docker_storage || at->role == TargetRole::container_storage))
    return false;
  switch (rule.test) {
    case Test::ai_backup:
      return contains_any(f.match, {"/.codex/backup/", "/.claude/backup/"});
    case Test::rust_target:
      return f.has_name && f.name == "target" && at && cargo_beside(*at);
    case Test::build_output:
      return f.has_name && (f.lower_name == "out" || f.lower_name == "dist" || f.lower_name == "build" ||
                            f.lower_name == "coverage" || f.lower_name == "deriveddata");
    case Test::cache:
      return (f.has_name && (f.lower_name == "temp" || f.lower_name == "caches")) ||
             contains_any(f.match, {"/library/caches/", "/appdata/local/temp/"});
    case Test::docker:
      return contains(f.match, "docker") && !f.match.ends_with(".dockerignore");
    case Test::vm:
      return vm_test(f.has_name, f.lower_name, f.match);
    case Test::installer:
      return installer_test(f, limits);
    case Test::duplicate:
      return f.has_name && (contains(f.name, "(1)") || contains(f.name, "(copy)"));
    case Test::node_modules:
      return named && f.name == "node_modules" && beside(*at, "package.json");
    case Test::python_venv:
      return named && one_of(f.name, {".venv", "venv", "env"}) && inside(*at, "pyvenv.cfg");
    case Test::composer_vendor:
      return named && f.name == "vendor" && beside(*at, "composer.json");
    case Test::cocoapods:
      return named && f.name == "Pods" && beside(*at, "Podfile");
    case Test::dart_tool:
      return named && f.name == ".dart_tool" && beside(*at, "pubspec.yaml");
    case Test::gradle:
      return named && one_of(f.name, {".gradle", "build"}) &&
             (beside(*at, "build.gradle") || beside(*at, "build.gradle.kts") ||
              beside(*at, "settings.gradle") || beside(*at, "settings.gradle.kts"));
    case Test::maven_target:
      return named && f.name == "target" && beside(*at, "pom.xml");
    case Test::stack_work:
      return named && f.name == ".stack-work";
    case Test::elixir_build:
      return named && f.name == "_build" && beside(*at, "mix.exs");
    case Test::js_build:
      return named && one_of(f.name, {".next", ".nuxt", ".svelte-kit"}) && beside(*at, "package.json");
    case Test::js_cache:
      return named && one_of(f.name, {".turbo", ".parcel-cache", ".angular"}) && beside(*at, "package.json");
    case Test::python_cache:
      return named &&
             one_of(f.name, {"__pycache__", ".pytest_cache", ".mypy_cache", ".ruff_cache", ".tox", ".nox"});
    case Test::zig:
      return named && one_of(f.name, {".zig-cache", "zig-cache", "zig-out"});
    case Test::dotnet:
      return named && one_of(f.name, {"bin", "obj"}) && dotnet_project_beside(*at);
    case Test::cache_tag:
      return at && cache_tagged(*at);
    case Test::tool_cache:
      return named && at->role == TargetRole::per_tool_caches && at->depth == 1;
    case Test::trash:
      return at && at->role == TargetRole::trash && at->depth == 0;
    case Test::podman:
      return at && at->role == TargetRole::container_storage;
    case Test::linux_installer:
      return linux_installer_test(f, limits);
    case Test::vm_disk:
      return f.has_name && (ends_with_any(f.lower_name, {".vdi", ".vmdk", ".vhd"}) ||
                            ((f.lower_name.ends_with(".qcow2") || f.lower_name.ends_with(".img")) &&
                             contains_any(f.match, {"/libvirt/images/", "/gnome-boxes/images/"})));
    case Test::cmake_build:
      return named && (f.name.starts_with("cmake-build-") || inside(*at, "CMakeCache.txt"));
    case Test::app_cache:
      return named && app_cache_test(f, *at);
    case Test::old_extension:
      return named && superseded_extension(f, *at);
    case Test::tool_store:
      return named && tool_store_test(f, *at);
    case Test::whole_cache:
      return at && at->role == TargetRole::whole_cache && at->depth == 0;
    case Test::core_dump:
      return f.has_name && f.bytes && core_name(f.name) && looks_like_core_dump(*f.bytes);
    case Test::large_log:
      return f.has_name && f.lower_name.ends_with(".log");
    case Test::disk_content:
      return f.has_name && f.bytes && bare_disk_name(f.lower_name) && looks_like_disk_image(*f.bytes);
  }
  return false;
}

// The first rule that matches an entry of `size` bytes (`minimum` of each
// rule: the directory minimums for folders, the file minimum for the rest).
template <std::size_t N>
const Rule* first_match(const Rule (&rules)[N], const Facts& f, const Limits& limits, const Beside* at,
                        std::uint64_t size, bool directory) {
  for (const Rule& rule : rules) {
    const std::uint64_t minimum = !directory ? (rule.min == Min::precise ? limits.precise_file_min : limits.file_min)
                                  : rule.min == Min::precise ? limits.precise_dir_min
                                                             : limits.dir_min;
    if (size >= minimum && matches(rule, f, limits, at)) return &rule;
  }
  return nullptr;
}

// ---- paths -------------------------------------------------------------------

// The last component of a path, ignoring trailing separators and "."
// components; none for "/", "." or a path ending in "..".
std::optional<std::string_view> final_component(std::string_view p) {
  for (;;) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    if (p.size() >= 2 && p.ends_with("/.")) {
      p.remove_suffix(2);
      if (p.empty()) p = "/";
      continue;
    }
    break;
  }
  std::size_t slash = p.rfind('/');
  std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return last;
}

// The path without its final component ("" for a bare relative name).
std::string parent_text(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  std::size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string(p.substr(0, slash));
}

// Both in normal form (paths.h): is `path` equal to `base` or below it?
bool at_or_below(std::string_view path, std::string_view base) { return normal_within(path, base); }

Timestamp modified_of(const struct stat& st) {
#if defined(__APPLE__)
  const auto& ts = st.st_mtimespec;
#else
  const auto& ts = st.st_mtim;
#endif
  return Timestamp(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

// ---- the walk ----------------------------------------------------------------

constexpr std::int64_t kNoTime = INT64_MIN;

// A finding not yet turned into a record.
struct Pending {
  std::string bytes;  // the entry's path
  Facts facts;
  const Rule* rule;
  std::uint64_t size;
  bool directory;
  std::int64_t newest;  // newest modification inside, ns since the epoch (kNoTime: none)
  std::uint64_t reclaimable = 0;  // what a purge would give back
  TargetRole role = TargetRole::plain;
  std::size_t root_len = 0;  // the target root's part of `bytes`
  // For project output: the newest change of the project's own files (the
  // folder holding it, its findings left out), when the walk saw it.
  std::int64_t project_newest = kNoTime;
  std::optional<FindingStatus> status;
  std::string status_reason;
  std::string command;
  // One of many small artifacts of a project, reported because together
  // they reach the folder minimum: the project's folder.
  std::string group;
};

// A file with several links, counted only where all its links are.
struct Link {
  dev_t dev;
  ino_t ino;
  nlink_t links;
  std::uint64_t bytes;  // allocated
};

// Allocated bytes of the files all of whose links are in `links`; those are
// taken out of the list (the list's order changes).
std::uint64_t settle_links(std::vector<Link>& links) {
  if (links.empty()) return 0;
  std::sort(links.begin(), links.end(),
            [](const Link& a, const Link& b) { return a.dev != b.dev ? a.dev < b.dev : a.ino < b.ino; });
  std::uint64_t whole = 0;
  std::size_t keep = 0;
  for (std::size_t i = 0; i < links.size();) {
    std::size_t j = i;
    while (j < links.size() && links[j].dev == links[i].dev && links[j].ino == links[i].ino) ++j;
    if (j - i >= links[i].links) {
      whole += links[i].bytes;
    } else {
      for (std::size_t k = i; k < j; ++k) links[keep++] = links[k];
    }
    i = j;
  }
  links.resize(keep);
  return whole;
}

struct ScanState {
  Limits limits;
  unsigned max_depth;
  std::vector<Pending> found;                // discovery order
  std::vector<std::string> pruned;           // normal forms of directory findings' paths
  std::unordered_set<std::string> recorded;  // path texts of findings and live candidates
  std::vector<std::string> excluded;         // real paths never entered
  std::uint64_t unreadable = 0;              // folders that could not be opened
  ScanThreads threads;                       // folders listed at once
  ScanProgress* progress = nullptr;          // published to when set
  std::vector<std::string> kept;             // path texts of folders holding the keep marker
  std::vector<FolderSize> folder_sizes;      // one tree per walked target
};

// Byte totals stop at the largest value instead of wrapping around.
std::uint64_t add_bytes(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

// ---- listing folders -----------------------------------------------------------
//
// Folders are listed by a small pool of threads; the classification runs on
// the calling thread, in the walk's own order, as each listing it needs is
// ready. A listing keeps only what the classification looks at one by one:
// the sub-folders and the entries big enough for the file rules, in listing
// order, plus the sums over the folder's plain files. Its size therefore
// follows the number of sub-folders and big files, never the number of files.

std::int64_t nanos(const Timestamp& t) { return t.time_since_epoch().count(); }

struct Folder;

// One listed entry the classification looks at.
struct Item {
  std::string name;
  std::unique_ptr<Folder> folder;  // sub-folders: to be listed in turn
  std::uint64_t size = 0;          // the others: their metadata
  std::int64_t mtime = kNoTime;
  std::uint64_t alloc = 0;  // allocated bytes, 0 when other links exist
};

struct Folder {
  std::string rel;                 // path below the target's root ("" for the root)
  std::vector<std::uint32_t> key;  // place in the walk's order (compared as a sequence)
  enum class State { queued, listing, listed } state = State::queued;
  bool opened = false;          // false: could not be opened, left out
  bool denied = false;          // ... for lack of permission
  bool excluded_below = false;  // an excluded path may lie directly inside
  bool keep = false;            // holds a keep marker (kKeepMarker)
  std::int64_t own_mtime = kNoTime;
  std::uint64_t files_total = 0;  // lengths of the plain files directly inside
  std::int64_t files_newest = kNoTime;
  // Allocated bytes of the folder itself and of its plain files with one
  // link; the files with more links are listed instead.
  std::uint64_t files_alloc = 0;
  std::vector<Link> linked;
  std::vector<Item> items;
};

// Earlier in the walk's order: a folder comes before its contents, and the
// contents of an earlier entry before a later entry.
bool walks_before(const Folder* a, const Folder* b) {
  return std::lexicographical_compare(a->key.begin(), a->key.end(), b->key.begin(), b->key.end());
}

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A folder holding an entry of this name is the user's to keep: it is never
// entered nor counted, and neither it nor any folder holding it is a finding.
constexpr std::string_view kKeepMarker = ".orvane-keep";

// Opens the folder `rel` below the open root without following any link on
// the way (as opening it step by step with O_NOFOLLOW would).
int open_below(int root_fd, const std::string& rel) {
#if defined(__linux__) && defined(SYS_openat2)
  static std::atomic<bool> no_openat2{false};
  if (!no_openat2.load(std::memory_order_relaxed)) {
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(kDirFlags);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, root_fd, rel.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
    no_openat2.store(true, std::memory_order_relaxed);
  }
#endif
  return ::openat(root_fd, rel.c_str(), kDirFlags);
}

// A lister's scratch space, reused for every folder it lists.
struct ListBuffer {
  std::vector<char> bytes = std::vector<char>(64 * 1024);
  std::string rel;
};

// Calls f(name, type) for each entry of the open folder but "." and "..",
// until it returns false.
template <class F>
void each_entry(int fd, ListBuffer& buf, F&& f) {
#if defined(__linux__)
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buf.bytes.data(), buf.bytes.size());
    if (n <= 0) return;
    for (long at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buf.bytes.data() + at);
      at += e->d_reclen;
      const char* name = e->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      if (!f(name, e->d_type)) return;
    }
  }
#else
  int own = ::dup(fd);
  DIR* d = own >= 0 ? ::fdopendir(own) : nullptr;
  if (!d) {
    if (own >= 0) ::close(own);
    return;
  }
  while (const dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    if (!f(name, e->d_type)) break;
  }
  ::closedir(d);
#endif
}

// What every lister of one target shares (read-only while the walk runs).
struct ListContext {
  int root_fd = -1;
  std::uint64_t file_min = 0;
  const std::unordered_set<std::string>* excluded_rel = nullptr;
  const std::unordered_set<std::string>* excluded_trail = nullptr;  // the folders leading to them
  ScanProgress* progress = nullptr;
};

// Entries between two publications inside one long listing.
constexpr std::uint64_t kPublishEvery = 4096;

// Hands a lister's counts to the progress record (relaxed adds, no lock) and
// tells whether the scan was cancelled.
bool publish_listed(ScanProgress* p, std::uint64_t& entries, std::uint64_t& bytes) {
  if (!p) return false;
  constexpr auto relaxed = std::memory_order_relaxed;
  if (entries) p->entries.fetch_add(entries, relaxed);
  if (bytes) p->bytes.fetch_add(bytes, relaxed);
  entries = bytes = 0;
  return cancel_requested(*p);
}

// Lists one folder: its own metadata, its plain files' sums and its items.
// A cancelled scan leaves it unopened or cut short.
void list_folder(Folder& folder, const ListContext& cx, ListBuffer& buf) {
  if (cx.progress && cancel_requested(*cx.progress)) return;
  int fd = folder.rel.empty() ? ::dup(cx.root_fd) : open_below(cx.root_fd, folder.rel);
  if (fd < 0) {
    folder.denied = errno == EACCES || errno == EPERM;
    return;
  }
  folder.opened = true;
  struct stat own;
  if (::fstat(fd, &own) == 0) {
    folder.own_mtime = nanos(modified_of(own));
    folder.files_alloc = static_cast<std::uint64_t>(own.st_blocks) * 512;
  }
  std::uint32_t index = 0;
  std::uint64_t entries = 0, bytes = 0;  // not yet published
  each_entry(fd, buf, [&](const char* name, unsigned char type) {
    if (++entries >= kPublishEvery && publish_listed(cx.progress, entries, bytes)) return false;
    if (name == kKeepMarker) folder.keep = true;
    if (folder.excluded_below) {
      // Excluded paths are never entered nor measured.
      buf.rel.assign(folder.rel);
      if (!buf.rel.empty()) buf.rel.push_back('/');
      buf.rel.append(name);
      if (cx.excluded_rel->contains(buf.rel)) return true;
    }
    struct stat st;
    // Links are never followed and are far shorter than any minimum.
    if (type != DT_DIR && type != DT_LNK) {
      if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
      type = S_ISDIR(st.st_mode)   ? DT_DIR
             : S_ISREG(st.st_mode) ? DT_REG
             : S_ISLNK(st.st_mode) ? DT_LNK
                                   : DT_UNKNOWN;
    }
    if (type == DT_LNK) return true;
    if (type == DT_DIR) {
      // Another disk's quarantine folder holds what was already moved: never scanned.
      if (std::strncmp(name, ".orvane-quarantine-", 19) == 0) return true;
      Item& item = folder.items.emplace_back();
      item.name = name;
      item.folder = std::make_unique<Folder>();
      Folder& child = *item.folder;
      child.rel.reserve(folder.rel.size() + 1 + item.name.size());
      child.rel = folder.rel;
      if (!child.rel.empty()) child.rel.push_back('/');
      child.rel += item.name;
      child.key.reserve(folder.key.size() + 1);
      child.key = folder.key;
      child.key.push_back(index++);
      child.excluded_below = folder.excluded_below && cx.excluded_trail->contains(child.rel);
      return true;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const auto alloc = static_cast<std::uint64_t>(st.st_blocks) * 512;
    if (type == DT_REG) {
      bytes += size;
      folder.files_total = add_bytes(folder.files_total, size);
      folder.files_newest = std::max(folder.files_newest, nanos(modified_of(st)));
      if (st.st_nlink > 1)
        folder.linked.push_back({st.st_dev, st.st_ino, st.st_nlink, alloc});
      else
        folder.files_alloc = add_bytes(folder.files_alloc, alloc);
    }
    if (size >= cx.file_min) {
      Item& item = folder.items.emplace_back();
      item.name = name;
      item.size = size;
      item.mtime = nanos(modified_of(st));
      item.alloc = st.st_nlink > 1 ? 0 : alloc;
    }
    return true;
  });
  ::close(fd);
  publish_listed(cx.progress, entries, bytes);
}

// Listings made ahead of the classification, at most this many per lister.
constexpr std::size_t kAheadPerLister = 256;

// How many times this thread has given up the processor so far. A listing
// during which it went up means the listing slept in the kernel: it waited
// for the disk (a cold cache). Being preempted by other work does not count,
// and a listing takes none of the pool's locks, so on a warm cache the count
// stays still however busy the machine is.
long voluntary_waits() {
#if defined(RUSAGE_THREAD)
  struct rusage use;
  if (::getrusage(RUSAGE_THREAD, &use) == 0) return use.ru_nvcsw;
#endif
  return 0;
}

// The pool grows by one lister when this many of the last kWaitWindow
// listings waited on the disk while folders were queued and every lister
// was busy. A stray wait (a page fault, a contended allocator) never adds up
// to that on a warm cache; on a cold one nearly every listing waits.
constexpr unsigned kWaitsToGrow = 4;
constexpr unsigned kWaitWindow = 64;

// The folders waiting to be listed, earliest in the walk's order first, and
// the threads that list them. The calling thread asks for each folder as the
// walk reaches it (`obtain`); when no lister has taken it yet it lists it
// itself, so one thread alone walks the whole tree. The pool starts small
// and adds threads only while listings wait on the disk (see above).
struct Listers {
  ListContext cx;
  std::mutex mutex;
  std::condition_variable work;    // a folder was queued, or room ahead was made
  std::condition_variable listed;  // a folder was listed
  std::vector<Folder*> queue;      // a heap: the earliest folder on top
  std::size_t ahead = 0;           // listed or being listed by the pool, not yet obtained
  std::size_t limit = 0;
  std::size_t idle = 0;             // pool threads waiting for work
  const Folder* awaited = nullptr;  // what the calling thread waits for
  bool forgetting = false;          // the calling thread waits in forget()
  std::vector<const Folder*> in_flight;  // being listed by pool threads
  bool stopping = false;
  std::vector<std::thread> threads;
  std::size_t most = 0;     // pool threads at most
  unsigned window = 0;      // listings in the current window
  unsigned waited = 0;      // ... of which waited on the disk
  ListBuffer own_buffer;  // the calling thread's

  static bool later(const Folder* a, const Folder* b) { return walks_before(b, a); }

  // Starts the pool (the calling thread lists too, so one fewer thread).
  void start(ScanThreads count) {
    std::lock_guard lock(mutex);
    most = count.most > 0 ? count.most - 1 : 0;
    limit = kAheadPerLister;
    const std::size_t first = count.start > 0 ? std::min<std::size_t>(count.start - 1, most) : 0;
    while (threads.size() < first && add_thread()) {
    }
  }

  // Under the lock: one more pool thread, when one can be made.
  bool add_thread() {
    try {
      threads.emplace_back([this] { serve(); });
    } catch (const std::system_error&) {
      // Fewer threads (none at all) still make the same report.
      most = threads.size();
      return false;
    }
    limit = kAheadPerLister * threads.size();
    std::atomic<unsigned>& seen = listing_probe().most_listers;
    const auto now = static_cast<unsigned>(threads.size() + 1);
    for (unsigned was = seen.load(); was < now && !seen.compare_exchange_weak(was, now);) {
    }
    return true;
  }

  ~Listers() { stop(); }

  // Lists the folder outside the lock; tells whether the listing waited.
  bool list(Folder& f, ListBuffer& buf) {
    const long before = voluntary_waits();
    list_folder(f, cx, buf);
    return voluntary_waits() != before || listing_probe().every_listing_waits.load(std::memory_order_relaxed);
  }

  // Under the lock, after each listing: grows the pool while listings wait
  // on the disk and there is more to list than busy listers.
  void count_listing(bool waited_on_disk) {
    if (waited_on_disk) ++waited;
    if (++window >= kWaitWindow) window = waited = 0;
    if (waited >= kWaitsToGrow && threads.size() < most && !stopping && idle == 0 && !queue.empty()) {
      waited = 0;
      add_thread();
    }
  }

  void serve() {
    ListBuffer buf;
    std::unique_lock lock(mutex);
    for (;;) {
      ++idle;
      work.wait(lock, [&] { return stopping || (!queue.empty() && ahead < limit); });
      --idle;
      if (stopping) return;
      std::pop_heap(queue.begin(), queue.end(), later);
      Folder* f = queue.back();
      queue.pop_back();
      f->state = Folder::State::listing;
      ++ahead;
      in_flight.push_back(f);
      lock.unlock();
      const bool waited_on_disk = list(*f, buf);
      lock.lock();
      std::erase(in_flight, f);
      finish(*f);
      count_listing(waited_on_disk);
    }
  }

  static bool below(const Folder& top, const Folder& f) {
    return f.key.size() > top.key.size() && std::equal(top.key.begin(), top.key.end(), f.key.begin());
  }

  // The walk leaves a listed folder out as a whole (it holds a keep marker):
  // none of its sub-folders will be obtained. Those a pool thread is listing
  // are waited for, and every one queued or listed ahead is let go, before
  // the folder and its sub-folders are freed.
  void forget(Folder& top) {
    std::unique_lock lock(mutex);
    forgetting = true;
    listed.wait(lock, [&] {
      return std::none_of(in_flight.begin(), in_flight.end(), [&](const Folder* f) { return below(top, *f); });
    });
    forgetting = false;
    std::erase_if(queue, [&](const Folder* f) { return below(top, *f); });
    std::make_heap(queue.begin(), queue.end(), later);
    std::vector<Folder*> pending{&top};
    std::size_t let_go = 0;
    while (!pending.empty()) {
      Folder* f = pending.back();
      pending.pop_back();
      for (Item& item : f->items) {
        if (!item.folder) continue;
        if (item.folder->state == Folder::State::listed) {
          ++let_go;  // listed ahead by the pool, never to be obtained
          pending.push_back(item.folder.get());
        }
      }
    }
    const bool had_room = ahead < limit;
    ahead -= std::min(ahead, let_go);
    if (!had_room && ahead < limit && idle > 0) work.notify_all();
  }

  // Under the lock: the folder is listed; its sub-folders wait their turn.
  void finish(Folder& f) {
    f.state = Folder::State::listed;
    std::size_t added = 0;
    for (Item& item : f.items)
      if (item.folder) {
        queue.push_back(item.folder.get());
        std::push_heap(queue.begin(), queue.end(), later);
        ++added;
      }
    for (std::size_t i = 0; i < std::min(added, idle); ++i) work.notify_one();
    if (forgetting)
      listed.notify_all();
    else if (awaited == &f)
      listed.notify_one();
  }

  // The folder's listing, once the walk has reached it. Every folder before
  // it has been obtained, so when it is still queued it is on top.
  void obtain(Folder& f) {
    std::unique_lock lock(mutex);
    if (f.state == Folder::State::queued) {
      if (!queue.empty() && queue.front() == &f) {
        std::pop_heap(queue.begin(), queue.end(), later);
        queue.pop_back();
      } else if (auto at = std::find(queue.begin(), queue.end(), &f); at != queue.end()) {
        queue.erase(at);  // never so in practice; the root is not queued at all
        std::make_heap(queue.begin(), queue.end(), later);
      }
      f.state = Folder::State::listing;
      lock.unlock();
      const bool waited_on_disk = list(f, own_buffer);
      lock.lock();
      finish(f);
      count_listing(waited_on_disk);
      return;
    }
    // Taken by a pool thread: meanwhile help with the next ones.
    while (f.state != Folder::State::listed && !queue.empty() && ahead < limit) {
      std::pop_heap(queue.begin(), queue.end(), later);
      Folder* next = queue.back();
      queue.pop_back();
      next->state = Folder::State::listing;
      ++ahead;
      lock.unlock();
      const bool waited_on_disk = list(*next, own_buffer);
      lock.lock();
      finish(*next);
      count_listing(waited_on_disk);
    }
    awaited = &f;
    listed.wait(lock, [&] { return f.state == Folder::State::listed; });
    awaited = nullptr;
    if (ahead-- == limit && idle > 0) work.notify_one();
  }

  // Ends every pool thread. No thread is added once `stopping` is set, so
  // the list is not changed while it is joined.
  void stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
      queue.clear();
    }
    work.notify_all();
    for (std::thread& t : threads) t.join();
    threads.clear();
  }
};

// ---- the walk ----------------------------------------------------------------

struct Frame {
  std::unique_ptr<Folder> folder;
  std::size_t next = 0;      // the next item of its listing
  std::size_t path_len = 0;  // this folder's path is path[0, path_len)
  std::size_t name_pos = 0;  // its name starts here (not for the root)
  bool separator = true;     // children are joined with a '/'
  std::uint64_t total = 0;
  std::size_t first_candidate = 0;
  std::size_t first_small = 0;
  unsigned depth = 0;
  bool examine = false;           // a visited directory: rules apply when it closes
  bool enter = false;             // its entries are visited, not only measured
  bool pruned_below = false;      // an earlier target's finding may lie below
  bool excluded_below = false;    // an excluded path lies below: never a finding itself
  bool kept_below = false;        // a folder kept by its marker lies below: never a finding itself
  std::int64_t newest = kNoTime;  // newest modification time met so far, its own included
  std::int64_t own_mtime = kNoTime;
  std::uint64_t alloc = 0;        // allocated bytes so far (files with one link, folders)
  std::vector<Link> links;        // files with more links met so far
  std::size_t links_settled = 0;  // how many of them were left by the last settling
  std::int64_t source_newest = kNoTime;  // newest file met outside findings
  std::vector<FolderSize> sizes;  // sub-folders closed so far, while within the size map's depth
};

struct Walk {
  ScanState& state;
  std::string path;  // bytes of the current entry's path
  std::vector<Frame> stack;
  std::vector<Pending> candidates;
  std::size_t rel_start = 0;                     // where paths relative to the root begin
  std::unordered_set<std::string> pruned_rel;    // earlier findings below the root, relative
  std::unordered_set<std::string> pruned_trail;  // and the folders leading to them
  TargetRole role = TargetRole::plain;
  std::unordered_set<std::string> excluded_rel;  // excluded paths below the root, relative
  std::unordered_set<std::string> excluded_trail;
  std::optional<std::string> root_name;
  std::optional<struct stat> root_stat;  // the root's own metadata when it is examined
  std::size_t root_len = 0;
  // Project output below the minimums, kept until the walk of the target
  // ends: reported when a project's together reach the folder minimum.
  std::vector<Pending> small;
  std::unordered_map<std::string, bool> project_marked;  // folder -> holds a project marker
};

// ---- the size map -------------------------------------------------------------
//
// The walk measures every folder anyway; the ones a few levels below each
// root keep their totals for the picture of where the space goes. Each
// folder keeps its largest sub-folders only, so the map stays small
// whatever the tree: at most 1 + 10 + 10*8 + 10*8*6 folders per target.

constexpr unsigned kMapDepth = 3;                          // levels below the root
constexpr std::size_t kMapChildren[kMapDepth] = {10, 8, 6};  // kept per folder, by its level
constexpr std::uint64_t kMapShare = 100;                   // a kept sub-folder holds >= 1/100 of its parent

// The largest of `children` that hold a visible share of `total`, largest
// first (ties by name, so the map does not depend on listing order).
std::vector<FolderSize> keep_largest(std::vector<FolderSize> children, std::uint64_t total, unsigned depth) {
  if (depth >= kMapDepth) return {};
  std::sort(children.begin(), children.end(), [](const FolderSize& a, const FolderSize& b) {
    return a.bytes != b.bytes ? a.bytes > b.bytes : a.name < b.name;
  });
  std::size_t keep = 0;
  while (keep < children.size() && keep < kMapChildren[depth] && children[keep].bytes > 0 &&
         children[keep].bytes >= total / kMapShare)
    ++keep;
  children.resize(keep);
  return children;
}

// Names of the project output that comes in many small pieces.
bool small_artifact_name(std::string_view name) {
  return one_of(name, {"__pycache__", ".pytest_cache", ".mypy_cache", ".ruff_cache", ".zig-cache", "zig-cache",
                       ".turbo", ".parcel-cache", ".next", ".nuxt", ".svelte-kit"});
}

// The project a small artifact belongs to: the nearest folder above it on
// the walk's stack that holds a repository or project marker, else its
// own parent folder.
std::string project_of(Walk& w) {
  for (std::size_t i = w.stack.size() - 1; i-- > 0;) {
    const std::string folder = w.path.substr(0, w.stack[i].path_len);
    auto [at, fresh] = w.project_marked.try_emplace(folder, false);
    if (fresh)
      for (const char* marker : {".git", "pyproject.toml", "setup.py", "package.json", "build.zig", "Cargo.toml"})
        if (exists_in(-1, folder, marker)) {
          at->second = true;
          break;
        }
    if (at->second) return folder;
  }
  return parent_text(w.path);
}

// Publishes the findings so far (if anyone is watching) and tells whether the
// scan was cancelled. Called once per folder.
bool publish(Walk& w) {
  ScanProgress* p = w.state.progress;
  if (!p) return false;
  p->findings.store(w.state.found.size() + w.candidates.size(), std::memory_order_relaxed);
  return cancel_requested(*p);
}

void add_candidate(Walk& w, std::string bytes, Facts facts, const Rule* rule, std::uint64_t size, bool dir,
                   std::int64_t newest, std::uint64_t reclaimable) {
  w.state.recorded.insert(facts.text);
  facts.bytes = nullptr;
  Pending& p = w.candidates.emplace_back();
  p.bytes = std::move(bytes);
  p.facts = std::move(facts);
  p.rule = rule;
  p.size = size;
  p.directory = dir;
  p.newest = newest;
  p.reclaimable = reclaimable;
  p.role = w.role;
  p.root_len = w.root_len;
}

// A non-directory entry of at least the file minimum.
void examine_file(Walk& w, std::string_view name, std::uint64_t size, std::int64_t mtime, std::uint64_t alloc) {
  Facts facts = make_facts(lossy_utf8(w.path), lossy_utf8(name));
  facts.modified = Timestamp(std::chrono::nanoseconds(mtime));
  facts.bytes = &w.path;
  const Rule* rule = first_match(kFileRules, facts, w.state.limits, nullptr, size, false);
  if (!rule || w.state.recorded.contains(facts.text)) return;
  add_candidate(w, w.path, std::move(facts), rule, size, false, mtime, alloc);
}

// The top folder's listing is finished: apply the directory rules, then hand
// its total to its parent.
void close_top(Walk& w) {
  Frame& f = w.stack.back();
  w.path.resize(f.path_len);
  const bool is_root = w.stack.size() == 1;
  const Limits& limits = w.state.limits;
  // Project output found directly inside: the project's own files are known now.
  auto directly_inside = [&](Pending& c) {
    if (c.directory && project_rule(c.rule->test) && c.bytes.size() > f.path_len + 1 &&
        c.bytes.compare(0, f.path_len, w.path) == 0 && c.bytes[f.path_len] == '/' &&
        c.bytes.find('/', f.path_len + 1) == std::string::npos)
      c.project_newest = f.source_newest;
  };
  for (std::size_t i = f.first_candidate; i < w.candidates.size(); ++i) directly_inside(w.candidates[i]);
  for (std::size_t i = f.first_small; i < w.small.size(); ++i) directly_inside(w.small[i]);
  // Links whose every name lies inside are settled where a finding needs
  // them, or when the list has doubled since it was last settled.
  auto settle = [&f] {
    f.alloc = add_bytes(f.alloc, settle_links(f.links));
    f.links_settled = f.links.size();
  };
  if (f.links.size() >= 4096 && f.links.size() >= 2 * f.links_settled) settle();
  bool became = false;
  if (f.examine && !f.excluded_below && !f.kept_below && f.total >= std::min(limits.dir_min, limits.precise_dir_min)) {
    Facts facts =
        is_root ? make_facts(w.path, w.root_name)
                : make_facts(lossy_utf8(w.path), lossy_utf8(std::string_view(w.path).substr(f.name_pos)));
    Beside beside;
    beside.parent_path =
        is_root ? parent_text(w.path) : w.path.substr(0, w.stack[w.stack.size() - 2].path_len);
    beside.own_path = w.path;
    beside.depth = f.depth;
    beside.role = w.role;
    const Rule* rule = first_match(kDirRules, facts, limits, &beside, f.total, true);
    // A finding at a path text already recorded is dropped, and then its
    // contents stand as they were examined.
    if (rule && !w.state.recorded.contains(facts.text)) {
      settle();
      if (is_root)
        facts.modified = modified_of(*w.root_stat);
      else if (f.own_mtime != kNoTime)
        facts.modified = Timestamp(std::chrono::nanoseconds(f.own_mtime));
      for (std::size_t i = f.first_candidate; i < w.candidates.size(); ++i)
        w.state.recorded.erase(w.candidates[i].facts.text);
      w.candidates.resize(f.first_candidate);
      w.small.resize(f.first_small);
      add_candidate(w, w.path, std::move(facts), rule, f.total, true, f.newest, f.alloc);
      became = true;
    }
  }
  // A small piece of project output, kept aside for its project.
  if (!became && f.examine && !f.excluded_below && !f.kept_below && !is_root && f.total > 0 &&
      small_artifact_name(std::string_view(w.path).substr(f.name_pos))) {
    Facts facts = make_facts(lossy_utf8(w.path), lossy_utf8(std::string_view(w.path).substr(f.name_pos)));
    Beside beside;
    beside.parent_path = w.path.substr(0, w.stack[w.stack.size() - 2].path_len);
    beside.own_path = w.path;
    beside.depth = f.depth;
    beside.role = w.role;
    const Rule* rule = nullptr;
    for (const Rule& r : kDirRules)
      if (project_rule(r.test) && matches(r, facts, limits, &beside)) {
        rule = &r;
        break;
      }
    if (rule && !w.state.recorded.contains(facts.text)) {
      settle();
      if (f.own_mtime != kNoTime) facts.modified = Timestamp(std::chrono::nanoseconds(f.own_mtime));
      Pending& p = w.small.emplace_back();
      p.bytes = w.path;
      p.facts = std::move(facts);
      p.rule = rule;
      p.size = f.total;
      p.directory = true;
      p.newest = f.newest;
      p.reclaimable = f.alloc;
      p.role = w.role;
      p.root_len = w.root_len;
      p.group = project_of(w);
      became = true;  // its files are output, not the project's own
    }
  }
  const bool f_is_git = !is_root && std::string_view(w.path).substr(f.name_pos) == ".git";
  std::optional<FolderSize> map_entry;
  if (f.depth <= kMapDepth) {
    map_entry.emplace();
    map_entry->name = is_root ? lossy_utf8(w.path) : lossy_utf8(std::string_view(w.path).substr(f.name_pos));
    map_entry->bytes = f.total;
    map_entry->children = keep_largest(std::move(f.sizes), f.total, f.depth);
  }
  const std::uint64_t total = f.total, alloc = f.alloc;
  const std::int64_t newest = f.newest, source_newest = f.source_newest;
  std::vector<Link> links = std::move(f.links);
  const std::size_t settled = f.links_settled;
  w.stack.pop_back();
  if (!w.stack.empty()) {
    Frame& parent = w.stack.back();
    parent.total = add_bytes(parent.total, total);
    parent.newest = std::max(parent.newest, newest);
    parent.alloc = add_bytes(parent.alloc, alloc);
    parent.links_settled += settled;
    if (parent.links.empty())
      parent.links = std::move(links);
    else
      parent.links.insert(parent.links.end(), links.begin(), links.end());
    // git's own folder changes with every status or fetch: not the project's files.
    if (!became && !(f_is_git)) parent.source_newest = std::max(parent.source_newest, source_newest);
    if (map_entry) parent.sizes.push_back(std::move(*map_entry));
  } else if (map_entry) {
    w.state.folder_sizes.push_back(std::move(*map_entry));
  }
}

// A listed folder's frame, its plain files already counted.
void push_frame(Walk& w, Frame frame) {
  frame.total = add_bytes(frame.total, frame.folder->files_total);
  frame.newest = std::max(frame.newest, frame.folder->files_newest);
  frame.source_newest = std::max(frame.source_newest, frame.folder->files_newest);
  frame.alloc = add_bytes(frame.alloc, frame.folder->files_alloc);
  frame.links = std::move(frame.folder->linked);
  w.stack.push_back(std::move(frame));
}

// False when the scan was cancelled.
bool run(Walk& w, Listers& listers) {
  const ScanState& s = w.state;
  while (!w.stack.empty()) {
    Frame& f = w.stack.back();
    if (f.next >= f.folder->items.size()) {
      close_top(w);
      continue;
    }
    Item& item = f.folder->items[f.next++];
    w.path.resize(f.path_len);
    if (f.separator) w.path.push_back('/');
    const std::size_t name_pos = w.path.size();
    w.path.append(item.name);

    bool visit = f.enter;
    bool on_trail = false;
    bool on_excluded_trail = false;
    if (f.excluded_below) on_excluded_trail = w.excluded_trail.contains(w.path.substr(w.rel_start));
    if (visit && f.pruned_below) {
      std::string rel = w.path.substr(w.rel_start);
      if (w.pruned_rel.contains(rel))
        visit = false;
      else
        on_trail = w.pruned_trail.contains(rel);
    }

    if (item.folder) {
      std::unique_ptr<Folder> folder = std::move(item.folder);
      listers.obtain(*folder);
      if (publish(w)) return false;
      if (!folder->opened) {
        if (folder->denied) ++w.state.unreadable;
        continue;
      }
      if (folder->keep) {
        // Left out as a whole, and every folder holding it stays whole too.
        listers.forget(*folder);
        w.state.kept.push_back(lossy_utf8(w.path));
        for (Frame& open : w.stack) open.kept_below = true;
        continue;
      }
      Frame child;
      child.path_len = w.path.size();
      child.name_pos = name_pos;
      child.depth = f.depth + 1;
      child.examine = visit;
      child.enter = visit && child.depth < s.max_depth;
      child.pruned_below = child.enter && on_trail;
      child.excluded_below = on_excluded_trail;
      child.first_candidate = w.candidates.size();
      child.first_small = w.small.size();
      child.own_mtime = child.newest = folder->own_mtime;
      child.folder = std::move(folder);
      push_frame(w, std::move(child));  // f is no longer valid
      continue;
    }
    if (visit) examine_file(w, item.name, item.size, item.mtime, item.alloc);
  }
  return true;
}
// Real paths of a list of folders, in normal form; those that cannot be
// resolved (missing) are left out: there is nothing there to keep out.
std::vector<std::string> real_forms(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const fs::path& p : paths) {
    if (p.empty() || !p.is_absolute()) continue;
    char* real = ::realpath(p.c_str(), nullptr);
    if (!real) continue;
    out.push_back(normal_form(real));
    std::free(real);
  }
  return out;
}

// Sets up the excluded paths below a target's root. False when the whole
// root is excluded.
bool plan_exclusions(Walk& w, const std::string& root) {
  if (w.state.excluded.empty()) return true;
  char* resolved = ::realpath(root.c_str(), nullptr);
  if (!resolved) return true;
  const std::string real_root = normal_form(resolved);
  std::free(resolved);
  for (const std::string& e : w.state.excluded) {
    if (at_or_below(real_root, e)) return false;
    if (!at_or_below(e, real_root)) continue;
    std::string rel = e.substr(real_root.size() + (real_root.back() == '/' ? 0 : 1));
    for (std::size_t cut = rel.find('/'); cut != std::string::npos; cut = rel.find('/', cut + 1))
      w.excluded_trail.insert(rel.substr(0, cut));
    w.excluded_rel.insert(std::move(rel));
  }
  return true;
}

// False when the scan was cancelled during the walk.
bool walk_target(ScanState& s, const std::string& root, TargetRole role) {
  struct stat followed;
  if (::stat(root.c_str(), &followed) != 0) return true;

  Walk w{s, root, {}, {}, root.size(), {}, {}, role, {}, {}, {}, {}, root.size(), {}, {}};
  w.root_name = final_component(root);
  if (!plan_exclusions(w, root)) return true;

  // Entries at or below an earlier directory finding are not examined.
  const std::string root_form = normal_form(root);
  for (const std::string& p : s.pruned) {
    if (at_or_below(root_form, p)) return true;
    if (!at_or_below(p, root_form)) continue;
    std::string rel = p.substr(root_form.size() + (root_form.back() == '/' ? 0 : 1));
    for (std::size_t cut = rel.find('/'); cut != std::string::npos; cut = rel.find('/', cut + 1))
      w.pruned_trail.insert(rel.substr(0, cut));
    w.pruned_rel.insert(std::move(rel));
  }

  struct stat own;
  if (::lstat(root.c_str(), &own) != 0) return true;
  const bool root_is_dir = S_ISDIR(own.st_mode);
  if (!root_is_dir && !S_ISLNK(own.st_mode) && w.root_name &&
      static_cast<std::uint64_t>(own.st_size) >= std::min(s.limits.file_min, s.limits.precise_file_min)) {
    Facts facts = make_facts(root, w.root_name);
    facts.modified = modified_of(own);
    facts.bytes = &root;
    const auto size = static_cast<std::uint64_t>(own.st_size);
    const Rule* rule = first_match(kFileRules, facts, s.limits, nullptr, size, false);
    const std::int64_t newest = nanos(*facts.modified);
    if (rule && !s.recorded.contains(facts.text))
      add_candidate(w, root, std::move(facts), rule, size, false, newest,
                    own.st_nlink > 1 ? 0 : static_cast<std::uint64_t>(own.st_blocks) * 512);
  }

  // A root that is a link to a folder is followed; its own entry is the link.
  // The root of a per-tool cache place is only their container.
  const bool examine = root_is_dir && w.root_name.has_value() && role != TargetRole::per_tool_caches;
  const bool enter = s.max_depth > 0;
  bool cancelled = false;
  if (S_ISDIR(followed.st_mode) && (examine || enter)) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      Listers listers;
      listers.cx = {fd, std::min(s.limits.file_min, s.limits.precise_file_min), &w.excluded_rel, &w.excluded_trail,
                    s.progress};
      auto folder = std::make_unique<Folder>();
      folder->excluded_below = !w.excluded_rel.empty();
      listers.obtain(*folder);
      if (publish(w)) cancelled = true;
      if (folder->opened && folder->keep) s.kept.push_back(lossy_utf8(root));
      if (folder->opened && !folder->keep && !cancelled) {
        Frame frame;
        frame.folder = std::move(folder);
        frame.path_len = root.size();
        frame.separator = root.empty() || root.back() != '/';
        frame.examine = examine;
        frame.enter = enter;
        frame.pruned_below = frame.enter && !w.pruned_rel.empty();
        frame.excluded_below = !w.excluded_rel.empty();
        frame.newest = nanos(modified_of(followed));
        w.root_stat = own;
        w.rel_start = root.size() + (frame.separator ? 1 : 0);
        push_frame(w, std::move(frame));
        // The root's listing shows whether there is anything to share out.
        if (s.threads.most > 1 && !listers.queue.empty()) listers.start(s.threads);
        cancelled = !run(w, listers);
      }
      listers.stop();  // every lister has ended before the folders are freed
      w.stack.clear();
      ::close(fd);
    }
  }

  if (cancelled) return false;

  // Small pieces of one project that reach the folder minimum together.
  std::unordered_map<std::string, std::uint64_t> group_total;
  for (const Pending& p : w.small) group_total[p.group] = add_bytes(group_total[p.group], p.size);
  for (Pending& p : w.small)
    if (group_total[p.group] >= s.limits.dir_min && !s.recorded.contains(p.facts.text)) {
      s.recorded.insert(p.facts.text);
      w.candidates.push_back(std::move(p));
    }
  for (Pending& p : w.candidates) {
    if (p.directory) s.pruned.push_back(normal_form(p.bytes));
    s.found.push_back(std::move(p));
  }
  return true;
}
ScanTarget custom_target(std::size_t index, const fs::path& root) {
  ScanTarget t;
  t.id = "custom-" + std::to_string(index);
  t.path = path_text(root);
  auto last = final_component(t.path);
  t.label = last ? std::string(*last) : t.path;
  t.kind = "custom";
  t.platform = {std::string(running_system())};
  t.selectedByDefault = true;
  struct stat st;
  t.exists = ::stat(root.c_str(), &st) == 0;
  return t;
}

Finding to_finding(Pending& p, const ScanState& s, std::string_view language) {
  const Rule& r = *p.rule;
  std::vector<std::string> tags;
  for (const char* tag : r.tags)
    if (tag) tags.emplace_back(tag);
  std::string name = r.name_key ? std::string(tr(language, r.name_key)) : std::move(p.facts.name);
  Finding f =
      build_finding(fs::path(p.bytes), std::move(name), r.category, r.risk, r.action,
                    std::string(tr(language, r.reason_key)), std::string(tr(language, r.impact_key)), p.size,
                    p.facts.modified, std::move(tags), std::string(tr(language, r.access_key)),
                    s.limits.demo ? r.demo_confidence : r.confidence);
  if (p.newest != kNoTime) f.newestModifiedAt = Timestamp(std::chrono::nanoseconds(p.newest));
  f.entryType = p.directory ? EntryType::folder : EntryType::file;
  if (!p.group.empty()) f.tags.emplace_back("project-group");
  if (project_rule(r.test)) f.project = lossy_utf8(p.group.empty() ? parent_text(p.bytes) : p.group);
  f.reclaimableBytes = p.reclaimable;
  f.status = p.status;
  if (p.status) f.statusReason = std::move(p.status_reason);
  if (!p.command.empty()) {
    if (r.test == Test::tool_store) f.accessHint = trf(language, "finding.toolStore.access", {{"command", p.command}});
    f.cleanCommand = std::move(p.command);
  }
  return f;
}

// ---- after the walk ------------------------------------------------------------

// A finding inside another (a later target met the outer folder) is part of
// it: only the outer one stays, its total already counts the inner.
void fold_nested(std::vector<Pending>& found) {
  std::unordered_set<std::string> dirs;
  for (const Pending& p : found)
    if (p.directory) dirs.insert(normal_form(p.bytes));
  if (dirs.empty()) return;
  std::erase_if(found, [&](const Pending& p) {
    std::string at = normal_form(p.bytes);
    for (std::size_t cut = at.rfind('/'); cut != std::string::npos && cut > 0; cut = at.rfind('/', cut - 1))
      if (dirs.contains(at.substr(0, cut))) return true;
    return false;
  });
}

std::string first_line_value(const std::string& path, std::string_view key) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text(16 * 1024, '\0');
  ssize_t n = ::read(fd, text.data(), text.size());
  ::close(fd);
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  if (key.empty()) {  // the whole first line
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
  }
  std::size_t at = text.find(key);
  if (at == std::string::npos) return {};
  std::size_t open = text.find('"', at), close = open == std::string::npos ? open : text.find('"', open + 1);
  if (close == std::string::npos) return {};
  return text.substr(open + 1, close - open - 1);
}

// Toolchains a Rust project asks for (rust-toolchain.toml or rust-toolchain
// beside a Cargo.toml whose output was found) and rustup's folder overrides.
std::vector<std::string> pinned_toolchains(const std::vector<Pending>& found) {
  std::vector<std::string> pins;
  for (const Pending& p : found) {
    if (p.rule->test != Test::rust_target) continue;
    const std::string project = parent_text(p.bytes);
    std::string channel = first_line_value(project + "/rust-toolchain.toml", "channel");
    if (channel.empty()) channel = first_line_value(project + "/rust-toolchain", "");
    if (!channel.empty() && channel.find('[') == std::string::npos) pins.push_back(channel);
  }
  for (const Pending& p : found) {
    if (p.role != TargetRole::rustup_toolchains) continue;
    std::string settings = parent_text(p.bytes.substr(0, p.root_len)) + "/settings.toml";
    int fd = ::open(settings.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) break;
    std::string text(64 * 1024, '\0');
    ssize_t n = ::read(fd, text.data(), text.size());
    ::close(fd);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    std::size_t at = text.find("[overrides]");
    if (at == std::string::npos) break;
    // Lines "\"/path\" = \"toolchain\"" until the next table.
    std::size_t line = text.find('\n', at);
    while (line != std::string::npos && line + 1 < text.size() && text[line + 1] != '[') {
      std::size_t next = text.find('\n', line + 1);
      std::string row = text.substr(line + 1, next == std::string::npos ? std::string::npos : next - line - 1);
      std::size_t eq = row.find('=');
      if (eq != std::string::npos) {
        std::size_t q1 = row.find('"', eq), q2 = q1 == std::string::npos ? q1 : row.find('"', q1 + 1);
        if (q2 != std::string::npos) pins.push_back(row.substr(q1 + 1, q2 - q1 - 1));
      }
      line = next;
    }
    break;
  }
  return pins;
}

// The android package paths of one API level's system images:
// "system-images;android-34;google_apis;x86_64".
std::string android_packages(const std::string& level_dir, std::string_view level) {
  std::string out;
  auto list = [](const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
      while (const dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
      ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  for (const std::string& tag : list(level_dir))
    for (const std::string& abi : list(level_dir + "/" + tag)) {
      if (!out.empty()) out += ' ';
      out += "\"system-images;" + std::string(level) + ";" + tag + ";" + abi + "\"";
    }
  return out;
}

// The command that cleans a store the way its tool does, if there is one.
std::string clean_command(const Pending& p) {
  const std::string& name = p.facts.name;
  switch (p.role) {
    case TargetRole::rustup_toolchains:
      return "rustup toolchain uninstall " + name;
    case TargetRole::android_images: {
      std::string packages = android_packages(p.bytes, name);
      return "sdkmanager --uninstall " + (packages.empty() ? "\"system-images;" + name + ";…\"" : packages);
    }
    case TargetRole::android_avds:
      return "avdmanager delete avd -n " + name.substr(0, name.size() - 4);
    case TargetRole::ollama_models:
      return "ollama rm <model>";
    case TargetRole::conda_pkgs:
      return "conda clean --all";
    case TargetRole::conda_envs:
      return "conda env remove -n " + name;
    case TargetRole::whole_cache:
      return "ccache -C";
    case TargetRole::per_tool_caches: {
      static constexpr std::pair<std::string_view, std::string_view> kTools[] = {
          {"go-build", "go clean -cache"},   {"ccache", "ccache -C"},
          {"pip", "pip cache purge"},        {"yarn", "yarn cache clean"},
          {"_cacache", "npm cache clean --force"}, {"huggingface", "huggingface-cli delete-cache"},
          {"pypoetry", "poetry cache clear --all ."}, {"uv", "uv cache clean"},
      };
      for (const auto& [tool, command] : kTools)
        if (name == tool) return std::string(command);
      return {};
    }
    default:
      return {};
  }
}

// The application whose cache a finding is, by the folder it sits in.
std::string cache_app(const Pending& p) {
  if (p.role != TargetRole::per_tool_caches && p.role != TargetRole::app_config &&
      p.role != TargetRole::flatpak_apps && p.role != TargetRole::snap_apps)
    return {};
  if (p.bytes.size() <= p.root_len + 1) return {};
  std::string app = p.bytes.substr(p.root_len + 1);
  app = app.substr(0, app.find('/'));
  if (p.role == TargetRole::flatpak_apps) app = app.substr(app.rfind('.') + 1);  // com.slack.Slack -> Slack
  return app;
}

// "Name (1).ext" or "Name(copy).ext" -> "Name.ext"; empty when no such mark.
std::string original_name(std::string name) {
  for (std::string_view mark : {"(1)", "(copy)"}) {
    std::size_t at = name.find(mark);
    if (at == std::string::npos) continue;
    std::size_t from = at > 0 && name[at - 1] == ' ' ? at - 1 : at;
    name.erase(from, at + mark.size() - from);
    return name;
  }
  return {};
}

bool archive_name(std::string_view lower_name) {
  return ends_with_any(lower_name, {".zip", ".7z", ".rar", ".tar", ".tar.gz", ".tgz", ".tar.xz", ".tar.zst",
                                    ".tar.bz2", ".tbz2"});
}

std::string day_text(std::int64_t ns) {
  std::string t = format_timestamp(Timestamp(std::chrono::nanoseconds(ns)));
  return t.substr(0, 10);
}

// Holds back what is in use, what looks personal and copies whose original
// could not be shown identical. Reads /proc once, and a project's git index
// once per working tree.
void judge(std::vector<Pending>& found, const ScanState& s, const ScanConfig& config) {
  if (found.empty()) return;
  const ProcessTable procs = read_processes();
  std::unordered_map<std::string, bool> dirty;  // by working tree
  const std::int64_t now = nanos(now_utc());
  const std::int64_t active_since =
      config.active_days > 0 && !config.demo
          ? now - static_cast<std::int64_t>(config.active_days) * 86'400 * 1'000'000'000LL
          : INT64_MAX;
  const std::string_view lang = config.language;
  for (Pending& p : found) {
    auto hold = [&](FindingStatus status, std::string reason) {
      p.status = status;
      p.status_reason = std::move(reason);
    };
    if (p.directory && project_rule(p.rule->test)) {
      const std::string project = parent_text(p.bytes);
      if (p.project_newest != kNoTime && p.project_newest >= active_since) {
        hold(FindingStatus::in_use, trf(lang, "finding.inUse.recent", {{"date", day_text(p.project_newest)}}));
        continue;
      }
      if (auto tree = git_worktree(project, p.bytes.substr(0, p.root_len))) {
        auto [at, fresh] = dirty.try_emplace(*tree, false);
        if (fresh) at->second = git_tree_dirty(*tree);
        if (at->second) {
          hold(FindingStatus::in_use, std::string(tr(lang, "finding.inUse.gitDirty")));
          continue;
        }
      }
      if (auto who = process_inside(procs, project)) {
        hold(FindingStatus::in_use, trf(lang, "finding.inUse.process", {{"process", *who}}));
        continue;
      }
    }
    if (std::string app = cache_app(p); !app.empty()) {
      if (auto who = app_running(procs, app)) {
        hold(FindingStatus::in_use, trf(lang, "finding.inUse.appRunning", {{"process", *who}}));
        continue;
      }
    }
    if (auto who = process_inside(procs, p.bytes)) {
      hold(FindingStatus::in_use, trf(lang, "finding.inUse.open", {{"process", *who}}));
      continue;
    }
    if (p.rule->category == FindingCategory::download_installer && !p.directory &&
        archive_name(p.facts.lower_name)) {
      if (look_into_archive(p.bytes).kind == ArchiveKind::personal)
        hold(FindingStatus::personal_archive, std::string(tr(lang, "finding.personalArchive.reason")));
      continue;
    }
    if (p.rule->test == Test::duplicate && !p.directory) {
      const std::string original = original_name(std::string(final_component(p.bytes).value_or("")));
      const std::string path = parent_text(p.bytes) + "/" + original;
      if (original.empty() || s.recorded.contains(lossy_utf8(path)) || !identical_files(path, p.bytes))
        hold(FindingStatus::unverified_copy, std::string(tr(lang, "finding.unverifiedCopy.reason")));
    }
  }
}

// Report totals and hotspots from the sorted findings: what a purge frees
// counts the findings that can be acted on, and the hotspots are the six
// largest of those that can be moved.
void sum_up(ScanReport& report) {
  report.totalBytes = report.reclaimableBytes = 0;
  report.hotspots.clear();
  for (const Finding& f : report.findings) {
    report.totalBytes = add_bytes(report.totalBytes, f.expectedBytes);
    if (f.action != ActionKind::analyze_only)
      report.reclaimableBytes = add_bytes(report.reclaimableBytes, f.reclaimableBytes.value_or(f.expectedBytes));
    if (f.action == ActionKind::quarantine && !f.status && report.hotspots.size() < 6)
      report.hotspots.push_back({f.name, f.path, f.expectedBytes});
  }
}

}  // namespace

ListingProbe& listing_probe() {
  static ListingProbe probe;
  return probe;
}

ScanThreads scan_threads(unsigned requested) {
  auto fixed = [](unsigned n) {
    n = std::min(n, kMaxScanThreads);
    return ScanThreads{n, n};
  };
  if (requested > 0) return fixed(requested);
  if (const char* env = std::getenv("ORVANE_SCAN_THREADS")) {
    unsigned n = 0;
    auto [end, ec] = std::from_chars(env, env + std::strlen(env), n);
    if (ec == std::errc() && *end == 0 && n > 0) return fixed(n);
  }
  // The processors this process may run on.
  unsigned cores = std::thread::hardware_concurrency();
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    cores = static_cast<unsigned>(CPU_COUNT(&set));
#endif
  cores = std::max(1u, cores);
  // A warm cache is listed at processor speed: more threads than processors
  // only switch and contend. A cold one is listed at the disk's speed, where
  // several requests in flight per processor pay off.
  const unsigned most = std::clamp(16 * cores, 8u, 32u);
#if defined(RUSAGE_THREAD)
  return {std::min(cores, most), most};
#else
  return {most, most};  // no way to see listings wait: keep the cold cache's count
#endif
}

Result<ScanReport> scan(ScanConfig config) {
  ScanReport report;
  report.startedAt = now_utc();
  report.scanId = new_uuid();
  report.mode = config.demo ? ScanMode::demo : ScanMode::focused;

  if (config.roots) {
    for (std::size_t i = 0; i < config.roots->size(); ++i)
      report.scanTargets.push_back(custom_target(i, (*config.roots)[i]));
  } else {
    report.scanTargets = default_targets(config.demo, config.language);
    for (std::size_t i = 0; i < config.extra_roots.size(); ++i)
      report.scanTargets.push_back(custom_target(i, config.extra_roots[i]));
  }

  ScanState state{limits_for(config),      config.max_depth, {}, {}, {}, {}, 0,
                  scan_threads(config.threads), config.progress, {}, {}};
  // Quarantined items are never found again.
  config.excluded.push_back(quarantine_root());
  state.excluded = real_forms(config.excluded);
  ScanProgress* progress = config.progress;
  if (progress) {
    {
      std::lock_guard lock(progress->targets_mutex);
      progress->target_labels.clear();
      progress->target_paths.clear();
      for (const ScanTarget& target : report.scanTargets) {
        progress->target_labels.push_back(target.label);
        progress->target_paths.push_back(target.path);
      }
    }
    progress->targets_total.store(static_cast<std::uint32_t>(report.scanTargets.size()),
                                  std::memory_order_relaxed);
    if (progress->started_ns.load(std::memory_order_relaxed) == 0)
      progress->started_ns.store(progress_clock_ns(), std::memory_order_release);
  }
  // Ends the scan as cancelled: the partial walk is dropped.
  auto cancelled = [&]() -> Result<ScanReport> {
    if (progress) progress->finished_ns.store(progress_clock_ns(), std::memory_order_release);
    return fail(std::string(tr(config.language, "scan.error.cancelled")));
  };
  std::unordered_set<std::string> walked;  // real paths of the targets walked so far
  for (std::size_t i = 0; i < report.scanTargets.size(); ++i) {
    const ScanTarget& target = report.scanTargets[i];
    if (progress) {
      if (cancel_requested(*progress)) return cancelled();
      progress->target_index.store(static_cast<std::uint32_t>(i), std::memory_order_relaxed);
    }
    // Two targets that are one folder (~/.steam/steam links into ~/.local/share/Steam) are walked once.
    if (char* real = ::realpath(target.path.c_str(), nullptr)) {
      const bool again = !walked.insert(real).second;
      std::free(real);
      if (again) {
        if (progress) progress->targets_done.store(static_cast<std::uint32_t>(i + 1), std::memory_order_relaxed);
        continue;
      }
    }
    if (!walk_target(state, target.path,
                     target.kind == "custom" ? TargetRole::plain : target_role(target.id)))
      return cancelled();
    if (progress) progress->targets_done.store(static_cast<std::uint32_t>(i + 1), std::memory_order_relaxed);
  }

  fold_nested(state.found);
  // Stores: a toolchain a project pins stays; an environment is old after 90 days untouched.
  const std::vector<std::string> pins = pinned_toolchains(state.found);
  const std::int64_t env_cutoff = nanos(now_utc() - std::chrono::hours(24 * 90));
  std::erase_if(state.found, [&](const Pending& p) {
    if (p.role == TargetRole::rustup_toolchains && p.rule->test == Test::tool_store)
      return std::any_of(pins.begin(), pins.end(), [&](const std::string& c) { return toolchain_matches(p.facts.name, c); });
    if (p.role == TargetRole::conda_envs && p.rule->test == Test::tool_store) return p.newest > env_cutoff;
    return false;
  });
  for (Pending& p : state.found) p.command = clean_command(p);
  if (config.check_use) judge(state.found, state, config);
  report.findings.reserve(state.found.size());
  for (Pending& p : state.found) report.findings.push_back(to_finding(p, state, config.language));
  report.folderSizes = std::move(state.folder_sizes);
  std::stable_sort(report.findings.begin(), report.findings.end(),
                   [](const Finding& a, const Finding& b) { return a.expectedBytes > b.expectedBytes; });
  sum_up(report);
  if (report.findings.empty()) report.warnings.emplace_back(tr(config.language, "scan.warning.noCandidates"));
  if (state.unreadable > 0)
    report.warnings.push_back(
        trf(config.language, "scan.warning.unreadable", {{"count", std::to_string(state.unreadable)}}));
  for (const std::string& kept : state.kept)
    report.warnings.push_back(trf(config.language, "scan.warning.kept", {{"path", kept}}));
  report.completedAt = now_utc();
  if (progress) progress->finished_ns.store(progress_clock_ns(), std::memory_order_release);
  return report;
}

ScanTarget make_custom_target(std::size_t index, const fs::path& root) { return custom_target(index, root); }

void keep_older_than(ScanReport& report, std::uint32_t days, Timestamp now) {
  const Timestamp cutoff = now - std::chrono::hours(24) * static_cast<std::int64_t>(days);
  std::erase_if(report.findings, [&](const Finding& f) {
    const auto& when = f.newestModifiedAt ? f.newestModifiedAt : f.modifiedAt;
    return !when || *when > cutoff;
  });
  sum_up(report);
}

Finding build_finding(const fs::path& path, std::string name, FindingCategory category, RiskLevel risk,
                      ActionKind action, std::string reason, std::string impact, std::uint64_t expected_bytes,
                      std::optional<Timestamp> modified, std::vector<std::string> tags,
                      std::string access_hint, float confidence) {
  Finding f;
  f.id = new_uuid();
  f.name = std::move(name);
  f.path = path_text(path);
  f.category = category;
  f.risk = risk;
  f.action = action;
  f.reason = std::move(reason);
  f.impact = std::move(impact);
  f.expectedBytes = expected_bytes;
  f.confidence = confidence;
  f.tags = std::move(tags);
  f.modifiedAt = modified;
  f.accessHint = std::move(access_hint);
  return f;
}

bool is_vm_dir(const fs::path& path, std::string_view match) {
  auto name = final_component(path.native());
  std::string lower = name ? unicode_lower(lossy_utf8(*name)) : std::string();
  return vm_test(name.has_value(), lower, match);
}

}  // namespace orvane
