#include "desktop/cli.h"

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/paths.h"
#include "desktop/commands.h"
#include "desktop/scan_cli.h"

namespace orvane {
namespace {

std::string text_or(const Json& j, const char* key, const char* fallback = "-") {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

std::uint64_t number_or_zero(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

// Calls the handler; prints the error and returns nullopt on failure.
std::optional<Json> call(AppState& state, std::string_view command, const Json& args, int& status) {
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
  std::cerr << "orvane: " << message << "\n\n" << usage_text();
  return 2;
}

struct Args {
  std::vector<std::string> positional;
  std::vector<std::string> selected;
  bool json = false;
  std::optional<std::string> error;
};

// Parses the flags shared by the record subcommands.
Args parse_args(int argc, char** argv, bool allow_select) {
  Args out;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--json") {
      out.json = true;
    } else if (allow_select && arg == "--select") {
      if (i + 1 >= argc) {
        out.error = "--select needs an item id";
        return out;
      }
      out.selected.emplace_back(argv[++i]);
    } else if (arg.size() > 1 && arg[0] == '-') {
      out.error = "unknown option " + arg;
      return out;
    } else {
      out.positional.push_back(arg);
    }
  }
  return out;
}

void print_run(const Json& run) {
  std::cout << text_or(run, "executedAt") << "  " << text_or(run, "mode") << "  "
            << number_or_zero(run, "itemCount") << " item(s)  " << human_size(number_or_zero(run, "reclaimedBytes"))
            << "  " << text_or(run, "id") << "\n    " << text_or(run, "summary") << '\n';
}

void print_recovery_item(const Json& item) {
  bool restored = item.contains("restoredAt") && !item["restoredAt"].is_null();
  std::cout << text_or(item, "id") << "  " << (restored ? "restored   " : "quarantined") << "  "
            << human_size(number_or_zero(item, "sizeBytes")) << "  " << text_or(item, "displayName") << '\n'
            << "    from " << text_or(item, "originalPath") << "\n    in   " << text_or(item, "quarantinePath")
            << '\n';
}

int cmd_invoke(AppState& state, int argc, char** argv) {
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
  std::ifstream in(args.positional[0], std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << args.positional[0] << '\n';
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = parse_json(text.str());
  if (!parsed) {
    std::cerr << parsed.error() << '\n';
    return 1;
  }
  Json plan = parsed->is_object() && parsed->contains("plan") ? (*parsed)["plan"] : *parsed;
  auto decoded = read_plan(plan);
  if (!decoded) {
    std::cerr << "invalid plan in " << args.positional[0] << ": " << decoded.error() << '\n';
    return 1;
  }
  // The roots the user named for that scan (`orvane scan ROOT...`).
  std::vector<std::filesystem::path> custom_roots;
  if (parsed->is_object() && parsed->contains("report")) {
    const Json& report = (*parsed)["report"];
    if (report.is_object() && report.contains("scanTargets") && report["scanTargets"].is_array())
      for (const Json& t : report["scanTargets"])
        if (t.is_object() && t.value("kind", "") == "custom" && t.contains("path") && t["path"].is_string())
          custom_roots.emplace_back(t["path"].get<std::string>());
  }
  std::optional<std::vector<std::string>> selected;
  if (!args.selected.empty()) selected = args.selected;
  InvokeReply reply = execute_plan_with_roots(state, *decoded, std::move(selected), custom_roots);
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
  if (args.json) {
    std::cout << result->dump() << '\n';
    return moved_nothing ? 1 : 0;
  }
  const Json& run = (*result)["run"];
  std::cout << text_or(run, "summary") << '\n';
  std::cout << "Run " << text_or(run, "id") << ": " << number_or_zero(run, "itemCount") << " item(s), "
            << human_size(number_or_zero(run, "reclaimedBytes")) << '\n';
  for (const auto& item : (*result)["recovery"])
    std::cout << "  moved   " << text_or(item, "originalPath") << "\n          -> " << text_or(item, "quarantinePath")
              << "  (restore id " << text_or(item, "id") << ")\n";
  if (result->contains("skippedItems") && (*result)["skippedItems"].is_array() &&
      !(*result)["skippedItems"].empty()) {
    for (const auto& item : (*result)["skippedItems"])
      std::cout << "  skipped " << text_or(item, "path") << "\n          " << text_or(item, "message") << " ("
                << text_or(item, "reason") << ")\n";
  } else {
    for (const auto& path : (*result)["skipped"])
      std::cout << "  skipped " << path.get<std::string>() << '\n';
  }
  return moved_nothing ? 1 : 0;
}

// `orvane folders` / `orvane exclusions`: list, add or remove entries of the
// settings' extraRoots / excludedPaths. Paths given relative to the current
// folder are made absolute; the settings command checks that a new one exists.
int cmd_folder_list(AppState& state, const Args& args, const char* key) {
  int status = 0;
  auto payload = call(state, "bootstrap_payload", Json::object(), status);
  if (!payload) return status;
  Json settings = (*payload)["settings"];
  if (!settings.contains(key) || !settings[key].is_array()) settings[key] = Json::array();
  const auto& p = args.positional;
  if (!p.empty()) {
    if (p.size() != 2 || (p[0] != "add" && p[0] != "remove"))
      return usage_error(std::string(key == std::string("extraRoots") ? "folders" : "exclusions") +
                         " takes nothing, add PATH or remove PATH");
    std::error_code ec;
    std::string path = std::filesystem::absolute(p[1], ec).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    Json& list = settings[key];
    Json kept = Json::array();
    bool found = false;
    for (const auto& entry : list) {
      if (entry.is_string() && entry.get<std::string>() == path) {
        found = true;
        if (p[0] == "remove") continue;
      }
      kept.push_back(entry);
    }
    if (p[0] == "add" && !found) kept.push_back(path);
    if (p[0] == "remove" && !found) {
      std::cerr << "not in the list: " << path << '\n';
      return 1;
    }
    list = kept;
    Json call_args = Json::object();
    call_args["settings"] = settings;
    auto stored = call(state, "update_settings", call_args, status);
    if (!stored) return status;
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

int cmd_list(AppState& state, const Args& args, bool runs) {
  if (!args.positional.empty()) return usage_error("unexpected argument " + args.positional[0]);
  int status = 0;
  auto payload = call(state, "bootstrap_payload", Json::object(), status);
  if (!payload) return status;
  const Json& list = (*payload)[runs ? "history" : "recovery"];
  if (args.json) {
    std::cout << list.dump() << '\n';
    return 0;
  }
  if (list.empty()) std::cout << (runs ? "No executed runs yet.\n" : "Nothing in quarantine.\n");
  for (const auto& entry : list) runs ? print_run(entry) : print_recovery_item(entry);
  return 0;
}

int cmd_restore(AppState& state, const Args& args) {
  if (args.positional.size() != 1) return usage_error("restore takes one recovery item ID");
  Json call_args = Json::object();
  call_args["id"] = args.positional[0];
  int status = 0;
  auto item = call(state, "restore_recovery_item", call_args, status);
  if (!item) return status;
  if (args.json)
    std::cout << item->dump() << '\n';
  else
    std::cout << "Restored " << text_or(*item, "displayName") << " to " << text_or(*item, "originalPath") << '\n';
  return 0;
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
  std::cout << "Scans " << number_or_zero(s, "totalScans") << ", executions " << number_or_zero(s, "totalExecutions")
            << ", restores " << number_or_zero(s, "totalRestores") << ", reclaimed "
            << human_size(number_or_zero(s, "totalReclaimedBytes")) << "\n\n";
  std::cout << "day         launches  scans  executions  restores  reclaimed\n";
  for (const auto& d : s["last14Days"]) {
    char line[160];
    std::snprintf(line, sizeof line, "%-10s  %8" PRIu64 "  %5" PRIu64 "  %10" PRIu64 "  %8" PRIu64 "  %s\n",
                  text_or(d, "day").c_str(), number_or_zero(d, "appOpen"), number_or_zero(d, "scanCompleted"),
                  number_or_zero(d, "planExecuted"), number_or_zero(d, "recoveryRestored"),
                  human_size(number_or_zero(d, "reclaimedBytes")).c_str());
    std::cout << line;
  }
  return 0;
}

// KEY=VALUE with the value typed by the key's current value.
std::optional<std::string> apply_setting(Json& settings, const std::string& assignment) {
  auto eq = assignment.find('=');
  if (eq == std::string::npos) return "expected KEY=VALUE, got " + assignment;
  std::string key = assignment.substr(0, eq), value = assignment.substr(eq + 1);
  auto it = settings.find(key);
  if (it == settings.end()) return "unknown setting " + key;
  if (it->is_array()) return key + " is a list: change it with `orvane folders` or `orvane exclusions`";
  if (it->is_boolean()) {
    if (value != "true" && value != "false") return key + " takes true or false";
    *it = value == "true";
  } else if (it->is_number()) {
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
    for (const auto& assignment : args.positional)
      if (auto problem = apply_setting(settings, assignment)) return usage_error(*problem);
    Json call_args = Json::object();
    call_args["settings"] = settings;
    auto stored = call(state, "update_settings", call_args, status);
    if (!stored) return status;
    settings = *stored;
  }
  if (args.json) {
    std::cout << settings.dump() << '\n';
    return 0;
  }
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
  std::cout << "Current version: " << text_or(u, "currentVersion") << '\n'
            << "Latest version:  " << text_or(u, "latestVersion", "none published") << '\n'
            << "Update available: " << (u.value("available", false) ? "yes" : "no") << '\n';
  if (u.contains("releaseUrl") && u["releaseUrl"].is_string())
    std::cout << "Release page: " << u["releaseUrl"].get<std::string>() << '\n';
  for (const auto& note : u["notes"]) std::cout << "  " << note.get<std::string>() << '\n';
  return 0;
}

// `scan --record`: the full scan command (rewrite, event, plan) through the handler.
int cmd_scan_recorded(int argc, char** argv) {
  bool demo = false, json = false;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--demo")
      demo = true;
    else if (arg == "--json")
      json = true;
    else if (arg != "--record")
      return usage_error("scan --record takes only --demo and --json (it scans the default targets)");
  }
  auto state = start_app(false);
  if (!state) {
    std::cerr << state.error() << '\n';
    return 101;
  }
  Json call_args = Json::object();
  call_args["mode"] = demo ? "demo" : "focused";
  int status = 0;
  auto response = call(**state, "run_scan", call_args, status);
  if (!response) return status;
  if (json)
    std::cout << response->dump() << '\n';
  else
    print_scan_response(*response, std::cout);
  return 0;
}

// The user's folders and exclusions from the stored settings, when Orvane
// has a database already: a plain scan never creates one.
UserFolders stored_folders() {
  UserFolders folders;
  if (!std::filesystem::exists(data_dir() / "orvane.db")) return folders;
  auto db = open_default();
  if (!db) return folders;
  auto settings = load_settings(*db);
  if (!settings) return folders;
  folders.extra_roots.assign(settings->extraRoots.begin(), settings->extraRoots.end());
  folders.excluded.assign(settings->excludedPaths.begin(), settings->excludedPaths.end());
  return folders;
}

}  // namespace

std::string usage_text() {
  return R"(Usage: orvane [COMMAND] [OPTIONS]

Without a command Orvane opens its window; without a display it starts the
local web server instead and prints the address to open.

  --version                  print the version
  --help                     print this help
  --screenshot FILE          open the window, save a PNG of the page, exit
  serve [--port N] [--open]  serve the page on 127.0.0.1 (prints the URL with its access token)

  scan [--demo] [--json] [--all] [--max-depth N] [--older-than DAYS] [--lang CODE] [ROOT...]
                             scan (read-only: no database, no network) and print the plan;
                             --all plans without safe mode; ROOTs replace the default targets
  scan --record [--demo] [--json]
                             the app's full scan: explanation rewrite, usage event, plan
  execute FILE [--select ID]... [--json]
                             move the selected items (default: every quarantine item) of the
                             plan in FILE (a saved `scan --json` answer or a plan) to quarantine;
                             says why each item was skipped, exits 1 when nothing moved
  folders [add PATH | remove PATH] [--json]
                             your own folders, scanned besides the usual places
  exclusions [add PATH | remove PATH] [--json]
                             folders never scanned and never moved
  history [--json]           executed runs, newest first
  recovery [--json]          quarantined and restored items, newest first
  restore ID [--json]        move a quarantined item back to where it was
  stats [--json]             usage statistics
  settings [KEY=VALUE]... [--json]
                             show or change the settings
  check-updates [--json]     ask whether a new release is published
  invoke COMMAND [JSON-ARGS] call a command exactly as the page does (default args {})

Files: the database, quarantine and demo workspace live in $ORVANE_DATA_DIR,
else $XDG_DATA_HOME/Orvane, else ~/.local/share/Orvane.
)";
}

int run_cli(int argc, char** argv) {
  if (argc < 2) return usage_error("missing command");
  std::string command = argv[1];
  if (command == "--version" || command == "-V") {
    std::cout << "Orvane 1.0.1\n";
    return 0;
  }
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << usage_text();
    return 0;
  }
  if (command == "scan") {
    for (int i = 2; i < argc; ++i)
      if (std::string(argv[i]) == "--record") return cmd_scan_recorded(argc, argv);
    return run_scan_cli(argc - 1, argv + 1, stored_folders());
  }

  static const std::vector<std::string> known = {"invoke",  "execute",   "history",  "recovery",
                                                 "restore", "stats",     "settings", "check-updates",
                                                 "folders", "exclusions"};
  if (std::find(known.begin(), known.end(), command) == known.end())
    return usage_error("unknown command " + command);

  Args args;
  if (command != "invoke") {
    args = parse_args(argc, argv, command == "execute");
    if (args.error) return usage_error(*args.error);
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
  if (command == "stats") return cmd_stats(s, args);
  if (command == "settings") return cmd_settings(s, args);
  if (command == "folders") return cmd_folder_list(s, args, "extraRoots");
  if (command == "exclusions") return cmd_folder_list(s, args, "excludedPaths");
  return cmd_check_updates(s, args);
}

}  // namespace orvane
