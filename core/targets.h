// Small helpers shared by the target list and the scanner.
#pragma once

#include <string_view>

namespace orvane {

// The name of the operating system Orvane runs on, as listed in
// ScanTarget.platform: "macos", "windows" or "linux".
std::string_view running_system();

}  // namespace orvane
