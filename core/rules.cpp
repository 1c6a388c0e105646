// The rule tables and their tests. See rules.h: nothing here reads the disk.
#include "core/rules.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <utility>

#include "core/paths.h"
#include "core/text.h"

namespace orvane {

namespace {

// clang-format off
// Tested in order on directories whose total reaches the directory minimum.
const Rule kDirRules[] = {
    {RuleTest::ai_backup, Min::standard, nullptr, FindingCategory::ai_backup, RiskLevel::archive, ActionKind::quarantine,
     0.97f, 0.97f, {"ai", "backup"}, "finding.ai.reason", "finding.ai.impact", "finding.ai.access"},
    {RuleTest::rust_target, Min::standard, "finding.rust.name", FindingCategory::build_artifact, RiskLevel::safe, ActionKind::quarantine,
     0.99f, 0.99f, {"rust", "build"}, "finding.rust.reason", "finding.rust.impact", "finding.rust.access"},
    {RuleTest::build_output, Min::standard, nullptr, FindingCategory::build_artifact, RiskLevel::safe, ActionKind::quarantine,
     0.92f, 0.92f, {"build", "rebuildable"}, "finding.build.reason", "finding.build.impact", "finding.build.access"},
    {RuleTest::cache, Min::standard, nullptr, FindingCategory::cache, RiskLevel::archive, ActionKind::quarantine,
     0.90f, 0.90f, {"cache", nullptr}, "finding.cache.reason", "finding.cache.impact", "finding.cache.access"},
    {RuleTest::docker, Min::standard, "finding.docker.name", FindingCategory::docker_data, RiskLevel::cautious, ActionKind::guided_cleanup,
     0.95f, 0.95f, {"docker", nullptr}, "finding.docker.reason", "finding.docker.impact", "finding.docker.access"},
    {RuleTest::vm, Min::standard, nullptr, FindingCategory::virtual_machine, RiskLevel::blocked, ActionKind::analyze_only,
     0.96f, 0.99f, {"vm", nullptr}, "finding.vm.reason", "finding.vm.impact", "finding.vm.access"},
    // Dependency folders, verified by the project's own marker.
    {RuleTest::node_modules, Min::precise, nullptr, FindingCategory::build_artifact, RiskLevel::safe, ActionKind::quarantine,
     0.97f, 0.97f, {"node", "dependencies"}, "finding.nodeModules.reason", "finding.nodeModules.impact", "finding.nodeModules.access"},
    {RuleTest::python_venv, Min::precise, nullptr, FindingCategory::build_artifact, RiskLevel::safe, ActionKind::quarantine,
     0.96f, 0.96f, {"python", "dependencies"}, "finding.pythonVenv.reason", "finding.pythonVenv.impact", "finding.pythonVenv.access"},
    {RuleTest::composer_vendor, Min::precise, nullptr, FindingCategory::build_artifact, RiskLevel::safe, ActionKind::quarantine,
     0.95f, 0.95f, {"php", "dependencies"}, "finding.composerVendor.reason", "finding.composerVendor.impact", "finding.composerVendor.access"},
    {RuleTest::cocoapods, Min::precise, nullptr, FindingCategory::build_artifact, RiskLevel::safe, ActionKind::quarantine,
     0.95f, 0.95f, {"cocoapods", "dependencies"}, "finding.cocoaPods.reason", "finding.cocoaPods.impact", "finding.cocoaPods.access"},
    {RuleTest::dart_tool, Min::precise, nullptr, FindingCategory::build_artifact, RiskLevel::safe, ActionKind::quarantine,
     0.96f, 0.96f, {"dart", "dependencies"}, "finding.dartTool.reason", "finding.dartTool.impact", "finding.dartTool.access"},
    {RuleTest::gradle, Min::precise, nullptr, FindingCategory::build_artifact, RiskLevel::safe, ActionKind::quarantine,
     0.95f, 0.95f, {"gradle", "build"}, "finding.gradle.reason", "finding.gradle.impact", "finding.gradle.access"},
    {RuleTest::maven_target, Min::precise, nullptr, FindingCategory::build_artifact, RiskLevel::safe, ActionKind::quarantine,
     0.97f, 0.97f, {"maven", "build"}, "finding.maven.reason", "finding.maven.impact", "finding.maven.access"},
    {RuleTest::stack_work, Min::standard, nullptr, FindingCategory::build_artifact, RiskLevel::safe, ActionKind::quarantine,
     0.93f, 0.93f, {"haskell", "build"}, "finding.stackWork.reason", "finding.stackWork.impact", "finding.stackWork.access"},
    {RuleTest::elixir_build, Min::precise, nullptr, FindingCategory::build_artifact, RiskLevel::safe, ActionKind::quarantine,
     0.96f, 0.96f, {"elixir", "build"}, "finding.elixirBuild.reason", "finding.elixirBuild.impact", "finding.elixirBuild.access"},
    // Tool caches inside projects.
    {RuleTest::js_build, Min::precise, nullptr, FindingCategory::build_artifact, RiskLevel::safe, ActionKind::quarantine,
     0.95f, 0.95f, {"javascript", "build"}, "finding.jsBuild.reason", "finding.jsBuild.impact", "finding.jsBuild.access"},
    {RuleTest::js_cache, Min::precise, nullptr, FindingCategory::cache, RiskLevel::safe, ActionKind::quarantine,
     0.95f, 0.95f, {"javascript", "cache"}, "finding.jsCache.reason", "finding.jsCache.impact", "finding.jsCache.access"},
    {RuleTest::python_cache, Min::standard, nullptr, FindingCategory::cache, RiskLevel::safe, ActionKind::quarantine,
     0.93f, 0.93f, {"python", "cache"}, "finding.pythonCache.reason", "finding.pythonCache.impact", "finding.pythonCache.access"},
    {RuleTest::zig, Min::standard, nullptr, FindingCategory::build_artifact, RiskLevel::safe, ActionKind::quarantine,
     0.93f, 0.93f, {"zig", "build"}, "finding.zig.reason", "finding.zig.impact", "finding.zig.access"},
    {RuleTest::dotnet, Min::precise, nullptr, FindingCategory::build_artifact, RiskLevel::safe, ActionKind::quarantine,
     0.94f, 0.94f, {"dotnet", "build"}, "finding.dotnet.reason", "finding.dotnet.impact", "finding.dotnet.access"},
    // Caches that say so, and the places of the normal set that are caches.
    {RuleTest::cache_tag, Min::precise, nullptr, FindingCategory::cache, RiskLevel::archive, ActionKind::quarantine,
     0.95f, 0.95f, {"cache", "tagged"}, "finding.cacheTag.reason", "finding.cacheTag.impact", "finding.cacheTag.access"},
    {RuleTest::tool_cache, Min::precise, nullptr, FindingCategory::cache, RiskLevel::archive, ActionKind::quarantine,
     0.90f, 0.90f, {"cache", "tool"}, "finding.toolCache.reason", "finding.toolCache.impact", "finding.toolCache.access"},
    {RuleTest::trash, Min::standard, "finding.trash.name", FindingCategory::cache, RiskLevel::archive, ActionKind::quarantine,
     0.90f, 0.90f, {"trash", nullptr}, "finding.trash.reason", "finding.trash.impact", "finding.trash.access"},
    {RuleTest::podman, Min::standard, "finding.podman.name", FindingCategory::docker_data, RiskLevel::cautious, ActionKind::guided_cleanup,
     0.95f, 0.95f, {"podman", nullptr}, "finding.podman.reason", "finding.podman.impact", "finding.podman.access"},
    // Build folders, app caches and stores that only their own tool should clean.
    {RuleTest::cmake_build, Min::precise, nullptr, FindingCategory::build_artifact, RiskLevel::safe, ActionKind::quarantine,
     0.94f, 0.94f, {"cmake", "build"}, "finding.cmakeBuild.reason", "finding.cmakeBuild.impact", "finding.cmakeBuild.access"},
    {RuleTest::app_cache, Min::precise, nullptr, FindingCategory::cache, RiskLevel::archive, ActionKind::quarantine,
     0.92f, 0.92f, {"cache", "app"}, "finding.appCache.reason", "finding.appCache.impact", "finding.appCache.access"},
    {RuleTest::old_extension, Min::precise, nullptr, FindingCategory::cache, RiskLevel::archive, ActionKind::quarantine,
     0.90f, 0.90f, {"editor", "extension"}, "finding.oldExtension.reason", "finding.oldExtension.impact", "finding.oldExtension.access"},
    {RuleTest::tool_store, Min::precise, nullptr, FindingCategory::cache, RiskLevel::cautious, ActionKind::guided_cleanup,
     0.90f, 0.90f, {"tool", "store"}, "finding.toolStore.reason", "finding.toolStore.impact", "finding.toolStore.access"},
    {RuleTest::whole_cache, Min::precise, nullptr, FindingCategory::cache, RiskLevel::archive, ActionKind::quarantine,
     0.90f, 0.90f, {"cache", "tool"}, "finding.toolCache.reason", "finding.toolCache.impact", "finding.toolCache.access"},
};


// Tested in order on every other entry whose size reaches the file minimum.
const Rule kFileRules[] = {
    {RuleTest::installer, Min::standard, nullptr, FindingCategory::download_installer, RiskLevel::archive, ActionKind::quarantine,
     0.89f, 0.89f, {"downloads", "installer"},
     "finding.installer.reason", "finding.installer.impact", "finding.installer.access"},
    {RuleTest::duplicate, Min::standard, nullptr, FindingCategory::duplicate, RiskLevel::archive, ActionKind::quarantine,
     0.65f, 0.65f, {"duplicate", nullptr},
     "finding.duplicate.reason", "finding.duplicate.impact", "finding.duplicate.access"},
    {RuleTest::vm, Min::standard, nullptr, FindingCategory::virtual_machine, RiskLevel::blocked, ActionKind::analyze_only,
     0.97f, 0.97f, {"vm", nullptr}, "finding.vmFile.reason", "finding.vmFile.impact", "finding.vmFile.access"},
    {RuleTest::linux_installer, Min::standard, nullptr, FindingCategory::download_installer, RiskLevel::archive, ActionKind::quarantine,
     0.89f, 0.89f, {"downloads", "installer"},
     "finding.linuxInstaller.reason", "finding.linuxInstaller.impact", "finding.linuxInstaller.access"},
    {RuleTest::vm_disk, Min::standard, nullptr, FindingCategory::virtual_machine, RiskLevel::blocked, ActionKind::analyze_only,
     0.97f, 0.97f, {"vm", nullptr}, "finding.vmDisk.reason", "finding.vmDisk.impact", "finding.vmDisk.access"},
    {RuleTest::core_dump, Min::precise, nullptr, FindingCategory::build_artifact, RiskLevel::archive, ActionKind::quarantine,
     0.88f, 0.88f, {"crash", "core"}, "finding.coreDump.reason", "finding.coreDump.impact", "finding.coreDump.access"},
    {RuleTest::large_log, Min::precise, nullptr, FindingCategory::build_artifact, RiskLevel::archive, ActionKind::quarantine,
     0.80f, 0.80f, {"log", nullptr}, "finding.largeLog.reason", "finding.largeLog.impact", "finding.largeLog.access"},
    {RuleTest::disk_content, Min::standard, nullptr, FindingCategory::virtual_machine, RiskLevel::blocked, ActionKind::analyze_only,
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

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Backslashes become slashes before lowering, so "C:\Users\X\Downloads\A.EXE" passes the same
// "/downloads/" and ".exe" tests as a POSIX path.
std::string match_text(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return unicode_lower(text);
}

// The installer rules' place and age test, after their own name test.
bool stale_download(const Shown& s, const Limits& limits) {
  const Facts& f = s.facts;
  // Outside the demo, the file must lie below a downloads folder somewhere in its lowered path;
  // the demo skips this place test.
  if (!limits.demo && !contains(f.match, "/downloads/")) return false;
  if (f.modified) {
    // 2,592,000 seconds is thirty days: a file last modified longer ago than that before the shown
    // instant is stale.
    if (*f.modified < s.now - std::chrono::seconds(2'592'000)) return true;
  } else if (limits.demo) {
    return true;
  }
  // A file that is recent, or has no time outside the demo, still qualifies when "old" appears
  // anywhere in its path text, folder names included.
  return contains(f.match, "old");
}

bool installer_test(const Shown& s, const Limits& limits) {
  const std::string& match = s.facts.match;
  // Only these seven extensions, tested on the lowered path, so "Setup.EXE" qualifies; the place
  // and age test then decides.
  if (match.size() < 4 || !ends_with_any(match, {".dmg", ".pkg", ".zip", ".apk", ".msi", ".exe", ".vsix"}))
    return false;
  return stale_download(s, limits);
}

// Disk images, packages and archives that Linux users download.
bool linux_installer_test(const Shown& s, const Limits& limits) {
  // Multi-part suffixes such as ".tar.gz" are tested whole: "x.tar.gz" matches, while a file
  // ending in plain ".gz" does not.
  if (!ends_with_any(s.facts.match, {".iso", ".img", ".deb", ".rpm", ".appimage", ".snap", ".flatpak", ".tar.gz",
                                     ".tgz", ".tar.xz", ".tar.zst", ".7z", ".rar"}))
    return false;
  return stale_download(s, limits);
}

// A cache folder Electron and Chromium apps keep in their settings folder:
// ~/.config/<App>/Cache and the like, or <App>/Service Worker/CacheStorage.
bool app_cache_test(const Shown& s) {
  const std::string& name = s.facts.name;
  switch (s.role) {
    case TargetRole::app_config: {
      // At depth 2 under an app settings root, any of these exact, case-sensitive names qualifies,
      // for example a folder named "GPUCache".
      if (s.depth == 2)
        return one_of(name, {"Cache", "CachedData", "GPUCache", "Code Cache", "DawnCache", "GrShaderCache",
                             "ShaderCache", "CachedExtensionVSIXs", "CachedProfilesData"});
      auto parent = final_component(s.parent_path);
      // At depth 3 only "CacheStorage" counts, and only when its parent folder is named exactly
      // "Service Worker".
      return s.depth == 3 && name == "CacheStorage" && parent && *parent == "Service Worker";
    }
    case TargetRole::flatpak_apps:
      // Under the Flatpak root, only an entry named "cache" at depth 2.
      return s.depth == 2 && name == "cache";
    case TargetRole::snap_apps: {
      auto parent = final_component(s.parent_path);
      // Under the Snap root, ".cache" at depth 3 whose parent is named "common".
      return s.depth == 3 && name == ".cache" && parent && *parent == "common";
    }
    default:
      // No other role holds app caches.
      return false;
  }
}

// "publisher.name-1.2.3" (an optional "-platform" after the version): the
// extension's id and its version numbers.
std::optional<std::pair<std::string, std::vector<unsigned>>> extension_version(std::string_view name) {
  // Tries each dash in turn and takes the first one followed by a digit. In
  // "a-b.c-1.2.3-linux-x64" the dash after "a" is skipped because "b" follows it, so the id is
  // "a-b.c" and the parts are {1,2,3}.
  for (std::size_t dash = name.find('-'); dash != std::string_view::npos; dash = name.find('-', dash + 1)) {
    if (dash + 1 >= name.size() || name[dash + 1] < '0' || name[dash + 1] > '9') continue;
    std::vector<unsigned> parts;
    std::size_t i = dash + 1;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9') {
      unsigned v = 0;
      // A digit is known to be present, so only overflow of unsigned fails here; that makes the
      // whole name unversioned, and no later dash is tried.
      auto [end, ec] = std::from_chars(name.data() + i, name.data() + name.size(), v);
      if (ec != std::errc()) return std::nullopt;
      parts.push_back(v);
      i = static_cast<std::size_t>(end - name.data());
      // A dot leads to the next part and anything else ends the version, so "-linux-x64" is
      // dropped. In "1.2." the last dot is consumed and the loop stops at the end, giving {1,2}.
      if (i < name.size() && name[i] == '.') ++i;
      else break;
    }
    // Returns on the first dash that is followed by a digit, even when later dashes exist.
    return std::make_pair(std::string(name.substr(0, dash)), parts);
  }
  // No dash is followed by a digit: the name carries no version.
  return std::nullopt;
}

// Whether a newer version of the same extension (`mine`) is installed beside
// it (the names beside it known).
bool superseded_extension(const Shown& s, const std::pair<std::string, std::vector<unsigned>>& mine) {
  return std::any_of(s.names_beside.begin(), s.names_beside.end(), [&](std::string_view n) {
    auto other = extension_version(n);
    // Vectors compare lexicographically, so {1,10} beats {1,9} and {1,2,1} beats {1,2}. An equal
    // version, such as the entry's own name among its siblings, does not count.
    return other && other->first == mine.first && other->second > mine.second;
  });
}

// The stores whose own tool should clean them: which entries are findings.
template <class Knows>
bool tool_store_test(const Shown& s, Knows&& knows) {
  switch (s.role) {
    case TargetRole::rustup_toolchains:
      // A toolchain is a finding only once the default toolchain is known and the folder does not
      // belong to it. When the default is still unknown, knows() records that look so it can be
      // asked for.
      return s.depth == 1 && knows(Look::default_toolchain) && !toolchain_matches(s.facts.name, s.default_toolchain);
    case TargetRole::android_images:
      // Every system image entry at depth 1 is a finding.
      return s.depth == 1;
    case TargetRole::android_avds:
      // Only folders ending in ".avd", at depth 1.
      return s.depth == 1 && s.facts.name.ends_with(".avd");
    case TargetRole::ollama_models:
    case TargetRole::conda_pkgs:
      // For model stores and package caches, the root itself (depth 0) is the finding.
      return s.depth == 0;
    case TargetRole::conda_envs:
      // Each environment at depth 1.
      return s.depth == 1;
    default:
      return false;
  }
}

// Both suffixes are seven characters long, so the size test rejects a bare ".csproj" that has no
// stem.
bool dotnet_project(std::string_view n) { return n.size() > 7 && (n.ends_with(".csproj") || n.ends_with(".fsproj")); }

bool core_name(std::string_view name) {
  if (name == "core") return true;
  // "core" alone, or "core." followed by one or more digits, such as "core.12345". "core." alone
  // (size 5) and "core.1a" fail.
  return name.size() > 5 && name.starts_with("core.") &&
         name.find_first_not_of("0123456789", 5) == std::string_view::npos;
}

// A large file whose name says nothing about it: no extension, or a raw one.
bool bare_disk_name(std::string_view lower_name) {
  const std::size_t dot = lower_name.rfind('.');
  // The last dot decides. "disk" and ".hidden" (dot at 0) count as having no extension, "vm.raw"
  // counts through its raw extension, and "data.tar" does not count.
  if (dot == std::string_view::npos || dot == 0) return true;
  std::string_view ext = lower_name.substr(dot);
  return ext == ".img" || ext == ".raw" || ext == ".bin" || ext == ".disk";
}

// Inside container storage only the first rules (and Podman's own) apply:
// the later ones could pick out a folder of an image layer below the size
// at which the whole storage is reported.
bool applies_in_container_storage(RuleTest t) {
  switch (t) {
    case RuleTest::ai_backup:
    case RuleTest::rust_target:
    case RuleTest::build_output:
    case RuleTest::cache:
    case RuleTest::docker:
    case RuleTest::vm:
    case RuleTest::podman:
      // These are the first six folder rules in table order, plus Podman's own.
      return true;
    default:
      return false;
  }
}

// The Cache Directory Tagging convention: a file "CACHEDIR.TAG" whose content
// begins with this signature marks its folder as a cache.
constexpr std::string_view kCacheTagSignature = "Signature: 8a477f597d28d172789f06886806bc55";

// Whether the rule holds on what is known; `has(look)` and `knows(look)`
// note the first unknown look asked for and count it as absent meanwhile.
// Every look is used only positively, so a rule that holds with unknowns
// counted absent holds whatever they turn out to be.
template <class Has, class Knows>
bool holds(RuleTest test, const Shown& s, const Limits& limits, Has&& has, Knows&& knows) {
  const Facts& f = s.facts;
  // Every rule after the first ones needs a name and its place.
  const bool named = f.has_name && s.placed;
  switch (test) {
    // folders
    case RuleTest::ai_backup:
      // The lowered path must contain the segment followed by a slash, so entries beneath a .codex
      // or .claude backup folder match.
      return contains_any(f.match, {"/.codex/backup/", "/.claude/backup/"});
    case RuleTest::rust_target:
      // Same name as maven_target; Cargo.toml decides between them, and this rule comes first in
      // the table.
      return named && f.name == "target" && has(Look::cargo_toml);
    case RuleTest::build_output:
      // Needs a name but no place and no marker, and compares in lowercase, so "Build" and
      // "DerivedData" match.
      return f.has_name && (f.lower_name == "out" || f.lower_name == "dist" || f.lower_name == "build" ||
                            f.lower_name == "coverage" || f.lower_name == "deriveddata");
    case RuleTest::cache:
      // Either a folder named temp or caches in any case, or any path below Library/Caches or
      // AppData/Local/Temp.
      return (f.has_name && (f.lower_name == "temp" || f.lower_name == "caches")) ||
             contains_any(f.match, {"/library/caches/", "/appdata/local/temp/"});
    case RuleTest::docker:
      // "docker" anywhere in the lowered path counts, a parent folder's name included; only a path
      // ending in ".dockerignore" is left out.
      return contains(f.match, "docker") && !f.match.ends_with(".dockerignore");
    case RuleTest::vm:
      // Shared with the vm rule of the file table.
      return vm_test(f.has_name, f.lower_name, f.match);
    case RuleTest::node_modules:
      return named && f.name == "node_modules" && has(Look::package_json);
    case RuleTest::python_venv:
      return named && one_of(f.name, {".venv", "venv", "env"}) && has(Look::pyvenv_cfg);
    case RuleTest::composer_vendor:
      return named && f.name == "vendor" && has(Look::composer_json);
    case RuleTest::cocoapods:
      return named && f.name == "Pods" && has(Look::podfile);
    case RuleTest::dart_tool:
      return named && f.name == ".dart_tool" && has(Look::pubspec_yaml);
    case RuleTest::gradle:
      // has() counts an unknown marker as absent, so the later markers are still tried; knows()
      // keeps the first unknown one as the look to ask for.
      return named && one_of(f.name, {".gradle", "build"}) &&
             (has(Look::build_gradle) || has(Look::build_gradle_kts) || has(Look::settings_gradle) ||
              has(Look::settings_gradle_kts));
    case RuleTest::maven_target:
      return named && f.name == "target" && has(Look::pom_xml);
    case RuleTest::stack_work:
      // The name alone decides; no project marker is needed.
      return named && f.name == ".stack-work";
    case RuleTest::elixir_build:
      return named && f.name == "_build" && has(Look::mix_exs);
    case RuleTest::js_build:
      return named && one_of(f.name, {".next", ".nuxt", ".svelte-kit"}) && has(Look::package_json);
    case RuleTest::js_cache:
      return named && one_of(f.name, {".turbo", ".parcel-cache", ".angular"}) && has(Look::package_json);
    case RuleTest::python_cache:
      return named &&
             one_of(f.name, {"__pycache__", ".pytest_cache", ".mypy_cache", ".ruff_cache", ".tox", ".nox"});
    case RuleTest::zig:
      return named && one_of(f.name, {".zig-cache", "zig-cache", "zig-out"});
    case RuleTest::dotnet:
      // Needs the list of siblings to be known, and one sibling ending in .csproj or .fsproj.
      return named && one_of(f.name, {"bin", "obj"}) && knows(Look::names_beside) &&
             std::any_of(s.names_beside.begin(), s.names_beside.end(), dotnet_project);
    case RuleTest::cache_tag:
      // Judged by content, not by name: a known CACHEDIR.TAG text that begins with the signature,
      // with anything allowed after it.
      return s.placed && knows(Look::cache_tag) && s.cache_tag.starts_with(kCacheTagSignature);
    case RuleTest::tool_cache:
      // Each named folder directly inside the per-tool caches root.
      return named && s.role == TargetRole::per_tool_caches && s.depth == 1;
    case RuleTest::trash:
      // The trash root itself, reported whole.
      return s.placed && s.role == TargetRole::trash && s.depth == 0;
    case RuleTest::podman:
      // Any placed entry under container storage, at any depth.
      return s.placed && s.role == TargetRole::container_storage;
    case RuleTest::cmake_build:
      // The "cmake-build-" prefix alone is enough; otherwise a CMakeCache.txt marks a build folder
      // of any name.
      return named && (f.name.starts_with("cmake-build-") || has(Look::cmake_cache));
    case RuleTest::app_cache:
      return named && app_cache_test(s);
    case RuleTest::old_extension: {
      // A version of an editor extension beside which a newer one is installed.
      if (!named || s.role != TargetRole::editor_extensions || s.depth != 1) return false;
      auto mine = extension_version(f.name);
      // The name is parsed before knows() is asked, so an unversioned name never asks for the
      // sibling list.
      return mine && knows(Look::names_beside) && superseded_extension(s, *mine);
    }
    case RuleTest::tool_store:
      return named && tool_store_test(s, knows);
    case RuleTest::whole_cache:
      return s.placed && s.role == TargetRole::whole_cache && s.depth == 0;
    // files
    case RuleTest::installer:
      return installer_test(s, limits);
    case RuleTest::duplicate:
      // Case-sensitive on the original name: "report (1).pdf" and "a (copy)" match, while "(Copy)"
      // does not.
      return f.has_name && (contains(f.name, "(1)") || contains(f.name, "(copy)"));
    case RuleTest::linux_installer:
      return linux_installer_test(s, limits);
    case RuleTest::vm_disk:
      // .vdi, .vmdk and .vhd match anywhere; .qcow2 and .img match only inside libvirt or GNOME
      // Boxes image folders. The earlier vm rule in the file table already takes .qcow2 anywhere.
      return f.has_name && (ends_with_any(f.lower_name, {".vdi", ".vmdk", ".vhd"}) ||
                            ((f.lower_name.ends_with(".qcow2") || f.lower_name.ends_with(".img")) &&
                             contains_any(f.match, {"/libvirt/images/", "/gnome-boxes/images/"})));
    case RuleTest::core_dump:
      // Needs both the name form and a positive core_dump look on the file.
      return f.has_name && core_name(f.name) && has(Look::core_dump);
    case RuleTest::large_log:
      // Any .log file; rule_minimum holds it to the precise file minimum.
      return f.has_name && f.lower_name.ends_with(".log");
    case RuleTest::disk_content:
      // The last file rule: a bare or raw-looking name, and content confirmed as a disk image.
      return f.has_name && bare_disk_name(f.lower_name) && has(Look::disk_image);
  }
  // Reached only for a RuleTest value that the switch does not handle.
  return false;
}

}  // namespace

// Spans over the static tables, valid for the whole program; their order is the testing order.
std::span<const Rule> dir_rules() { return kDirRules; }
std::span<const Rule> file_rules() { return kFileRules; }

// Folder rules for artifacts that belong to a project; cache tags, tool stores, trash and similar
// rules are excluded.
bool project_rule(RuleTest t) {
  switch (t) {
    case RuleTest::rust_target:
    case RuleTest::build_output:
    case RuleTest::node_modules:
    case RuleTest::python_venv:
    case RuleTest::composer_vendor:
    case RuleTest::cocoapods:
    case RuleTest::dart_tool:
    case RuleTest::gradle:
    case RuleTest::maven_target:
    case RuleTest::stack_work:
    case RuleTest::elixir_build:
    case RuleTest::js_build:
    case RuleTest::js_cache:
    case RuleTest::python_cache:
    case RuleTest::zig:
    case RuleTest::dotnet:
    case RuleTest::cmake_build:
      return true;
    default:
      return false;
  }
}

bool small_artifact_name(std::string_view name) {
  // Exact, case-sensitive names taken from python_cache, zig, js_cache and js_build; .tox, .nox,
  // zig-out and .angular are not among them.
  return one_of(name, {"__pycache__", ".pytest_cache", ".mypy_cache", ".ruff_cache", ".zig-cache", "zig-cache",
                       ".turbo", ".parcel-cache", ".next", ".nuxt", ".svelte-kit"});
}

Facts make_facts(std::string text, std::optional<std::string_view> name) {
  Facts f;
  // match is computed before text is moved into the struct; in the other order it would be built
  // from a moved-from string.
  f.match = match_text(text);
  f.text = std::move(text);
  // Without a name, has_name stays false and every rule that needs a name fails.
  if (name) {
    f.has_name = true;
    f.name = std::string(*name);
    f.lower_name = unicode_lower(f.name);
  }
  return f;
}

std::optional<Marker> marker_of(Look look) {
  // Maps each marker look to its file name; looks with no marker file, such as names_beside or
  // cache_tag, give nullopt.
  switch (look) {
    case Look::cargo_toml: return Marker{"Cargo.toml", false};
    case Look::package_json: return Marker{"package.json", false};
    case Look::composer_json: return Marker{"composer.json", false};
    case Look::podfile: return Marker{"Podfile", false};
    case Look::pubspec_yaml: return Marker{"pubspec.yaml", false};
    case Look::build_gradle: return Marker{"build.gradle", false};
    case Look::build_gradle_kts: return Marker{"build.gradle.kts", false};
    case Look::settings_gradle: return Marker{"settings.gradle", false};
    case Look::settings_gradle_kts: return Marker{"settings.gradle.kts", false};
    case Look::pom_xml: return Marker{"pom.xml", false};
    case Look::mix_exs: return Marker{"mix.exs", false};
    case Look::pyvenv_cfg: return Marker{"pyvenv.cfg", true};
    case Look::cmake_cache: return Marker{"CMakeCache.txt", true};
    default: return std::nullopt;
  }
}

Verdict matches(const Rule& rule, const Shown& s, const Limits& limits) {
  // In Docker or container storage, a rule outside the early set gets a plain default answer and
  // asks for no look.
  if (s.placed && (s.role == TargetRole::docker_storage || s.role == TargetRole::container_storage) &&
      !applies_in_container_storage(rule.test))
    return {};
  std::optional<Look> ask;
  // Only the first unknown look is kept, so a look verdict asks for one look at a time.
  auto knows = [&](Look l) {
    if (s.knows(l)) return true;
    if (!ask) ask = l;
    return false;
  };
  // True only for a look that is known and present; an unknown look counts as absent here but is
  // still recorded.
  auto has = [&](Look l) { return knows(l) && s.has(l); };
  // A yes stands even when some look was unknown, because looks only ever count in favour of a
  // rule.
  if (holds(rule.test, s, limits, has, knows)) return {Verdict::Is::yes};
  // The rule failed with some look still unknown, so the verdict asks for that look instead of
  // giving a final answer.
  if (ask) return {Verdict::Is::look, *ask};
  return {};
}

std::uint64_t rule_minimum(const Rule& rule, const Limits& limits, bool directory) {
  // Files and folders each have a standard and a precise minimum in Limits; the rule's Min picks
  // one of them.
  if (!directory) return rule.min == Min::precise ? limits.precise_file_min : limits.file_min;
  return rule.min == Min::precise ? limits.precise_dir_min : limits.dir_min;
}

bool vm_test(bool has_name, std::string_view lower_name, std::string_view match) {
  // Either one of these extensions on the name, or a virtualization vendor's folder anywhere in
  // the lowered path.
  if (has_name && ends_with_any(lower_name, {".pvm", ".vhdx", ".qcow2"})) return true;
  return contains_any(match, {"/parallels/", "/virtualbox/", "/vmware/", "/hyper-v/"});
}

bool toolchain_matches(std::string_view dir_name, std::string_view channel) {
  // An empty channel matches nothing. Otherwise the name must equal the channel or continue it
  // with "-": for "stable", both "stable" and "stable-x86_64-unknown-linux-gnu" match, and
  // "stablex" does not.
  return !channel.empty() && (dir_name == channel || (dir_name.starts_with(channel) && dir_name.size() > channel.size() &&
                                                       dir_name[channel.size()] == '-'));
}

}  // namespace orvane
