/*
 * Serves the container commands for the page and the `orvane containers` command line. The report
 * surveys the configured engine sockets and returns each engine with its findings and any
 * problems. Removal needs an explicit confirmation, surveys the engines again, hands each engine
 * the requested IDs it still offers, and stores one history run per engine that had anything to
 * remove. The command-line side runs these same commands in-process through `call` and prints the
 * JSON answers as text, so both front ends see the same results.
 */
#include "desktop/containers_cli.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "core/localize.h"
#include "core/purge.h"
#include "core/text.h"
#include "net/container_engine.h"
#include "store/database.h"

namespace orvane {

namespace {

// Serialises compactly, with invalid UTF-8 replaced instead of throwing, so an odd object name
// cannot turn a finished removal into an error.
InvokeReply ok_reply(const Json& value) {
  return {InvokeReply::Kind::ok, value.dump(-1, ' ', false, Json::error_handler_t::replace)};
}
InvokeReply error_reply(std::string message) { return {InvokeReply::Kind::error, std::move(message)}; }

// Any engine name other than "podman" is shown as Docker, including sockets taken from
// ORVANE_ENGINE_SOCKETS, which are all tagged "docker".
std::string engine_label(std::string_view engine) { return engine == "podman" ? "Podman" : "Docker"; }

Json survey_json(const EngineSurvey& survey) {
  Json engines = Json::array();
  for (const auto& e : survey.engines) engines.push_back(to_json(e));
  Json problems = Json::array();
  for (const auto& p : survey.problems) problems.push_back(p);
  return Json{{"engines", std::move(engines)}, {"problems", std::move(problems)}};
}

// Gives nullopt when the engine reports no data root or its disk space cannot be read; the caller
// then falls back to the engine's own prediction.
std::optional<std::uint64_t> free_space(const std::string& data_root) {
  if (data_root.empty()) return std::nullopt;
  auto space = disk_space(data_root);
  if (!space) return std::nullopt;
  return space->free_bytes;
}

// One engine's removal, recorded in the history.
Json remove_through(AppState& state, const AppSettings& settings, const EngineReport& engine,
                    const std::vector<std::string>& ids) {
  // Free space is sampled immediately before and after remove_objects, so the difference covers
  // this removal and anything else writing to that disk meanwhile.
  const auto before = free_space(engine.dataRoot);
  EngineRemoval outcome = remove_objects(engine, ids);
  const auto after = free_space(engine.dataRoot);

  Json objects = Json::array();
  std::vector<std::string> removed_ids, names;
  std::uint64_t removed = 0, failed = 0;
  for (const auto& o : outcome.objects) {
    objects.push_back(Json{{"id", o.id},
                           {"kind", o.kind},
                           {"name", o.name},
                           {"bytes", o.bytes},
                           {"removed", o.removed},
                           {"error", o.error.empty() ? Json(nullptr) : Json(o.error)}});
    if (o.removed) {
      ++removed;
      removed_ids.push_back(o.id);
      // Only the first six removed objects are named in the summary; an unnamed object shows the
      // first 12 characters of its ID.
      if (names.size() < 6) names.push_back(o.name.empty() ? o.id.substr(0, 12) : o.name);
    } else {
      ++failed;
    }
  }
  // The predicted value is used only when either free-space sample is missing.
  const std::uint64_t predicted_removed = predict_freed(engine, removed_ids);
  std::uint64_t freed = predicted_removed;
  // Measured free space wins when both samples exist: 10 GB before and 12 GB after gives 2 GB
  // freed; if free space fell or stayed the same, 0 is recorded rather than a wrapped-around
  // unsigned value.
  if (before && after) freed = *after > *before ? *after - *before : 0;

  Json out{{"engine", engine.engine},
           {"socket", engine.socket},
           {"dataRoot", engine.dataRoot},
           {"objects", std::move(objects)},
           {"predictedBytes", outcome.predicted},
           {"freeBefore", before ? Json(*before) : Json(nullptr)},
           {"freeAfter", after ? Json(*after) : Json(nullptr)},
           {"run", nullptr}};
  // When the engine returned no object outcomes, no run is saved and "run" stays null.
  if (removed == 0 && failed == 0) return out;

  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) joined += (i ? ", " : "") + names[i];
  // With eight objects removed, six names are joined and ", …" marks the two left out.
  if (removed > names.size()) joined += ", …";
  ExecutionRun run;
  run.id = new_uuid();
  run.planId = "container-engine";
  run.mode = ScanMode::focused;
  run.executedAt = now_utc();
  run.summary = trf(text_language(settings), "containers.history.summary",
                    {{"count", std::to_string(removed)},
                     {"engine", engine_label(engine.engine)},
                     {"names", joined},
                     {"before", before ? byte_text(*before) : "?"},
                     {"after", after ? byte_text(*after) : "?"}});
  if (failed > 0)
    run.summary += " " + trf(text_language(settings), "containers.history.notRemoved", {{"count", std::to_string(failed)}});
  // A run in which every removal failed records 0 bytes, even if free space happened to grow.
  run.reclaimedBytes = removed > 0 ? freed : 0;
  run.itemCount = removed;
  // A failed history save does not fail the command: the removal already happened, so the error is
  // returned beside the results as historyError.
  if (auto saved = save_run(state.db, run); !saved)
    out["historyError"] = saved.error();
  else
    out["run"] = to_json(run);
  (void)log_usage_event(state.db, "containers_removed", static_cast<std::int64_t>(run.reclaimedBytes));
  return out;
}

InvokeReply remove_command(AppState& state, const Json& args) {
  const std::string command = "remove_container_objects";
  // Only a JSON boolean true counts; a missing flag, a string "true" or false all refuse before
  // any engine is contacted.
  auto confirmed = args.find("confirmed");
  if (confirmed == args.end() || !confirmed->is_boolean() || !confirmed->get<bool>())
    return error_reply("invalid args `confirmed` for command `" + command +
                       "`: removal through the engine cannot be undone and needs `confirmed: true`");
  auto ids = args.find("ids");
  if (ids == args.end() || !ids->is_array())
    return error_reply("invalid args `ids` for command `" + command + "`: expected a sequence of strings");
  std::vector<std::string> wanted;
  for (const Json& id : *ids) {
    if (!id.is_string())
      return error_reply("invalid args `ids` for command `" + command + "`: expected a sequence of strings");
    // Duplicate IDs are collapsed so that no object is asked for twice.
    if (std::find(wanted.begin(), wanted.end(), id.get<std::string>()) == wanted.end())
      wanted.push_back(id.get<std::string>());
  }
  auto settings = copy_settings(state);
  if (!settings) return error_reply(settings.error());
  // Asked again now: only what each engine still offers is removed.
  EngineSurvey survey = survey_engines(configured_engine_sockets(), text_language(*settings));
  Json results = Json::array();
  std::vector<std::string> left = wanted;
  for (const auto& engine : survey.engines) {
    std::vector<std::string> mine;
    // An engine receives every requested ID for which kind_of finds a kind, meaning the fresh
    // survey still lists it; an empty kind means that engine does not offer it.
    for (const auto& id : wanted)
      if (!kind_of(engine, id).empty()) mine.push_back(id);
    if (mine.empty()) continue;
    // IDs claimed by any engine leave `left`; whatever remains after all engines is reported as
    // unknown instead of being removed.
    std::erase_if(left, [&](const std::string& id) { return std::find(mine.begin(), mine.end(), id) != mine.end(); });
    results.push_back(remove_through(state, *settings, engine, mine));
  }
  Json unknown = Json::array();
  for (const auto& id : left) unknown.push_back(id);
  Json problems = Json::array();
  for (const auto& p : survey.problems) problems.push_back(p);
  return ok_reply(Json{{"results", std::move(results)}, {"unknown", std::move(unknown)}, {"problems", std::move(problems)}});
}

}  // namespace

bool is_container_command(std::string_view command) {
  return command == "container_report" || command == "remove_container_objects";
}

InvokeReply run_container_command(AppState& state, std::string_view command, const Json& args) {
  // Every other command name is answered with the report, so this relies on is_container_command
  // having accepted the name.
  if (command == "remove_container_objects") return remove_command(state, args);
  auto settings = copy_settings(state);
  if (!settings) return error_reply(settings.error());
  return ok_reply(survey_json(survey_engines(configured_engine_sockets(), text_language(*settings))));
}

EngineSockets configured_engine_sockets() {
  // Example: "/run/a.sock::rel.sock:/b.sock" yields /run/a.sock and /b.sock; empty and relative
  // entries are dropped. A set but empty variable gives no sockets and does not fall back to the
  // usual places.
  const char* list = std::getenv("ORVANE_ENGINE_SOCKETS");
  if (!list) return engine_sockets(engine_environment());
  EngineSockets out;
  std::string_view rest(list);
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    std::string path(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (!path.empty() && path.front() == '/') out.sockets.push_back({"docker", std::move(path), "ORVANE_ENGINE_SOCKETS"});
  }
  return out;
}

void leave_storage_to_engines(ScanReport& report) {
  // Demo reports are left untouched; otherwise storage under the data roots of answering engines
  // is dropped from the report.
  if (report.mode == ScanMode::demo) return;
  drop_engine_storage(report, engine_data_roots(configured_engine_sockets()));
}

namespace {

// Prefers lastUsedAt over createdAt and skips a key that is missing, not a string or unparsable.
// Whole days are counted by truncation, so 47 hours is 1 day and a future time reads as today.
// Returns an empty string when neither key is usable.
std::string age_text(std::string_view language, const Json& object) {
  for (const char* key : {"lastUsedAt", "createdAt"}) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) continue;
    auto t = parse_timestamp(it->get<std::string>());
    if (!t) continue;
    const auto days = std::chrono::duration_cast<std::chrono::hours>(now_utc() - *t).count() / 24;
    // Only "lastUsedAt" starts with 'l', so this tells the used wording from the created wording.
    const bool used = key[0] == 'l';
    if (days <= 0) return std::string(tr(language, used ? "cli.containers.usedToday" : "cli.containers.madeToday"));
    return trf(language, used ? "cli.containers.usedDaysAgo" : "cli.containers.madeDaysAgo",
               {{"count", std::to_string(days)}});
  }
  return "";
}

// Runs the command in-process and parses its reply text back into JSON, so the command line reads
// exactly what the page would receive; error replies come back as the failure.
Result<Json> call(AppState& state, std::string_view command, const Json& args) {
  InvokeReply reply = run_container_command(state, command, args);
  if (reply.kind != InvokeReply::Kind::ok) return fail(reply.text);
  return parse_json(reply.text);
}

// Exit status 1 when the survey cannot be made, otherwise 0; --json prints the raw answer
// unchanged.
int print_report(AppState& state, bool json) {
  auto report = call(state, "container_report", Json::object());
  if (!report) {
    std::cerr << report.error() << '\n';
    return 1;
  }
  if (json) {
    std::cout << report->dump() << '\n';
    return 0;
  }
  auto settings = copy_settings(state);
  // Without readable settings, text falls back to English rather than failing the report.
  const std::string language = settings ? text_language(*settings) : "en";
  // Survey problems are printed first, above the engines that did answer.
  for (const auto& p : (*report)["problems"]) std::cout << p.get<std::string>() << '\n';
  static const std::pair<const char*, const char*> kKinds[] = {
      {"dangling_images", "containers.kind.danglingImages"},   {"unused_images", "containers.kind.unusedImages"},
      {"stopped_containers", "containers.kind.stoppedContainers"}, {"anonymous_volumes", "containers.kind.anonymousVolumes"},
      {"named_volumes", "containers.kind.namedVolumes"},       {"build_cache", "containers.kind.buildCache"}};
  for (const auto& e : (*report)["engines"]) {
    std::cout << trf_isolated(language, "cli.containers.engine",
                              {{"engine", engine_label(e["engine"].get<std::string>())},
                               {"version", e["version"].get<std::string>()},
                               {"api", e["apiVersion"].get<std::string>()},
                               {"socket", e["socket"].get<std::string>()}});
    if (!e["dataRoot"].get<std::string>().empty())
      std::cout << ", " << trf_isolated(language, "cli.containers.data", {{"path", e["dataRoot"].get<std::string>()}});
    std::cout << '\n';
    for (const auto& f : e["findings"]) {
      // Findings without objects are skipped entirely, so empty categories print no line.
      if (f["objects"].empty()) continue;
      std::string label = f["kind"].get<std::string>();
      // A kind not in kKinds is shown by its raw name.
      for (const auto& [kind, key] : kKinds)
        if (label == kind) label = std::string(tr(language, key));
      std::cout << "  " << label << "  " << byte_text(f["bytes"].get<std::uint64_t>()) << "  "
                << trf(language, "cli.objects", {{"count", std::to_string(f["objects"].size())}}) << "  "
                << tr(language, f["preselected"].get<bool>() ? "cli.containers.suggested" : "cli.containers.yourChoice")
                << '\n';
      for (const auto& o : f["objects"]) {
        std::cout << "    " << o["id"].get<std::string>() << "  " << o["name"].get<std::string>() << "  "
                  << byte_text(o["bytes"].get<std::uint64_t>());
        if (auto age = age_text(language, o); !age.empty()) std::cout << "  " << age;
        std::cout << '\n';
      }
    }
  }
  return 0;
}

// Exit status 2 when confirmation is needed but cannot be asked, 1 when declined, when the call
// fails, or when any ID is unknown or not removed, and 0 only when everything asked for was
// removed.
int remove(AppState& state, const std::vector<std::string>& ids, bool yes, bool json) {
  auto settings = copy_settings(state);
  const std::string language = text_language(settings ? *settings : AppSettings{});
  const std::string objects = trf(language, "cli.objects", {{"count", std::to_string(ids.size())}});
  if (!yes) {
    // Without --yes and with stdin not a terminal, it refuses at once instead of waiting for an
    // answer that cannot come.
    if (::isatty(STDIN_FILENO) != 1) {
      std::cerr << "orvane: " << trf_isolated(language, "cli.containers.needsYes", {{"objects", objects}}) << '\n';
      return 2;
    }
    std::cerr << trf_isolated(language, "cli.containers.ask", {{"objects", objects}}) << std::flush;
    std::string answer;
    std::getline(std::cin, answer);
    // Only "y", "Y" or "yes" confirm; any other answer, including an empty line, removes nothing.
    if (answer != "y" && answer != "Y" && answer != "yes") {
      std::cerr << tr(language, "cli.containers.nothingRemoved") << '\n';
      return 1;
    }
  }
  // The confirmation flag is sent only after --yes or an interactive yes.
  Json args{{"ids", ids}, {"confirmed", true}};
  auto result = call(state, "remove_container_objects", args);
  if (!result) {
    std::cerr << result.error() << '\n';
    return 1;
  }
  if (json) std::cout << result->dump() << '\n';
  // Success starts false if any ID was not offered by any engine and is cleared again by any
  // object that failed.
  bool all = (*result)["unknown"].empty();
  // Survey problems are printed only in text mode; unknown IDs and failed objects go to stderr in
  // both modes, so JSON output on stdout stays parseable.
  for (const auto& p : (*result)["problems"])
    if (!json) std::cerr << p.get<std::string>() << '\n';
  for (const auto& id : (*result)["unknown"])
    std::cerr << "  "
              << trf_isolated(language, "cli.containers.notRemoved",
                              {{"id", id.get<std::string>()}, {"error", tr(language, "cli.containers.notOffered")}})
              << '\n';
  for (const auto& r : (*result)["results"]) {
    for (const auto& o : r["objects"]) {
      if (o["removed"].get<bool>()) {
        if (!json)
          std::cout << "  "
                    << trf_isolated(language, "cli.containers.removed",
                                    {{"id", o["id"].get<std::string>()}, {"name", o["name"].get<std::string>()}})
                    << '\n';
      } else {
        all = false;
        std::cerr << "  "
                  << trf_isolated(language, "cli.containers.notRemoved",
                                  {{"id", o["id"].get<std::string>()}, {"error", o["error"].get<std::string>()}})
                  << '\n';
      }
    }
    // The prediction is always printed; measured free space is added only when both samples were
    // taken.
    if (!json) {
      std::cout << trf_isolated(language, "cli.containers.predicted",
                                {{"engine", engine_label(r["engine"].get<std::string>())},
                                 {"size", byte_text(r["predictedBytes"].get<std::uint64_t>())}});
      if (!r["freeBefore"].is_null() && !r["freeAfter"].is_null())
        std::cout << ", "
                  << trf_isolated(language, "cli.freeSpace",
                                  {{"before", byte_text(r["freeBefore"].get<std::uint64_t>())},
                                   {"after", byte_text(r["freeAfter"].get<std::uint64_t>())}});
      std::cout << '\n';
    }
  }
  return all ? 0 : 1;
}

}  // namespace

// Parses arguments from argv[2] on: "remove" counts only as the first of them, and after it every
// argument not starting with '-' and equal to its lossy_utf8 form is an ID. Usage errors exit with
// 2 before the application is started.
int run_containers_cli(int argc, char** argv) {
  bool json = false, yes = false, removing = false;
  std::vector<std::string> ids;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--json") {
      json = true;
    } else if (arg == "--yes" || arg == "-y") {
      yes = true;
    } else if (i == 2 && arg == "remove") {
      removing = true;
    } else if (removing && !arg.starts_with("-") && lossy_utf8(arg) == arg) {
      ids.push_back(arg);
    } else {
      std::cerr << "orvane: containers: unexpected argument " << arg
                << "\nusage: orvane containers [--json] | orvane containers remove ID... --yes [--json]\n";
      return 2;
    }
  }
  if (removing && ids.empty()) {
    std::cerr << "orvane: containers remove needs one or more object IDs (see `orvane containers`)\n";
    return 2;
  }
  if (yes && !removing) {
    std::cerr << "orvane: --yes goes with `containers remove`\n";
    return 2;
  }
  // A failed start exits with 101, the same status main uses for a failed startup.
  auto state = start_app(false);
  if (!state) {
    std::cerr << state.error() << '\n';
    return 101;
  }
  return removing ? remove(**state, ids, yes, json) : print_report(**state, json);
}

}  // namespace orvane
