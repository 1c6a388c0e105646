/*
 * Rewrites the reason and impact texts of a scan's findings through an OpenAI-compatible
 * chat-completions endpoint. enhance_report picks the confident findings, build_payload turns them
 * into a JSON task (paths shaped by path_for_request), and request_with_model sends it with the
 * primary model, then the fallback. The first choice's content is decoded into a RewriteEnvelope,
 * and the clamped texts are copied back by id. Every send first passes check_endpoint, so the
 * bearer key goes only over https or plain http to loopback. Every error text leaving the public
 * functions passes through redact. test_provider sends the same request shape with no items.
 */
#include "llm/llm.h"

#include <exception>

#include "core/localize.h"
#include "core/paths.h"
#include "core/text.h"
#include "net/http.h"

namespace orvane {

namespace {

constexpr std::string_view kProviderKind = "openai-compatible";
constexpr std::string_view kPrimaryModel = "gpt-5.4";
constexpr std::string_view kFallbackModel = "auto";
constexpr float kThreshold = 0.65f;
constexpr std::size_t kMaxFindings = 24;
// Limits in Unicode scalar values, applied by clamp_text.
constexpr std::size_t kReasonChars = 180;
constexpr std::size_t kImpactChars = 220;
constexpr std::size_t kAccessHintChars = 140;

constexpr std::string_view kSystemText =
    "You rewrite disk-cleanup explanations. Never change risk, action, or safety posture. "
    "Return JSON only with shape "
    R"({"items":[{"id":"...","reason":"...","impact":"...","access_hint":"..."}]}.)";
// Any edit to kSystemText must update this count or the build fails.
static_assert(kSystemText.size() == 188);

constexpr std::string_view kTask =
    "Rewrite the reason and impact for each finding in the requested product language.";
// Sent in this order as the payload's "rules" array.
constexpr std::string_view kRules[] = {
    "Never describe a finding as safer than its risk level implies.",
    "Do not add new actions or promises.",
    "Keep reason concise and concrete.",
    "Keep impact practical and conservative.",
    "Preserve the ids exactly.",
};

std::string_view target_language(std::string_view language) {
  // Only these five codes get a named language; any other result of normalize_language is sent as
  // English.
  const std::string_view code = normalize_language(language);
  if (code == "zh-CN") return "Simplified Chinese";
  if (code == "ja") return "Japanese";
  if (code == "ko") return "Korean";
  if (code == "ar") return "Arabic";
  if (code == "hi") return "Hindi";
  return "English";
}

// --- base URL policy ---------------------------------------------------------

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  // Only A to Z change; other bytes, UTF-8 included, pass through.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The host of an absolute URL, lower-cased, IPv6 literals with their brackets.
std::string url_host(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    return close == std::string_view::npos ? std::string() : lower_ascii(rest.substr(0, close + 1));
  }
  return lower_ascii(rest.substr(0, rest.find(':')));
}

// The bearer key goes out only over https, or over plain http to this machine.
Status check_endpoint(const LlmConfig& config) {
  // A missing key is reported before the URL is looked at.
  if (config.api_key.empty()) return fail("LLM API key is not configured");
  if (endpoint_allowed(config.base_url)) return Ok{};
  return fail("LLM base URL must use https (plain http is allowed only to a loopback host)");
}

std::string chat_url(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + "/chat/completions";
}

// --- decoding the provider's answer --------------------------------------------

Result<std::string> required_string(const Json& obj, std::string_view key) {
  const auto it = obj.find(key);
  if (it == obj.end()) return fail("missing field `" + std::string(key) + "`");
  if (!it->is_string()) return fail("invalid type for field `" + std::string(key) + "`: expected a string");
  return it->get<std::string>();
}

Result<RewriteEnvelope> decode_envelope(const Json& j) {
  if (!j.is_object()) return fail("invalid type: expected a JSON object with `items`");
  const auto items = j.find("items");
  if (items == j.end()) return fail("missing field `items`");
  if (!items->is_array()) return fail("invalid type for field `items`: expected an array");
  RewriteEnvelope envelope;
  // One malformed element fails the whole envelope; fields other than the four read here are
  // ignored.
  for (const Json& entry : *items) {
    if (!entry.is_object()) return fail("invalid type for an element of `items`: expected an object");
    RewriteItem item;
    auto id = required_string(entry, "id");
    if (!id) return fail(id.error());
    auto reason = required_string(entry, "reason");
    if (!reason) return fail(reason.error());
    auto impact = required_string(entry, "impact");
    if (!impact) return fail(impact.error());
    item.id = std::move(*id);
    item.reason = std::move(*reason);
    item.impact = std::move(*impact);
    // An absent and a null access_hint are treated alike and leave it unset.
    if (const auto hint = entry.find("access_hint"); hint != entry.end() && !hint->is_null()) {
      if (!hint->is_string())
        return fail("invalid type for field `access_hint`: expected a string or null");
      item.access_hint = hint->get<std::string>();
    }
    envelope.items.push_back(std::move(item));
  }
  return envelope;
}

Result<RewriteEnvelope> parse_envelope(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return fail(parsed.error());
  return decode_envelope(*parsed);
}

// CompletionResponse -> the content of the first choice's message.
Result<std::string> first_content(std::string_view body) {
  auto parsed = parse_json(body);
  if (!parsed) return fail(parsed.error());
  const Json& j = *parsed;
  if (!j.is_object()) return fail("invalid type: expected a JSON object with `choices`");
  const auto choices = j.find("choices");
  if (choices == j.end()) return fail("missing field `choices`");
  if (!choices->is_array()) return fail("invalid type for field `choices`: expected an array");
  std::optional<std::string> first;
  // Every choice is validated, but only the first one's content is kept; an empty array is an
  // error.
  for (const Json& choice : *choices) {
    if (!choice.is_object()) return fail("invalid type for an element of `choices`: expected an object");
    const auto message = choice.find("message");
    if (message == choice.end()) return fail("missing field `message`");
    if (!message->is_object()) return fail("invalid type for field `message`: expected an object");
    auto content = required_string(*message, "content");
    if (!content) return fail(content.error());
    if (!first) first = std::move(*content);
  }
  if (!first) return fail("LLM provider returned no choices");
  return std::move(*first);
}

Result<RewriteEnvelope> envelope_from_content(std::string_view content) {
  const std::string_view text = trim_unicode(content);
  // The trimmed content is first tried as it stands. Failing that, the span from the first '{' to
  // the last '}' is parsed, which gets past prose or code fences around the object.
  if (auto whole = parse_envelope(text)) return whole;
  const auto open = text.find('{');
  if (open == std::string_view::npos) return fail("No JSON object found in completion content");
  const auto close = text.rfind('}');
  if (close == std::string_view::npos || close < open)
    return fail("No JSON object terminator found in completion content");
  return parse_envelope(text.substr(open, close - open + 1));
}

std::string dump_sorted(const nlohmann::json& j) {
  // Compact output; invalid UTF-8 in any string becomes U+FFFD instead of throwing.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The request body for one attempt; nlohmann::json keeps keys sorted.
std::string request_body(std::string_view model, const nlohmann::json& payload) {
  nlohmann::json body;
  body["model"] = std::string(model);
  // Temperature 0 asks for the least varied answer.
  body["temperature"] = 0;
  body["messages"] = nlohmann::json::array({
      {{"role", "system"}, {"content", std::string(kSystemText)}},
      {{"role", "user"}, {"content", dump_sorted(payload)}},
  });
  return dump_sorted(body);
}

// Indices of the findings that are sent: confidence >= 0.65, first 24.
std::vector<std::size_t> select_findings(const ScanReport& report) {
  std::vector<std::size_t> selected;
  // Order is kept, and the limit counts selected findings, so one past index 24 can still be
  // chosen.
  for (std::size_t i = 0; i < report.findings.size() && selected.size() < kMaxFindings; ++i)
    if (report.findings[i].confidence >= kThreshold) selected.push_back(i);
  return selected;
}

nlohmann::json build_payload(const ScanReport& report, const std::vector<std::size_t>& selected,
                             std::string_view language, LlmPathMode path_mode) {
  // The home folder is looked up only for home_relative; if it is unknown, the empty path makes
  // path_for_request return paths unchanged.
  const std::filesystem::path home = path_mode == LlmPathMode::home_relative
                                         ? home_dir().value_or(std::filesystem::path())
                                         : std::filesystem::path();
  nlohmann::json items = nlohmann::json::array();
  for (std::size_t i : selected) {
    const Finding& f = report.findings[i];
    items.push_back({
        {"id", f.id},
        {"name", f.name},
        {"path", path_for_request(f.path, path_mode, home)},
        {"category", std::string(to_string(f.category))},
        {"risk", std::string(to_string(f.risk))},
        {"action", std::string(to_string(f.action))},
        {"expectedBytes", f.expectedBytes},
        {"tags", f.tags},
        {"reason", f.reason},
        {"impact", f.impact},
    });
  }
  nlohmann::json payload;
  payload["task"] = std::string(kTask);
  payload["targetLanguage"] = std::string(target_language(language));
  payload["rules"] = nlohmann::json::array();
  for (std::string_view rule : kRules) payload["rules"].push_back(std::string(rule));
  payload["items"] = std::move(items);
  return payload;
}

Result<RewriteEnvelope> attempt(const LlmConfig& config, std::string_view model,
                                const nlohmann::json& payload) {
  // The check is repeated here because this sends the key in the Authorization header.
  if (auto allowed = check_endpoint(config); !allowed) return fail(allowed.error());

  HttpRequest request;
  request.method = "POST";
  request.url = chat_url(config.base_url);
  request.headers = {{"Authorization", "Bearer " + config.api_key},
                     {"Content-Type", "application/json"}};
  request.body = request_body(model, payload);
  request.timeout = config.timeout;

  auto response = http_send(request);
  if (!response) return fail(response.error());
  // Any status outside 200 to 299 is an error, whatever the body says.
  if (response->status < 200 || response->status > 299)
    return fail("LLM provider returned " + status_text(response->status));

  auto content = first_content(response->body);
  if (!content) return fail(content.error());
  return envelope_from_content(*content);
}

// The key must never travel in an error text, whatever a server echoes back.
std::string redact(std::string message, const std::string& key) {
  // An empty key would match at every position, so the message is returned as it is.
  if (key.empty()) return message;
  for (auto pos = message.find(key); pos != std::string::npos; pos = message.find(key, pos))
    message.replace(pos, key.size(), "[redacted]");
  return message;
}

}  // namespace

bool endpoint_allowed(std::string_view base_url) {
  const std::string url = lower_ascii(base_url);
  if (url.starts_with("https://") && !url_host(url).empty()) return true;
  if (url.starts_with("http://")) {
    const std::string host = url_host(url);
    if (host == "127.0.0.1" || host == "[::1]" || host == "localhost") return true;
  }
  return false;
}

std::string path_for_request(std::string_view path, LlmPathMode mode, const std::filesystem::path& home) {
  switch (mode) {
    case LlmPathMode::full:
      return std::string(path);
    case LlmPathMode::names_only: {
      std::string_view p = path;
      while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
      const auto slash = p.rfind('/');
      if (slash == std::string_view::npos || p.size() == 1) return std::string(p);
      return std::string(p.substr(slash + 1));
    }
    case LlmPathMode::home_relative:
      break;
  }
  std::string prefix = home.string();
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  // A home of "/" (or none) would make every path look relative to it.
  if (prefix.size() <= 1 || prefix.front() != '/') return std::string(path);
  // With home "/home/u", "/home/u" gives "~" and "/home/u/.cache" gives "~/.cache". "/home/user2"
  // is unchanged, because the character after the prefix must be '/'.
  if (path == prefix) return "~";
  if (path.size() > prefix.size() && path.starts_with(prefix) && path[prefix.size()] == '/')
    return "~" + std::string(path.substr(prefix.size()));
  return std::string(path);
}

// The body enhance_report would send with the primary model, built without any network call;
// nullopt when no finding qualifies.
std::optional<std::string> rewrite_request_body(const ScanReport& report, std::string_view language,
                                                const LlmConfig& config) {
  const std::vector<std::size_t> selected = select_findings(report);
  if (selected.empty()) return std::nullopt;
  return request_body(kPrimaryModel, build_payload(report, selected, language, config.path_mode));
}

LlmProviderInfo built_in_provider_info(std::string_view language, const LlmConfig& config) {
  LlmProviderInfo info;
  info.provider = std::string(kProviderKind);
  info.endpointLabel = config.base_url;
  info.primaryModel = std::string(kPrimaryModel);
  info.fallbackModel = std::string(kFallbackModel);
  info.locked = true;
  info.notes = {std::string(tr(language, "llm.note.endpoint")),
                std::string(tr(language, "llm.note.primary")),
                std::string(tr(language, "llm.note.fallback"))};
  return info;
}

Result<RewriteEnvelope> request_with_model(const LlmConfig& config, std::string_view model,
                                           const nlohmann::json& payload) {
  try {
    auto result = attempt(config, model, payload);
    if (!result) return fail(redact(result.error(), config.api_key));
    return result;
  } catch (const std::exception& e) {
    return fail(redact(e.what(), config.api_key));
  }
}

// The key and endpoint are checked before any request is built.
Status test_provider(const LlmConfig& config, std::string_view language) {
  if (auto allowed = check_endpoint(config); !allowed) return fail(allowed.error());
  try {
    const std::string error = [&] {
      std::string last;
      for (std::string_view model : {kPrimaryModel, kFallbackModel}) {
        HttpRequest request;
        request.method = "POST";
        request.url = chat_url(config.base_url);
        request.headers = {{"Authorization", "Bearer " + config.api_key},
                           {"Content-Type", "application/json"}};
        // A payload with no items: only reachability, the key and the reply shape are tested.
        request.body = request_body(model, build_payload(ScanReport{}, {}, language, config.path_mode));
        request.timeout = config.timeout;
        auto response = http_send(request);
        if (!response) {
          last = response.error();
        } else if (response->status < 200 || response->status > 299) {
          last = "LLM provider returned " + status_text(response->status);
        } else if (auto content = first_content(response->body); !content) {
          last = content.error();
        } else {
          return std::string();
        }
      }
      // Empty after a success; otherwise the fallback model's error, which replaces the primary's.
      return last;
    }();
    if (!error.empty()) return fail(redact(error, config.api_key));
    return Ok{};
  } catch (const std::exception& e) {
    return fail(redact(e.what(), config.api_key));
  }
}

Status enhance_report(ScanReport& report, std::string_view language, const LlmConfig& config) {
  // An empty report, or one with no finding confident enough, returns success without any request
  // and without checking the configuration.
  if (report.findings.empty()) return Ok{};

  const std::vector<std::size_t> selected = select_findings(report);
  if (selected.empty()) return Ok{};

  if (auto allowed = check_endpoint(config); !allowed) return fail(allowed.error());

  try {
    const nlohmann::json payload = build_payload(report, selected, language, config.path_mode);

    auto envelope = request_with_model(config, kPrimaryModel, payload);
    // When both models fail, only the fallback's error is reported.
    if (!envelope) envelope = request_with_model(config, kFallbackModel, payload);
    if (!envelope) return fail(envelope.error());

    // Build every new text first, so that nothing is changed if anything throws.
    std::vector<Finding> updated;
    updated.reserve(selected.size());
    for (std::size_t i : selected) updated.push_back(report.findings[i]);
    // Each item updates the first selected finding with its id. Items with unknown ids are
    // ignored, and a later duplicate overwrites an earlier one. Selected findings the answer
    // leaves out keep their copied texts.
    for (const RewriteItem& item : envelope->items) {
      for (Finding& f : updated) {
        if (f.id != item.id) continue;
        f.reason = clamp_text(item.reason, kReasonChars);
        f.impact = clamp_text(item.impact, kImpactChars);
        // The access hint changes only when the answer gives one.
        if (item.access_hint) f.accessHint = clamp_text(*item.access_hint, kAccessHintChars);
        break;
      }
    }
    for (std::size_t k = 0; k < selected.size(); ++k)
      report.findings[selected[k]] = std::move(updated[k]);
    return Ok{};
  } catch (const std::exception& e) {
    return fail(redact(e.what(), config.api_key));
  }
}

std::string clamp_text(std::string_view text, std::size_t max_chars) {
  const std::string_view trimmed = trim_unicode(text);
  // Texts within the limit are returned trimmed and otherwise untouched.
  if (count_scalars(trimmed) <= max_chars) return std::string(trimmed);
  std::size_t end = 0;
  std::size_t kept = 0;
  // Trace with max_chars 3 on "héllo": h, é (two bytes) and l are counted, the next l stops the
  // loop, and end = 4 bytes gives "hél".
  while (end < trimmed.size()) {
    // A scalar value starts at every byte that is not a continuation byte.
    if ((static_cast<unsigned char>(trimmed[end]) & 0xC0) != 0x80) {
      if (kept == max_chars) break;
      ++kept;
    }
    ++end;
  }
  // Trimmed again because the cut can leave whitespace at the end.
  return std::string(trim_unicode(trimmed.substr(0, end)));
}

}  // namespace orvane
