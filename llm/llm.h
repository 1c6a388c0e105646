// Rewriting finding explanations through an OpenAI-style chat-completions
// service. Any failure leaves the report untouched; the caller then adds the
// "unavailable" warning. The API key travels only in the Authorization header
// and is never logged, shown or written into an error text.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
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
  // How each finding's `path` is written into the request.
  LlmPathMode path_mode = LlmPathMode::home_relative;
};

// Whether the key may be sent to this base URL: https, or plain http to a
// loopback host.
bool endpoint_allowed(std::string_view base_url);

// The `path` sent for a finding: home_relative writes the home folder as "~"
// (a path outside it stays whole), full keeps it, names_only sends only the
// last component. `home` empty: nothing is replaced.
std::string path_for_request(std::string_view path, LlmPathMode mode, const std::filesystem::path& home);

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

// The exact body the rewrite sends (with the primary model) for this report,
// byte for byte; nullopt when no finding qualifies, so nothing would be sent.
// Uses only the config's path mode; makes no request.
std::optional<std::string> rewrite_request_body(const ScanReport& report, std::string_view language,
                                                const LlmConfig& config);

// One small request, as a scan makes it but with no findings: the primary
// model, then the fallback. Succeeds when the provider answers 2xx with a
// chat completion; the answer's content is not judged.
Status test_provider(const LlmConfig& config, std::string_view language);

// One attempt with one model. `payload` is written with sorted keys.
Result<RewriteEnvelope> request_with_model(const LlmConfig& config, std::string_view model,
                                           const nlohmann::json& payload);

// Trims, keeps at most `max_chars` Unicode scalar values, trims again.
std::string clamp_text(std::string_view text, std::size_t max_chars);

}  // namespace orvane
