/*
 * Serves the commands behind the explanation settings and prepares the request a scan's rewrite
 * makes. Status and configuration read the provider address and key through the credentials module
 * and report only where the key is kept. prepare_rewrite, run for a scan, stores the request body
 * and whether it would be sent in shared state under llm_mutex, and request_preview later reads
 * that record to show what was sent or would be. Both mutate or read the same record, so each
 * access takes the lock.
 */
#include "desktop/llm_commands.h"

#include <exception>
#include <string>

#include "core/localize.h"
#include "llm/credentials.h"

namespace orvane {
namespace {

constexpr std::string_view kCommands[] = {"llm_status", "llm_save_config", "llm_forget_key",
                                          "llm_test_connection", "llm_request_preview"};

InvokeReply ok_reply(const Json& value) {
  return {InvokeReply::Kind::ok, value.dump(-1, ' ', false, Json::error_handler_t::replace)};
}
InvokeReply error_reply(std::string message) { return {InvokeReply::Kind::error, std::move(message)}; }

// An optional text argument: absent or null gives nullopt.
Result<std::optional<std::string>> optional_text(std::string_view command, const Json& args, const char* key) {
  // Absent and JSON null both mean not given; any other non-string is an error naming the key and
  // its actual type.
  const auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string())
    return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                "`: invalid type: " + std::string(it->type_name()) + ", expected a string");
  return std::optional<std::string>(it->get<std::string>());
}

std::string settings_language(AppState& state) {
  auto settings = copy_settings(state);
  // Falls back to English when settings cannot be copied, so language lookups never fail a
  // command.
  return settings ? text_language(*settings) : std::string("en");
}

Json status_json(AppState& state) {
  auto settings = copy_settings(state);
  // Without readable settings the status reports the home-relative path mode.
  const LlmPathMode mode = settings ? settings->llmPathMode : LlmPathMode::home_relative;
  const ApiKey key = find_api_key();
  const std::string base_url = configured_base_url();
  Json o = Json::object();
  // Configured needs both a stored key and an allowed endpoint; a key alone reports false.
  o["configured"] = key.location != KeyLocation::none && endpoint_allowed(base_url);
  o["baseUrl"] = base_url;
  o["baseUrlFromEnvironment"] = base_url_from_environment();
  o["keyLocation"] = std::string(to_string(key.location));
  o["keyFile"] = key_file_path().string();
  const auto problem = key_file_problem(settings ? text_language(*settings) : std::string("en"));
  o["keyFileProblem"] = problem ? Json(*problem) : Json(nullptr);
  o["pathMode"] = to_json(mode);
  return o;
}

InvokeReply save_config(AppState& state, std::string_view command, const Json& args) {
  auto url = optional_text(command, args, "baseUrl");
  if (!url) return error_reply(url.error());
  auto key = optional_text(command, args, "apiKey");
  if (!key) return error_reply(key.error());
  const std::string language = settings_language(state);
  // Check both before storing either.
  if (*url)
    if (auto valid = check_base_url(**url, language); !valid) return error_reply(valid.error());
  // An empty apiKey string, like null or absence, is neither checked nor saved, so it leaves any
  // stored key in place.
  const bool has_key = *key && !(*key)->empty();
  if (has_key)
    if (auto valid = check_api_key(**key, language); !valid) return error_reply(valid.error());
  if (*url)
    if (auto saved = save_base_url(**url, language); !saved) return error_reply(saved.error());
  if (has_key)
    if (auto saved = save_api_key(**key, language); !saved) return error_reply(saved.error());
  return ok_reply(status_json(state));
}

InvokeReply test_connection(AppState& state) {
  auto settings = copy_settings(state);
  if (!settings) return error_reply(settings.error());
  LlmConfig config = load_llm_config();
  config.timeout = state.llm_timeout;
  config.path_mode = settings->llmPathMode;
  Json o = Json::object();
  // A missing key is an ok reply with ok false and a message, not a command error, so the page can
  // show it as a normal result.
  if (config.api_key.empty()) {
    o["ok"] = false;
    o["keyConfigured"] = false;
    o["error"] = nullptr;
    o["message"] = std::string(tr(text_language(*settings), "llm.test.noKey"));
    return ok_reply(o);
  }
  const Status tested = test_provider(config, text_language(*settings));
  o["ok"] = tested.ok();
  o["keyConfigured"] = true;
  o["error"] = tested ? Json(nullptr) : Json(tested.error());
  o["message"] = tested ? std::string(tr(text_language(*settings), "llm.test.ok"))
                        : trf(text_language(*settings), "llm.test.failed", {{"error", tested.error()}});
  return ok_reply(o);
}

InvokeReply request_preview(AppState& state) {
  LlmRequestRecord record;
  {
    // The record is copied under the lock and rendered afterwards, so parsing the body does not
    // hold llm_mutex.
    std::lock_guard lock(state.llm_mutex);
    record = state.last_llm_request;
  }
  const std::string language = settings_language(state);
  Json o = Json::object();
  o["hasScan"] = record.scanned;
  o["sent"] = record.sent;
  o["body"] = record.body ? Json(*record.body) : Json(nullptr);
  o["payload"] = nullptr;
  if (record.body) {
    // The user message is JSON inside a string: shown unfolded for reading.
    if (auto body = parse_json(*record.body); body && body->contains("messages")) {
      const Json& messages = (*body)["messages"];
      // The second message's content is taken as the user payload; if it is not a string or not
      // JSON, payload stays null and only the raw body is shown.
      if (messages.is_array() && messages.size() > 1 && messages[1].contains("content") &&
          messages[1]["content"].is_string())
        if (auto payload = parse_json(messages[1]["content"].get<std::string>()))
          o["payload"] = payload->dump(2, ' ', false, Json::error_handler_t::replace);
    }
  }
  // The first matching condition wins: no scan, then no body, then sent, otherwise the body was
  // built but not sent.
  const char* key = !record.scanned ? "llm.preview.noScan"
                    : !record.body  ? "llm.preview.nothing"
                    : record.sent   ? "llm.preview.sent"
                                    : "llm.preview.noKey";
  o["message"] = std::string(tr(language, key));
  return ok_reply(o);
}

}  // namespace

bool is_llm_command(std::string_view command) {
  for (std::string_view name : kCommands)
    if (command == name) return true;
  return false;
}

InvokeReply run_llm_command(AppState& state, std::string_view command, const Json& args) {
  if (command == "llm_status") return ok_reply(status_json(state));
  if (command == "llm_save_config") return save_config(state, command, args);
  if (command == "llm_forget_key") {
    if (auto forgotten = forget_api_key(); !forgotten) return error_reply(forgotten.error());
    return ok_reply(status_json(state));
  }
  if (command == "llm_test_connection") return test_connection(state);
  // Any name not matched above gets the preview, so this relies on is_llm_command having accepted
  // the name.
  return request_preview(state);
}

LlmConfig prepare_rewrite(AppState& state, const ScanReport& report, const AppSettings& settings) {
  LlmConfig config = load_llm_config();
  config.timeout = state.llm_timeout;
  config.path_mode = settings.llmPathMode;
  LlmRequestRecord record;
  record.scanned = true;
  record.body = rewrite_request_body(report, text_language(settings), config);
  // Marked as sent only when a body was built, a key exists and the endpoint is allowed.
  record.sent = record.body && !config.api_key.empty() && endpoint_allowed(config.base_url);
  std::lock_guard lock(state.llm_mutex);
  state.last_llm_request = std::move(record);
  return config;
}

}  // namespace orvane
