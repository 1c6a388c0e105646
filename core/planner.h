// Turns a scan report into a cleanup plan. Pure: no disk, no state.
#pragma once

#include "core/models.h"

namespace orvane {

Plan build_plan(const ScanReport& report, const AppSettings& settings);

}  // namespace orvane
