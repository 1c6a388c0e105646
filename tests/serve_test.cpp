#include "desktop/serve.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/assets.h"

namespace orvane {
namespace {

struct Recorded {
  std::string command;
  std::string args;
};

// A server on a free port in this process, with a handler that records calls.
struct Server {
  std::mutex mutex;
  std::vector<Recorded> calls;
  std::string url;
  int port = 0;
  std::string token;
  Status result = Ok{};
  std::promise<std::string> ready;
  bool announced = false;
  std::jthread thread;  // last: stopped and joined first

  explicit Server(std::chrono::milliseconds deadline = std::chrono::milliseconds(10000)) {
    auto ready_url = ready.get_future();
    thread = std::jthread([this, deadline](std::stop_token stop) {
      ServeOptions options;
      options.request_deadline = deadline;
      options.on_ready = [this](const std::string& u) {
        announced = true;
        ready.set_value(u);
      };
      options.stop = stop;
      result = run_server(options, [this](std::string_view command, std::string_view args) {
        std::lock_guard lock(mutex);
        calls.push_back({std::string(command), std::string(args)});
        if (command == "echo") return InvokeReply{InvokeReply::Kind::ok, std::string(args)};
        if (command == "fail") return InvokeReply{InvokeReply::Kind::error, "disk is full: /tmp/\"x\" ✓"};
        return InvokeReply{InvokeReply::Kind::unknown_command, ""};
      });
      if (!announced) ready.set_value("");
    });
    url = ready_url.get();
    std::smatch m;
    if (std::regex_match(url, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]+))"))) {
      port = std::stoi(m[1]);
      token = m[2];
    }
  }

  std::size_t call_count() {
    std::lock_guard lock(mutex);
    return calls.size();
  }

  httplib::Client client() { return httplib::Client("127.0.0.1", port); }
};

TEST(Serve, AnnouncesALoopbackUrlWithAFreshToken) {
  Server a;
  Server b;
  ASSERT_NE(a.port, 0) << a.url;
  ASSERT_NE(b.port, 0) << b.url;
  EXPECT_EQ(a.token.size(), 32u);  // 128 bits
  EXPECT_NE(a.token, b.token);
  EXPECT_NE(a.port, b.port);
}

TEST(Serve, RefusesInvokesThatFailTheChecksWithoutRunningAnything) {
  Server s;
  ASSERT_NE(s.port, 0) << s.url;
  const std::string p = std::to_string(s.port);
  const std::string other = std::to_string(s.port == 65535 ? 1 : s.port + 1);
  std::string wrong = s.token;
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  struct Case {
    const char* name;
    httplib::Headers headers;
  };
  const std::vector<Case> cases = {
      {"no token", {}},
      {"empty token", {{"X-Orvane-Token", ""}}},
      {"wrong token", {{"X-Orvane-Token", wrong}}},
      {"token prefix", {{"X-Orvane-Token", s.token.substr(0, 31)}}},
      {"token plus more", {{"X-Orvane-Token", s.token + "0"}}},
      {"token in another header", {{"Authorization", "Bearer " + s.token}}},
      {"foreign host", {{"X-Orvane-Token", s.token}, {"Host", "evil.example:" + p}}},
      {"foreign host, no port", {{"X-Orvane-Token", s.token}, {"Host", "evil.example"}}},
      {"loopback host, other port", {{"X-Orvane-Token", s.token}, {"Host", "127.0.0.1:" + other}}},
      {"foreign origin", {{"X-Orvane-Token", s.token}, {"Origin", "http://evil.example"}}},
      {"null origin", {{"X-Orvane-Token", s.token}, {"Origin", "null"}}},
      {"loopback origin, other port", {{"X-Orvane-Token", s.token}, {"Origin", "http://127.0.0.1:" + other}}},
      {"https origin", {{"X-Orvane-Token", s.token}, {"Origin", "https://127.0.0.1:" + p}}},
  };
  auto client = s.client();
  for (const Case& c : cases) {
    auto res = client.Post("/invoke/echo", c.headers, R"({"a":1})", "application/json");
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, 403) << c.name;
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin")) << c.name;
  }
  EXPECT_EQ(s.call_count(), 0u);

  // A page file asked for under a rebound name is refused as well.
  auto page = client.Get("/", {{"Host", "evil.example:" + p}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 403);
}

TEST(Serve, RunsCommandsForTheRightToken) {
  Server s;
  ASSERT_NE(s.port, 0) << s.url;
  const std::string p = std::to_string(s.port);
  auto client = s.client();

  // The argument text reaches the handler unchanged and the result comes back as sent.
  const std::string args = R"({"z":1,"a":{"y":[1,2],"b":null},"s":"é"})";
  auto res = client.Post("/invoke/echo", {{"X-Orvane-Token", s.token}}, args, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, args);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");

  // Same-origin calls from the page, by either loopback name.
  for (const char* name : {"127.0.0.1", "localhost"}) {
    const std::string origin = std::string("http://") + name + ":" + p;
    auto r =
        client.Post("/invoke/echo",
                    {{"X-Orvane-Token", s.token}, {"Host", std::string(name) + ":" + p}, {"Origin", origin}},
                    "", "application/json");
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(r->status, 200) << name;
    EXPECT_EQ(r->body, "{}") << name;  // no body: no arguments
    EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin"));
  }

  auto failed = client.Post("/invoke/fail", {{"X-Orvane-Token", s.token}}, "{}", "application/json");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 400);
  EXPECT_EQ(failed->body, R"("disk is full: /tmp/\"x\" ✓")");

  auto unknown = client.Post("/invoke/nope", {{"X-Orvane-Token", s.token}}, "{}", "application/json");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(unknown->body, R"("unknown command: nope")");

  std::lock_guard lock(s.mutex);
  ASSERT_EQ(s.calls.size(), 5u);
  EXPECT_EQ(s.calls[0].command, "echo");
  EXPECT_EQ(s.calls[0].args, args);
  EXPECT_EQ(s.calls[4].command, "nope");
}

TEST(Serve, ServesThePageFiles) {
  Server s;
  ASSERT_NE(s.port, 0) << s.url;
  auto client = s.client();
  for (const Asset& asset : all_assets()) {
    auto res = client.Get(std::string(asset.path));
    ASSERT_TRUE(res) << asset.path;
    EXPECT_EQ(res->status, 200) << asset.path;
    EXPECT_EQ(res->body, asset.data) << asset.path;
    EXPECT_EQ(res->get_header_value("Content-Type"), asset.mime) << asset.path;
  }
  auto root = client.Get("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->status, 200);
  EXPECT_EQ(root->body, find_asset("/index.html")->data);
  EXPECT_NE(root->get_header_value("Content-Security-Policy").find("default-src 'self'"), std::string::npos);

  for (const char* path : {"/missing.js", "/invoke/echo", "/../CMakeLists.txt"}) {
    auto res = client.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
  }
  EXPECT_EQ(s.call_count(), 0u);
}

TEST(Serve, FailsWhenThePortIsTaken) {
  Server first;
  ASSERT_NE(first.port, 0) << first.url;
  ServeOptions options;
  options.port = first.port;
  bool ready = false;
  options.on_ready = [&ready](const std::string&) { ready = true; };
  Status result = run_server(options, [](std::string_view, std::string_view) { return InvokeReply{}; });
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("127.0.0.1:" + std::to_string(first.port)), std::string::npos)
      << result.error();
  EXPECT_FALSE(ready);

  options.port = 70000;
  result = run_server(options, [](std::string_view, std::string_view) { return InvokeReply{}; });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "invalid port: 70000");
}

TEST(Serve, StopsOnRequest) {
  Status result = fail("not run");
  std::promise<void> ready;
  {
    std::jthread thread([&](std::stop_token stop) {
      ServeOptions options;
      options.stop = stop;
      options.on_ready = [&ready](const std::string&) { ready.set_value(); };
      result = run_server(options, [](std::string_view, std::string_view) { return InvokeReply{}; });
    });
    ready.get_future().wait();
  }  // requests stop and joins
  EXPECT_TRUE(result) << result.error();

  // A stop requested before the server listens also ends it.
  std::stop_source early;
  early.request_stop();
  ServeOptions options;
  options.stop = early.get_token();
  result = run_server(options, [](std::string_view, std::string_view) { return InvokeReply{}; });
  EXPECT_TRUE(result);
}

TEST(Serve, SlowSendersAreCutOffAndDoNotStarveThePage) {
  Server s(std::chrono::milliseconds(800));
  ASSERT_NE(s.port, 0);
  // Forty connections that send a request one byte at a time, forever.
  const std::string head = "POST /invoke/echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port) +
                           "\r\nX-Orvane-Token: " + s.token + "\r\nContent-Length: 100000\r\n\r\n";
  std::vector<int> slow;
  for (int i = 0; i < 40; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(s.port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    slow.push_back(fd);
  }
  std::atomic<bool> dripping{true};
  std::jthread drip([&] {
    for (std::size_t at = 0; dripping; ++at) {
      for (int fd : slow) ::send(fd, at < head.size() ? &head[at] : "x", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  // The page's own requests keep being answered promptly.
  auto client = s.client();
  client.set_read_timeout(5, 0);
  for (int i = 0; i < 5; ++i) {
    const auto began = std::chrono::steady_clock::now();
    auto res = client.Post("/invoke/echo", {{"X-Orvane-Token", s.token}}, "{\"n\":1}", "application/json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // And the slow ones were closed at their deadline.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  dripping = false;
  drip.join();
  int closed = 0;
  for (int fd : slow) {
    timeval tv{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Closed by the server: the reads end (EOF or reset) instead of timing out.
    char buf[4096];
    ssize_t n = 0;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) ++closed;
    ::close(fd);
  }
  EXPECT_EQ(closed, 40);
  EXPECT_EQ(s.call_count(), 5u);  // no slow request ever reached a command
}

}  // namespace
}  // namespace orvane
