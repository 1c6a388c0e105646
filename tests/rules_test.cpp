// The rule tables without a file system: each entry is described by what it
// shows, the looks a rule asks for are answered from the case, and the case
// pins both the deciding rule and the looks asked, so a rule that looks
// around before its name fits (a marker read for every folder) shows up.
#include "core/rules.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

namespace orvane {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;
const Limits kNormal{256 * kMiB, 512 * kMiB, false, 64 * kMiB, 64 * kMiB};

// One entry to decide. Its fields are what the entry shows (path, role, depth, age) and the
// answers to any look, plus the expected deciding test and the exact sequence of looks.
struct Case {
  const char* name;
  bool directory;
  std::string path;
  TargetRole role = TargetRole::plain;
  unsigned depth = 1;
  std::set<Look> present = {};  // marker and content looks that find something
  // Returned only when the names_beside look is asked.
  std::vector<std::string> names_beside = {};
  std::string default_toolchain = {};
  // Age in whole days before the fixed now used by the test.
  int age_days = 1;
  // nullopt means no rule may match.
  std::optional<RuleTest> decides = std::nullopt;
  // The looks in the exact order they must be asked. Empty means the decision needs no look at
  // all.
  std::vector<Look> asks = {};
};

struct Decision {
  std::optional<RuleTest> test;
  std::vector<Look> asked;
};

// Builds a Shown from the case and runs first_match over the directory or file table, recording
// every look the table asks for through the callback. For "/h/Downloads/Setup (1).dmg" the name
// given to make_facts is "Setup (1).dmg" and parent_path is "/h/Downloads". Every case path holds
// a '/', so rfind always finds one.
Decision decide_case(const Case& c, Timestamp now) {
  Shown s;
  const std::size_t slash = c.path.rfind('/');
  s.facts = make_facts(c.path, std::string_view(c.path).substr(slash + 1));
  // Counted back in 24-hour steps, so age_days 40 makes the entry 40 days old at now.
  s.facts.modified = now - std::chrono::hours(24 * c.age_days);
  s.placed = c.directory;
  s.depth = c.depth;
  s.role = c.role;
  s.parent_path = c.path.substr(0, slash);
  s.now = now;
  Decision d;
  const Rule* rule = first_match(c.directory ? dir_rules() : file_rules(), s, kNormal, kGiB, c.directory,
                                 [&](Look look, Shown& shown) {
                                   d.asked.push_back(look);
                                   if (look == Look::names_beside) shown.names_beside = c.names_beside;
                                   if (look == Look::default_toolchain) shown.default_toolchain = c.default_toolchain;
                                   shown.answer(look, c.present.contains(look));
                                 });
  // Only the deciding rule's test is kept, since that is what the cases pin.
  if (rule) d.test = rule->test;
  return d;
}

// The cases show several things. Names match case-sensitively, so "Target" never asks for
// cargo_toml. "build" is decided without asking build_gradle. A name that fits no rule still asks
// cache_tag and cmake_cache. In container storage, node_modules is decided with no look asked even
// though package_json is present. Among toolchains, the default_toolchain answer "stable" keeps
// the stable one and removes nightly. A newer version beside an extension makes it old_extension.
TEST(Rules, DecideOnWhatAnEntryShowsAskingOnlyWhatTheyNeed) {
  using L = Look;
  // For files, "Setup (1).dmg" at 40 days is an installer and at 1 day a duplicate, while "(Copy)"
  // is read as neither. A file named core is decided only by its content look.
  const Case cases[] = {
      // A name that fits asks for its marker; one that does not asks nothing of it.
      {.name = "node_modules beside package.json", .directory = true, .path = "/h/app/node_modules", .present = {L::package_json},
       .decides = RuleTest::node_modules, .asks = {L::package_json}},
      {.name = "target without Cargo.toml or pom.xml", .directory = true, .path = "/h/app/target", .decides = std::nullopt,
       .asks = {L::cargo_toml, L::pom_xml, L::cache_tag, L::cmake_cache}},
      {.name = "Target is not target", .directory = true, .path = "/h/app/Target", .present = {L::cargo_toml}, .decides = std::nullopt,
       .asks = {L::cache_tag, L::cmake_cache}},
      {.name = "build is build output before gradle", .directory = true, .path = "/h/app/build", .present = {L::build_gradle},
       .decides = RuleTest::build_output},
      {.name = "gradle asks its markers in order", .directory = true, .path = "/h/app/.gradle", .present = {L::settings_gradle},
       .decides = RuleTest::gradle, .asks = {L::build_gradle, L::build_gradle_kts, L::settings_gradle}},
      {.name = "venv with pyvenv.cfg inside", .directory = true, .path = "/h/app/.venv", .present = {L::pyvenv_cfg},
       .decides = RuleTest::python_venv, .asks = {L::pyvenv_cfg}},
      {.name = "bin beside a C# project", .directory = true, .path = "/h/app/bin", .names_beside = {"README.md", "App.csproj"},
       .decides = RuleTest::dotnet, .asks = {L::names_beside}},
      {.name = "an untagged folder", .directory = true, .path = "/h/data/thumbs", .decides = std::nullopt,
       .asks = {L::cache_tag, L::cmake_cache}},
      // Inside container storage only the first rules and Podman's own apply.
      {.name = "node_modules in container storage", .directory = true, .path = "/h/.local/share/containers/storage/l/node_modules",
       .role = TargetRole::container_storage, .depth = 3, .present = {L::package_json}, .decides = RuleTest::podman},
      {.name = "the default toolchain stays", .directory = true, .path = "/h/.rustup/toolchains/stable-x86_64-unknown-linux-gnu",
       .role = TargetRole::rustup_toolchains, .default_toolchain = "stable", .decides = std::nullopt,
       .asks = {L::cache_tag, L::cmake_cache, L::default_toolchain}},
      {.name = "another toolchain goes", .directory = true, .path = "/h/.rustup/toolchains/nightly-x86_64-unknown-linux-gnu",
       .role = TargetRole::rustup_toolchains, .default_toolchain = "stable", .decides = RuleTest::tool_store,
       .asks = {L::cache_tag, L::cmake_cache, L::default_toolchain}},
      {.name = "a superseded extension", .directory = true, .path = "/h/.vscode/extensions/ms-python.python-2023.1.0",
       .role = TargetRole::editor_extensions, .names_beside = {"ms-python.python-2024.2.1"},
       .decides = RuleTest::old_extension, .asks = {L::cache_tag, L::cmake_cache, L::names_beside}},
      // Files.
      {.name = "an old installer in Downloads", .directory = false, .path = "/h/Downloads/Setup (1).dmg", .age_days = 40,
       .decides = RuleTest::installer},
      {.name = "a recent copy in Downloads", .directory = false, .path = "/h/Downloads/Setup (1).dmg", .decides = RuleTest::duplicate},
      {.name = "Setup (Copy).dmg is neither", .directory = false, .path = "/h/Downloads/Setup (Copy).dmg", .decides = std::nullopt},
      {.name = "a core file by its content", .directory = false, .path = "/h/src/core", .present = {L::core_dump}, .decides = RuleTest::core_dump,
       .asks = {L::core_dump}},
  };
  // A fixed now keeps the day-based ages independent of the real clock.
  const Timestamp now = Timestamp(std::chrono::seconds(1'800'000'000));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decision d = decide_case(c, now);
    EXPECT_EQ(d.test, c.decides);
    // Either an extra look or the right looks in another order fails here.
    EXPECT_EQ(d.asked, c.asks);
  }
}

}  // namespace
}  // namespace orvane
