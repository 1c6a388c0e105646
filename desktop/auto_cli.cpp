// `orvane auto run [--json] [--dry-run] [--scheduled]`, `orvane auto
// enable|disable|status [--json]` and, for packaging, `orvane auto units
// DIR --exec PROGRAM` (writes the two unit files naming PROGRAM).
#include "desktop/auto_cli.h"

#include <iostream>
#include <string>
#include <vector>

#include "core/text.h"
#include "desktop/scan_cli.h"
#include "desktop/app.h"
#include "desktop/auto_care.h"

namespace orvane {
namespace {

constexpr const char* kUsage =
    "auto takes run [--json] [--dry-run], enable, disable or status [--json]";

int usage(const std::string& message) {
  std::cerr << "orvane: " << message << '\n';
  return 2;
}

std::uint64_t number(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

// "1 item", "2 items".
std::string count(std::uint64_t n, const char* noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// Why a finding stays, in a few words.
const char* decision_text(const std::string& d) {
  if (d == "move") return "moves";
  if (d == "kind") return "not dependencies, build output or a project cache";
  if (d == "risk") return "not of safe risk";
  if (d == "action") return "not a quarantine item";
  if (d == "uncertain") return "matched by its name only";
  if (d == "personal") return "personal";
  if (d == "in_use") return "in use";
  if (d == "no_time") return "no modification time";
  if (d == "recent") return "changed recently";
  if (d == "project_active") return "its project changed recently";
  if (d == "kept") return "kept by a .orvane-keep file";
  if (d == "cap") return "no room under the quarantine cap";
  return "left in place";
}

void print_run(const Json& r) {
  const bool dry = r.value("dryRun", false);
  if (r.contains("skipped") && r["skipped"].is_string()) {
    std::cout << r.value("message", "") << '\n';
    return;
  }
  if (dry) std::cout << "Dry run: nothing is moved, deleted or recorded.\n";
  std::cout << "Scanned: " << count(number(r, "findings"), "finding") << '\n';
  for (const Json& w : r["warnings"])
    if (w.is_string()) std::cout << "  note: " << w.get<std::string>() << '\n';
  const Json& expired = r["expired"];
  if (expired.is_object() && expired.contains("items"))
    std::cout << (dry ? "Would purge " : "Purged ") << count(number(expired, "items"), "expired item") << ", "
              << human_size(number(expired, "bytes")) << '\n';
  for (const Json& disk : r["cap"])
    std::cout << "Quarantine on the disk of " << disk.value("quarantinePath", "") << " holds "
              << human_size(number(disk, "heldBytes")) << ", over its cap of " << human_size(number(disk, "capBytes"))
              << ": " << (dry ? "would purge " : "purged ") << count(number(disk, "items"), "oldest item") << ", leaving "
              << human_size(number(disk, "heldAfterBytes")) << '\n';
  for (const Json& c : r["candidates"]) {
    const std::string d = c.value("decision", "");
    if (d == "kind" || d == "action") continue;  // downloads, backups, guided items: never ours
    std::cout << "  " << (d == "move" ? (dry ? "would move " : "move       ") : "keep       ")
              << human_size(number(c, "bytes")) << "  " << c.value("path", "");
    if (d != "move") std::cout << "  (" << decision_text(d) << ')';
    std::cout << '\n';
  }
  std::cout << (dry ? "Would move " : "Moved ") << count(r["moved"].size(), "item") << ", "
            << human_size(number(r, "movedBytes")) << ", to quarantine";
  if (!dry) std::cout << "; purged " << number(r, "purgedItems") << ", freed " << human_size(number(r, "freedBytes"));
  std::cout << '\n';
  if (r["summary"].is_string()) std::cout << r["summary"].get<std::string>() << '\n';
  const Json& space = r["space"];
  if (space.is_object() && space["freeBytes"].is_number()) {
    std::cout << "Home disk: " << human_size(number(space, "freeBytes")) << " free of "
              << human_size(number(space, "totalBytes"));
    const std::string n = space.value("notification", "");
    if (space.value("low", false))
      std::cout << " - low; warning: "
                << (n == "sent"             ? "sent"
                    : n == "already_today"  ? "already sent today"
                    : n == "no_session_bus" ? "not sent (no session bus)"
                    : n == "would_send"     ? "would be sent"
                                            : "failed: " + space.value("notificationError", n));
    std::cout << '\n';
  }
}

void print_status(const Json& s) {
  std::cout << "Automatic care: " << (s.value("enabled", false) ? "on" : "off") << '\n'
            << "Timer: " << (s.value("installed", false) ? "installed in " + s.value("unitDir", "") : "not installed")
            << (s.value("manager", false) ? (s.value("timerEnabled", false) ? ", enabled" : ", not enabled")
                                          : " (no user service manager running)")
            << '\n';
  if (s["lastRun"].is_object()) {
    const Json& last = s["lastRun"];
    std::cout << "Last run: " << last.value("at", "-") << ", moved " << count(number(last, "moved"), "item") << " ("
              << human_size(number(last, "movedBytes")) << "), purged " << number(last, "purged") << ", freed "
              << human_size(number(last, "freedBytes")) << '\n';
  } else {
    std::cout << "Last run: never\n";
  }
  if (s["nextRun"].is_string())
    std::cout << "Next run: " << (s.value("nextRunEstimated", false) ? "about " : "")
              << s["nextRun"].get<std::string>() << '\n';
  else
    std::cout << "Next run: none scheduled\n";
  if (!s.value("message", "").empty()) std::cout << s.value("message", "") << '\n';
}

}  // namespace

int run_auto_cli(int argc, char** argv) {
  if (argc < 3) return usage(kUsage);
  const std::string sub = argv[2];
  bool json = false, dry = false, scheduled = false;
  std::vector<std::string> rest;
  std::string exec;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--json")
      json = true;
    else if (arg == "--dry-run" && sub == "run")
      dry = true;
    else if (arg == "--scheduled" && sub == "run")
      scheduled = true;
    else if (arg == "--exec" && sub == "units" && i + 1 < argc)
      exec = argv[++i];
    else if (arg.size() > 1 && arg[0] == '-')
      return usage("unknown option " + arg);
    else
      rest.push_back(arg);
  }
  if (sub == "units") {
    if (rest.size() != 1 || exec.empty()) return usage("auto units takes DIR --exec PROGRAM");
    if (auto written = write_auto_units(rest[0], exec); !written) {
      std::cerr << written.error() << '\n';
      return 1;
    }
    return 0;
  }
  if (!rest.empty() || (sub != "run" && sub != "enable" && sub != "disable" && sub != "status")) return usage(kUsage);

  auto state = start_app(false);
  if (!state) {
    std::cerr << state.error() << '\n';
    return 101;
  }
  if (sub == "run") {
    auto result = run_automatic_care(**state, {dry, scheduled});
    if (!result) {
      std::cerr << result.error() << '\n';
      return 1;
    }
    if (json)
      std::cout << result->dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
    else
      print_run(*result);
    return 0;
  }
  Json args = Json::object();
  std::string command = "auto_care_status";
  if (sub != "status") {
    command = "set_auto_care";
    args["enabled"] = sub == "enable";
  }
  InvokeReply reply = run_auto_command(**state, command, args);
  if (reply.kind != InvokeReply::Kind::ok) {
    std::cerr << reply.text << '\n';
    return 1;
  }
  auto parsed = parse_json(reply.text);
  if (!parsed) {
    std::cerr << parsed.error() << '\n';
    return 1;
  }
  if (json)
    std::cout << parsed->dump() << '\n';
  else
    print_status(*parsed);
  if (sub == "enable" && !(*parsed).value("installed", false)) return 1;
  return 0;
}

}  // namespace orvane
