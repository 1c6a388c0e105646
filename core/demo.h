// The demo workspace: a small sample tree that demo scans walk instead of the
// user's folders. Its description (fixtures/demo-workspace/manifest.tsv) is
// compiled into the program; the tree itself is created in the data folder,
// so executing a demo plan never touches the source tree.
#pragma once

#include <filesystem>

#include "core/result.h"

namespace orvane {

// Creates the sample tree at `folder`, which must not exist yet: it is built
// in a sibling folder and renamed into place, so `folder` either appears
// complete or not at all. Files are sparse; modification times are set from
// the description. If another process created `folder` meanwhile, that one
// is kept and this succeeds.
Status materialize_demo_workspace(const std::filesystem::path& folder);

// demo_root() (scanner.h) is data_dir()/"demo-workspace". It creates the
// sample only when that folder is missing altogether, never refreshes an
// existing one: executing a demo plan moves items out of it, and restore
// puts them back.

}  // namespace orvane
