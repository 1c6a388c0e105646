/*
 * Answers whether a newer release exists by fetching the JSON feed under the feed base URL and
 * decoding it strictly. If that request fails, returns a non-2xx status or fails to decode, the
 * same question goes to GitHub's latest-release endpoint. A 404 or other non-success status there
 * still yields a status, with the releases page and a localized note but no latest version.
 * Transport errors and malformed GitHub JSON become failures. Versions are compared after
 * normalize_tag, and check_for_updates turns any exception from the check into a failure.
 */
#include "desktop/release.h"

#include <cstdlib>
#include <exception>
#include <optional>
#include <vector>

#include "core/localize.h"
#include "core/text.h"
#include "net/http.h"

namespace orvane {

namespace {

constexpr std::string_view kFeedBaseUrl = "https://orvane.app";
constexpr std::string_view kGithubApiUrl = "https://api.github.com";
constexpr std::string_view kGithubWebUrl = "https://github.com";
constexpr std::string_view kOwner = "orvane";
constexpr std::string_view kRepo = "orvane";

struct WebsiteRelease {
  std::string version;
  std::optional<std::string> release_url;
  std::vector<std::string> notes;
};

struct GithubRelease {
  std::string tag_name;
  std::string html_url;
  std::optional<std::string> body;
};

// An empty variable counts as unset.
std::string env_or(const char* name, std::string_view fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : std::string(fallback);
}

std::string join(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + std::string(path);
}

std::string releases_page(const ReleaseConfig& config) {
  return join(config.github_web_url, "/" + config.owner + "/" + config.repo + "/releases");
}

// Every request carries a user agent of the form "Orvane/<kVersion>", which GitHub's API expects,
// and the configured timeout.
Result<HttpResponse> get(const std::string& url, const ReleaseConfig& config) {
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.user_agent = "Orvane/" + std::string(kVersion);
  request.timeout = config.timeout;
  return http_send(request);
}

bool success(int status) { return status >= 200 && status <= 299; }

// --- strict record decoding ------------------------------------------------------

Error missing(std::string_view key) { return fail("missing field `" + std::string(key) + "`"); }
Error wrong_type(std::string_view key, std::string_view expected) {
  return fail("invalid type for field `" + std::string(key) + "`: expected " + std::string(expected));
}

// A missing key and a key of another type, null included, are both errors.
Result<std::string> required_string(const Json& obj, std::string_view key) {
  const auto it = obj.find(key);
  if (it == obj.end()) return missing(key);
  if (!it->is_string()) return wrong_type(key, "a string");
  return it->get<std::string>();
}

// Absent and null both give an empty optional. Any other non-string value is an error.
Result<std::optional<std::string>> optional_string(const Json& obj, std::string_view key) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return wrong_type(key, "a string or null");
  return std::optional<std::string>(it->get<std::string>());
}

// parse_json rejects a key repeated inside any object.
Result<WebsiteRelease> decode_feed(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return fail(parsed.error());
  const Json& j = *parsed;
  if (!j.is_object()) return fail("invalid type: expected a JSON object");
  WebsiteRelease r;
  auto version = required_string(j, "version");
  if (!version) return fail(version.error());
  r.version = std::move(*version);
  auto url = optional_string(j, "release_url");
  if (!url) return fail(url.error());
  r.release_url = std::move(*url);
  if (const auto notes = j.find("notes"); notes != j.end() && !notes->is_null()) {
    if (!notes->is_array()) return wrong_type("notes", "a list of strings or null");
    for (const Json& note : *notes) {
      if (!note.is_string()) return wrong_type("notes", "a list of strings or null");
      r.notes.push_back(note.get<std::string>());
    }
  }
  return r;
}

// Only these three fields are read. Any other keys in the response are ignored.
Result<GithubRelease> decode_github(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return fail(parsed.error());
  const Json& j = *parsed;
  if (!j.is_object()) return fail("invalid type: expected a JSON object");
  GithubRelease r;
  auto tag = required_string(j, "tag_name");
  if (!tag) return fail(tag.error());
  r.tag_name = std::move(*tag);
  auto url = required_string(j, "html_url");
  if (!url) return fail(url.error());
  r.html_url = std::move(*url);
  auto body = optional_string(j, "body");
  if (!body) return fail(body.error());
  r.body = std::move(*body);
  return r;
}

// The first line of the release body that is not blank, trimmed.
std::optional<std::string> first_note(std::string_view body) {
  while (true) {
    const auto nl = body.find('\n');
    std::string_view line = body.substr(0, nl);
    // Removes the CR of a CRLF line end before trimming.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_unicode(line);
    if (!line.empty()) return std::string(line);
    if (nl == std::string_view::npos) return std::nullopt;
    body.remove_prefix(nl + 1);
  }
}

// Only the running version is filled in. Every other field keeps its default until the caller sets
// it.
UpdateStatus base_status() {
  UpdateStatus status;
  status.currentVersion = std::string(kVersion);
  return status;
}

Result<UpdateStatus> check(std::string_view language, const ReleaseConfig& config) {
  // The feed first; any failure there quietly hands the question to GitHub.
  if (auto feed = get(join(config.feed_base_url, "/releases/latest.json"), config);
      feed && success(feed->status)) {
    if (auto release = decode_feed(feed->body)) {
      UpdateStatus status = base_status();
      status.latestVersion = normalize_tag(release->version);
      // Any difference counts, older or newer. For example, "v1.0.2" normalizes to "1.0.2", which
      // differs from "1.0.1", so available is true.
      status.available = *status.latestVersion != normalize_tag(kVersion);
      status.releaseUrl = std::move(release->release_url);
      status.notes = std::move(release->notes);
      return status;
    }
  }

  auto response = get(join(config.github_api_url,
                           "/repos/" + config.owner + "/" + config.repo + "/releases/latest"),
                      config);
  // Only a transport failure is an error here. Bad statuses are reported inside the status below.
  if (!response) return fail(response.error());

  // A repository without a published release answers 404. This is reported as a note, not as a
  // failure.
  if (response->status == 404) {
    UpdateStatus status = base_status();
    status.releaseUrl = releases_page(config);
    status.notes = {std::string(tr(language, "update.noPublicRelease"))};
    return status;
  }
  if (!success(response->status)) {
    UpdateStatus status = base_status();
    status.releaseUrl = releases_page(config);
    status.notes = {trf(language, "update.checkReturned", {{"status", status_text(response->status)}})};
    return status;
  }

  auto release = decode_github(response->body);
  if (!release) return fail(release.error());
  UpdateStatus status = base_status();
  status.latestVersion = normalize_tag(release->tag_name);
  status.available = *status.latestVersion != normalize_tag(kVersion);
  status.releaseUrl = std::move(release->html_url);
  // Only the first non-blank line of the body becomes a note.
  if (release->body)
    if (auto note = first_note(*release->body)) status.notes.push_back(std::move(*note));
  return status;
}

}  // namespace

// Only the three URLs can be overridden. Owner and repo always come from the constants.
ReleaseConfig load_release_config() {
  ReleaseConfig config;
  config.feed_base_url = env_or("ORVANE_RELEASE_FEED_URL", kFeedBaseUrl);
  config.github_api_url = env_or("ORVANE_GITHUB_API_URL", kGithubApiUrl);
  config.github_web_url = env_or("ORVANE_GITHUB_WEB_URL", kGithubWebUrl);
  config.owner = std::string(kOwner);
  config.repo = std::string(kRepo);
  return config;
}

Result<UpdateStatus> check_for_updates(std::string_view language, const ReleaseConfig& config) {
  try {
    return check(language, config);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// For example, "  vv1.2 " gives "1.2", while "V1.2" is left as it is.
std::string normalize_tag(std::string_view tag) {
  std::string_view t = trim_unicode(tag);
  while (!t.empty() && t.front() == 'v') t.remove_prefix(1);
  return std::string(t);
}

}  // namespace orvane
