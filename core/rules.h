// The classification rules: two ordered tables, one for folders and one for
// every other entry, each row holding its test and the finding it makes; the
// first row that matches decides.
//
// A rule judges only what an entry shows (`Shown`): its path and name, where
// it sits in its target, and what lies around it. The parts that take the
// disk (a marker file in the folder holding it, a tag file inside it, a
// file's first bytes) start unknown. A rule that needs one asks for it
// (`Verdict::look`); the caller looks, writes the answer into the `Shown`
// and asks the rule again (`decide` and `first_match` do this). A rule asks
// only once its cheaper conditions (the name, the place) hold, so most
// entries cost no look at all. Nothing here reads the disk or the clock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/models.h"
#include "core/targets.h"

namespace orvane {

// Size minimums of one scan. The rules whose match is verified (a project
// marker, the cache tag, a per-tool cache folder) report smaller folders
// than the others; the same for files recognised by their content.
struct Limits {
  std::uint64_t dir_min;
  std::uint64_t file_min;
  bool demo;
  std::uint64_t precise_dir_min;
  std::uint64_t precise_file_min;
};

// Each rule's test, in the order of the tables (dir_rules, then file_rules).
enum class RuleTest {
  // folders
  ai_backup,
  rust_target,
  build_output,
  cache,
  docker,
  vm,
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
  cmake_build,
  app_cache,
  old_extension,
  tool_store,
  whole_cache,
  // files (and the virtual-machine test above)
  installer,
  duplicate,
  linux_installer,
  vm_disk,
  core_dump,
  large_log,
  disk_content,
};

enum class Min { standard, precise };

struct Rule {
  RuleTest test;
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

// Tested in order on folders whose total reaches a directory minimum.
std::span<const Rule> dir_rules();
// Tested in order on every other entry whose size reaches a file minimum.
std::span<const Rule> file_rules();

// Rules whose finding is a project's output or dependencies: in use while
// the project is.
bool project_rule(RuleTest t);

// Names of the project output that comes in many small pieces (reported
// when a project's pieces together reach the folder minimum).
bool small_artifact_name(std::string_view name);

// What an entry is: computed for entries at or above a minimum size.
struct Facts {
  std::string text;        // path text
  std::string match;       // match text: lower-case, '\' as '/'
  std::string name;        // final component as text (case as on disk)
  std::string lower_name;  // its lower-case form
  bool has_name = false;
  std::optional<Timestamp> modified;
};

// The facts of the entry at path text `text` with final component `name`.
Facts make_facts(std::string text, std::optional<std::string_view> name);

// What the rules may ask about an entry's surroundings.
enum class Look : std::uint8_t {
  // a name in the folder holding the entry, of any type (links followed)
  cargo_toml,
  package_json,
  composer_json,
  podfile,
  pubspec_yaml,
  build_gradle,
  build_gradle_kts,
  settings_gradle,
  settings_gradle_kts,
  pom_xml,
  mix_exs,
  // a name inside the folder itself, of any type (links followed)
  pyvenv_cfg,
  cmake_cache,
  // the first bytes of the folder's "CACHEDIR.TAG", a regular file (links not followed)
  cache_tag,
  // every name in the folder holding the entry
  names_beside,
  // rustup's default toolchain, from the settings.toml beside the toolchains folder
  default_toolchain,
  // the file's first bytes show an ELF core file / a disk image
  core_dump,
  disk_image,
};

// For a marker look (cargo_toml to cmake_cache): the name looked for, and
// whether inside the folder (else in the folder holding it).
struct Marker {
  const char* name;
  bool inside;
};
std::optional<Marker> marker_of(Look look);

// Everything a rule looks at for one entry.
struct Shown {
  Facts facts;
  // A folder with its place (directory rules only): how deep below its
  // target's root, the target's role, and the folder holding it.
  bool placed = false;
  unsigned depth = 0;
  TargetRole role = TargetRole::plain;
  std::string parent_path;  // as on disk
  // The current time, for the age of downloads (file rules).
  Timestamp now{};

  // Answers to the looks asked so far.
  std::uint32_t looked = 0;   // bit per Look: answered
  std::uint32_t present = 0;  // bit per Look: a marker or content look said yes
  std::string cache_tag;
  std::vector<std::string> names_beside;
  std::string default_toolchain;

  bool knows(Look l) const { return looked & bit(l); }
  bool has(Look l) const { return present & bit(l); }
  // Records a yes/no answer.
  void answer(Look l, bool yes) {
    looked |= bit(l);
    if (yes) present |= bit(l);
  }
  static std::uint32_t bit(Look l) { return 1u << static_cast<unsigned>(l); }
};

// A rule's verdict on what is known so far: it matches, it does not, or it
// needs to know `look` first.
struct Verdict {
  enum class Is { no, yes, look } is = Is::no;
  Look look{};
};

Verdict matches(const Rule& rule, const Shown& shown, const Limits& limits);

// Asks `rule` about `shown`, answering its looks with `look(Look, Shown&)`
// (which writes the answer into the Shown) until it decides.
template <class LookAround>
bool decide(const Rule& rule, Shown& shown, const Limits& limits, LookAround&& look) {
  for (;;) {
    const Verdict v = matches(rule, shown, limits);
    if (v.is != Verdict::Is::look) return v.is == Verdict::Is::yes;
    look(v.look, shown);
    shown.looked |= Shown::bit(v.look);  // answered, whatever the look found
  }
}

// The minimum size at which `rule` applies.
std::uint64_t rule_minimum(const Rule& rule, const Limits& limits, bool directory);

// The first rule of `rules` that an entry of `size` bytes matches.
template <class LookAround>
const Rule* first_match(std::span<const Rule> rules, Shown& shown, const Limits& limits, std::uint64_t size,
                        bool directory, LookAround&& look) {
  for (const Rule& rule : rules)
    if (size >= rule_minimum(rule, limits, directory) && decide(rule, shown, limits, look)) return &rule;
  return nullptr;
}

// The virtual-machine test, by name (when there is one) and by place.
bool vm_test(bool has_name, std::string_view lower_name, std::string_view match);

// Whether a toolchain folder's name is the channel `channel` ("stable" is
// "stable" and "stable-x86_64-unknown-linux-gnu").
bool toolchain_matches(std::string_view dir_name, std::string_view channel);

}  // namespace orvane
