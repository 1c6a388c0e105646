// What the executor may move. Built once per execution from the allowed
// roots and the user's exclusions, and asked again just before each move, so
// a folder swapped or excluded since the scan is still refused.
//
// Never moved, whatever a plan says: "/", the home folder, the data folder
// and anything containing one of them, and anything inside the quarantine
// folder, and the container engines' storage (Docker's and Podman's folders
// in the data home and below /var/lib), nothing in it nor any folder holding
// it. Paths are compared component-wise on real paths: an item's folder
// is resolved, the item itself is judged as named (a link as the link).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct MoveGuard {
  std::optional<std::vector<std::string>> roots;  // real paths; none: any place
  std::vector<std::string> named_roots;           // the roots as named (a root may be a link)
  std::vector<std::string> excluded;              // real paths
  std::vector<std::string> protected_places;      // real paths: never moved nor any parent
  std::string quarantine;                         // real path: nothing inside it moves
  // Container engines' storage (real paths, else as named): moving it, a
  // part of it or a folder holding it breaks the engine.
  std::vector<std::string> engine_storage;
};

MoveGuard make_move_guard(const std::optional<std::vector<std::filesystem::path>>& allowed_roots,
                          const std::vector<std::filesystem::path>& excluded);

// Why `item` may not be moved: "outside_roots", "excluded" (inside an
// excluded folder or holding one), "protected", "missing" (its folder cannot
// be resolved), "invalid" (relative, a NUL byte, or with roots a "." or ".."
// component); none when it may.
std::optional<std::string_view> move_refusal(const MoveGuard& guard, const std::filesystem::path& item);

// Same, with the item's folder already resolved (`real_folder`, a real path):
// an execution resolves each folder once for all the items it holds.
std::optional<std::string_view> move_refusal_in(const MoveGuard& guard, const std::filesystem::path& item,
                                                const std::string& real_folder);

// The localized text for a refusal reason (also "missing" and "guided").
std::string_view skip_reason_key(std::string_view reason);

}  // namespace orvane
