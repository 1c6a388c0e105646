// End-to-end tests of the window: a real GTK window and WebKit view under
// Xvfb, the embedded page, and calls through the script bridge.
#include "window/window.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_support.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// A call as the handler saw it: `start` and `end` are steps of one counter
// shared by all calls, so they tell which call began or ended before which.
struct Recorded {
  std::string command;
  std::string args;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::thread::id thread;
};

// A flag that calls on other threads wait for; waiting gives up after a
// generous deadline, so a broken window fails the test instead of hanging.
struct Event {
  std::mutex mutex;
  std::condition_variable changed;
  bool set = false;
  void notify() {
    {
      std::lock_guard lock(mutex);
      set = true;
    }
    changed.notify_all();
  }
  bool wait(std::chrono::seconds deadline = 30s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, deadline, [this] { return set; });
  }
};

struct Recorder {
  std::mutex mutex;
  std::vector<Recorded> calls;
  std::atomic<std::uint64_t> steps{0};

  InvokeHandler handler(std::function<InvokeReply(std::string_view, std::string_view)> answer) {
    return [this, answer](std::string_view command, std::string_view args) {
      Recorded r{std::string(command), std::string(args), ++steps, 0, std::this_thread::get_id()};
      InvokeReply reply = answer(command, args);
      r.end = ++steps;
      std::lock_guard lock(mutex);
      calls.push_back(r);
      return reply;
    };
  }

  std::optional<Recorded> find(const std::string& command) {
    std::lock_guard lock(mutex);
    for (const auto& c : calls) {
      if (c.command == command) return c;
    }
    return std::nullopt;
  }
};

// Every window test runs on a temporary home, data and cache folder.
struct WindowTest : ::testing::Test {
  testing::IsolatedHome home;
  testing::ScopedEnv cache{"XDG_CACHE_HOME", (home.root.path / "cache").string()};
  testing::ScopedEnv config{"XDG_CONFIG_HOME", (home.root.path / "config").string()};
  std::string shot = (home.root.path / "shot.png").string();
  WindowTest() {
    std::filesystem::create_directories(home.root.path / "cache");
    std::filesystem::create_directories(home.root.path / "config");
  }
};

// Width and height from a PNG's IHDR chunk.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char b[24] = {};
  if (!in.read(reinterpret_cast<char*>(b), sizeof b)) return std::nullopt;
  const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (!std::equal(signature, signature + 8, b)) return std::nullopt;
  auto be32 = [](const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
  };
  return std::make_pair(be32(b + 16), be32(b + 20));
}

// A web server on 127.0.0.1 standing in for the internet: counts requests.
struct Elsewhere {
  httplib::Server server;
  std::atomic<int> hits{0};
  int port = 0;
  std::jthread thread;
  Elsewhere() {
    server.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.set_content("window.__leaked = true;", "text/javascript");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::jthread([this] { server.listen_after_bind(); });
  }
  ~Elsewhere() {
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
    server.stop();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
};

// Runs in the page: a slow call and, while it runs, a fast one, a failing one
// and an unknown one; a missing page file; a script navigation and remote
// content from another origin (ELSEWHERE). The slow call ends only when the
// page says the other three have answered ("release"). Then reports what the
// page saw.
constexpr const char* kProbeScript = R"JS(
window.addEventListener("load", () => {
  const bridge = window.__ORVANE__;
  location.href = "ELSEWHERE/page";
  const remote = (tag, attrs) => new Promise((resolve) => {
    const el = Object.assign(document.createElement(tag), attrs);
    el.onload = () => resolve("loaded");
    el.onerror = () => resolve("error");
    document.head.appendChild(el);
  });
  const remotes = Promise.all([
    fetch("ELSEWHERE/fetch").then(() => "loaded", () => "error"),
    remote("script", { src: "ELSEWHERE/script.js" }),
    remote("link", { rel: "stylesheet", href: "ELSEWHERE/style.css" }),
    remote("img", { src: "ELSEWHERE/image.png" }),
  ]);
  const order = [];
  const call = (command, args) => bridge.invoke(command, args).then(
    (value) => { order.push(command); return { ok: value }; },
    (error) => { order.push(command); return { error }; });
  const missing = new Promise((resolve) => {
    const s = document.createElement("script");
    s.src = "/missing.js";
    s.onload = () => resolve("loaded");
    s.onerror = () => resolve("error");
    document.head.appendChild(s);
  });
  const slow = call("slow", {});
  const others = [call("fast", { x: 1, y: "é" }), call("fail"), call("nope")];
  Promise.all(others).then(() => bridge.invoke("release", {}));
  Promise.all([slow, ...others, missing, remotes]).then(
    (results) => bridge.invoke("report", { order, results, href: location.href }));
});
)JS";

// The probe's commands. "slow" holds its worker until the page releases it;
// "fast" starts only once "slow" is running. Calls that ran one after another
// would each wait out the deadline and then arrive in the wrong order.
struct Probe {
  Event slow_started;
  Event released;
  InvokeReply answer(std::string_view command, std::string_view) {
    if (command == "slow") {
      slow_started.notify();
      released.wait();
      return {InvokeReply::Kind::ok, R"({"slow":true})"};
    }
    if (command == "release") {
      released.notify();
      return {InvokeReply::Kind::ok, "null"};
    }
    if (command == "fast") {
      slow_started.wait();
      return {InvokeReply::Kind::ok, R"({"b":1,"a":[1,2],"s":"é ✓"})"};
    }
    if (command == "fail") return {InvokeReply::Kind::error, "disk is full: /tmp/x"};
    if (command == "report") return {InvokeReply::Kind::ok, "null"};
    return {InvokeReply::Kind::unknown_command, ""};
  }
};

TEST_F(WindowTest, BridgeCallsReachTheHandlerAndOverlap) {
  Recorder recorder;
  Probe probe;
  Elsewhere elsewhere;
  WindowOptions options;
  options.screenshot_path = shot;
  options.screenshot_timeout_seconds = 60;
  options.extra_script = std::regex_replace(kProbeScript, std::regex("ELSEWHERE"), elsewhere.url());
  Status result = run_window(options, recorder.handler([&](std::string_view command, std::string_view args) {
                               return probe.answer(command, args);
                             }));
  ASSERT_TRUE(result) << result.error();

  // The embedded page itself loaded (its module script ran and asked the core).
  EXPECT_TRUE(recorder.find("bootstrap_payload"));

  auto report = recorder.find("report");
  ASSERT_TRUE(report) << "the page never reported";
  auto seen = nlohmann::json::parse(report->args);
  EXPECT_EQ(seen["href"], "orvane://app/index.html") << "navigation to another origin was not refused";
  ASSERT_EQ(seen["order"].size(), 4u);
  EXPECT_EQ(seen["order"].back(), "slow") << "the fast calls waited for the slow one: " << seen["order"];
  const auto& results = seen["results"];
  EXPECT_EQ(results[0], nlohmann::json::parse(R"({"ok":{"slow":true}})"));
  EXPECT_EQ(results[2], nlohmann::json::parse(R"({"error":"disk is full: /tmp/x"})"));
  EXPECT_EQ(results[3], nlohmann::json::parse(R"({"error":"unknown command: nope"})"));
  EXPECT_EQ(results[4], "error") << "a missing page file must fail to load";
  EXPECT_EQ(results[5], nlohmann::json::parse(R"(["error","error","error","error"])"));
  EXPECT_EQ(elsewhere.hits, 0) << "the page reached another origin";
  // The result arrives as the handler wrote it, key order included.
  EXPECT_NE(report->args.find(R"({"ok":{"b":1,"a":[1,2],"s":"é ✓"}})"), std::string::npos) << report->args;

  auto slow = recorder.find("slow");
  auto fast = recorder.find("fast");
  auto failed = recorder.find("fail");
  ASSERT_TRUE(slow && fast && failed);
  EXPECT_EQ(fast->args, R"({"x":1,"y":"é"})");
  EXPECT_EQ(failed->args, "{}");
  EXPECT_LT(fast->start, slow->end);
  EXPECT_LT(fast->end, slow->end);
  EXPECT_NE(fast->thread, slow->thread);
  EXPECT_NE(slow->thread, std::this_thread::get_id()) << "commands must not run on the UI thread";

  auto size = png_size(shot);
  ASSERT_TRUE(size) << "no PNG at " << shot;
  EXPECT_EQ(size->first, 1180u);
  EXPECT_EQ(size->second, 756u);
}

TEST_F(WindowTest, ScreenshotGivesUpWhenThePageNeverGetsReady) {
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  WindowOptions options;
  options.screenshot_path = shot;
  options.screenshot_timeout_seconds = 2;
  options.extra_script = R"JS(window.__ORVANE__.invoke("hang", {});)JS";
  Status result = run_window(options, [&](std::string_view command, std::string_view) {
    if (command == "hang") {
      started = true;
      std::this_thread::sleep_for(3500ms);
      finished = true;
    }
    return InvokeReply{InvokeReply::Kind::unknown_command, ""};
  });
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("the page did not get ready within 2 seconds")) << result.error();
  EXPECT_EQ(finished, started) << "run_window returned while a command was still running";
  EXPECT_FALSE(std::filesystem::exists(shot));
}

TEST_F(WindowTest, ScreenshotToAnUnwritablePlaceIsAnError) {
  WindowOptions options;
  options.screenshot_path = (home.root.path / "no-such-folder" / "shot.png").string();
  options.screenshot_timeout_seconds = 60;
  Status result = run_window(options, [](std::string_view, std::string_view) {
    return InvokeReply{InvokeReply::Kind::unknown_command, ""};
  });
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find(options.screenshot_path), std::string::npos) << result.error();
}

TEST(WindowWithoutDisplay, FailsInsteadOfOpening) {
  ASSERT_EQ(std::getenv("DISPLAY"), nullptr) << "run this test without a display";
  Status result =
      run_window(WindowOptions{}, [](std::string_view, std::string_view) { return InvokeReply{}; });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "cannot open a display");
}

TEST(WindowWithoutDisplay, RefusesADevelopmentPageElsewhere) {
  for (const char* url : {"https://example.com/", "http://127.0.0.1.example.com:1420/",
                          "file:///tmp/index.html", "not a url"}) {
    WindowOptions options;
    options.dev_url = url;
    Status result = run_window(options, [](std::string_view, std::string_view) { return InvokeReply{}; });
    ASSERT_FALSE(result) << url;
    EXPECT_NE(result.error().find("must be on this machine"), std::string::npos) << result.error();
  }
}

}  // namespace
}  // namespace orvane
