// Where Orvane keeps its files. The one place that knows each platform's
// conventions for the home and application-data folders.
#pragma once

#include <filesystem>
#include <optional>

namespace orvane {

// $HOME when set and not empty, else the account database's home folder.
std::optional<std::filesystem::path> home_dir();

// Orvane's data folder (database, quarantine, demo workspace):
//   $ORVANE_DATA_DIR when set and not empty; otherwise
//   macOS: ~/Library/Application Support/Orvane
//   Linux: $XDG_DATA_HOME/Orvane, else ~/.local/share/Orvane
//   no home folder: ./Orvane
// Pure computation: creates nothing.
std::filesystem::path data_dir();

}  // namespace orvane
