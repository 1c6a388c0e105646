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
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop/assets.h"

#include "tests/decompress.h"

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

using testing::unbrotli;
using testing::ungzip;

TEST(Serve, PrefersTheCodingTheClientWeighsHighest) {
  struct Row {
    const char* accept;
    ContentCoding expected;
  };
  for (const Row& row : std::initializer_list<Row>{
           {"", ContentCoding::identity},
           {"identity", ContentCoding::identity},
           {"gzip, deflate, br, zstd", ContentCoding::brotli},  // Chromium
           {"gzip, deflate", ContentCoding::gzip},
           {"deflate", ContentCoding::identity},
           {"BR", ContentCoding::brotli},
           {"br;q=0, gzip", ContentCoding::gzip},
           {"br; q=0.0, gzip;q=0", ContentCoding::identity},
           {"gzip;q=1, br;q=0.5", ContentCoding::gzip},
           {"gzip;q=0.5, br;q=0.5", ContentCoding::brotli},
           {"*", ContentCoding::brotli},
           {"*;q=0", ContentCoding::identity},
           {"gzip, *;q=0", ContentCoding::gzip},
           {"br;q=bogus, gzip", ContentCoding::gzip},
           {"br;q=2", ContentCoding::identity},
           {"br;level=5;q=0, gzip;q=0.8", ContentCoding::gzip},
           {"br ; q=0.9 , gzip ; q=1.0", ContentCoding::gzip},
           {"x-gzip", ContentCoding::gzip},
           {"brotli, gzipped", ContentCoding::identity},
       }) {
    EXPECT_EQ(preferred_coding(row.accept), row.expected) << '"' << row.accept << '"';
  }
  EXPECT_EQ(preferred_coding("br, gzip", false, true), ContentCoding::gzip);
  EXPECT_EQ(preferred_coding("br", false, true), ContentCoding::identity);
  EXPECT_EQ(preferred_coding("br, gzip", false, false), ContentCoding::identity);
}

// The copies made at build time go out as stored, each with its own ETag.
TEST(Serve, SendsTheStoredCopyTheClientTakes) {
  Server s;
  ASSERT_NE(s.port, 0) << s.url;
  auto client = s.client();
  client.set_decompress(false);
  int checked = 0;
  for (const Asset& asset : all_assets()) {
    if (asset.brotli.empty() || asset.gzip.empty()) continue;
    struct Row {
      const char* accept;
      const char* coding;
      std::string_view body;
    };
    std::set<std::string> etags;
    for (const Row& row : {Row{"gzip, deflate, br, zstd", "br", asset.brotli}, Row{"gzip", "gzip", asset.gzip},
                           Row{"br;q=0, gzip", "gzip", asset.gzip}, Row{"identity", "", asset.data}}) {
      auto res = client.Get(std::string(asset.path), {{"Accept-Encoding", row.accept}});
      ASSERT_TRUE(res) << asset.path;
      EXPECT_EQ(res->status, 200) << asset.path << " " << row.accept;
      EXPECT_EQ(res->get_header_value("Content-Encoding"), row.coding) << asset.path << " " << row.accept;
      EXPECT_TRUE(res->body == row.body) << asset.path << " " << row.accept;
      EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(row.body.size()));
      EXPECT_EQ(res->get_header_value("Vary"), "Accept-Encoding") << asset.path;
      EXPECT_EQ(res->get_header_value("Content-Type"), asset.mime) << asset.path;
      etags.insert(res->get_header_value("ETag"));
    }
    EXPECT_EQ(etags.size(), 3u) << asset.path << ": one ETag per stored copy";
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "the embedded page has no compressed copies (stand-in page)";
}

TEST(Serve, AnswersConditionalRequestsAndSetsCacheLifetimes) {
  Server s;
  ASSERT_NE(s.port, 0) << s.url;
  auto client = s.client();
  client.set_decompress(false);

  auto index = client.Get("/", {{"Accept-Encoding", "br"}});
  ASSERT_TRUE(index);
  EXPECT_EQ(index->get_header_value("Cache-Control"), "no-cache");
  const std::string etag = index->get_header_value("ETag");
  ASSERT_FALSE(etag.empty());
  struct Row {
    std::string if_none_match;
    int status;
  };
  for (const Row& row : {Row{etag, 304}, Row{"W/" + etag, 304}, Row{"\"other\", " + etag, 304}, Row{"*", 304},
                         Row{"\"other\"", 200}, Row{etag.substr(0, etag.size() - 2) + "\"", 200}}) {
    auto res = client.Get("/index.html", {{"Accept-Encoding", "br"}, {"If-None-Match", row.if_none_match}});
    ASSERT_TRUE(res) << row.if_none_match;
    EXPECT_EQ(res->status, row.status) << row.if_none_match;
    EXPECT_EQ(res->get_header_value("ETag"), etag) << row.if_none_match;
    if (row.status == 304) {
      EXPECT_TRUE(res->body.empty()) << row.if_none_match;
    }
  }
  // Another coding is another copy: the client's copy does not match it.
  auto plain = client.Get("/index.html", {{"Accept-Encoding", "identity"}, {"If-None-Match", etag}});
  ASSERT_TRUE(plain);
  if (!find_asset("/index.html")->brotli.empty()) {
    EXPECT_EQ(plain->status, 200);
    EXPECT_TRUE(plain->body == find_asset("/index.html")->data);
  }

  // A file asked for by its version may be kept for good; by any other address it is checked each time.
  for (const Asset& asset : all_assets()) {
    if (asset.path == "/index.html") continue;
    const std::string path(asset.path);
    const std::string version(asset.version);
    auto versioned = client.Get(path + "?v=" + version);
    ASSERT_TRUE(versioned) << path;
    EXPECT_EQ(versioned->status, 200) << path;
    EXPECT_EQ(versioned->get_header_value("Cache-Control"), "public, max-age=31536000, immutable") << path;
    for (const std::string& other : {path, path + "?v=0000000000000000", path + "?v="}) {
      auto res = client.Get(other);
      ASSERT_TRUE(res) << other;
      EXPECT_EQ(res->status, 200) << other;
      EXPECT_EQ(res->get_header_value("Cache-Control"), "no-cache") << other;
    }
  }
}

TEST(Serve, CompressesOnlyLargeRepliesAndKeepsConnectionsOpen) {
  Server s;
  ASSERT_NE(s.port, 0) << s.url;
  httplib::Client client("127.0.0.1", s.port);
  client.set_decompress(false);
  client.set_keep_alive(true);
  auto listing = [](int n) {
    std::string text = "[";
    for (int i = 0; i < n; ++i) text += R"({"path":"/home/u/projects/app/node_modules/pkg)" + std::to_string(i) + R"("},)";
    text.back() = ']';
    return text;
  };
  const std::string big = listing(8000);
  const std::string medium = listing(2000);  // a full start-up payload is about 60 KB
  ASSERT_GT(big.size(), 256u << 10);
  ASSERT_GT(medium.size(), 64u << 10);
  struct Row {
    std::string args;
    const char* accept;
    const char* coding;
  };
  for (const Row& row : {Row{R"({"a":1})", "gzip, deflate, br", ""}, Row{medium, "gzip, deflate, br", ""},
                         Row{big, "gzip, deflate, br", "br"},
                         Row{big, "gzip, deflate", "gzip"}, Row{big, "identity", ""}, Row{big, "", ""}}) {
    auto res = client.Post("/invoke/echo", {{"X-Orvane-Token", s.token}, {"Accept-Encoding", row.accept}}, row.args,
                           "application/json");
    ASSERT_TRUE(res) << row.accept;
    EXPECT_EQ(res->status, 200);
    const std::string coding = res->get_header_value("Content-Encoding");
    EXPECT_EQ(coding, row.coding) << row.args.size() << " bytes, " << row.accept;
    const std::string body = coding == "br" ? unbrotli(res->body) : coding == "gzip" ? ungzip(res->body) : res->body;
    EXPECT_TRUE(body == row.args) << row.accept;
    EXPECT_EQ(res->get_header_value("Vary"), "Accept-Encoding");
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
  }
  // Small texts are never compressed, whatever the client takes.
  auto missing = client.Get("/missing.js", {{"Accept-Encoding", "br"}});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "not found");

  // Far more requests than a handful on one connection, none told to close.
  for (int i = 0; i < 30; ++i) {
    auto res = client.Post("/invoke/echo", {{"X-Orvane-Token", s.token}}, "{}", "application/json");
    ASSERT_TRUE(res) << i;
    EXPECT_NE(res->get_header_value("Connection"), "close") << "request " << i;
  }
  client.stop();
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
