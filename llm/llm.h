// Rewriting finding explanations through an OpenAI-style chat-completions
// service. Any failure leaves the report untouched; the caller then adds the
// "unavailable" warning. The API key travels only in the Authorization header
// and is never logged, shown or written into an error text.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/models.h"

namespace orvane {

struct LlmConfig {
  std::string base_url;  // e.g. "https://api.example.com/v1"
  std::string api_key;   // empty: not configured, no request is made
  std::chrono::milliseconds timeout{20000};
};

// ORVANE_LLM_BASE_URL / ORVANE_LLM_API_KEY override the file "llm.json"
// ({"baseUrl": ..., "apiKey": ...}) in the data folder; built-in defaults last.
LlmConfig load_llm_config();

struct RewriteItem {
  std::string id;
  std::string reason;
  std::string impact;
  std::optional<std::string> access_hint;
};

struct RewriteEnvelope {
  std::vector<RewriteItem> items;
};

LlmProviderInfo built_in_provider_info(std::string_view language, const LlmConfig& config);

Status enhance_report(ScanReport& report, std::string_view language, const LlmConfig& config);

// One attempt with one model. `payload` is written with sorted keys.
Result<RewriteEnvelope> request_with_model(const LlmConfig& config, std::string_view model,
                                           const nlohmann::json& payload);

// Trims, keeps at most `max_chars` Unicode scalar values, trims again.
std::string clamp_text(std::string_view text, std::size_t max_chars);

}  // namespace orvane
