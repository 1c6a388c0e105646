/*
 * Tests the LLM rewrite client against a local FakeServer, covering how report text is clamped,
 * how the provider and its settings are described and loaded, the exact request built from a scan
 * report, which findings are sent, how paths are shown, the retry with a fallback model, how
 * answers are read and applied, and where the key may go. The helpers build findings and reports,
 * wrap an answer envelope in a chat-completions reply, and unpack a recorded request to get its
 * user payload, item ids and model. Each test starts its own FakeServer with a handler that picks
 * a Reply for each request. After enhance_report or request_with_model returns, the test reads
 * server.requests() and checks both what was sent and what changed in the report.
 */
#include "llm/llm.h"

#include "llm/credentials.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "tests/fake_http_server.h"
#include "tests/test_support.h"

namespace orvane {
namespace {

using testing::FakeServer;
using testing::RecordedRequest;
using testing::Reply;

// A fixed key that the tests search for, verbatim, in request headers, serialized provider info
// and error texts.
const std::string kKey = "sk-orvTESTKEY0123456789abcdefghijklmnopqrstuvwxyzAB";

// Builds n copies of s. repeat("é", 3) is 3 characters but 6 bytes in UTF-8, which is how the
// clamp cases tell a character count from a byte count.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Every text field is derived from id, so a changed reason can be traced to its finding. The
// default confidence of 0.9 is above the sending threshold, which the tests below put between
// 0.649 and 0.65.
Finding finding(std::string id, float confidence = 0.9f) {
  Finding f;
  f.id = id;
  f.name = "name-" + id;
  f.path = "/home/u/" + id;
  f.category = FindingCategory::cache;
  f.risk = RiskLevel::safe;
  f.action = ActionKind::quarantine;
  f.reason = "rule reason " + id;
  f.impact = "rule impact " + id;
  f.expectedBytes = 4096;
  f.confidence = confidence;
  return f;
}

// Only scanId and findings are set; every other report field keeps its default, so comparing whole
// reports catches any stray change.
ScanReport report_of(std::vector<Finding> findings) {
  ScanReport r;
  r.scanId = "scan-1";
  r.findings = std::move(findings);
  return r;
}

// The base URL ends in "/v1", so the client's request arrives at "/v1/chat/completions". The 5 s
// default is longer than any reply delay except where a test passes a shorter timeout on purpose.
LlmConfig config_for(const FakeServer& server, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  return LlmConfig{server.url() + "/v1", kKey, timeout};
}

// A chat-completions answer whose first choice says `content`.
std::string completion(const std::string& content) {
  // The content is a plain string, so an envelope passed in through answer() is JSON encoded
  // inside a JSON string.
  nlohmann::json j = {{"id", "cmpl-1"},
                      {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}}}};
  return j.dump();
}

// A 200 reply whose first choice carries the dumped envelope, the shape the client expects from a
// working provider.
Reply answer(const nlohmann::json& envelope) { return Reply{200, completion(envelope.dump())}; }

// messages[0] is the system prompt and messages[1] the user message, whose content is itself JSON
// text, so it is parsed twice. This throws if the body has any other shape.
nlohmann::json sent_payload(const RecordedRequest& r) {
  return nlohmann::json::parse(nlohmann::json::parse(r.body)["messages"][1]["content"].get<std::string>());
}

// The ids in the order they were sent, which the threshold test compares against the report's
// order.
std::vector<std::string> sent_ids(const RecordedRequest& r) {
  std::vector<std::string> ids;
  const nlohmann::json payload = sent_payload(r);
  for (const auto& item : payload["items"]) ids.push_back(item["id"]);
  return ids;
}

// Reads the top-level "model" field, which tells the primary attempt from the fallback.
std::string sent_model(const RecordedRequest& r) { return nlohmann::json::parse(r.body)["model"]; }

// --- clamp_text ----------------------------------------------------------------

TEST(ClampText, TrimsThenCutsByScalarValues) {
  // Each case names the text, the limit in characters and the result after trimming, cutting and
  // trimming again.
  struct Case {
    const char* name;
    std::string text;
    std::size_t max;
    std::string expected;
  };
  // In the cut-then-trim case, 178 c + 3 blanks + 19 d makes 200 characters. Cutting at 180 keeps
  // the c's and two blanks, and the second trim drops the blanks. The é case repeats this with
  // 2-byte characters, so a byte cut would stop at 90 é. Five 4-byte emoji cut to 3 keep 12 bytes
  // whole.
  const std::vector<Case> cases = {
      {"short text unchanged", "Keep me.", 180, "Keep me."},
      {"exact length stays whole", repeat("a", 180), 180, repeat("a", 180)},
      {"200 cut to 180", repeat("a", 200), 180, repeat("a", 180)},
      {"blanks around 180 trimmed, not cut", "  " + repeat("b", 180) + " \n", 180, repeat("b", 180)},
      {"cut lands on blanks, trimmed again", repeat("c", 178) + "   " + repeat("d", 19), 180, repeat("c", 178)},
      {"counts characters, not bytes", repeat("é", 178) + "   " + repeat("é", 19), 180, repeat("é", 178)},
      {"four-byte characters", repeat("😀", 5), 3, repeat("😀", 3)},
      {"unicode white space trimmed", "\u3000\u00a0text\u2003", 10, "text"},
      {"empty", "", 10, ""},
      {"blank becomes empty", " \t\n ", 10, ""},
  };
  // The case name is streamed into the failure message, so a failure shows which case it was.
  for (const auto& c : cases) EXPECT_EQ(clamp_text(c.text, c.max), c.expected) << c.name;
}

// --- provider description and configuration -------------------------------------

TEST(ProviderInfo, DescribesTheFixedProvider) {
  // The config carries the real test key so that the serialization check below proves the key is
  // left out.
  LlmConfig config{"https://llm.example/v1", kKey};
  // The first argument is the product language code, "en" here; the expected notes are in English.
  const LlmProviderInfo info = built_in_provider_info("en", config);
  EXPECT_EQ(info.provider, "openai-compatible");
  EXPECT_EQ(info.endpointLabel, "https://llm.example/v1");
  EXPECT_EQ(info.primaryModel, "gpt-5.4");
  EXPECT_EQ(info.fallbackModel, "auto");
  EXPECT_TRUE(info.locked);
  EXPECT_EQ(info.notes, (std::vector<std::string>{
                            "Explanations are sent to the provider address set in Settings, or in ORVANE_LLM_BASE_URL.",
                            "Orvane asks for its main model first and for a fallback model if that fails.",
                            "If the request fails, Orvane shows its rule-based explanations."}));
  // Serialized provider info must not contain the key, although the config given to it holds it.
  EXPECT_EQ(to_json_text(info).find(kKey), std::string::npos);
}

TEST(LlmConfigLoad, EnvironmentOverridesTheFileWhichOverridesDefaults) {
  // IsolatedHome supplies home.data for llm.json. Turning the keyring off and unsetting both
  // variables leaves the file and the built-in defaults as the only sources.
  testing::IsolatedHome home;
  testing::ScopedEnv no_keyring("ORVANE_KEYRING", "off");
  testing::ScopedEnv no_url("ORVANE_LLM_BASE_URL", std::nullopt);
  testing::ScopedEnv no_key("ORVANE_LLM_API_KEY", std::nullopt);
  std::filesystem::create_directories(home.data);
  const auto file = home.data / "llm.json";
  // Truncates on every write, so each step reads only the text written last.
  auto write = [&](const std::string& text) { std::ofstream(file, std::ios::trunc) << text; };

  // With no file and no variables the defaults apply: the public endpoint, an empty key and a 20 s
  // timeout.
  LlmConfig c = load_llm_config();
  EXPECT_EQ(c.base_url, "https://api.openai.com/v1");
  EXPECT_EQ(c.api_key, "");
  EXPECT_EQ(c.timeout, std::chrono::seconds(20));

  write(R"({"baseUrl":"https://file.example/v1","apiKey":"file-key"})");
  c = load_llm_config();
  EXPECT_EQ(c.base_url, "https://file.example/v1");
  EXPECT_EQ(c.api_key, "file-key");

  {
    // The variables win over the file. Their ScopedEnv objects restore the unset state when the
    // block ends.
    testing::ScopedEnv url("ORVANE_LLM_BASE_URL", "http://127.0.0.1:9/v1");
    testing::ScopedEnv key("ORVANE_LLM_API_KEY", "env-key");
    c = load_llm_config();
    EXPECT_EQ(c.base_url, "http://127.0.0.1:9/v1");
    EXPECT_EQ(c.api_key, "env-key");
  }

  // Text that is not JSON, fields of the wrong type and a top-level array all give the defaults
  // for both fields. No part of the file is kept.
  for (const char* unusable : {"{not json", R"({"baseUrl":5,"apiKey":null})", "[]"}) {
    write(unusable);
    c = load_llm_config();
    EXPECT_EQ(c.base_url, "https://api.openai.com/v1") << unusable;
    EXPECT_EQ(c.api_key, "") << unusable;
  }
}

// --- the request ---------------------------------------------------------------------

TEST(EnhanceReport, SendsExactlyTheSpecifiedRequest) {
  // An empty items list is a valid answer that rewrites nothing, so the report should come back
  // equal to f.
  FakeServer server([](const RecordedRequest&) { return answer({{"items", nlohmann::json::array()}}); });
  Finding f = finding("f1");
  f.name = "node_modules";
  f.path = "/home/u/app/node_modules";
  f.category = FindingCategory::build_artifact;
  f.reason = "Build output.";
  f.impact = "Rebuilds.";
  f.expectedBytes = 1024;
  f.tags = {"node", "build"};
  // accessHint is set only to show it is not in the payload; the expected body has no access_hint
  // field.
  f.accessHint = "not sent";
  ScanReport report = report_of({f});

  LlmConfig config = config_for(server);
  config.path_mode = LlmPathMode::full;  // the path as found on disk
  ASSERT_TRUE(enhance_report(report, "en", config).ok());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& r = requests[0];
  // The preview must be byte for byte the body that reached the server.
  EXPECT_EQ(rewrite_request_body(report, "en", config), r.body);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/v1/chat/completions");
  EXPECT_EQ(r.header("Authorization"), "Bearer " + kKey);
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  // No user agent, no Expect: only what the program sets plus what HTTP needs.
  EXPECT_EQ(r.header_names(),
            (std::vector<std::string>{"accept", "authorization", "content-length", "content-type", "host"}));
  // Object keys come out in sorted order, as nlohmann::json's default map orders them. The item
  // carries no confidence or accessHint, and temperature is 0.
  EXPECT_EQ(
      r.body,
      R"({"messages":[{"content":"You rewrite disk-cleanup explanations. Never change risk, action, or safety posture. Return JSON only with shape {\"items\":[{\"id\":\"...\",\"reason\":\"...\",\"impact\":\"...\",\"access_hint\":\"...\"}]}.","role":"system"},)"
      R"({"content":"{\"items\":[{\"action\":\"quarantine\",\"category\":\"build_artifact\",\"expectedBytes\":1024,\"id\":\"f1\",\"impact\":\"Rebuilds.\",\"name\":\"node_modules\",\"path\":\"/home/u/app/node_modules\",\"reason\":\"Build output.\",\"risk\":\"safe\",\"tags\":[\"node\",\"build\"]}],)"
      R"(\"rules\":[\"Never describe a finding as safer than its risk level implies.\",\"Do not add new actions or promises.\",\"Keep reason concise and concrete.\",\"Keep impact practical and conservative.\",\"Preserve the ids exactly.\"],)"
      R"(\"targetLanguage\":\"English\",\"task\":\"Rewrite the reason and impact for each finding in the requested product language.\"}","role":"user"}],"model":"gpt-5.4","temperature":0})");
  const auto system = nlohmann::json::parse(r.body)["messages"][0]["content"].get<std::string>();
  // Pins the system prompt at 188 bytes, so any change to its wording fails here as well as in the
  // body check.
  EXPECT_EQ(system.size(), 188u);
  EXPECT_EQ(report.findings[0], f);  // an empty answer changes nothing
}

TEST(EnhanceReport, NamesTheTargetLanguageInEnglish) {
  FakeServer server([](const RecordedRequest&) { return answer({{"items", nlohmann::json::array()}}); });
  // Empty and unsupported codes give English. "EN" and "ja-JP" show that matching ignores case and
  // region, and "zh-TW" still maps to Simplified Chinese.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "English"},          {"fr", "English"},   {"EN", "English"}, {"zh", "Simplified Chinese"},
      {"zh-TW", "Simplified Chinese"}, {"ja-JP", "Japanese"}, {"ko", "Korean"},  {"ar", "Arabic"},
      {"hi", "Hindi"},
  };
  for (const auto& [language, name] : cases) {
    ScanReport report = report_of({finding("f1")});
    ASSERT_TRUE(enhance_report(report, language, config_for(server)).ok()) << language;
    EXPECT_EQ(sent_payload(server.requests().back())["targetLanguage"], name) << language;
  }
}

TEST(EnhanceReport, SendsTheFirst24AtOrAboveThresholdAndTouchesOnlyThose) {
  std::vector<Finding> findings = {finding("below", 0.64f),
                                   finding("nan", std::numeric_limits<float>::quiet_NaN()),
                                   finding("edge", 0.65f)};
  for (int i = 1; i <= 29; ++i) {
    std::string id = "q";  // appended: GCC 12 -O2 mis-warns (-Wrestrict) on "q" + std::to_string(i)
    id += std::to_string(i);
    findings.push_back(finding(id, 0.8f));
  }
  const ScanReport before = report_of(findings);

  // The answer names every finding of the report.
  nlohmann::json items = nlohmann::json::array();
  // The answer also names unsent and below-threshold findings, so the test proves those are not
  // rewritten even when the provider offers text for them.
  for (const Finding& f : findings)
    items.push_back({{"id", f.id}, {"reason", "new " + f.id}, {"impact", "new impact"}});
  FakeServer server([&](const RecordedRequest&) { return answer({{"items", items}}); });

  ScanReport report = before;
  ASSERT_TRUE(enhance_report(report, "en", config_for(server)).ok());
  ASSERT_EQ(server.requests().size(), 1u);
  std::vector<std::string> expected_sent = {"edge"};
  // 1 + 23 = 24 ids. q24 would be the 25th and must stay out.
  for (int i = 1; i <= 23; ++i) expected_sent.push_back("q" + std::to_string(i));
  EXPECT_EQ(sent_ids(server.requests()[0]), expected_sent);

  for (std::size_t i = 0; i < report.findings.size(); ++i) {
    const Finding& f = report.findings[i];
    const bool sent = std::find(expected_sent.begin(), expected_sent.end(), f.id) != expected_sent.end();
    if (sent) {
      EXPECT_EQ(f.reason, "new " + f.id);
      EXPECT_EQ(f.impact, "new impact");
    } else {
      EXPECT_EQ(f.reason, before.findings[i].reason) << f.id;  // the 25th (q24) included
      EXPECT_EQ(f.impact, before.findings[i].impact) << f.id;
    }
  }
}

// Any request would get a 500 and fail the call. Both success and the empty request log prove that
// no request was made.
TEST(EnhanceReport, NothingToRewriteMakesNoRequest) {
  FakeServer server([](const RecordedRequest&) { return Reply{500, ""}; });
  ScanReport empty = report_of({});
  EXPECT_TRUE(enhance_report(empty, "en", config_for(server)).ok());
  // 0.649 sits just under the threshold that 0.65 in the test above meets.
  ScanReport unsure = report_of({finding("a", 0.5f), finding("b", 0.649f)});
  const ScanReport before = unsure;
  EXPECT_TRUE(enhance_report(unsure, "en", config_for(server)).ok());
  EXPECT_EQ(unsure, before);
  EXPECT_TRUE(server.requests().empty());
}

// --- what a path looks like in the request ---------------------------------------------

TEST(PathForRequest, HomeRelativeFullOrNameOnly) {
  struct Case {
    const char* path;
    LlmPathMode mode;
    const char* home;
    const char* expected;
  };
  // A trailing slash on home is ignored, and "/home/anna" is not below "/home/ann". A home of "/"
  // or "" leaves paths as they are. names_only drops a trailing slash, but "/" has no name and
  // stays "/".
  const Case cases[] = {
      {"/home/ann/code/app/node_modules", LlmPathMode::home_relative, "/home/ann", "~/code/app/node_modules"},
      {"/home/ann/code", LlmPathMode::home_relative, "/home/ann/", "~/code"},
      {"/home/ann", LlmPathMode::home_relative, "/home/ann", "~"},
      {"/home/anna/x", LlmPathMode::home_relative, "/home/ann", "/home/anna/x"},  // a neighbour, not below home
      {"/var/lib/docker", LlmPathMode::home_relative, "/home/ann", "/var/lib/docker"},
      {"/srv/x", LlmPathMode::home_relative, "/", "/srv/x"},
      {"/srv/x", LlmPathMode::home_relative, "", "/srv/x"},
      {"/home/ann/code/app", LlmPathMode::full, "/home/ann", "/home/ann/code/app"},
      {"/home/ann/code/app", LlmPathMode::names_only, "/home/ann", "app"},
      {"/home/ann/Slack (1).dmg", LlmPathMode::names_only, "/home/ann", "Slack (1).dmg"},
      {"/home/ann/code/target/", LlmPathMode::names_only, "/home/ann", "target"},
      {"/", LlmPathMode::names_only, "/home/ann", "/"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(path_for_request(c.path, c.mode, c.home), c.expected) << c.path << " home " << c.home;
}

TEST(EnhanceReport, SendsPathsByTheChosenModeAndThePreviewIsTheBodySent) {
  // IsolatedHome sets the home directory that home_relative mode strips.
  testing::IsolatedHome home;
  FakeServer server([](const RecordedRequest&) { return answer({{"items", nlohmann::json::array()}}); });
  Finding inside = finding("in");
  inside.path = (home.home / "work" / "app" / "node_modules").string();
  inside.name = "node_modules";
  Finding outside = finding("out");
  outside.path = "/opt/cache/big.iso";
  outside.name = "big.iso";
  const std::vector<std::pair<LlmPathMode, std::vector<std::string>>> cases = {
      {LlmPathMode::home_relative, {"~/work/app/node_modules", "/opt/cache/big.iso"}},
      {LlmPathMode::full, {inside.path, "/opt/cache/big.iso"}},
      {LlmPathMode::names_only, {"node_modules", "big.iso"}},
  };
  for (const auto& [mode, paths] : cases) {
    LlmConfig config = config_for(server);
    config.path_mode = mode;
    ScanReport report = report_of({inside, outside});
    // The preview is built from the same report and language before sending, so the equality below
    // shows the preview matches the request.
    const auto preview = rewrite_request_body(report, "ja", config);
    ASSERT_TRUE(enhance_report(report, "ja", config).ok());
    const RecordedRequest r = server.requests().back();
    ASSERT_TRUE(preview.has_value());
    EXPECT_EQ(*preview, r.body);  // byte for byte
    const auto payload = sent_payload(r);
    EXPECT_EQ(payload["items"][0]["path"], paths[0]) << to_string(mode);
    EXPECT_EQ(payload["items"][1]["path"], paths[1]) << to_string(mode);
    // Outside full mode the home directory must not appear anywhere in the body, not just in the
    // path fields.
    if (mode != LlmPathMode::full) {
      EXPECT_EQ(r.body.find(home.home.string()), std::string::npos) << r.body;
    }
  }
  // Nothing qualifies: no body, no request.
  EXPECT_FALSE(rewrite_request_body(report_of({finding("low", 0.2f)}), "en", config_for(server)).has_value());
}

// --- models -----------------------------------------------------------------------------

TEST(EnhanceReport, PrimaryFailureFallsBackToAuto) {
  // The primary model gets a 404 and any other model gets a valid answer with one item.
  FakeServer server([](const RecordedRequest& r) {
    if (sent_model(r) == "gpt-5.4") return Reply{404, R"({"error":"no such model"})"};
    return answer({{"items", {{{"id", "f1"}, {"reason", "From auto."}, {"impact", "Fine."}}}}});
  });
  ScanReport report = report_of({finding("f1")});
  ASSERT_TRUE(enhance_report(report, "en", config_for(server)).ok());
  const auto requests = server.requests();
  // Exactly two requests, primary first, then the fallback "auto".
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(sent_model(requests[0]), "gpt-5.4");
  EXPECT_EQ(sent_model(requests[1]), "auto");
  // The same request, only the model differs.
  auto without_model = [](const RecordedRequest& r) {
    // Only the model field is removed, so everything else in the two bodies must match.
    auto body = nlohmann::json::parse(r.body);
    body.erase("model");
    return body;
  };
  // The fallback sends the same messages and temperature as the first request.
  EXPECT_EQ(without_model(requests[0]), without_model(requests[1]));
  EXPECT_EQ(report.findings[0].reason, "From auto.");
  EXPECT_EQ(report.findings[0].impact, "Fine.");
}

TEST(EnhanceReport, BothModelsFailingReportsTheFallbackErrorAndChangesNothing) {
  struct Case {
    int first;
    int second;
    std::string error;
  };
  // The error reports the fallback's status with its reason phrase, and 599 has none. A 401 on the
  // primary still leads to a second request.
  for (const Case& c : {Case{503, 500, "LLM provider returned 500 Internal Server Error"},
                        Case{500, 599, "LLM provider returned 599 <unknown status code>"},
                        Case{401, 429, "LLM provider returned 429 Too Many Requests"}}) {
    FakeServer server([&](const RecordedRequest& r) {
      return Reply{sent_model(r) == "gpt-5.4" ? c.first : c.second, "{}"};
    });
    ScanReport report = report_of({finding("f1")});
    const ScanReport before = report;
    const Status s = enhance_report(report, "en", config_for(server));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), c.error);
    // One request per model, and a failed call leaves the report unchanged.
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(report, before);
  }
}

TEST(EnhanceReport, TimeOutIsATransportError) {
  // Each reply waits 1200 ms against a 300 ms timeout, so both models time out. That counts as two
  // requests and a transport error.
  FakeServer server([](const RecordedRequest&) {
    return Reply{200, completion(R"({"items":[]})"), std::chrono::milliseconds(1200)};
  });
  ScanReport report = report_of({finding("f1")});
  const ScanReport before = report;
  const Status s = enhance_report(report, "en", config_for(server, std::chrono::milliseconds(300)));
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().starts_with("Timeout was reached")) << s.error();
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(report, before);
}

// --- reading the answer ----------------------------------------------------------------------

TEST(RequestWithModel, ReadsTheEnvelopeOrFailsWithTheRightText) {
  // One item with no access_hint, used by every success case below.
  const std::string envelope = R"({"items":[{"id":"f1","reason":"R","impact":"I"}]})";
  struct Case {
    const char* name;
    std::string body;
    std::string error;  // empty: success with one item
  };
  // The object is taken from the first '{' to the last '}' of the content, so prose and code
  // fences around it are skipped. A '}' that comes before the first '{' counts as no terminator,
  // and only choices[0] is read.
  const std::vector<Case> cases = {
      {"plain envelope", completion(envelope), ""},
      {"surrounding white space", completion("\n\u3000 " + envelope + " \n"), ""},
      {"prose around it", completion("Here is the rewrite: " + envelope + " Let me know!"), ""},
      {"fenced block", completion("```json\n" + envelope + "\n```"), ""},
      {"only the first choice is used",
       R"({"choices":[{"message":{"content":"{\"items\":[{\"id\":\"f1\",\"reason\":\"R\",\"impact\":\"I\"}]}"}},)"
       R"({"message":{"content":"nothing"}}],"usage":{"total_tokens":9}})",
       ""},
      {"no brace", completion("Sorry, I cannot help with that."), "No JSON object found in completion content"},
      {"no terminator", completion("{ I ran out of room"),
       "No JSON object terminator found in completion content"},
      {"last brace before first", completion("} nothing here {"),
       "No JSON object terminator found in completion content"},
      {"empty choices", R"({"choices":[]})", "LLM provider returned no choices"},
  };
  for (const Case& c : cases) {
    FakeServer server([&](const RecordedRequest&) { return Reply{200, c.body}; });
    // An empty payload is enough, since these cases test only how the reply is read.
    auto result = request_with_model(config_for(server), "gpt-5.4", nlohmann::json::object());
    if (c.error.empty()) {
      ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
      ASSERT_EQ(result->items.size(), 1u) << c.name;
      EXPECT_EQ(result->items[0].id, "f1");
      EXPECT_EQ(result->items[0].reason, "R");
      EXPECT_EQ(result->items[0].impact, "I");
      // An access_hint missing from the item stays empty rather than becoming an empty string.
      EXPECT_FALSE(result->items[0].access_hint.has_value());
    } else {
      ASSERT_FALSE(result.ok()) << c.name;
      EXPECT_EQ(result.error(), c.error) << c.name;
    }
  }
}

TEST(RequestWithModel, MalformedAnswersAreDecodingErrors) {
  // In each case either the body fails to decode or a brace pair is found but the content inside
  // is malformed, so the errors come from decoding.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"body not JSON", "<html>busy</html>"},
      {"no choices key", R"({"data":[]})"},
      {"content null", R"({"choices":[{"message":{"content":null}}]})"},
      {"item without impact", completion(R"({"items":[{"id":"f1","reason":"R"}]})")},
      {"id not a string", completion(R"({"items":[{"id":1,"reason":"R","impact":"I"}]})")},
      {"hint not a string", completion(R"({"items":[{"id":"f1","reason":"R","impact":"I","access_hint":7}]})")},
      {"items not a list", completion(R"(Sure: {"items":{"id":"f1"}})")},
      {"broken JSON in prose", completion("Result: {\"items\": [ } done")},
  };
  for (const auto& [name, body] : cases) {
    FakeServer server([&](const RecordedRequest&) { return Reply{200, body}; });
    auto result = request_with_model(config_for(server), "auto", nlohmann::json::object());
    ASSERT_FALSE(result.ok()) << name;
    EXPECT_FALSE(result.error().empty()) << name;
    // None of these may be reported as a missing object or a missing terminator.
    EXPECT_EQ(result.error().find("No JSON object"), std::string::npos) << name << ": " << result.error();
  }
}

// f6 is sent but not named in the answer, so it must come back unchanged.
TEST(EnhanceReport, AppliesItemsByIdWithClampingAndHints) {
  Finding f1 = finding("f1");
  f1.accessHint = "old hint";
  Finding f2 = finding("f2");
  Finding f3 = finding("f3");
  f3.accessHint = "old hint 3";
  Finding f4 = finding("f4");
  Finding f5 = finding("f5");
  f5.accessHint = "kept";
  Finding f6 = finding("f6");  // sent, but not named in the answer
  ScanReport report = report_of({f1, f2, f3, f4, f5, f6});

  // 178 é, 3 blanks and 19 é make 200 characters. Cutting at 180 ends inside the blanks, and
  // trimming leaves 178 é.
  const std::string long_reason = repeat("é", 178) + "   " + repeat("é", 19);  // 200 characters
  const std::string long_impact = repeat("i", 230);
  // The limits are 180 characters for reason, 220 for impact and 140 for access_hint. A null or
  // missing hint keeps the old one, an unknown id and extra fields are ignored, and a later
  // duplicate of f4 replaces its reason and impact but keeps the "early" hint.
  nlohmann::json items = nlohmann::json::array({
      {{"id", "f1"}, {"reason", long_reason}, {"impact", long_impact}, {"access_hint", nullptr}},
      {{"id", "f2"}, {"reason", " " + repeat("b", 180) + " "}, {"impact", "x"}, {"access_hint", "  new hint  "}},
      {{"id", "f3"}, {"reason", "r3"}, {"impact", "i3"}, {"access_hint", repeat("h", 150)}},
      {{"id", "f4"}, {"reason", "first"}, {"impact", "first"}, {"access_hint", "early"}},
      {{"id", "unknown"}, {"reason", "ignored"}, {"impact", "ignored"}},
      {{"id", "f4"}, {"reason", "second"}, {"impact", "second"}, {"extra", true}},
      {{"id", "f5"}, {"reason", ""}, {"impact", "   "}},
  });
  FakeServer server([&](const RecordedRequest&) { return answer({{"items", items}}); });
  ASSERT_TRUE(enhance_report(report, "en", config_for(server)).ok());

  f1.reason = repeat("é", 178);
  f1.impact = repeat("i", 220);
  f2.reason = repeat("b", 180);
  f2.impact = "x";
  f2.accessHint = "new hint";
  f3.reason = "r3";
  f3.impact = "i3";
  f3.accessHint = repeat("h", 140);
  f4.reason = "second";
  f4.impact = "second";
  f4.accessHint = "early";
  // An empty or blank reply replaces the rule text with an empty string. f5's hint was not sent
  // back, so "kept" stays.
  f5.reason = "";
  f5.impact = "";
  EXPECT_EQ(report.findings, (std::vector<Finding>{f1, f2, f3, f4, f5, f6}));
}

// --- where the key may go ---------------------------------------------------------------------------

TEST(EnhanceReport, RefusesToSendTheKeyOverPlainHttpToAnotherHost) {
  // Both enhance_report and request_with_model must give this exact text.
  const std::string refused = "LLM base URL must use https (plain http is allowed only to a loopback host)";
  // The list includes a look-alike host, a loopback name put before '@', an uppercase scheme on a
  // private address, ftp, a URL with no scheme, and an empty URL.
  for (const std::string url : {"http://example.com/v1", "http://127.0.0.1.example.com/v1",
                                "http://localhost@example.com/v1", "HTTP://10.0.0.1/v1",
                                "ftp://127.0.0.1/v1", "127.0.0.1/v1", ""}) {
    ScanReport report = report_of({finding("f1")});
    const Status s = enhance_report(report, "en", LlmConfig{url, kKey});
    ASSERT_FALSE(s.ok()) << url;
    EXPECT_EQ(s.error(), refused) << url;
    // request_with_model checks the scheme itself too, not only through enhance_report.
    auto direct = request_with_model(LlmConfig{url, kKey}, "gpt-5.4", nlohmann::json::object());
    ASSERT_FALSE(direct.ok()) << url;
    EXPECT_EQ(direct.error(), refused) << url;
  }
}

TEST(EnhanceReport, LoopbackHostsMayUsePlainHttp) {
  FakeServer server([](const RecordedRequest&) { return answer({{"items", nlohmann::json::array()}}); });
  const std::string port = std::to_string(server.port());
  // Scheme and host are matched without regard to case, and a trailing slash on the base does not
  // double the slash in the path.
  for (const std::string& url : {"http://127.0.0.1:" + port + "/v1", "HTTP://LocalHost:" + port + "/v1/"}) {
    ScanReport report = report_of({finding("f1")});
    EXPECT_TRUE(enhance_report(report, "en", LlmConfig{url, kKey}).ok()) << url;
  }
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[1].path, "/v1/chat/completions");
}

TEST(EnhanceReport, WithoutAKeyFailsWithoutAnyRequest) {
  // An empty key fails before any connection is made, and the report stays as it was.
  FakeServer server([](const RecordedRequest&) { return answer({{"items", nlohmann::json::array()}}); });
  ScanReport report = report_of({finding("f1")});
  const ScanReport before = report;
  const Status s = enhance_report(report, "en", LlmConfig{server.url() + "/v1", ""});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "LLM API key is not configured");
  EXPECT_EQ(report, before);
  EXPECT_TRUE(server.requests().empty());
}

TEST(EnhanceReport, KeyAppearsInNoErrorText) {
  // Servers that echo what they received into places a JSON error quotes:
  // an unfinished string in the body, a string token and a repeated key in
  // the content.
  FakeServer echo_status([](const RecordedRequest& r) { return Reply{500, r.header("Authorization")}; });
  // The body is cut off inside a string that holds the header.
  FakeServer echo_body([](const RecordedRequest& r) {
    return Reply{200, "{\"choices\": \"" + r.header("Authorization") + "\n"};
  });
  FakeServer echo_content([](const RecordedRequest& r) {
    return Reply{200, completion("{\"items\": \"" + r.header("Authorization") + "\n\"}")};
  });
  FakeServer echo_key([](const RecordedRequest& r) {
    const std::string k = "\"" + r.header("Authorization") + "\"";
    return Reply{200, completion("{" + k + ":1," + k + ":2}")};
  });
  // Replies after 800 ms against a 200 ms timeout, so the error text comes from the timeout.
  FakeServer slow([](const RecordedRequest&) { return Reply{200, "{}", std::chrono::milliseconds(800)}; });
  // No server listens on this port, so the connection fails.
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/v1";

  // The last config embeds the key in the URL's user part over plain http to a remote host. It is
  // refused, and the refusal must not quote the URL.
  const std::vector<LlmConfig> configs = {
      config_for(echo_status), config_for(echo_body), config_for(echo_content), config_for(echo_key),
      config_for(slow, std::chrono::milliseconds(200)), LlmConfig{closed, kKey},
      LlmConfig{"http://example.com/v1", kKey}, LlmConfig{"http://" + kKey + "@example.com/v1", kKey}};
  for (const LlmConfig& config : configs) {
    ScanReport report = report_of({finding("f1")});
    const Status s = enhance_report(report, "en", config);
    ASSERT_FALSE(s.ok()) << config.base_url;
    EXPECT_EQ(s.error().find(kKey), std::string::npos) << s.error();
    auto direct = request_with_model(config, "gpt-5.4", nlohmann::json::object());
    ASSERT_FALSE(direct.ok());
    EXPECT_EQ(direct.error().find(kKey), std::string::npos) << direct.error();
  }
  // Provider info built from a config holding the key must not contain it either.
  EXPECT_EQ(to_json_text(built_in_provider_info("en", config_for(echo_status))).find(kKey), std::string::npos);
}

}  // namespace
}  // namespace orvane
