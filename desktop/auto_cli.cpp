// `orvane auto run [--json] [--dry-run] [--scheduled]`, `orvane auto
// enable|disable|status [--json]` and, for packaging, `orvane auto units
// DIR --exec PROGRAM` (writes the two unit files naming PROGRAM).
#include "desktop/auto_cli.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "core/localize.h"
#include "core/text.h"
#include "desktop/scan_cli.h"
#include "desktop/app.h"
#include "desktop/auto_care.h"

namespace orvane {
namespace {

// The short usage for a wrong subcommand or a stray argument; `auto units` reports its own message
// instead.
constexpr const char* kUsage =
    "auto takes run [--json] [--dry-run], enable, disable or status [--json]";

// Usage errors exit with 2 and, unlike the main CLI's usage_error, print no help text after the
// message.
int usage(const std::string& message) {
  std::cerr << "orvane: " << message << '\n';
  return 2;
}

// Reads a count or size from the pass's answer. A missing key, or a value that is not an unsigned
// integer (negative, fractional, a string), reads as 0, so a partial answer still prints.
std::uint64_t number(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

// "1 item", "2 items", grouped the language's way.
std::string items(std::string_view language, std::uint64_t n) {
  return trf(language, "cli.items", {{"count", std::to_string(n)}});
}

// Why a finding stays, in a few words.
std::string_view decision_text(std::string_view language, const std::string& d) {
  // Exact, case-sensitive match on the decision string. Any decision not in this table, including
  // an empty one, falls back to the generic reason at the end.
  static const std::pair<const char*, const char*> kWhy[] = {
      {"kind", "cli.auto.why.kind"},         {"risk", "cli.auto.why.risk"},       {"action", "cli.auto.why.action"},
      {"uncertain", "cli.auto.why.uncertain"}, {"personal", "cli.auto.why.personal"}, {"in_use", "cli.auto.why.inUse"},
      {"no_time", "cli.auto.why.noTime"},    {"recent", "cli.auto.why.recent"},   {"project_active", "cli.auto.why.projectActive"},
      {"kept", "cli.auto.why.kept"},         {"cap", "cli.auto.why.cap"}};
  for (const auto& [decision, key] : kWhy)
    if (d == decision) return tr(language, key);
  return tr(language, "cli.auto.why.other");
}

// A label padded with spaces to `width` characters.
std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  // Counts Unicode scalars, not bytes, so a label in a non-Latin script pads to the same column. A
  // text already at or past `width` gets no spaces.
  for (std::size_t n = count_scalars(text); n < width; ++n) out += ' ';
  return out;
}

void print_run(std::string_view language, const Json& r) {
  // Read first because almost every line below picks its dry-run or real text key from it.
  const bool dry = r.value("dryRun", false);
  // A pass that did not run carries a `skipped` reason and a message, and nothing else is printed
  // for it.
  if (r.contains("skipped") && r["skipped"].is_string()) {
    std::cout << r.value("message", "") << '\n';
    return;
  }
  if (dry) std::cout << tr(language, "cli.auto.dryRun") << '\n';
  std::cout << trf(language, "cli.auto.scanned", {{"count", std::to_string(number(r, "findings"))}}) << '\n';
  for (const Json& w : r["warnings"])
    if (w.is_string()) std::cout << "  " << trf(language, "cli.auto.note", {{"text", w.get<std::string>()}}) << '\n';
  const Json& expired = r["expired"];
  // The expired-purge line appears only when the answer has an `expired` object with an `items`
  // count.
  if (expired.is_object() && expired.contains("items"))
    std::cout << trf_isolated(language, dry ? "cli.auto.expiredDry" : "cli.auto.expired",
                              {{"items", items(language, number(expired, "items"))},
                               {"size", human_size(number(expired, "bytes"))}})
              << '\n';
  // One line per disk whose quarantine went over its cap: held before, the cap, the items purged
  // and what is held after.
  for (const Json& disk : r["cap"])
    std::cout << trf_isolated(language, dry ? "cli.auto.capDry" : "cli.auto.cap",
                              {{"path", disk.value("quarantinePath", "")},
                               {"held", human_size(number(disk, "heldBytes"))},
                               {"cap", human_size(number(disk, "capBytes"))},
                               {"items", items(language, number(disk, "items"))},
                               {"left", human_size(number(disk, "heldAfterBytes"))}})
              << '\n';
  const std::string_view move = tr(language, dry ? "cli.auto.wouldMove" : "cli.auto.move");
  const std::string_view keep = tr(language, "cli.auto.keep");
  // The column takes the wider of the two labels, so every size and path starts at the same place
  // in any language.
  const std::size_t width = std::max(count_scalars(move), count_scalars(keep));
  for (const Json& c : r["candidates"]) {
    const std::string d = c.value("decision", "");
    if (d == "kind" || d == "action") continue;  // downloads, backups, guided items: never ours
    std::cout << "  " << padded(d == "move" ? move : keep, width) << ' ' << human_size(number(c, "bytes")) << "  "
              << c.value("path", "");
    // Only kept items say why. A move needs no reason.
    if (d != "move") std::cout << "  (" << decision_text(language, d) << ')';
    std::cout << '\n';
  }
  // The moved count is the length of the `moved` array, while the size comes from `movedBytes`.
  std::cout << trf_isolated(language, dry ? "cli.auto.movedDry" : "cli.auto.moved",
                            {{"items", items(language, r["moved"].size())}, {"size", human_size(number(r, "movedBytes"))}});
  // Purge figures are printed only for a real pass, because a dry run deletes nothing.
  if (!dry)
    std::cout << "; "
              << trf_isolated(language, "cli.auto.purged",
                              {{"items", items(language, number(r, "purgedItems"))},
                               {"size", human_size(number(r, "freedBytes"))}});
  std::cout << '\n';
  if (r["summary"].is_string()) std::cout << r["summary"].get<std::string>() << '\n';
  const Json& space = r["space"];
  // The home-disk line needs a numeric `freeBytes`. The warning state is added only when the disk
  // is marked low.
  if (space.is_object() && space["freeBytes"].is_number()) {
    std::cout << trf_isolated(language, "cli.auto.homeDisk",
                              {{"free", human_size(number(space, "freeBytes"))},
                               {"total", human_size(number(space, "totalBytes"))}});
    const std::string n = space.value("notification", "");
    if (space.value("low", false)) {
      // Each known notification state has its own text. Any other value is shown as a failure,
      // with `notificationError` when present and the raw state otherwise.
      std::string state = n == "sent"             ? std::string(tr(language, "cli.auto.warning.sent"))
                          : n == "already_today"  ? std::string(tr(language, "cli.auto.warning.alreadyToday"))
                          : n == "no_session_bus" ? std::string(tr(language, "cli.auto.warning.noBus"))
                          : n == "would_send"     ? std::string(tr(language, "cli.auto.warning.wouldSend"))
                                                  : trf(language, "cli.auto.warning.failed",
                                                        {{"error", space.value("notificationError", n)}});
      std::cout << " - " << trf(language, "cli.auto.low", {{"state", state}});
    }
    std::cout << '\n';
  }
}

void print_status(std::string_view language, const Json& s) {
  std::cout << tr(language, s.value("enabled", false) ? "status.autoOn" : "status.autoOff") << '\n'
            << (s.value("installed", false)
                    ? trf_isolated(language, "cli.auto.timerInstalled", {{"path", s.value("unitDir", "")}})
                    : std::string(tr(language, "cli.auto.timerMissing")));
  if (s.value("manager", false))
    std::cout << ", " << tr(language, s.value("timerEnabled", false) ? "cli.auto.timerEnabled" : "cli.auto.timerDisabled");
  else
    std::cout << " (" << tr(language, "cli.auto.noManager") << ')';
  std::cout << '\n';
  if (s["lastRun"].is_object()) {
    const Json& last = s["lastRun"];
    std::cout << trf_isolated(language, "auto.lastRun",
                              {{"when", last.value("at", "-")},
                               {"moved", items(language, number(last, "moved")) + " (" +
                                             human_size(number(last, "movedBytes")) + ")"},
                               {"freed", human_size(number(last, "freedBytes"))}})
              << '\n';
  } else {
    std::cout << tr(language, "auto.lastRunNever") << '\n';
  }
  if (s["nextRun"].is_string())
    std::cout << trf_isolated(language, s.value("nextRunEstimated", false) ? "auto.nextRunAbout" : "auto.nextRun",
                              {{"when", s["nextRun"].get<std::string>()}})
              << '\n';
  else
    std::cout << tr(language, "auto.nextRunNone") << '\n';
  if (!s.value("message", "").empty()) std::cout << s.value("message", "") << '\n';
}

}  // namespace

int run_auto_cli(int argc, char** argv) {
  // argv[1] is "auto", so a subcommand must be at argv[2].
  if (argc < 3) return usage(kUsage);
  const std::string sub = argv[2];
  bool json = false, dry = false, scheduled = false;
  std::vector<std::string> rest;
  std::string exec;
  // --dry-run and --scheduled count only after `run`, and --exec only after `units` when a value
  // follows. Elsewhere they fall to the unknown-option branch, as any other word starting with '-'
  // does. A lone "-" stays positional.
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
  // `units` writes files only and returns before start_app, so packaging never opens or creates
  // the database.
  if (sub == "units") {
    if (rest.size() != 1 || exec.empty()) return usage("auto units takes DIR --exec PROGRAM");
    if (auto written = write_auto_units(rest[0], exec); !written) {
      std::cerr << written.error() << '\n';
      return 1;
    }
    return 0;
  }
  // run, enable, disable and status take no positional argument; any other subcommand is a usage
  // error.
  if (!rest.empty() || (sub != "run" && sub != "enable" && sub != "disable" && sub != "status")) return usage(kUsage);

  auto state = start_app(false);
  if (!state) {
    std::cerr << state.error() << '\n';
    // Exit 101 when the app state cannot start, the same as the main CLI.
    return 101;
  }
  auto settings = copy_settings(**state);
  // When the settings cannot be read, texts use the default settings' language.
  const std::string language = text_language(settings ? *settings : AppSettings{});
  if (sub == "run") {
    // Aggregate order matches AutoRunOptions: dry_run first, then scheduled.
    auto result = run_automatic_care(**state, {dry, scheduled});
    if (!result) {
      std::cerr << result.error() << '\n';
      return 1;
    }
    if (json)
      std::cout << result->dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
    else
      print_run(language, *result);
    return 0;
  }
  // status sends auto_care_status with empty args. enable and disable both send set_auto_care,
  // with enabled true or false.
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
    print_status(language, *parsed);
  // enable fails (exit 1) when the unit files are not in place afterwards, even though the command
  // itself answered.
  if (sub == "enable" && !(*parsed).value("installed", false)) return 1;
  return 0;
}

}  // namespace orvane
