/*
 * Tests the update check. check_for_updates asks the release feed first and falls back to the
 * GitHub latest-release API only when the feed's answer is unusable. The tests pin which source
 * decides, how many requests each path gets, the headers sent, the localized notes and the time
 * limit. A single FakeServer inside Sources answers both paths, choosing its reply by request
 * path, so counting recorded requests shows whether the fallback ran. closed_url aims a source at
 * a port with nothing listening, which makes that source unreachable.
 */
#include "desktop/release.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/localize.h"
#include "tests/fake_http_server.h"
#include "tests/test_support.h"

namespace orvane {
namespace {

using testing::FakeServer;
using testing::RecordedRequest;
using testing::Reply;

// The paths the fake server sees. The GitHub path is built from the API base plus owner and repo,
// both "orvane" in config below.
constexpr const char* kFeedPath = "/releases/latest.json";
constexpr const char* kGithubPath = "/repos/orvane/orvane/releases/latest";
// Expected release link when GitHub has no usable release: the web base from config, then owner,
// repo and /releases.
constexpr const char* kReleasesPage = "https://github.example/orvane/orvane/releases";

// Uses the port from testing::closed_port, so connecting to this source fails and the check must
// treat it as unreachable.
std::string closed_url() { return "http://127.0.0.1:" + std::to_string(testing::closed_port()); }

// Fields in order: feed base, API base, web base, owner, repo, timeout. The tests pass the fake
// server's URL or closed_url for the first two.
ReleaseConfig config(std::string feed, std::string api) {
  return ReleaseConfig{std::move(feed), std::move(api), "https://github.example", "orvane", "orvane",
                       std::chrono::seconds(5)};
}

// The running version is fixed at "1.0.1". Every case is compared against it, and it also appears
// in the User-Agent checked below.
UpdateStatus status(std::optional<std::string> latest, bool available, std::optional<std::string> url,
                    std::vector<std::string> notes) {
  return UpdateStatus{"1.0.1", std::move(latest), available, std::move(url), std::move(notes)};
}

// Serves the feed and GitHub from one server: each path gets its own reply.
struct Sources {
  // Reply for requests to kFeedPath only.
  Reply feed;
  Reply github;
  // Declared after feed and github so both exist before any request reaches the lambda. Every path
  // other than kFeedPath, the GitHub path included, gets the github reply.
  FakeServer server{[this](const RecordedRequest& r) { return r.path == kFeedPath ? feed : github; }};

  // Counts recorded requests whose path matches exactly, so a test can tell how many times each
  // source was asked.
  std::size_t count(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == path;
    return n;
  }
};

// Surrounding whitespace is trimmed first, non-ASCII spaces such as U+3000 and U+00A0 included,
// and then every leading lower-case 'v' is dropped. So "v 1" keeps its inner space as " 1", and a
// lone "v" becomes empty. An upper-case 'V' or text before the v leaves the tag unchanged.
TEST(NormalizeTag, TrimsAndDropsLeadingLowerCaseV) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1.0.1", "1.0.1"},     {"v1.0.1", "1.0.1"},         {"vvv2.0", "2.0"},
      {" v2.0.0 ", "2.0.0"},  {"\u3000v1.0.1\u00a0", "1.0.1"}, {"V1.0.1", "V1.0.1"},
      {"release-v1", "release-v1"}, {"1.0.1-beta", "1.0.1-beta"}, {"v", ""},
      {"", ""},               {"x v1", "x v1"},           {"v 1", " 1"},
  };
  // The brackets make leading and trailing whitespace visible in a failure message.
  for (const auto& [tag, expected] : cases) EXPECT_EQ(normalize_tag(tag), expected) << "[" << tag << "]";
}

// A feed answer decides only when the status is 200 or 201 and the body is an object with a text
// "version". A 503, a 302 redirect, a non-object, a missing or non-text version, non-list notes or
// a repeated key all fall back to GitHub. Availability is simply "normalized latest differs from
// 1.0.1", so the older 1.0.0 still counts as available.
TEST(CheckForUpdates, FeedAnswerDecidesWhenUsable) {
  // Used whenever the fallback runs. Its tag v1.1.0 normalizes to 1.1.0, which differs from 1.0.1,
  // so an update is available, and its body becomes the single note.
  const Reply github_release{200, R"({"tag_name":"v1.1.0","html_url":"https://gh/r/1.1.0","body":"From GitHub"})"};
  const UpdateStatus from_github = status("1.1.0", true, "https://gh/r/1.1.0", {"From GitHub"});
  // Plain fields for the feed's answer: a std::string inside each row makes
  // GCC 12 -O2 mis-warn (-Wmaybe-uninitialized) on the table's cleanup.
  struct Case {
    const char* name;
    int feed_status;
    const char* feed_body;
    UpdateStatus expected;
    bool github_asked;
  };
  // First row: "v1.0.1" normalizes to the running version, so no update is offered, and the
  // unknown "channel" key is ignored. A null release_url or null notes read the same as absent
  // ones.
  const std::vector<Case> cases = {
      {"v-prefixed running version",
       200, R"({"version":"v1.0.1","release_url":"https://orvane.app/dl","notes":["Stable"],"channel":"x"})",
       status("1.0.1", false, "https://orvane.app/dl", {"Stable"}),
       false},
      {"newer without url", 200, R"({"version":"1.2.0"})", status("1.2.0", true, std::nullopt, {}), false},
      {"older is still different", 200, R"({"version":"1.0.0","release_url":null,"notes":null})",
       status("1.0.0", true, std::nullopt, {}), false},
      {"upper-case V differs", 201, R"({"version":"V1.0.1"})", status("V1.0.1", true, std::nullopt, {}), false},
      {"503", 503, R"({"version":"9.0.0"})", from_github, true},
      {"redirect", 302, R"({"version":"9.0.0"})", from_github, true},
      {"not JSON", 200, "<html>maintenance</html>", from_github, true},
      {"missing version", 200, R"({"release_url":"https://orvane.app/dl"})", from_github, true},
      {"version not text", 200, R"({"version":101})", from_github, true},
      {"notes not a list", 200, R"({"version":"9.0.0","notes":"text"})", from_github, true},
      {"repeated key", 200, R"({"version":"1.0.1","version":"9.0.0"})", from_github, true},
      {"not an object", 200, R"(["1.0.1"])", from_github, true},
  };
  for (const Case& c : cases) {
    // A fresh Sources per case makes request counts start at zero. Feed and API bases name the
    // same server because the path alone tells the sources apart.
    Sources sources{Reply{c.feed_status, c.feed_body}, github_release};
    auto result = check_for_updates("en", config(sources.server.url(), sources.server.url()));
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
    EXPECT_EQ(*result, c.expected) << c.name << ": " << to_json_text(*result);
    // The feed is asked exactly once per check, whether or not the fallback runs.
    EXPECT_EQ(sources.count(kFeedPath), 1u) << c.name;
    EXPECT_EQ(sources.count(kGithubPath), c.github_asked ? 1u : 0u) << c.name;
  }
}

// With the feed unreachable, GitHub decides. A non-200 status is not an error. It gives no latest
// version, the releases page as the URL and one localized note. A 200 takes the normalized
// tag_name and html_url, and uses the first non-blank line of body, trimmed, as the note. In the
// "first non-blank body line" case, "\n  \r\n   Fixes   \r\nMore text\n" gives "Fixes". A null,
// absent or blank body gives no notes.
TEST(CheckForUpdates, GithubAnswerWhenTheFeedIsUnreachable) {
  struct Case {
    const char* name;
    std::string language;
    Reply github;
    UpdateStatus expected;
  };
  // Notes name the status with its reason phrase, and 599, which has none, shows "<unknown status
  // code>". The "ja-JP" request gets the "ja" text for update.checkReturned.
  const std::vector<Case> cases = {
      {"404", "en", {404, R"({"message":"Not Found"})"},
       status(std::nullopt, false, kReleasesPage, {"No public GitHub release exists yet for this repository."})},
      {"403", "en", {403, "rate limited"},
       status(std::nullopt, false, kReleasesPage, {"GitHub release check returned 403 Forbidden."})},
      {"unregistered status", "en", {599, ""},
       status(std::nullopt, false, kReleasesPage, {"GitHub release check returned 599 <unknown status code>."})},
      {"403 in Japanese", "ja-JP", {403, ""},
       status(std::nullopt, false, kReleasesPage, {trf("ja", "update.checkReturned", {{"status", "403 Forbidden"}})})},
      {"first non-blank body line",
       "en",
       {200, R"({"tag_name":"v1.2.0","html_url":"https://gh/r","body":"\n  \r\n   Fixes   \r\nMore text\n"})"},
       status("1.2.0", true, "https://gh/r", {"Fixes"})},
      {"tag with spaces", "en", {200, R"({"tag_name":" v2.0.0 ","html_url":"https://gh/r","body":null})"},
       status("2.0.0", true, "https://gh/r", {})},
      {"same version, no body", "en", {200, R"({"tag_name":"v1.0.1","html_url":"https://gh/r","id":7})"},
       status("1.0.1", false, "https://gh/r", {})},
      {"blank body", "en", {200, "{\"tag_name\":\"1.0.1\",\"html_url\":\"https://gh/r\",\"body\":\" \\n\\t\\r\\n\"}"},
       status("1.0.1", false, "https://gh/r", {})},
  };
  for (const Case& c : cases) {
    // The feed Reply is never served, because the feed base is closed_url.
    Sources sources{Reply{}, c.github};
    auto result = check_for_updates(c.language, config(closed_url(), sources.server.url()));
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
    EXPECT_EQ(*result, c.expected) << c.name << ": " << to_json_text(*result);
  }
}

// Unlike a bad feed answer, which only triggers the fallback, a 200 from GitHub that cannot be
// decoded fails the whole check with a non-empty error. Causes are a missing html_url, a non-text
// tag or body, a repeated key, or a body that is not JSON.
TEST(CheckForUpdates, UndecodableGithubReleaseIsAnError) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"missing html_url", R"({"tag_name":"v2.0.0"})"},
      {"tag not text", R"({"tag_name":2,"html_url":"https://gh/r"})"},
      {"body not text", R"({"tag_name":"v2","html_url":"https://gh/r","body":["x"]})"},
      {"repeated key", R"({"tag_name":"v2","tag_name":"v3","html_url":"https://gh/r"})"},
      {"not JSON", "<html></html>"},
  };
  for (const auto& [name, body] : cases) {
    Sources sources{Reply{}, Reply{200, body}};
    auto result = check_for_updates("en", config(closed_url(), sources.server.url()));
    ASSERT_FALSE(result.ok()) << name;
    EXPECT_FALSE(result.error().empty()) << name;
  }
}

// Both sources fail here (feed 503, GitHub 404), yet the check still succeeds. The trailing slash
// on the feed base must not double the slash in the requested path.
TEST(CheckForUpdates, SendsPlainGetsWithTheUserAgent) {
  Sources sources{Reply{503, ""}, Reply{404, ""}};
  ASSERT_TRUE(check_for_updates("en", config(sources.server.url() + "/", sources.server.url())).ok());
  const auto requests = sources.server.requests();
  // The feed comes first because GitHub is only asked after the feed's answer proves unusable.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, kFeedPath);
  EXPECT_EQ(requests[1].path, kGithubPath);
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("User-Agent"), "Orvane/1.0.1");
    // No headers beyond these three may be sent, and the fake server reports header names in lower
    // case.
    EXPECT_EQ(r.header_names(), (std::vector<std::string>{"accept", "host", "user-agent"})) << r.path;
  }
}

// When neither source can be reached, the check fails with the HTTP client's own message rather
// than a localized note.
TEST(CheckForUpdates, BothSourcesUnreachableFailsWithTheClientError) {
  auto result = check_for_updates("en", config(closed_url(), closed_url()));
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().starts_with("Couldn't connect to server")) << result.error();
}

// Both replies are 1200 ms late against a 300 ms limit. The feed times out, GitHub is still tried
// and also times out, so two requests reach the server and the error is a timeout.
TEST(CheckForUpdates, TimeLimitApplies) {
  Sources sources{Reply{200, R"({"version":"2.0.0"})", std::chrono::milliseconds(1200)},
                  Reply{200, "{}", std::chrono::milliseconds(1200)}};
  ReleaseConfig c = config(sources.server.url(), sources.server.url());
  c.timeout = std::chrono::milliseconds(300);
  auto result = check_for_updates("en", c);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().starts_with("Timeout was reached")) << result.error();
  EXPECT_EQ(sources.server.requests().size(), 2u);
}

// With the three variables unset, load_release_config gives the public bases, owner and repo
// "orvane", and a 12-second timeout. When set, each variable replaces its base URL exactly as
// given.
TEST(ReleaseConfigLoad, DefaultsAndEnvironmentOverrides) {
  {
    testing::ScopedEnv feed("ORVANE_RELEASE_FEED_URL", std::nullopt);
    testing::ScopedEnv api("ORVANE_GITHUB_API_URL", std::nullopt);
    testing::ScopedEnv web("ORVANE_GITHUB_WEB_URL", std::nullopt);
    const ReleaseConfig c = load_release_config();
    EXPECT_EQ(c.feed_base_url, "https://orvane.app");
    EXPECT_EQ(c.github_api_url, "https://api.github.com");
    EXPECT_EQ(c.github_web_url, "https://github.com");
    EXPECT_EQ(c.owner, "orvane");
    EXPECT_EQ(c.repo, "orvane");
    EXPECT_EQ(c.timeout, std::chrono::seconds(12));
  }
  testing::ScopedEnv feed("ORVANE_RELEASE_FEED_URL", "http://127.0.0.1:1");
  testing::ScopedEnv api("ORVANE_GITHUB_API_URL", "http://127.0.0.1:2");
  testing::ScopedEnv web("ORVANE_GITHUB_WEB_URL", "http://127.0.0.1:3");
  const ReleaseConfig c = load_release_config();
  EXPECT_EQ(c.feed_base_url, "http://127.0.0.1:1");
  EXPECT_EQ(c.github_api_url, "http://127.0.0.1:2");
  EXPECT_EQ(c.github_web_url, "http://127.0.0.1:3");
}

}  // namespace
}  // namespace orvane
