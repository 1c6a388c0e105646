/*
 * Runs every command-line subcommand except the bare window. run_cli first strips each `--lang
 * CODE` before any "--", then hands llm, containers, auto and scan to their own entry points,
 * checks the remaining command and its flags, starts the app state and dispatches. Most
 * subcommands go through call, which sends the same JSON commands the page sends and parses the
 * answer. They then print that answer either as JSON (--json) or as localized text. execute and
 * the recovery listing use the plan executor and the database directly. A usage error exits 2, a
 * failed command 1, and a failed start_app 101.
 */
#include "desktop/cli.h"

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>

#include "core/localize.h"
#include "core/text.h"
#include "core/paths.h"
#include "core/recovery_text.h"
#include "desktop/auto_cli.h"
#include "desktop/commands.h"
#include "desktop/containers_cli.h"
#include "net/container_engine.h"
#include "desktop/scan_cli.h"
#include "llm/credentials.h"
#include "store/database.h"

namespace orvane {
namespace {

// A key that is missing or holds a non-string, such as a number or null, yields the fallback.
std::string text_or(const Json& j, const char* key, const char* fallback = "-") {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

// Negative, fractional, missing or non-numeric values all read as 0.
std::uint64_t number_or_zero(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

// Calls the handler; prints the error and returns nullopt on failure.
std::optional<Json> call(AppState& state, std::string_view command, const Json& args, int& status) {
  // The args go as serialized JSON text, as the page sends them. status is written only on
  // failure, so callers start it at 0 and return it when nullopt comes back.
  InvokeReply reply = handle_command(state, command, args.dump());
  if (reply.kind != InvokeReply::Kind::ok) {
    std::cerr << reply.text << '\n';
    status = 1;
    return std::nullopt;
  }
  auto parsed = parse_json(reply.text);
  if (!parsed) {
    std::cerr << parsed.error() << '\n';
    status = 1;
    return std::nullopt;
  }
  return std::move(*parsed);
}

int usage_error(const std::string& message) {
  // Every usage error prints the full help after the message and exits 2.
  std::cerr << "orvane: " << message << "\n\n" << usage_text();
  return 2;
}

// Flags shared by the record subcommands. positional keeps the non-option words in order, and
// error, when set, holds the first bad flag, which the caller reports as a usage error.
struct Args {
  std::vector<std::string> positional;
  std::vector<std::string> selected;
  std::vector<std::string> roots;  // execute --root
  bool json = false;
  bool expired = false;  // purge
  bool yes = false;      // purge
  std::optional<std::string> error;
};

// Parses the flags shared by the record subcommands.
Args parse_args(int argc, char** argv, bool allow_select, bool allow_purge = false) {
  // Starts at argv[2], since argv[1] is the command. --select and --root are taken only when
  // allow_select, and --expired and --yes only when allow_purge. Elsewhere they fall through to
  // the unknown-option branch. A lone "-" is positional.
  Args out;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--json") {
      out.json = true;
    } else if (allow_purge && arg == "--expired") {
      out.expired = true;
    } else if (allow_purge && (arg == "--yes" || arg == "-y")) {
      out.yes = true;
    } else if (allow_select && arg == "--select") {
      // A value-taking flag at the very end of the line stops parsing with an error rather than
      // reading past argv.
      if (i + 1 >= argc) {
        out.error = "--select needs an item id";
        return out;
      }
      out.selected.emplace_back(argv[++i]);
    } else if (allow_select && arg == "--root") {
      if (i + 1 >= argc) {
        out.error = "--root needs a folder";
        return out;
      }
      out.roots.emplace_back(argv[++i]);
    } else if (arg.size() > 1 && arg[0] == '-') {
      out.error = "unknown option " + arg;
      return out;
    } else {
      out.positional.push_back(arg);
    }
  }
  return out;
}

// The language of this command's texts: `--lang`, else the stored one.
std::string language_of(AppState& state) {
  // When the settings cannot be copied, the default settings' language is used.
  auto settings = copy_settings(state);
  return text_language(settings ? *settings : AppSettings{});
}

// "1 item", "2 items", grouped the language's way.
std::string items(std::string_view language, std::uint64_t n) {
  return trf(language, "cli.items", {{"count", std::to_string(n)}});
}

// A label padded with spaces to `width` characters.
std::string padded(std::string_view text, std::size_t width) {
  // Pads by Unicode scalars rather than bytes. For example, "é" is two bytes but one scalar, so a
  // width of 3 adds two spaces. Text at or past `width` is returned unchanged.
  std::string out(text);
  for (std::size_t n = count_scalars(text); n < width; ++n) out += ' ';
  return out;
}

void print_run(std::string_view language, const Json& run) {
  // One run on two lines: time, mode, an automatic marker, item count, size and id, then the
  // summary indented below.
  std::cout << text_or(run, "executedAt") << "  " << text_or(run, "mode");
  if (run.value("automatic", false)) std::cout << " (" << tr(language, "history.automatic") << ")";
  std::cout << "  " << items(language, number_or_zero(run, "itemCount")) << "  "
            << human_size(number_or_zero(run, "reclaimedBytes")) << "  " << text_or(run, "id") << "\n    "
            << text_or(run, "summary") << '\n';
}

void print_recovery_item(std::string_view language, const Json& item) {
  // A field counts as set when it is present, not null and not false, so a timestamp string or
  // `true` both qualify.
  auto set = [&](const char* key) { return item.contains(key) && !item[key].is_null() && item[key] != false; };
  // The first set field wins: restored, then purged, then missing. Otherwise the item is still
  // quarantined.
  const char* state = set("restoredAt") ? "cli.state.restored"
                      : set("purgedAt") ? "cli.state.purged"
                      : set("missing")  ? "cli.state.missing"
                                        : "cli.state.quarantined";
  // The width covers all four state labels, not just this item's, so the size column lines up
  // across every item listed.
  std::size_t width = 0;
  for (const char* key : {"cli.state.restored", "cli.state.purged", "cli.state.missing", "cli.state.quarantined"})
    width = std::max(width, count_scalars(tr(language, key)));
  std::cout << text_or(item, "id") << "  " << padded(tr(language, state), width) << "  "
            << human_size(number_or_zero(item, "sizeBytes")) << "  " << text_or(item, "displayName") << '\n'
            << "    " << trf_isolated(language, "cli.from", {{"path", text_or(item, "originalPath")}}) << "\n    "
            << trf_isolated(language, "cli.in", {{"path", text_or(item, "quarantinePath")}}) << '\n';
}

int cmd_invoke(AppState& state, int argc, char** argv) {
  // The JSON args are passed as the user wrote them, not parsed here. handle_command does the
  // reading, so `invoke` behaves exactly as the page's call.
  if (argc < 3 || argc > 4) return usage_error("invoke takes COMMAND [JSON-ARGS]");
  std::string args = argc == 4 ? argv[3] : "{}";
  InvokeReply reply = handle_command(state, argv[2], args);
  if (reply.kind == InvokeReply::Kind::ok) {
    std::cout << reply.text << '\n';
    return 0;
  }
  std::cerr << reply.text << '\n';
  return 1;
}

int cmd_execute(AppState& state, const Args& args) {
  if (args.positional.size() != 1) return usage_error("execute takes one FILE");
  const std::string language = language_of(state);
  // The file's text and its tree are let go once the plan is read: only the
  // plan itself is held while the items move.
  std::optional<Plan> decoded;
  {
    std::string text;
    {
      // Binary mode, so the bytes reach the JSON parser unchanged.
      std::ifstream in(args.positional[0], std::ios::binary);
      if (!in) {
        std::cerr << trf_isolated(language, "cli.cannotRead", {{"path", args.positional[0]}}) << '\n';
        return 1;
      }
      // Reads in 64 KiB chunks. The loop also takes the last, partial read, whose stream state is
      // failed but whose gcount is above 0.
      char chunk[1 << 16];
      while (in.read(chunk, sizeof chunk) || in.gcount() > 0) text.append(chunk, static_cast<std::size_t>(in.gcount()));
    }
    auto parsed = parse_json(text);
    // Swapping with an empty string releases the buffer, which clear() may keep, before the parsed
    // tree is read into a plan.
    std::string().swap(text);
    if (!parsed) {
      std::cerr << parsed.error() << '\n';
      return 1;
    }
    const Json& whole = *parsed;
    // A saved `scan --json` answer holds the plan under "plan". Any other document, or an object
    // without that key, is read as the plan itself.
    const auto inner = whole.is_object() ? whole.find("plan") : whole.end();
    auto plan = read_plan(whole.is_object() && inner != whole.end() ? *inner : whole);
    if (!plan) {
      std::cerr << trf_isolated(language, "cli.invalidPlan", {{"path", args.positional[0]}, {"error", plan.error()}})
                << '\n';
      return 1;
    }
    decoded = std::move(*plan);
  }
  // Folders the user names here may be moved out of, besides the usual
  // ones; the file's own scan targets never widen what may move.
  std::vector<std::filesystem::path> more_roots;
  // Each --root is made absolute against the current folder and normalized, so "./a/../b" becomes
  // "<cwd>/b" before it is passed to the executor.
  for (const auto& root : args.roots) {
    std::error_code ec;
    more_roots.push_back(std::filesystem::absolute(root, ec).lexically_normal());
  }
  std::optional<std::vector<std::string>> selected;
  // Left as nullopt when no --select was given, so the executor can tell "no selection" from an
  // empty list.
  if (!args.selected.empty()) selected = args.selected;
  InvokeReply reply = execute_plan_with_roots(state, std::move(*decoded), std::move(selected), more_roots);
  if (reply.kind != InvokeReply::Kind::ok) {
    std::cerr << reply.text << '\n';
    return 1;
  }
  auto result = parse_json(reply.text);
  if (!result) {
    std::cerr << result.error() << '\n';
    return 1;
  }
  // A selection that moves nothing is a failure, whatever the reasons.
  const bool moved_nothing =
      number_or_zero((*result)["run"], "itemCount") == 0 && !(*result)["skipped"].empty();
  // The JSON form prints the whole answer and keeps the same exit status as the text form.
  if (args.json) {
    std::cout << result->dump() << '\n';
    return moved_nothing ? 1 : 0;
  }
  const Json& run = (*result)["run"];
  std::cout << text_or(run, "summary") << '\n';
  std::cout << trf_isolated(language, "cli.execute.run",
                            {{"id", text_or(run, "id")},
                             {"items", items(language, number_or_zero(run, "itemCount"))},
                             {"size", human_size(number_or_zero(run, "reclaimedBytes"))}})
            << '\n';
  const std::size_t width = std::max(count_scalars(tr(language, "cli.execute.moved")),
                                     count_scalars(tr(language, "cli.execute.skipped")));
  // Three extra spaces cover the two leading spaces and the one after the label, so continuation
  // lines start under the path.
  const std::string indent(width + 3, ' ');
  for (const auto& item : (*result)["recovery"])
    std::cout << "  " << padded(tr(language, "cli.execute.moved"), width) << ' ' << text_or(item, "originalPath")
              << '\n' << indent << "-> " << text_or(item, "quarantinePath") << "  "
              << trf_isolated(language, "cli.execute.restoreId", {{"id", text_or(item, "id")}}) << '\n';
  // The reply carries the first records only; `orvane recovery` lists all.
  if (const auto listed = (*result)["recovery"].size(); number_or_zero(run, "itemCount") > listed)
    std::cout << "  "
              << trf(language, "cli.execute.more", {{"total", std::to_string(number_or_zero(run, "itemCount") - listed)}})
              << '\n';
  // The detailed skippedItems list (path, message, reason) is used when it is there and non-empty.
  // Otherwise the bare skipped paths are printed.
  if (result->contains("skippedItems") && (*result)["skippedItems"].is_array() &&
      !(*result)["skippedItems"].empty()) {
    for (const auto& item : (*result)["skippedItems"])
      std::cout << "  " << padded(tr(language, "cli.execute.skipped"), width) << ' ' << text_or(item, "path") << '\n'
                << indent << text_or(item, "message") << " (" << text_or(item, "reason") << ")\n";
  } else {
    for (const auto& path : (*result)["skipped"])
      std::cout << "  " << padded(tr(language, "cli.execute.skipped"), width) << ' ' << path.get<std::string>()
                << '\n';
  }
  return moved_nothing ? 1 : 0;
}

// `orvane folders` / `orvane exclusions`: list, add or remove entries of the
// settings' extraRoots / excludedPaths. Paths given relative to the current
// folder are made absolute; the settings command checks that a new one exists.
int cmd_folder_list(AppState& state, const Args& args, const char* key) {
  int status = 0;
  // Reads the whole settings object, edits one list and sends the whole object back, so the other
  // settings are stored as they were read.
  auto payload = call(state, "bootstrap_payload", Json::object(), status);
  if (!payload) return status;
  Json settings = (*payload)["settings"];
  // A missing or non-array list is treated as empty.
  if (!settings.contains(key) || !settings[key].is_array()) settings[key] = Json::array();
  const auto& p = args.positional;
  if (!p.empty()) {
    // A change takes exactly two words: the verb and one path.
    if (p.size() != 2 || (p[0] != "add" && p[0] != "remove"))
      return usage_error(std::string(key == std::string("extraRoots") ? "folders" : "exclusions") +
                         " takes nothing, add PATH or remove PATH");
    std::error_code ec;
    // Made absolute and normalized, then trailing slashes are cut while "/" stays as it is. For
    // example, "proj/" run in /home/u becomes "/home/u/proj", matching entries stored without the
    // slash.
    std::string path = std::filesystem::absolute(p[1], ec).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    Json& list = settings[key];
    Json kept = Json::array();
    bool found = false;
    // The list is rebuilt entry by entry. `add` of a path already present leaves the list as it
    // was, while `remove` drops every equal entry, duplicates included.
    for (const auto& entry : list) {
      if (entry.is_string() && entry.get<std::string>() == path) {
        found = true;
        if (p[0] == "remove") continue;
      }
      kept.push_back(entry);
    }
    if (p[0] == "add" && !found) kept.push_back(path);
    // Removing a path that is not listed exits 1 without storing anything.
    if (p[0] == "remove" && !found) {
      std::cerr << trf_isolated(language_of(state), "cli.notInList", {{"path", path}}) << '\n';
      return 1;
    }
    list = kept;
    Json call_args = Json::object();
    call_args["settings"] = settings;
    auto stored = call(state, "update_settings", call_args, status);
    if (!stored) return status;
    // What is printed next is the stored answer, so it shows the list as update_settings kept it.
    settings = *stored;
  }
  const Json& list = settings[key];
  if (args.json) {
    std::cout << list.dump() << '\n';
    return 0;
  }
  for (const auto& entry : list) std::cout << entry.get<std::string>() << '\n';
  return 0;
}

// Every stored recovery item, newest first, read page by page by key and
// written out as it comes: only one page is held at a time. With --json each
// stored text is written as it is (recovery_text.h), not read and rebuilt.
int list_recovery_json(AppState& state) {
  // Pages of 500 items, each asked for after the last key of the page before, with one EntryLookup
  // shared across all pages.
  constexpr std::uint64_t kPage = 500;
  std::optional<RecoveryCursor> after;
  std::uint64_t unreadable = 0, shown = 0;
  std::string out = "[";
  EntryLookup lookup;
  for (;;) {
    const std::size_t kept = out.size();  // a page that fails is not written
    auto next = visit_recovery_keyset(state.db, RecoverySort::newest, after, kPage, [&](std::string_view payload) {
      // A comma goes before every item after the first shown. For an unreadable item, that comma
      // is taken back, so the array never holds a stray separator.
      if (shown > 0) out += ',';
      if (append_listed_recovery_item(out, payload, lookup)) {
        ++shown;
      } else {
        if (shown > 0) out.pop_back();
        ++unreadable;
      }
    });
    // On a failed page, the output is cut back to before that page and the array is closed, so
    // stdout still holds valid JSON for the pages written. The error goes to stderr and the exit
    // is 1.
    if (!next) {
      out.resize(kept);
      std::cout << out << "]\n";
      std::cerr << next.error() << '\n';
      return 1;
    }
    // Each page is written and cleared before the next is read, so memory stays at one page
    // whatever the total.
    std::cout.write(out.data(), static_cast<std::streamsize>(out.size()));
    out.clear();
    // No cursor back means this was the last page.
    if (!*next) break;
    after = std::move(*next);
  }
  std::cout << "]\n";
  if (unreadable > 0)
    std::cerr << trf(language_of(state), "recovery.warning.unreadable", {{"count", std::to_string(unreadable)}})
              << '\n';
  return 0;
}

int list_recovery(AppState& state, const Args& args) {
  if (args.json) return list_recovery_json(state);
  constexpr std::uint64_t kPage = 500;
  std::optional<RecoveryCursor> after;
  std::uint64_t unreadable = 0, shown = 0;
  const std::string language = language_of(state);
  for (;;) {
    // The text listing reads the same pages, newest first, as decoded items rather than stored
    // text.
    auto page = list_recovery_keyset(state.db, RecoverySort::newest, after, kPage);
    if (!page) {
      std::cerr << page.error() << '\n';
      return 1;
    }
    unreadable += page->unreadable;
    for (auto& item : page->items) {
      struct stat st {};
      // Only unrestored items are checked. A path holding a NUL byte cannot be passed to lstat and
      // counts as missing. lstat does not follow links, so a quarantined symlink counts as present
      // even when its target is gone.
      item.missing = !item.restoredAt && (item.quarantinePath.find('\0') != std::string::npos ||
                                          ::lstat(item.quarantinePath.c_str(), &st) != 0);
      print_recovery_item(language, to_json(item));
      ++shown;
    }
    if (!page->next) break;
    after = std::move(page->next);
  }
  // The "none" message appears only when no item was printed at all. The unreadable count goes to
  // stderr either way.
  if (shown == 0) std::cout << tr(language, "cli.recovery.none") << '\n';
  if (unreadable > 0) {
    std::cerr << trf(language, "recovery.warning.unreadable",
                     {{"count", std::to_string(unreadable)}})
              << '\n';
  }
  return 0;
}

// The newest executed runs, read from their own table only.
int cmd_list(AppState& state, const Args& args, bool runs) {
  if (!args.positional.empty()) return usage_error("unexpected argument " + args.positional[0]);
  if (!runs) return list_recovery(state, args);
  // Runs come from list_runs on the run table directly, not through a command.
  auto listed = list_runs(state.db);
  if (!listed) {
    std::cerr << listed.error() << '\n';
    return 1;
  }
  if (args.json) {
    Json list = Json::array();
    for (const auto& run : *listed) list.push_back(to_json(run));
    // Invalid UTF-8 in stored paths is replaced so dump does not throw.
    std::cout << list.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
    return 0;
  }
  const std::string language = language_of(state);
  if (listed->empty()) std::cout << tr(language, "cli.history.none") << '\n';
  for (const auto& run : *listed) print_run(language, to_json(run));
  return 0;
}

int cmd_restore(AppState& state, const Args& args) {
  // The id goes to restore_recovery_item as given. The command decides whether it exists and can
  // move back.
  if (args.positional.size() != 1) return usage_error("restore takes one recovery item ID");
  Json call_args = Json::object();
  call_args["id"] = args.positional[0];
  int status = 0;
  auto item = call(state, "restore_recovery_item", call_args, status);
  if (!item) return status;
  if (args.json)
    std::cout << item->dump() << '\n';
  else
    std::cout << trf_isolated(language_of(state), "cli.restored",
                              {{"name", text_or(*item, "displayName")}, {"path", text_or(*item, "originalPath")}})
              << '\n';
  return 0;
}

// `orvane purge --expired | ID...`: deletes quarantined items for good after
// showing what goes and asking (on a terminal) or seeing --yes.
int cmd_purge(AppState& state, const Args& args) {
  // True when both --expired and ids are given, or neither, since exactly one form is allowed.
  if (args.expired == !args.positional.empty())
    return usage_error("purge takes --expired or one or more recovery item IDs");
  Json call_args = Json::object();
  if (args.expired)
    call_args["expired"] = true;
  else
    call_args["ids"] = args.positional;
  int status = 0;
  // The preview call lists what would be deleted and its size without deleting. The same args,
  // with preview false, do the real purge below.
  call_args["preview"] = true;
  auto preview = call(state, "purge_recovery_items", call_args, status);
  if (!preview) return status;
  const std::string language = language_of(state);
  const std::uint64_t count = number_or_zero(*preview, "itemCount");
  // Items the preview would not delete (status other than "pending") are reported on stderr with
  // the command's reason.
  for (const auto& line : (*preview)["items"])
    if (text_or(line, "status") != "pending")
      std::cerr << "  "
                << trf_isolated(language, "cli.purge.notDeleted",
                                {{"id", text_or(line, "id")}, {"reason", text_or(line, "message")}})
                << '\n';
  if (count == 0) {
    if (args.json) std::cout << preview->dump() << '\n';
    else std::cout << tr(language, args.expired ? "cli.purge.noExpired" : "cli.purge.nothing") << '\n';
    // Nothing to delete is fine for --expired (exit 0), but a failure when ids were named (exit
    // 1).
    return args.expired ? 0 : 1;
  }
  const std::string size = human_size(number_or_zero(*preview, "totalBytes"));
  if (!args.yes) {
    // Without --yes, a non-terminal stdin exits 2 before anything is deleted, so scripts must say
    // --yes.
    if (::isatty(STDIN_FILENO) != 1) {
      std::cerr << "orvane: "
                << trf_isolated(language, "cli.purge.needsYes", {{"items", items(language, count)}, {"size", size}})
                << '\n';
      return 2;
    }
    std::cerr << trf_isolated(language, "cli.purge.ask", {{"items", items(language, count)}, {"size", size}})
              << std::flush;
    std::string answer;
    std::getline(std::cin, answer);
    // Only "y", "Y" or "yes" goes ahead. Any other answer, including an empty line or end of
    // input, deletes nothing and exits 1.
    if (answer != "y" && answer != "Y" && answer != "yes") {
      std::cerr << tr(language, "cli.purge.nothingDeleted") << '\n';
      return 1;
    }
  }
  call_args["preview"] = false;
  auto result = call(state, "purge_recovery_items", call_args, status);
  if (!result) return status;
  bool all_done = true;
  for (const auto& line : (*result)["items"]) {
    const std::string st = text_or(line, "status");
    // Items already missing count as done, since there was nothing left to delete. Anything else
    // makes the exit 1.
    if (st != "purged" && st != "missing") all_done = false;
  }
  if (args.json) {
    std::cout << result->dump() << '\n';
    return all_done ? 0 : 1;
  }
  std::size_t width = 0;
  // The width covers the three possible status labels, so names line up whichever status each line
  // has.
  for (const char* key : {"cli.purge.deleted", "cli.state.missing", "cli.purge.kept"})
    width = std::max(width, count_scalars(tr(language, key)));
  const std::string indent(width + 3, ' ');
  for (const auto& line : (*result)["items"]) {
    const std::string st = text_or(line, "status");
    const char* key = st == "purged" ? "cli.purge.deleted" : st == "missing" ? "cli.state.missing" : "cli.purge.kept";
    std::cout << "  " << padded(tr(language, key), width) << ' ' << text_or(line, "displayName") << "  "
              << human_size(number_or_zero(line, "freedBytes")) << "  " << text_or(line, "id") << '\n';
    if (!text_or(line, "message", "").empty()) std::cout << indent << text_or(line, "message") << '\n';
    for (const auto& f : line["failures"])
      std::cout << indent
                << trf_isolated(language, "cli.purge.couldNotDelete",
                                {{"path", text_or(f, "path")}, {"error", text_or(f, "message")}})
                << '\n';
  }
  std::cout << trf_isolated(language, "cli.purge.freed", {{"size", human_size(number_or_zero(*result, "freedBytes"))}});
  // The free-space figures are printed only when the answer carries both numbers.
  if ((*result)["freeBytesBefore"].is_number() && (*result)["freeBytesAfter"].is_number())
    std::cout << "; "
              << trf_isolated(language, "cli.freeSpace",
                              {{"before", human_size(number_or_zero(*result, "freeBytesBefore"))},
                               {"after", human_size(number_or_zero(*result, "freeBytesAfter"))}});
  std::cout << '\n';
  return all_done ? 0 : 1;
}

int cmd_stats(AppState& state, const Args& args) {
  if (!args.positional.empty()) return usage_error("unexpected argument " + args.positional[0]);
  int status = 0;
  auto stats = call(state, "usage_stats", Json::object(), status);
  if (!stats) return status;
  if (args.json) {
    std::cout << stats->dump() << '\n';
    return 0;
  }
  const Json& s = *stats;
  const std::string language = language_of(state);
  auto count = [&](const Json& j, const char* key) { return format_count(language, number_or_zero(j, key)); };
  std::cout << trf_isolated(language, "cli.stats.summary",
                            {{"scans", count(s, "totalScans")},
                             {"executions", count(s, "totalExecutions")},
                             {"restores", count(s, "totalRestores")},
                             {"purges", count(s, "totalPurges")}})
            << '\n'
            << trf_isolated(language, "cli.stats.volume",
                            {{"size", human_size(number_or_zero(s, "totalReclaimedBytes"))},
                             {"freed", human_size(number_or_zero(s, "totalFreedBytes"))}})
            << "\n\n";
  // Columns at least as wide as their headers; counts right-aligned.
  const char* const headers[] = {"cli.stats.day",      "cli.stats.launches", "cli.stats.scans", "cli.stats.executions",
                                 "cli.stats.restores", "cli.stats.moved",    "cli.stats.freed"};
  // Minimum widths per column, so short translated headers still leave room for typical counts.
  // The last column has 0 and is never padded.
  const std::size_t minimum[] = {10, 8, 5, 10, 8, 9, 0};
  std::size_t width[7];
  for (std::size_t c = 0; c < 7; ++c) width[c] = std::max(minimum[c], count_scalars(tr(language, headers[c])));
  auto right = [&](const std::string& text, std::size_t w) {
    // Right-aligns counts. Text wider than the column is returned without padding.
    return std::string(w > count_scalars(text) ? w - count_scalars(text) : 0, ' ') + text;
  };
  for (std::size_t c = 0; c < 7; ++c)
    std::cout << (c ? "  " : "") << (c == 6 ? std::string(tr(language, headers[c])) : padded(tr(language, headers[c]), width[c]));
  std::cout << '\n';
  for (const auto& d : s["last14Days"]) {
    std::cout << padded(text_or(d, "day"), width[0]) << "  " << right(count(d, "appOpen"), width[1]) << "  "
              << right(count(d, "scanCompleted"), width[2]) << "  " << right(count(d, "planExecuted"), width[3])
              << "  " << right(count(d, "recoveryRestored"), width[4]) << "  "
              << padded(human_size(number_or_zero(d, "reclaimedBytes")), width[5]) << "  "
              << human_size(number_or_zero(d, "freedBytes")) << '\n';
  }
  return 0;
}

// "20G", "500M", "4096": bytes (K, M, G, T are powers of 1024); none when
// not a size or too large.
std::optional<std::uint64_t> parse_size(std::string text) {
  // The unit is 1024 to the power of its place in "KMGT". For example, "20G" gives unit 2^30 and n
  // = 20, so 21474836480 bytes.
  std::uint64_t unit = 1;
  if (!text.empty()) {
    // The suffix is upper-cased first, so "500m" reads as "500M".
    const char last = static_cast<char>(std::toupper(static_cast<unsigned char>(text.back())));
    const std::string units = "KMGT";
    if (auto at = units.find(last); at != std::string::npos) {
      unit = std::uint64_t{1} << (10 * (at + 1));
      text.pop_back();
    }
  }
  // A lone suffix such as "G" leaves no digits and is refused. More than 20 digits cannot fit 64
  // bits and is refused before the loop.
  if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    // Each digit step checks for 64-bit overflow, so "18446744073709551616" is refused rather than
    // wrapped.
    if (__builtin_mul_overflow(n, 10, &n) || __builtin_add_overflow(n, static_cast<std::uint64_t>(c - '0'), &n))
      return std::nullopt;
  }
  // The unit can still overflow. For example, "16777216T" is 2^24 times 2^40 = 2^64, which is
  // refused.
  if (__builtin_mul_overflow(n, unit, &n)) return std::nullopt;
  return n;
}

// KEY=VALUE with the value typed by the key's current value.
std::optional<std::string> apply_setting(Json& settings, const std::string& assignment) {
  auto eq = assignment.find('=');
  if (eq == std::string::npos) return "expected KEY=VALUE, got " + assignment;
  std::string key = assignment.substr(0, eq), value = assignment.substr(eq + 1);
  auto it = settings.find(key);
  // Only keys already in the stored settings can be set; any other name is refused.
  if (it == settings.end()) return "unknown setting " + key;
  if (it->is_array()) return key + " is a list: change it with `orvane folders` or `orvane exclusions`";
  // Booleans are checked before the `Bytes` suffix, so a boolean whose name ends in "Bytes" still
  // takes true or false.
  if (it->is_boolean()) {
    if (value != "true" && value != "false") return key + " takes true or false";
    *it = value == "true";
  } else if (key.ends_with("Bytes")) {
    // A size: a whole number of bytes, or with K, M, G or T (powers of 1024).
    auto bytes = parse_size(value);
    if (!bytes) return key + " takes a size such as 0, 500M, 20G or 1T";
    *it = *bytes;
  } else if (it->is_number()) {
    // The length check comes before stoull, so stoull only ever sees at most 10 digits and cannot
    // throw out_of_range. The range is then checked against 4294967295.
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || value.size() > 10 ||
        std::stoull(value) > 4294967295ULL)
      return key + " takes a whole number from 0 to 4294967295";
    *it = std::stoull(value);
  } else {
    *it = value;
  }
  return std::nullopt;
}

int cmd_settings(AppState& state, const Args& args) {
  int status = 0;
  auto payload = call(state, "bootstrap_payload", Json::object(), status);
  if (!payload) return status;
  Json settings = (*payload)["settings"];
  if (!args.positional.empty()) {
    // Kept to see whether the update switched the automatic care, which must also install or
    // remove its timer.
    const Json before = settings;
    for (const auto& assignment : args.positional)
      if (auto problem = apply_setting(settings, assignment)) return usage_error(*problem);
    Json call_args = Json::object();
    call_args["settings"] = settings;
    auto stored = call(state, "update_settings", call_args, status);
    if (!stored) return status;
    settings = *stored;
    // The switch of the automatic care also installs or removes its timer.
    if (settings.value("autoCleanEnabled", false) != before.value("autoCleanEnabled", false)) {
      auto timer = call(state, "set_auto_care", Json{{"enabled", settings.value("autoCleanEnabled", false)}}, status);
      if (!timer) return status;
      std::cerr << timer->value("message", "") << '\n';
      // The printed value follows the timer's answer. When installing fails, `enabled` from
      // set_auto_care is false, and that is what is shown.
      settings["autoCleanEnabled"] = timer->value("enabled", false);
    }
  }
  if (args.json) {
    std::cout << settings.dump() << '\n';
    return 0;
  }
  // Strings print bare, and every other value prints as JSON (numbers, booleans).
  for (const auto& [key, value] : settings.items())
    std::cout << key << '=' << (value.is_string() ? value.get<std::string>() : value.dump()) << '\n';
  return 0;
}

int cmd_check_updates(AppState& state, const Args& args) {
  if (!args.positional.empty()) return usage_error("unexpected argument " + args.positional[0]);
  int status = 0;
  auto update = call(state, "check_for_updates", Json::object(), status);
  if (!update) return status;
  if (args.json) {
    std::cout << update->dump() << '\n';
    return 0;
  }
  const Json& u = *update;
  const std::string language = language_of(state);
  // An empty or missing latest version prints the "none published" text instead of a blank.
  const std::string latest = text_or(u, "latestVersion", "");
  std::cout << trf_isolated(language, "cli.update.current", {{"version", text_or(u, "currentVersion")}}) << '\n'
            << trf_isolated(language, "cli.update.latest",
                            {{"version", latest.empty() ? std::string(tr(language, "cli.update.nonePublished")) : latest}})
            << '\n'
            << trf_isolated(language, "cli.update.available",
                            {{"answer", tr(language, u.value("available", false) ? "cli.yes" : "cli.no")}})
            << '\n';
  if (u.contains("releaseUrl") && u["releaseUrl"].is_string())
    std::cout << trf_isolated(language, "cli.update.page", {{"url", u["releaseUrl"].get<std::string>()}}) << '\n';
  for (const auto& note : u["notes"]) std::cout << "  " << note.get<std::string>() << '\n';
  return 0;
}

// --- orvane llm ... ------------------------------------------------------------

void print_llm_status(std::string_view language, const Json& s) {
  // Without a keyLocation, the key is reported as kept nowhere.
  const std::string location = text_or(s, "keyLocation", "none");
  std::cout << trf_isolated(language, "cli.llm.provider", {{"url", text_or(s, "baseUrl")}});
  if (s.value("baseUrlFromEnvironment", false)) std::cout << "  " << tr(language, "cli.llm.fromEnvironment");
  std::string where;
  // Any location other than the four known ones is shown as "no key".
  if (location == "environment")
    where = tr(language, "cli.llm.key.environment");
  else if (location == "keyring")
    where = tr(language, "cli.llm.key.keyring");
  else if (location == "file")
    where = trf_isolated(language, "cli.llm.key.file", {{"path", text_or(s, "keyFile")}});
  else if (location == "legacy_file")
    where = tr(language, "cli.llm.key.legacy");
  else
    where = tr(language, "cli.llm.key.none");
  std::cout << '\n' << trf(language, "cli.llm.key", {{"where", where}});
  if (s.contains("keyFileProblem") && s["keyFileProblem"].is_string())
    std::cout << '\n' << trf_isolated(language, "cli.llm.keyFileProblem", {{"error", s["keyFileProblem"].get<std::string>()}});
  const std::string mode = text_or(s, "pathMode");
  // A pathMode other than full or names_only is shown as relative.
  const char* mode_key = mode == "full"         ? "cli.llm.paths.full"
                         : mode == "names_only" ? "cli.llm.paths.names"
                                                : "cli.llm.paths.relative";
  std::cout << '\n' << trf(language, "cli.llm.paths", {{"mode", tr(language, mode_key)}}) << '\n'
            << trf(language, "cli.llm.rewritten", {{"answer", tr(language, s.value("configured", false) ? "cli.yes" : "cli.no")}})
            << '\n';
}

// One line from standard input; not echoed when it is a terminal.
std::optional<std::string> read_secret_line(std::string_view language) {
  // Echo is turned off only for a terminal, and only when its current settings could be read. The
  // saved settings are put back after the line is read.
  const bool tty = ::isatty(STDIN_FILENO) == 1;
  termios saved{};
  if (tty) {
    std::cerr << tr(language, "cli.llm.prompt") << std::flush;
    if (::tcgetattr(STDIN_FILENO, &saved) == 0) {
      termios quiet = saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
  }
  std::string line;
  const bool got = static_cast<bool>(std::getline(std::cin, line));
  if (tty) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // The user's Enter was not echoed, so the newline is written here to leave the cursor on a
    // fresh line.
    std::cerr << '\n';
  }
  // End of input with nothing read gives no key. A last line without a newline is still returned.
  if (!got && line.empty()) return std::nullopt;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return line;
}

int cmd_llm(int argc, char** argv) {
  const std::string llm_usage = "llm takes status, set-key [--base-url URL], set-url URL, forget or test";
  if (argc < 3) return usage_error(llm_usage);
  const std::string sub = argv[2];
  bool json = false;
  std::optional<std::string> base_url;
  std::vector<std::string> rest;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--json") {
      json = true;
    } else if (arg == "--base-url" && sub == "set-key") {
      if (i + 1 >= argc) return usage_error("--base-url needs a URL");
      base_url = argv[++i];
    } else if (arg.size() > 1 && arg[0] == '-') {
      // Any other option is refused with a note, so a key is never taken from argv, where other
      // processes could see it.
      return usage_error("unknown option " + arg + " (the key is read from standard input, never from the command line)");
    } else {
      rest.push_back(arg);
    }
  }
  // set-url needs exactly one URL, and the other subcommands take none. Both checks run before
  // start_app, so a usage error opens no database.
  if (sub == "set-url" ? rest.size() != 1 : !rest.empty()) return usage_error(llm_usage);
  if (sub != "status" && sub != "set-key" && sub != "set-url" && sub != "forget" && sub != "test")
    return usage_error(llm_usage);

  auto state = start_app(false);
  if (!state) {
    std::cerr << state.error() << '\n';
    return 101;
  }
  int status = 0;
  const std::string language = language_of(**state);
  Json args = Json::object();
  std::string command = "llm_status";
  if (sub == "set-key") {
    auto key = read_secret_line(language);
    // An empty key after trimming is refused before any command runs.
    if (!key || key->empty()) {
      std::cerr << "orvane: " << tr(language, "cli.llm.noKey") << '\n';
      return 1;
    }
    command = "llm_save_config";
    args["apiKey"] = std::move(*key);
    if (base_url) args["baseUrl"] = *base_url;
  } else if (sub == "set-url") {
    command = "llm_save_config";
    args["baseUrl"] = rest[0];
  } else if (sub == "forget") {
    command = "llm_forget_key";
  } else if (sub == "test") {
    command = "llm_test_connection";
  }
  auto result = call(**state, command, args, status);
  if (!result) return status;
  if (json) {
    std::cout << result->dump() << '\n';
  } else if (sub == "test") {
    std::cout << text_or(*result, "message") << '\n';
  } else {
    print_llm_status(language, *result);
    // forget cannot remove a key set in the environment, so the user is told it is still in use.
    if (sub == "forget" && text_or(*result, "keyLocation") == "environment")
      std::cout << tr(language, "cli.llm.environmentStillUsed") << '\n';
  }
  // test exits 1 when the provider did not answer ok, even though the command itself succeeded.
  if (sub == "test" && !result->value("ok", false)) return 1;
  return 0;
}

// Prints a request body: pretty-printed, or exactly as sent with --json.
void print_request_body(const std::string& body, bool json) {
  if (json) {
    std::cout << body << '\n';
    return;
  }
  auto parsed = parse_json(body);
  // A body that does not parse as JSON is printed raw rather than dropped.
  std::cout << (parsed ? parsed->dump(2, ' ', false, Json::error_handler_t::replace) : body) << '\n';
}

// `scan --show-llm-request` (read-only scan): the body for this scan, built
// with the stored path setting. Nothing is sent.
int show_llm_request(const ScanResponse& response, const std::string& language, bool json) {
  AppSettings settings;
  // Read the stored settings only when there are some: this scan creates nothing.
  if (std::filesystem::exists(data_dir() / "orvane.db")) {
    auto state = start_app(false);
    if (!state) {
      std::cerr << state.error() << '\n';
      return 101;
    }
    if (auto copy = copy_settings(**state)) settings = *copy;
  }
  LlmConfig config;
  config.base_url = configured_base_url();
  config.path_mode = settings.llmPathMode;
  const auto body = rewrite_request_body(response.report, language, config);
  const std::string to = config.base_url + "/chat/completions";
  // No body means the scan gave nothing to rewrite. This is not an error, so the exit is 0.
  if (!body) {
    std::cerr << tr(language, "cli.request.nothing") << '\n';
    return 0;
  }
  // The notes go to stderr and the body to stdout, so `--json` output can be piped as the exact
  // request. The note says whether a key would be found to send it with.
  std::cerr << trf_isolated(language,
                            find_api_key().location == KeyLocation::none ? "cli.request.noKey" : "cli.request.sends",
                            {{"url", to}})
            << '\n';
  print_request_body(*body, json);
  return 0;
}

// `scan --record`: the full scan command (rewrite, event, plan) through the handler.
int cmd_scan_recorded(int argc, char** argv) {
  bool demo = false, json = false, show_request = false;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--demo")
      demo = true;
    else if (arg == "--json")
      json = true;
    else if (arg == "--show-llm-request")
      show_request = true;
    else if (arg != "--record")
      return usage_error(
          "scan --record takes only --demo, --json and --show-llm-request (it scans the default targets)");
  }
  auto state = start_app(false);
  if (!state) {
    std::cerr << state.error() << '\n';
    return 101;
  }
  Json call_args = Json::object();
  // Without --demo, the recorded scan runs in "focused" mode.
  call_args["mode"] = demo ? "demo" : "focused";
  int status = 0;
  auto response = call(**state, "run_scan", call_args, status);
  if (!response) return status;
  // With --show-llm-request, the scan still runs and is recorded, but only the request preview is
  // printed, not the scan itself.
  if (show_request) {
    auto preview = call(**state, "llm_request_preview", Json::object(), status);
    if (!preview) return status;
    std::cerr << text_or(*preview, "message") << '\n';
    if ((*preview)["body"].is_string()) print_request_body((*preview)["body"].get<std::string>(), json);
    return 0;
  }
  if (json)
    std::cout << response->dump() << '\n';
  else
    print_scan_response(*response, std::cout, language_of(**state));
  return 0;
}

// `scan --last`: the scan the app remembers (the window's, the server's or
// `scan --record`'s), printed as `scan` prints its own, with its age. Opens
// no database that is not there yet.
int cmd_scan_last(int argc, char** argv) {
  bool json = false;
  // The default language is used until the database is known to exist; after start_app the stored
  // one replaces it.
  std::string language = text_language(AppSettings{});
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--json") {
      json = true;
    } else if (arg != "--last") {
      // Only --json and --last are left here, since run_cli already removed any `--lang CODE`.
      return usage_error("scan --last takes only --json and --lang CODE");
    }
  }
  // Without a database there is nothing remembered. The exit is 1 before start_app, so none is
  // created.
  if (!std::filesystem::exists(data_dir() / "orvane.db")) {
    std::cerr << tr(language, "cli.scan.noneRemembered") << '\n';
    return 1;
  }
  auto state = start_app(false);
  if (!state) {
    std::cerr << state.error() << '\n';
    return 101;
  }
  language = language_of(**state);
  int status = 0;
  auto answer = call(**state, "last_scan", Json::object(), status);
  if (!answer) return status;
  if (const Json& dropped = (*answer)["dropped"]; dropped.is_string()) std::cerr << dropped.get<std::string>() << '\n';
  const Json& scan = (*answer)["scan"];
  if (!scan.is_object()) {
    // When the answer explains a dropped scan, that text already went out, so the "none
    // remembered" message is not added.
    if (!(*answer)["dropped"].is_string())
      std::cerr << tr(language, "cli.scan.noneRemembered") << '\n';
    return 1;
  }
  if (json) {
    std::cout << scan.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
    return 0;
  }
  // The answer was read strictly by the command: its times are well formed.
  const std::string completed = scan["report"]["completedAt"].get<std::string>();
  // The age line is printed only when the timestamp parses.
  if (auto at = parse_timestamp(completed))
    std::cout << scanned_ago(*at, now_utc()) << " (" << completed << ")\n\n";
  print_scan_response(scan, std::cout, language);
  return 0;
}

// The user's folders and exclusions from the stored settings, when Orvane
// has a database already: a plain scan never creates one.
UserFolders stored_folders() {
  // Each failure, from no database to unreadable settings, returns the defaults silently, so a
  // plain scan still runs.
  UserFolders folders;
  folders.language = text_language(AppSettings{});
  if (!std::filesystem::exists(data_dir() / "orvane.db")) return folders;
  auto db = open_default();
  if (!db) return folders;
  auto settings = load_settings(*db);
  if (!settings) return folders;
  folders.extra_roots.assign(settings->extraRoots.begin(), settings->extraRoots.end());
  folders.excluded.assign(settings->excludedPaths.begin(), settings->excludedPaths.end());
  folders.folder_minimum = settings->folderMinimumBytes;
  folders.file_minimum = settings->fileMinimumBytes;
  folders.active_days = settings->activeProjectDays;
  folders.language = text_language(*settings);
  return folders;
}

}  // namespace

std::string usage_text() {
  // The text printed for --help and after every usage error.
  return R"(Usage: orvane [COMMAND] [OPTIONS]

Without a command Orvane opens its window; without a display it starts the
local web server instead and prints the address to open.

  --version                  print the version
  --help                     print this help
  --screenshot FILE          open the window, save a PNG of the page, exit
  --screen NAME              open on that screen (smart-clean, recovery, settings, ...)
  --lang CODE                after a command: its texts in that language, not the stored one
  serve [--port N] [--open]  serve the page on 127.0.0.1 (prints the URL with its access token)

  scan [--demo] [--json] [--all] [--max-depth N] [--older-than DAYS] [--lang CODE] [ROOT...]
                             scan (read-only: no database, no network) and print the plan;
                             --all plans without safe mode; ROOTs replace the default targets
  scan --record [--demo] [--json]
                             the app's full scan: explanation rewrite, usage event, plan
  scan --last [--json] [--lang CODE]
                             the last scan the app ran (window, server or --record), with its age
  scan ... --show-llm-request
                             print the request body the explanation rewrite sends for the
                             scan (pretty; exact with --json); without --record nothing is sent
  llm status [--json]        the explanation provider and where its API key is kept
  llm set-key [--base-url URL]
                             store the API key read from standard input (system keyring,
                             else a file only you can read)
  llm set-url URL            set the provider's base URL
  llm forget                 remove the stored API key: no more requests
  llm test                   send one small request to the provider
  execute FILE [--select ID]... [--root PATH]... [--json]
                             move the selected items (default: every quarantine item) of the
                             plan in FILE (a saved `scan --json` answer or a plan) to quarantine;
                             items may come from the usual places, your own folders and each
                             --root PATH (for a plan of `scan PATH`); private places (keys,
                             passwords, browser profiles, mail) never move;
                             says why each item was skipped, exits 1 when nothing moved
  folders [add PATH | remove PATH] [--json]
                             your own folders, scanned besides the usual places
  exclusions [add PATH | remove PATH] [--json]
                             folders never scanned and never moved
  history [--json]           executed runs, newest first
  recovery [--json]          quarantined and restored items, newest first
  restore ID [--json]        move a quarantined item back to where it was
  purge --expired | ID... [--yes] [--json]
                             delete quarantined items permanently (only expired ones with
                             --expired); asks first on a terminal, else needs --yes
  stats [--json]             usage statistics
  settings [KEY=VALUE]... [--json]
                             show or change the settings
  check-updates [--json]     ask whether a new release is published
  containers [--json]        what Docker and Podman could give back, with true sizes
  containers remove ID... --yes [--json]
                             remove those objects through their engine (cannot be
                             undone; nothing goes to quarantine)
  invoke COMMAND [JSON-ARGS] call a command exactly as the page does (default args {})
  auto run [--dry-run] [--json]
                             one pass of automatic care: move old, rebuildable folders nobody
                             works in to quarantine, purge expired items, keep the quarantine
                             under its cap, warn when the home disk runs low
  auto enable | disable | status [--json]
                             install or remove the daily systemd user timer that runs it

Files: the database, quarantine and demo workspace live in $ORVANE_DATA_DIR,
else $XDG_DATA_HOME/Orvane, else ~/.local/share/Orvane. Without a keyring the
API key is kept in $XDG_CONFIG_HOME/orvane/api-key (else ~/.config/orvane/).
$ORVANE_LLM_API_KEY and $ORVANE_LLM_BASE_URL override what is stored.
)";
}

int run_cli(int argc, char** argv) {
  if (argc < 2) return usage_error("missing command");
  std::string command = argv[1];
  if (command == "--version" || command == "-V") {
    // -V and --version are only recognized as the first argument.
    std::cout << "Orvane 1.0.1\n";
    return 0;
  }
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << usage_text();
    return 0;
  }
  // `--lang CODE` after any command speaks that language instead of the
  // stored one, for this process only (never saved: `settings language=CODE`
  // does that). Options end at "--": what follows is a path.
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--") break;
    if (arg != "--lang") continue;
    if (i + 1 >= argc) return usage_error("--lang needs a language code (en, zh-CN, ja, ko, ar or hi)");
    const std::string code(argv[i + 1]);
    // A code that normalizes to "en" without starting with "en" is taken as unknown and refused.
    if (normalize_language(code) == "en" && !code.starts_with("en"))
      return usage_error("unknown language " + code + " (en, zh-CN, ja, ko, ar or hi)");
    set_language_override(std::string(normalize_language(code)));
    for (int j = i; j + 2 < argc; ++j) argv[j] = argv[j + 2];
    argc -= 2;
    --i;
  }
  // These subcommands parse their own arguments and start the app themselves, so they are routed
  // before the known-command check.
  if (command == "llm") return cmd_llm(argc, argv);
  if (command == "containers") return run_containers_cli(argc, argv);
  if (command == "auto") return run_auto_cli(argc, argv);
  if (command == "scan") {
    // --record is checked first, so `scan --record --last` records a scan.
    for (int i = 2; i < argc; ++i)
      if (std::string(argv[i]) == "--record") return cmd_scan_recorded(argc, argv);
    for (int i = 2; i < argc; ++i)
      if (std::string(argv[i]) == "--last") return cmd_scan_last(argc, argv);
    UserFolders folders = stored_folders();
    folders.engine_storage = engine_data_roots(configured_engine_sockets());
    // The scan sees argv shifted by one, so its argv[0] is "scan".
    return run_scan_cli(argc - 1, argv + 1, folders, show_llm_request);
  }

  static const std::vector<std::string> known = {"invoke",  "execute",   "history",  "recovery",
                                                 "restore", "stats",     "settings", "check-updates",
                                                 "folders", "exclusions", "purge"};
  if (std::find(known.begin(), known.end(), command) == known.end())
    return usage_error("unknown command " + command);

  Args args;
  // invoke keeps its raw argv, since its JSON args may hold anything, including words starting
  // with '-'.
  if (command != "invoke") {
    args = parse_args(argc, argv, command == "execute", command == "purge");
    if (args.error) return usage_error(*args.error);
  }
  // Arguments become JSON text, which must be UTF-8 (a plan file's name is
  // only opened, and may be any bytes).
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    // Any argument equal to execute's file name is skipped, not just the one at the file's
    // position.
    if (command == "execute" && args.positional.size() == 1 && arg == args.positional[0]) continue;
    if (lossy_utf8(arg) != arg) return usage_error("argument " + std::to_string(i) + " is not valid UTF-8 text");
  }
  auto state = start_app(false);
  if (!state) {
    std::cerr << state.error() << '\n';
    return 101;
  }
  AppState& s = **state;
  if (command == "invoke") return cmd_invoke(s, argc, argv);
  if (command == "execute") return cmd_execute(s, args);
  if (command == "history") return cmd_list(s, args, true);
  if (command == "recovery") return cmd_list(s, args, false);
  if (command == "restore") return cmd_restore(s, args);
  if (command == "purge") return cmd_purge(s, args);
  if (command == "stats") return cmd_stats(s, args);
  if (command == "settings") return cmd_settings(s, args);
  if (command == "folders") return cmd_folder_list(s, args, "extraRoots");
  if (command == "exclusions") return cmd_folder_list(s, args, "excludedPaths");
  // Only check-updates is left after the known-command check and the branches above.
  return cmd_check_updates(s, args);
}

}  // namespace orvane
