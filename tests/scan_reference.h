// A deliberately plain scanner, written step by step after the scanning
// rules, to check the real one against: every examined folder is measured by
// its own walk of its subtree, and every entry is checked against the list of
// recorded folder findings. Slow on purpose; tests and benchmarks only.
#pragma once

#include "core/scanner.h"

namespace orvane::testing {

ScanReport reference_scan(const ScanConfig& config);

}  // namespace orvane::testing
