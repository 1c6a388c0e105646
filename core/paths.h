// Where Orvane keeps its files. The one place that knows each platform's
// conventions for the home and application-data folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// --- path text, judged component by component ------------------------------
// Every containment test of the program asks these: "/a/bc" is not inside
// "/a/b", and repeated or trailing separators and "." components do not
// count. A ".." component is not resolved on the text (a link may stand
// before it): a path holding one is inside nothing, and nothing is inside it.

// The components joined by single "/": repeated separators and "."
// components (other than a leading one) dropped, no trailing "/" (but "/").
std::string normal_form(std::string_view path);

// Both already in normal form: `path` equals `base` or lies below it.
bool normal_within(std::string_view path, std::string_view base);

// Any form: `path` equals `base` or lies below it / lies strictly below it.
bool path_within(std::string_view path, std::string_view base);
bool path_strictly_below(std::string_view path, std::string_view base);

// Whether a component is "." or "..".
bool has_dot_component(std::string_view path);

// A path split into its folder and its last name as a reader sees it:
// trailing separators and "." components do not count, so "a/b/" and "a/b/."
// both name "b" inside "a". The name is empty for "", "/" and a path that
// ends in "..".
struct PathTail {
  std::string parent;
  std::string name;
};
PathTail split_tail(std::string_view path);

// The last component of a path text, ignoring trailing separators and "."
// components; none for "", "/", "." or a path ending in "..". A view into
// `path`.
std::optional<std::string_view> final_component(std::string_view path);

// The path text without its final component, trailing separators ignored
// ("" for a bare name, "/" for a name directly below the root). Unlike
// split_tail, "." components are not skipped: for the paths a walk makes.
std::string parent_text(std::string_view path);

}  // namespace orvane
