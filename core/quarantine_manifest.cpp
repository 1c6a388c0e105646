/*
 * Writes and reads a run folder's manifest as JSON lines: a header carrying the run, then one line
 * per planned move. write_manifest hands write_file_durably a generator that emits the header on
 * its first call and one item line per later call, so item lines are built one at a time and only
 * when asked for. read_manifest must accept the header before it reads anything else. After that,
 * a bad item line only raises the unreadable count.
 */
#include "core/quarantine_manifest.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/own_files.h"

namespace orvane {

namespace {

// Marks the header line; read_manifest rejects a first nonempty line that lacks this key or "run".
constexpr const char* kHeaderKey = "orvaneManifest";

// Quoted through Json's dump, so a name holding quotes, backslashes or control characters still
// becomes one valid JSON string.
std::string json_quoted(std::string_view text) { return Json(std::string(text)).dump(); }

}  // namespace

Status write_manifest(int run_folder, const ExecutionRun& run, std::size_t count,
                      const std::function<void(std::size_t, ManifestLine&)>& line) {
  std::size_t next = 0;
  ManifestLine current;
  return write_file_durably(run_folder, std::string(kManifestName), [&](std::string& text) {
    if (next == 0) {
      text += "{\"";
      text += kHeaderKey;
      text += "\":1,\"run\":";
      text += to_json_text(run);
      text += "}\n";
      // The header alone first: it goes to the file at once.
      ++next;
      return true;
    }
    // next counts the header as call 0, so with count 2 the calls give the header, item 0, item 1,
    // and then false.
    if (next > count) return false;
    // The post-increment hands the callback zero-based item indices while next keeps counting the
    // header.
    line(next++ - 1, current);
    text += "{\"entry\":";
    text += json_quoted(current.entry);
    text += ",\"originalPathHex\":\"";
    text += to_hex(current.original_path);
    text += "\",\"parentHex\":\"";
    text += to_hex(current.original_parent);
    text += "\",\"record\":";
    text += current.record_text;
    text += "}\n";
    return true;
  });
}

RunManifest read_manifest(int run_folder) {
  RunManifest out;
  const std::string name(kManifestName);
  struct stat st {};
  // Only a confirmed ENOENT means absent; any other stat failure falls through and the manifest is
  // reported as unreadable.
  if (::fstatat(run_folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) return out;
  out.state = RunManifest::State::unreadable;
  auto text = read_file_at(run_folder, name);
  if (!text) return out;
  std::string_view rest = *text;
  bool header = true;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Blank lines are skipped rather than counted as unreadable, including the empty piece after a
    // final newline.
    if (line.empty()) continue;
    auto parsed = parse_json(line);
    if (header) {
      header = false;
      // A bad header returns with state still unreadable and ignores every line after it.
      if (!parsed || !parsed->is_object() || !parsed->contains(kHeaderKey) || !parsed->contains("run")) return out;
      auto run = read_execution_run((*parsed)["run"]);
      // The run id must be UUID text, because each item's record is checked against it below.
      if (!run || !is_uuid_text(run->id)) return out;
      out.run = std::move(*run);
      out.state = RunManifest::State::read;
      continue;
    }
    bool good = parsed && parsed->is_object();
    ManifestItem item;
    if (good) {
      const Json& j = *parsed;
      auto text_of = [&](const char* key) -> std::optional<std::string> {
        auto it = j.find(key);
        if (it == j.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
      };
      auto entry = text_of("entry");
      auto path = text_of("originalPathHex");
      auto parent = text_of("parentHex");
      auto bytes = path ? from_hex(*path) : std::nullopt;
      auto parent_bytes = parent ? from_hex(*parent) : std::nullopt;
      auto record = j.contains("record") ? read_recovery_item(j["record"]) : Result<RecoveryItem>(fail("no record"));
      // The entry is one name inside the run folder, and the record one of it.
      good = entry && !entry->empty() && entry->find('/') == std::string::npos && *entry != "." && *entry != ".." &&
             bytes && !bytes->empty() && record && record->sourceRunId == out.run.id && is_uuid_text(record->id);
      if (good) {
        item.entry = std::move(*entry);
        item.original_path = std::move(*bytes);
        // An absent or undecodable parentHex still keeps the item, with an empty parent; an
        // undecodable original path does not.
        item.original_parent = parent_bytes.value_or("");
        item.record = std::move(*record);
      }
    }
    if (good)
      out.items.push_back(std::move(item));
    else
      ++out.unreadable_lines;
  }
  if (header) out.state = RunManifest::State::unreadable;  // empty
  return out;
}

}  // namespace orvane
