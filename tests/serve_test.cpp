#include "desktop/serve.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop/assets.h"

#include "tests/decompress.h"
#include "tests/test_support.h"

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

// A raw loopback connection, for what an HTTP client library will not send:
// repeated headers, pipelined requests, bodies that never end.
struct Raw {
  int fd = -1;
  std::string buffered;  // read beyond the last response

  explicit Raw(int port, int timeout_ms = 5000) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      fd = -1;
      return;
    }
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  ~Raw() {
    if (fd >= 0) ::close(fd);
  }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  // False once the server stopped taking bytes (closed, reset or stalled).
  bool send_all(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  struct Response {
    int status = 0;  // 0: no (whole) response came
    std::string head;
    std::string body;
  };

  // One response, its body framed by Content-Length.
  Response read_response() {
    Response r;
    std::size_t end = 0;
    while ((end = buffered.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return r;
    std::string head = buffered.substr(0, end + 2);
    std::size_t length = 0;
    std::string lower_head = head;
    for (char& c : lower_head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (auto at = lower_head.find("\r\ncontent-length:"); at != std::string::npos)
      length = std::stoul(head.substr(at + 17));
    while (buffered.size() < end + 4 + length)
      if (!fill()) return r;
    if (head.size() < 12 || !head.starts_with("HTTP/1.")) return r;
    r.status = std::stoi(head.substr(9, 3));
    r.head = std::move(head);
    r.body = buffered.substr(end + 4, length);
    buffered.erase(0, end + 4 + length);
    return r;
  }

  // True when the server closed the connection (or reset it) within the
  // receive time-out, reading whatever came before.
  bool closed_by_server() {
    while (fill()) {
    }
    return errno_after_fill != EAGAIN && errno_after_fill != EWOULDBLOCK;
  }

 private:
  int errno_after_fill = 0;
  bool fill() {
    char chunk[16384];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      errno_after_fill = n == 0 ? 0 : errno;
      return false;
    }
    buffered.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
};

// Resident and peak resident memory of this process, in bytes.
std::size_t status_bytes(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field)) return std::stoul(line.substr(std::strlen(field))) * 1024;
  return 0;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A chunk of `size` bytes in chunked transfer coding.
std::string chunk(std::string_view data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + std::string(data) + "\r\n";
}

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
      {"loopback origin, no port", {{"X-Orvane-Token", s.token}, {"Origin", "http://127.0.0.1"}}},
      {"localhost origin, no port", {{"X-Orvane-Token", s.token}, {"Origin", "http://localhost"}}},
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
  // And the slow ones were closed at their deadline, though they kept
  // sending: wait (while they drip) until the server has closed each. The
  // bound is ten times this server's deadline, for a busy machine, and still
  // below the default one (10 s), which must not be the one applied.
  std::vector<bool> ended(slow.size(), false);
  int closed = 0;
  testing::wait_until([&] {
    for (std::size_t i = 0; i < slow.size(); ++i) {
      if (ended[i]) continue;
      // Closed by the server: the reads end (EOF or reset) instead of waiting.
      char buf[4096];
      ssize_t n = 0;
      while ((n = ::recv(slow[i], buf, sizeof buf, MSG_DONTWAIT)) > 0) {
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        ended[i] = true;
        ++closed;
      }
    }
    return closed == static_cast<int>(slow.size());
  }, std::chrono::seconds(8));
  dripping = false;
  drip.join();
  for (int fd : slow) ::close(fd);
  EXPECT_EQ(closed, 40);
  EXPECT_EQ(s.call_count(), 5u);  // no slow request ever reached a command
}

// A refusal needs nothing but the headers: the body, however long, is never
// waited for nor read.
TEST(Serve, RefusesFromTheHeadersAloneBeforeAnyBody) {
  Server s;
  ASSERT_NE(s.port, 0) << s.url;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(s.port) + "\r\n";
  const std::string token = "X-Orvane-Token: " + s.token + "\r\n";
  struct Case {
    const char* name;
    std::string headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"no token", host, 403},
      {"wrong token", host + "X-Orvane-Token: 0123\r\n", 403},
      {"foreign host", "Host: evil.example\r\n" + token, 403},
      {"foreign origin", host + token + "Origin: http://evil.example\r\n", 403},
      {"declared body above the limit", host + token, 413},
  };
  for (const Case& c : cases) {
    for (const char* framing : {"Content-Length: 1048576\r\n", "Transfer-Encoding: chunked\r\n"}) {
      const bool declared = std::string_view(c.name).starts_with("declared");
      if (declared && framing[0] == 'T') continue;  // a chunked body declares no size
      Raw raw(s.port, 8000);  // the request deadline is 10 s: a server waiting for the body answers later
      ASSERT_TRUE(raw.send_all("POST /invoke/echo HTTP/1.1\r\n" + c.headers +
                               (declared ? "Content-Length: 17000000\r\n" : framing) + "\r\n"));
      const auto began = std::chrono::steady_clock::now();
      Raw::Response r = raw.read_response();
      EXPECT_EQ(r.status, c.status) << c.name << ", " << framing;
      EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5)) << c.name;
      // Nothing more is read from that connection.
      EXPECT_TRUE(raw.closed_by_server()) << c.name << ", " << framing;
    }
  }
  EXPECT_EQ(s.call_count(), 0u);
}

// Every body is limited, chunked ones too; a long one without the token is
// refused without the server growing (it once grew by the body's size).
TEST(Serve, ChunkedBodiesAreLimitedAndAnAttackKeepsTheServerSmall) {
  Server s;
  ASSERT_NE(s.port, 0) << s.url;
  const std::string head = "POST /invoke/echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port) +
                           "\r\nTransfer-Encoding: chunked\r\n";
  const std::string with_token = head + "X-Orvane-Token: " + s.token + "\r\n\r\n";
  {
    // A chunked body with the token is read like any other.
    Raw raw(s.port);
    ASSERT_TRUE(raw.send_all(with_token + chunk(R"({"a":)") + chunk(R"([1,2]})") + "0\r\n\r\n"));
    Raw::Response r = raw.read_response();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"a":[1,2]})");
  }
  const std::string mib(1 << 20, 'x');
  const std::string one_mib_chunk = chunk(mib);
  {
    // Past the limit (16 MiB) the request ends there, without a call.
    Raw raw(s.port);
    ASSERT_TRUE(raw.send_all(with_token));
    std::size_t sent = 0;
    while (sent < 40 && raw.send_all(one_mib_chunk)) ++sent;
    EXPECT_LT(sent, 40u) << "the server kept reading";
    EXPECT_TRUE(raw.closed_by_server());
    EXPECT_EQ(s.call_count(), 1u);
  }

  // 500 MiB without the token, sent from one 1 MiB buffer, while this
  // process's resident memory is sampled.
  const std::size_t before = status_bytes("VmRSS:");
  std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak where allowed
  const bool peak_reset = status_bytes("VmHWM:") <= status_bytes("VmRSS:") + (1u << 20);
  std::atomic<bool> attacking{true};
  std::atomic<std::size_t> peak{before};
  std::jthread sampler([&] {
    while (attacking) {
      peak = std::max(peak.load(), status_bytes("VmRSS:"));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::size_t sent = 0;
  {
    Raw raw(s.port, 10000);
    bool open = raw.send_all(head + "\r\n");
    while (open && sent < 500) {
      open = raw.send_all(one_mib_chunk);
      if (open) ++sent;
    }
    if (open) raw.send_all("0\r\n\r\n");
    raw.closed_by_server();
  }
  attacking = false;
  sampler.join();
  std::size_t high = peak;
  if (peak_reset) high = std::max(high, status_bytes("VmHWM:"));
  std::printf("resident before %.1f MB, peak during the attack %.1f MB, %zu MiB taken by the server\n",
              static_cast<double>(before) / 1e6, static_cast<double>(high) / 1e6, sent);
  EXPECT_LT(sent, 64u) << "the server read on instead of refusing";
  EXPECT_LT(high - before, 64u << 20);
  if (!kSanitized) {
    EXPECT_LT(high, 100'000'000u);
  }
  EXPECT_EQ(s.call_count(), 1u);
}

// Connections that take a page file and then idle, kept up by reconnecting
// whenever the server closes one, leave the page's own requests answered.
TEST(Serve, IdleConnectionsWithoutTheTokenDoNotStarveThePage) {
  Server s;
  ASSERT_NE(s.port, 0) << s.url;
  const std::string fetch =
      "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port) + "\r\n\r\n";
  constexpr int kIdle = 50;
  std::vector<std::unique_ptr<Raw>> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(std::make_unique<Raw>(s.port));
    ASSERT_GE(idle.back()->fd, 0);
    idle.back()->send_all(fetch);
  }
  std::atomic<bool> attacking{true};
  std::atomic<int> reconnects{0};
  std::jthread keeper([&] {
    while (attacking) {
      std::vector<pollfd> fds;
      for (auto& r : idle) fds.push_back({r->fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[65536];
        ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) continue;  // the page file: read and dropped, the connection stays idle
        idle[i] = std::make_unique<Raw>(s.port);
        idle[i]->send_all(fetch);
        ++reconnects;
      }
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // What the page asks for: its files on new connections, then commands on a
  // kept-alive one, the way a browser loads it.
  std::vector<double> seconds;
  httplib::Client page = s.client();
  page.set_keep_alive(true);
  page.set_tcp_nodelay(true);  // as browsers do
  page.set_connection_timeout(5, 0);
  page.set_read_timeout(5, 0);
  for (int round = 0; round < 4; ++round) {
    for (const Asset& asset : all_assets()) {
      httplib::Client fresh = s.client();
      fresh.set_tcp_nodelay(true);
      fresh.set_connection_timeout(5, 0);
      fresh.set_read_timeout(5, 0);
      const auto began = std::chrono::steady_clock::now();
      auto res = fresh.Get(std::string(asset.path));
      seconds.push_back(res && res->status == 200
                            ? std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count()
                            : 5.0);
    }
    for (int i = 0; i < 5; ++i) {
      const auto began = std::chrono::steady_clock::now();
      auto res = page.Post("/invoke/echo", {{"X-Orvane-Token", s.token}}, "{}", "application/json");
      seconds.push_back(res && res->status == 200
                            ? std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count()
                            : 5.0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  attacking = false;
  keeper.join();
  std::sort(seconds.begin(), seconds.end());
  const double p99 = seconds[std::min(seconds.size() - 1, seconds.size() * 99 / 100)];
  std::printf("%zu page requests beside %d idle connections (%d reopened): p50 %.1f ms, p99 %.1f ms\n",
              seconds.size(), kIdle, reconnects.load(), seconds[seconds.size() / 2] * 1e3, p99 * 1e3);
  EXPECT_LT(p99, 1.0);
}

// A request names exactly one Host (and at most one Origin and one token);
// a repeat is never settled by taking the first.
TEST(Serve, RefusesRepeatedHostOriginAndTokenHeaders) {
  Server s;
  ASSERT_NE(s.port, 0) << s.url;
  const std::string good = "127.0.0.1:" + std::to_string(s.port);
  const std::string token = "X-Orvane-Token: " + s.token + "\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  const std::string get = "GET /index.html HTTP/1.1\r\n";
  const std::string post = "POST /invoke/echo HTTP/1.1\r\nContent-Length: 2\r\n";
  const std::vector<Case> cases = {
      {"two hosts, ours first", get + "Host: " + good + "\r\nHost: evil.example\r\n\r\n", 400},
      {"two hosts, ours second", get + "Host: evil.example\r\nHost: " + good + "\r\n\r\n", 400},
      {"our host twice", get + "Host: " + good + "\r\nHost: " + good + "\r\n\r\n", 400},
      {"no host", get + "\r\n", 400},
      {"no host, HTTP/1.0", "GET /index.html HTTP/1.0\r\n\r\n", 403},
      {"invoke with two hosts", post + token + "Host: " + good + "\r\nHost: evil.example\r\n\r\n{}", 400},
      {"two origins", post + token + "Host: " + good + "\r\nOrigin: http://" + good +
                          "\r\nOrigin: http://evil.example\r\n\r\n{}", 403},
      {"two tokens", post + token + "X-Orvane-Token: 0123\r\nHost: " + good + "\r\n\r\n{}", 403},
      {"our token twice", post + token + token + "Host: " + good + "\r\n\r\n{}", 403},
  };
  for (const Case& c : cases) {
    Raw raw(s.port, 3000);
    ASSERT_TRUE(raw.send_all(c.request)) << c.name;
    EXPECT_EQ(raw.read_response().status, c.status) << c.name;
  }
  EXPECT_EQ(s.call_count(), 0u);
  // The same requests with one of each pass.
  Raw raw(s.port, 3000);
  ASSERT_TRUE(raw.send_all(get + "Host: " + good + "\r\n\r\n"));
  EXPECT_EQ(raw.read_response().status, 200);
  ASSERT_TRUE(raw.send_all(post + token + "Host: " + good + "\r\nOrigin: http://" + good + "\r\n\r\n{}"));
  EXPECT_EQ(raw.read_response().status, 200);
  EXPECT_EQ(s.call_count(), 1u);
}

// Requests sent back to back on one connection are each answered, in order.
TEST(Serve, AnswersEveryPipelinedRequestInOrder) {
  Server s;
  ASSERT_NE(s.port, 0) << s.url;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(s.port) + "\r\n";
  auto invoke = [&](const std::string& body) {
    return "POST /invoke/echo HTTP/1.1\r\n" + host + "X-Orvane-Token: " + s.token +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  Raw raw(s.port);
  ASSERT_TRUE(raw.send_all("GET /index.html HTTP/1.1\r\n" + host + "\r\n" + invoke(R"({"n":1})") +
                           "GET /missing.js HTTP/1.1\r\n" + host + "\r\n" + invoke(R"({"n":2})") +
                           invoke(R"({"n":3})")));
  struct Expected {
    int status;
    std::string body;
  };
  const std::vector<Expected> expected = {{200, std::string(find_asset("/index.html")->data)},
                                          {200, R"({"n":1})"},
                                          {404, "not found"},
                                          {200, R"({"n":2})"},
                                          {200, R"({"n":3})"}};
  for (const Expected& e : expected) {
    Raw::Response r = raw.read_response();
    ASSERT_EQ(r.status, e.status) << e.body;
    EXPECT_EQ(r.body, e.body);
  }
  EXPECT_EQ(s.call_count(), 3u);
}

// A connection that never showed the token is not kept idle for long; one
// that did stays open for the next call (up to the request deadline).
TEST(Serve, ClosesIdleConnectionsWithoutTheTokenSoon) {
  // A request deadline far beyond the test's waits: on a loaded machine the
  // trusted connection must not reach it before it is looked at.
  Server s(std::chrono::seconds(120));
  ASSERT_NE(s.port, 0) << s.url;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(s.port) + "\r\n";
  Raw page_file(s.port, 6000);
  Raw command(s.port, 3500);
  ASSERT_TRUE(page_file.send_all("GET /index.html HTTP/1.1\r\n" + host + "\r\n"));
  ASSERT_TRUE(command.send_all("POST /invoke/echo HTTP/1.1\r\n" + host + "X-Orvane-Token: " + s.token +
                               "\r\nContent-Length: 2\r\n\r\n{}"));
  EXPECT_EQ(page_file.read_response().status, 200);
  EXPECT_EQ(command.read_response().status, 200);
  const auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(page_file.closed_by_server());
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(5000));
  EXPECT_FALSE(command.closed_by_server());  // still open after 3.5 s
}

// When connections crowd, idle ones without the token are closed, oldest
// first, so the limit on connections cannot be filled by them for long.
TEST(Serve, CrowdingIdleConnectionsWithoutTheTokenAreClosedOldestFirst) {
  // Accepting the crowd can take seconds on a loaded machine; a long request
  // deadline keeps the trusted connection's own clock out of what is tested.
  Server s(std::chrono::seconds(120));
  ASSERT_NE(s.port, 0) << s.url;
  Raw trusted(s.port, 1000);
  ASSERT_TRUE(trusted.send_all("POST /invoke/echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port) +
                               "\r\nX-Orvane-Token: " + s.token + "\r\nContent-Length: 2\r\n\r\n{}"));
  ASSERT_EQ(trusted.read_response().status, 200);
  std::vector<std::unique_ptr<Raw>> crowd;
  for (int i = 0; i < 220; ++i) {
    crowd.push_back(std::make_unique<Raw>(s.port, 1000));
    ASSERT_GE(crowd.back()->fd, 0) << i;
  }
  auto closed = [](Raw& r) {
    char byte;
    return ::recv(r.fd, &byte, 1, MSG_DONTWAIT) == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
  };
  // The server closes them as it accepts the crowd; on a busy machine that
  // takes a while, so wait for it (up to a generous bound) instead of a fixed time.
  std::size_t gone = 0;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);;) {
    gone = 0;
    for (auto& r : crowd) gone += closed(*r) ? 1 : 0;
    if (gone >= 220u + 1 - 128 || std::chrono::steady_clock::now() > until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_GE(gone, 220u + 1 - 128);
  EXPECT_TRUE(closed(*crowd.front()));
  EXPECT_FALSE(closed(*crowd.back()));
  EXPECT_FALSE(closed(trusted));
  auto client = s.client();
  auto res = client.Get("/index.html");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

}  // namespace
}  // namespace orvane
