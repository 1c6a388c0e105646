/*
 * Checks the verdict make_move_guard and move_refusal give for each path in an isolated home,
 * where the verdict is a refusal key or "ok". The test builds a temporary tree with candidate
 * roots, one excluded folder, a quarantine item, an outside file and two directory links. It then
 * probes three guards with tables: one with named roots and an exclusion, one whose roots span the
 * whole home and temp root so only the private and protected rules can refuse, and one with no
 * roots.
 */
#include "core/move_guard.h"

#include <gtest/gtest.h>

#include "core/execution.h"
#include "tests/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedHome;
using testing::write_file;

// Folds the optional refusal into one string, so each table row compares "ok" and a refusal key in
// the same way.
std::string verdict(const MoveGuard& guard, const fs::path& item) {
  auto refused = move_refusal(guard, item);
  return refused ? std::string(*refused) : "ok";
}

TEST(MoveGuard, RefusesProtectedExcludedAndOutsidePlaces) {
  IsolatedHome iso;
  const fs::path root = iso.root.path;
  const fs::path home = iso.home;
  write_file(home / "code/app/node_modules/x", 1);
  write_file(home / "code/keep/node_modules/x", 1);
  write_file(iso.data / "demo-workspace/dist/x", 1);
  write_file(quarantine_root() / "run/item", 1);
  write_file(root / "outside/x", 1);
  // The first link makes a root reachable only through a link. The second sits inside a root and
  // points back at its ancestor home/code, which holds the excluded folder, so judging it by its
  // target would refuse it.
  fs::create_directory_symlink(home / "code", root / "code-link");
  fs::create_directory_symlink(home / "code", home / "code/app/alias");

  // One root is given through the link. The cases below show that an item under that spelling
  // still passes, because its folder resolves inside a root.
  const MoveGuard guard =
      make_move_guard(std::vector<fs::path>{home / "code", iso.data / "demo-workspace", root / "code-link"},
                      {home / "code/keep"});
  struct Case {
    fs::path item;
    const char* expected;
  };
  const Case cases[] = {
      {home / "code/app/node_modules", "ok"},
      {home / "code/app/node_modules/", "ok"},
      {root / "code-link/app/node_modules", "ok"},  // its folder resolves inside a root
      {home / "code/app/alias", "ok"},              // a link is judged (and moved) as the link
      {iso.data / "demo-workspace/dist", "ok"},
      {home / "code/keep/node_modules", "excluded"},
      {home / "code/keep", "excluded"},
      {root / "code-link/keep", "excluded"},  // excluded on real paths
      {home / "code", "excluded"},            // holds an excluded folder
      {"/", "protected"},
      {home, "protected"},
      {root, "protected"},  // holds the home and the data folder
      {iso.data, "protected"},
      {quarantine_root() / "run/item", "protected"},
      {root / "outside/x", "outside_roots"},
      {home / "code/app/../keep", "invalid"},
      {"relative/path", "invalid"},
      {root / "missing-folder/x", "missing"},
  };
  // Streaming c.item names the failing path, since every row runs through this one loop.
  for (const Case& c : cases) EXPECT_EQ(verdict(guard, c.item), c.expected) << c.item;

  // Whatever the roots, even the whole home folder: private places, what
  // holds them and what they hold never move; a browser's cache may.
  for (const char* rel : {".ssh/id_ed25519", ".gnupg/x", ".local/share/keyrings/login.keyring",
                          ".password-store/mail.gpg", ".mozilla/firefox/p.default/cache2/entries/x",
                          ".mozilla/firefox/p.default/places.sqlite", "Mail/inbox", ".thunderbird/p/x"})
    write_file(home / rel, 1);
  write_file(iso.config / "orvane/api-key", 1);  // $XDG_CONFIG_HOME
  write_file(iso.config / "app/x", 1);
  // With roots as wide as the home and the temp root, outside_roots cannot apply here, so every
  // refusal in the next table comes from the private or protected rules.
  const MoveGuard everything = make_move_guard(std::vector<fs::path>{home, root}, {});
  const Case private_cases[] = {
      {home / ".ssh", "private"},
      {home / ".ssh/id_ed25519", "private"},
      {home / ".gnupg", "private"},
      {home / ".local", "private"},  // holds the keyrings
      {home / ".local/share/keyrings/login.keyring", "private"},
      {home / ".password-store", "private"},
      {home / ".mozilla/firefox/p.default", "private"},
      {home / ".mozilla/firefox/p.default/places.sqlite", "private"},
      {home / ".mozilla/firefox/p.default/cache2", "ok"},
      {home / ".mozilla/firefox/p.default/cache2/entries/x", "ok"},
      {home / "Mail", "private"},
      {home / ".thunderbird/p", "private"},
      {iso.config, "protected"},
      {iso.config / "orvane", "private"},
      {iso.config / "orvane/api-key", "private"},
      {iso.config / "app", "ok"},
      {home / "code/app/node_modules", "ok"},
      {home, "protected"},
  };
  for (const Case& c : private_cases) EXPECT_EQ(verdict(everything, c.item), c.expected) << c.item;
  // Checks that the reason key for "private" is the text "execution.skip." followed by the
  // verdict.
  EXPECT_EQ(std::string(skip_reason_key("private")), "execution.skip.private");

  // Without roots only the protected and excluded places are refused.
  const MoveGuard open = make_move_guard(std::nullopt, {home / "code/keep"});
  // With nullopt roots, a path outside every folder passes, while exclusions and protected places
  // are still refused.
  EXPECT_EQ(verdict(open, root / "outside/x"), "ok");
  EXPECT_EQ(verdict(open, home / "code/keep"), "excluded");
  EXPECT_EQ(verdict(open, home), "protected");
}

}  // namespace
}  // namespace orvane
