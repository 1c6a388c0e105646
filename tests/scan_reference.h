// A deliberately plain scanner, written step by step after the scanning
// rules, to check the real one against: every examined folder is measured by
// its own walk of its subtree, and every entry is checked against the list of
// recorded folder findings. Slow on purpose; tests and benchmarks only.
// It knows every rule, the later ones too, but not the roles of the normal
// set (per-tool caches, Trash, Podman) nor exclusions: give it explicit roots.
#pragma once

#include "core/scanner.h"

namespace orvane::testing {

ScanReport reference_scan(const ScanConfig& config);

}  // namespace orvane::testing
