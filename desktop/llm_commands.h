// The commands behind Settings → Explanations (and `orvane llm ...`):
//
//   llm_status           where the provider is and where its key is kept
//   llm_save_config      {"baseUrl"?: text, "apiKey"?: text|null}
//   llm_forget_key       removes every stored copy of the key
//   llm_test_connection  one small request; {"ok", "message"} in the user's language
//   llm_request_preview  the exact body the last scan sent or would send
//
// No command returns, logs or echoes the key: a status says only where it is.
#pragma once

#include <string_view>

#include "core/models.h"
#include "desktop/app.h"
#include "desktop/invoke.h"

namespace orvane {

bool is_llm_command(std::string_view command);

// `args` is the decoded argument object.
InvokeReply run_llm_command(AppState& state, std::string_view command, const Json& args);

// For a scan: the provider configuration with the user's path mode, and the
// request the rewrite will make recorded for the preview.
LlmConfig prepare_rewrite(AppState& state, const ScanReport& report, const AppSettings& settings);

}  // namespace orvane
