/*
 * Fills a fixed statement without probing anything: all three permission flags true, plus one
 * localized note each for standard, guided and admin, in that order.
 */
#include "core/permissions.h"

#include "core/localize.h"

namespace orvane {

PermissionsState current_permissions(std::string_view language) {
  PermissionsState state;
  state.standardGranted = true;
  state.elevatedAvailable = true;
  state.adminAvailable = true;
  for (const char* key : {"permissions.note.standard", "permissions.note.guided", "permissions.note.admin"})
    state.notes.emplace_back(tr(language, key));
  return state;
}

}  // namespace orvane
