// What Orvane may do on this machine: a fixed statement, nothing is probed.
#pragma once

#include <string_view>

#include "core/models.h"

namespace orvane {

PermissionsState current_permissions(std::string_view language);

}  // namespace orvane
