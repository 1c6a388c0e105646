/*
 * Tests how container-engine disk usage becomes findings, and how removing them is predicted and
 * carried out. A disk-usage reply is read with read_disk_usage, each image's layers and history
 * are then added with add_image_layers, and price_images runs last, before findings or
 * predict_freed are read; sample_report shows this order. FakeEngine serves canned HTTP replies on
 * a unix socket from its own thread and logs each request, so read_engine, remove_objects,
 * survey_engines, the command handler and the command line can be checked by the requests they
 * send. The last test runs only when tests/container_engines.sh provides a real engine, and it
 * compares predicted bytes with bytes measured on disk.
 */
#include "core/containers.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "core/move_guard.h"
#include "desktop/commands.h"
#include "desktop/containers_cli.h"
#include "net/container_engine.h"
#include "net/http.h"
#include "store/database.h"
#include "tests/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedHome;
using testing::ScopedEnv;
using testing::TempDir;

// ---- a fake engine on a unix socket ------------------------------------------

struct FakeReply {
  // Status code written into the reply's status line.
  int status = 200;
  std::string body;
};

// Answers each request (one per connection) with the handler's reply and
// keeps "METHOD target" of every request.
struct FakeEngine {
  // The socket is bound and listening before the serving thread starts, so a client may connect as
  // soon as the constructor returns. The path must fit in sun_path, and any bind or listen failure
  // aborts the whole test binary.
  explicit FakeEngine(fs::path socket_path, std::function<FakeReply(const std::string&, const std::string&)> h)
      : path(std::move(socket_path)), handler(std::move(h)) {
    fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    // bind fails if a file already exists at the path, so each engine needs a fresh socket path.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) std::abort();
    // The thread captures this, so a FakeEngine must stay at one address while it serves.
    thread = std::thread([this] { serve(); });
  }
  // Joins the serving thread, so a handler that refers to test locals cannot outlive them.
  ~FakeEngine() { stop(); }

  // Stops taking connections and removes the socket: the engine is gone.
  // The request being answered still gets its reply.
  void go_away() {
    // The exchange makes this idempotent: a handler may call it, and stop calls it again later.
    // shutdown makes the blocked accept fail so serve returns, and unlink makes new clients find
    // no socket.
    if (stopped.exchange(true)) return;
    ::shutdown(fd, SHUT_RDWR);
    ::unlink(path.c_str());
  }
  // The listening fd is closed only after the thread has been joined, so serve never calls accept
  // on a closed or reused descriptor.
  void stop() {
    go_away();
    if (thread.joinable()) thread.join();
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  // Returns a copy taken under the lock, because the serving thread may be appending at the same
  // moment.
  std::vector<std::string> log() {
    std::lock_guard lock(mutex);
    return requests;
  }

  // Handles one request per connection. It reads only up to the blank line that ends the headers
  // and never reads a body. A connection that closes before sending headers is dropped without
  // being logged.
  void serve() {
    while (true) {
      int c = ::accept(fd, nullptr, nullptr);
      if (c < 0) return;
      std::string in;
      char buf[4096];
      std::size_t header_end = std::string::npos;
      while (header_end == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
        header_end = in.find("\r\n\r\n");
      }
      if (header_end == std::string::npos) {
        ::close(c);
        continue;
      }
      // For "GET /x HTTP/1.1" the method is "GET" and the target runs from after the first space
      // to the last space, giving "/x".
      const std::string line = in.substr(0, in.find("\r\n"));
      const std::string method = line.substr(0, line.find(' '));
      const std::string target = line.substr(method.size() + 1, line.rfind(' ') - method.size() - 1);
      {
        std::lock_guard lock(mutex);
        // The request is logged before the handler runs, so it is kept even when the handler calls
        // go_away.
        requests.push_back(method + " " + target);
      }
      // The handler runs on the serving thread, and only one request is handled at a time.
      FakeReply r = handler(method, target);
      // Content-Length and "Connection: close" both mark where the body ends. The reason phrase is
      // a fixed placeholder.
      std::string out = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Type: application/json\r\n" +
                        "Content-Length: " + std::to_string(r.body.size()) + "\r\nConnection: close\r\n\r\n" + r.body;
      for (std::size_t at = 0; at < out.size();) {
        // MSG_NOSIGNAL turns a write to a client that has hung up into an error instead of a
        // SIGPIPE that would end the test process.
        ssize_t n = ::send(c, out.data() + at, out.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::close(c);
    }
  }

  // Also read by tests to point ORVANE_ENGINE_SOCKETS at this engine.
  fs::path path;
  std::function<FakeReply(const std::string&, const std::string&)> handler;
  int fd = -1;
  // Shared by the serving thread (through handlers that call go_away) and the test thread.
  std::atomic<bool> stopped{false};
  std::thread thread;
  std::mutex mutex;
  // Guarded by mutex.
  std::vector<std::string> requests;
};

// A small engine: one image in use, one dangling and one unused image sharing
// a layer only with each other, a stopped container, an anonymous and a named
// unused volume, build records of every sort.
const char* kDiskUsage = R"({
  "LayersSize": 0,
  "Images": [
    {"Id": "sha256:base", "RepoTags": ["base:1"], "Size": 1000, "SharedSize": 1000, "Containers": 2, "Created": 1700000000},
    {"Id": "sha256:old", "RepoTags": ["<none>:<none>"], "Size": 1700, "SharedSize": 1500, "Containers": 0, "Created": 1700000100},
    {"Id": "sha256:app", "RepoTags": ["app:1", "app:latest"], "Size": 1800, "SharedSize": 1500, "Containers": 0, "Created": 1700000200},
    {"Id": "sha256:unknown", "RepoTags": ["odd:1"], "Size": 50, "SharedSize": -1, "Containers": -1, "Created": 1}
  ],
  "Containers": [
    {"Id": "c1", "Names": ["/stopped"], "State": "exited", "SizeRw": 300, "Created": 1700000300},
    {"Id": "c2", "Names": ["/busy"], "State": "running", "SizeRw": 900, "Created": 1700000300}
  ],
  "Volumes": [
    {"Name": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", "CreatedAt": "2024-01-02T03:04:05Z",
     "Labels": null, "UsageData": {"RefCount": 0, "Size": 4000}},
    {"Name": "anon-labelled", "CreatedAt": "2024-01-02T03:04:05Z", "Labels": {"com.docker.volume.anonymous": ""},
     "UsageData": {"RefCount": 0, "Size": 10}},
    {"Name": "pgdata", "CreatedAt": "2024-01-02T03:04:05Z", "Labels": {}, "UsageData": {"RefCount": 0, "Size": 5000}},
    {"Name": "mounted", "CreatedAt": "2024-01-02T03:04:05Z", "Labels": {}, "UsageData": {"RefCount": 1, "Size": 7000}}
  ],
  "BuildCache": [
    {"ID": "freerecord0000000000000001", "Type": "source.local", "Description": "local source for context",
     "InUse": false, "Shared": false, "Size": 600, "CreatedAt": "2024-01-01T00:00:00Z", "LastUsedAt": "2024-02-01T00:00:00.5Z"},
    {"ID": "sharedrecord00000000000001", "Type": "regular", "InUse": false, "Shared": true, "Size": 4000},
    {"ID": "inuserecord000000000000001", "Type": "regular", "InUse": true, "Shared": false, "Size": 4000},
    {"ID": "internalrec000000000000001", "Type": "internal", "InUse": false, "Shared": false, "Size": 4000}
  ]
})";

// Layers: base (1000) under both; old and app share "mid" (500) and each
// has its own top (200 and 300).
Json layers_of(std::string_view id) {
  // Layer digests are listed base first. An id with no entry, such as "sha256:unknown", gets an
  // empty object, so that image has no layers to price.
  if (id == "sha256:base") return Json{{"RootFS", {{"Layers", {"sha256:L-base"}}}}};
  if (id == "sha256:old") return Json{{"RootFS", {{"Layers", {"sha256:L-base", "sha256:L-mid", "sha256:L-old"}}}}};
  if (id == "sha256:app") return Json{{"RootFS", {{"Layers", {"sha256:L-base", "sha256:L-mid", "sha256:L-app"}}}}};
  return Json::object();
}
// Once the zero-size steps are skipped and the order reversed, each image's step sizes match its
// layers: old gives 1000, 500, 200 for L-base, L-mid, L-old.
Json history_of(std::string_view id) {  // newest first, with an empty step (CMD)
  if (id == "sha256:base") return Json::parse(R"([{"Size": 1000}])");
  if (id == "sha256:old") return Json::parse(R"([{"Size": 0}, {"Size": 200}, {"Size": 500}, {"Size": 1000}])");
  if (id == "sha256:app") return Json::parse(R"([{"Size": 300}, {"Size": 0}, {"Size": 500}, {"Size": 1000}])");
  return Json::array();
}

// The result must be read through EXPECT and not ASSERT, because gtest's ASSERT macros can return
// only from void functions. Every image in the reply is fed in, including the one with unknown
// sizes and no layers.
EngineReport sample_report() {
  auto df = Json::parse(kDiskUsage);
  auto report = read_disk_usage(df, "docker");
  EXPECT_TRUE(report.ok());
  for (const auto& image : df["Images"])
    add_image_layers(*report, image["Id"].get<std::string>(), layers_of(image["Id"].get<std::string>()),
                     history_of(image["Id"].get<std::string>()), image["Size"].get<std::uint64_t>());
  price_images(*report);
  return *report;
}

// Throws instead of returning a dangling reference, and gtest reports the uncaught exception as a
// failure of the test.
const ContainerFinding& finding_of(const EngineReport& r, std::string_view kind) {
  for (const auto& f : r.findings)
    if (f.kind == kind) return f;
  throw std::runtime_error("no finding " + std::string(kind));
}

std::vector<std::string> ids_of(const ContainerFinding& f) {
  std::vector<std::string> out;
  for (const auto& o : f.objects) out.push_back(o.id);
  return out;
}

// old and app each free only their own top layer (200 and 300); the 500-byte middle layer they
// share counts in neither alone. The anonymous volumes are the 64-character name with null labels
// plus the labelled one: 4000 + 10 = 4010. The volume still mounted, the running container, the
// image with -1 sizes, and the shared, in-use and internal build records all stay out. Findings
// come in the fixed order of rows.
TEST(Containers, FindingsHoldWhatNothingUsesWithTheirOwnSizes) {
  const EngineReport r = sample_report();
  struct Row {
    const char* kind;
    std::vector<std::string> ids;
    std::uint64_t bytes;
    bool preselected;
  };
  const Row rows[] = {
      {"dangling_images", {"sha256:old"}, 200, true},
      {"unused_images", {"sha256:app"}, 300, false},
      {"stopped_containers", {"c1"}, 300, false},
      {"anonymous_volumes", {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", "anon-labelled"}, 4010, true},
      {"named_volumes", {"pgdata"}, 5000, false},
      {"build_cache", {"freerecord0000000000000001"}, 600, true},
  };
  // Each of the six kinds is present, even where nothing else would be listed.
  ASSERT_EQ(r.findings.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].kind);
    EXPECT_EQ(r.findings[i].kind, rows[i].kind);
    EXPECT_EQ(ids_of(r.findings[i]), rows[i].ids);
    EXPECT_EQ(r.findings[i].bytes, rows[i].bytes);
    EXPECT_EQ(r.findings[i].preselected, rows[i].preselected);
  }
  const auto& app = finding_of(r, "unused_images").objects.front();
  // A name joins all of the image's tags with ", ".
  EXPECT_EQ(app.name, "app:1, app:latest");
  EXPECT_EQ(app.created, 1700000200);
  // The leading "/" of a container name is dropped.
  EXPECT_EQ(finding_of(r, "stopped_containers").objects.front().name, "stopped");
  // LastUsedAt is turned into whole seconds, and its .5 fraction is dropped.
  EXPECT_EQ(finding_of(r, "build_cache").objects.front().lastUsed, 1706745600);
}

// Removing both images frees 200 + 300 + their shared 500 = 1000. Adding c1 (300) and pgdata
// (5000) gives 6300. The base layer is still under the in-use base image, so it is never counted.
TEST(Containers, ASelectionFreesTheLayersOnlyItUses) {
  const EngineReport r = sample_report();
  struct Row {
    std::vector<std::string> ids;
    std::uint64_t freed;
  };
  const Row rows[] = {
      {{"sha256:old"}, 200},
      {{"sha256:app"}, 300},
      {{"sha256:old", "sha256:app"}, 1000},  // their shared middle layer too, never the base
      {{"sha256:old", "sha256:app", "c1", "pgdata"}, 6300},
      {{"sha256:base"}, 0},  // in use: not offered, not counted
      {{"nothing"}, 0},
  };
  for (const auto& row : rows) EXPECT_EQ(predict_freed(r, row.ids), row.freed) << row.ids.front();
}

// old is given one layer but three sized steps, and app is given three layers but a single step
// with size -1. Neither lines up, so each falls back to Size - SharedSize: 1700 - 1500 = 200 and
// 1800 - 1500 = 300. Without per-layer data the shared middle layer is unknown, so both together
// predict only 200 + 300 = 500.
TEST(Containers, AnImageWhoseHistoryDoesNotLineUpKeepsItsOwnSize) {
  auto r = read_disk_usage(Json::parse(kDiskUsage), "docker");
  ASSERT_TRUE(r.ok());
  // Two layers but one step with a size.
  add_image_layers(*r, "sha256:old", layers_of("sha256:base"), history_of("sha256:old"), 1700);
  add_image_layers(*r, "sha256:app", layers_of("sha256:app"), Json::parse(R"([{"Size": -1}])"), 1800);
  price_images(*r);
  EXPECT_EQ(finding_of(*r, "dangling_images").bytes, 200u);  // Size - SharedSize
  EXPECT_EQ(finding_of(*r, "unused_images").bytes, 300u);
  EXPECT_EQ(predict_freed(*r, {"sha256:old", "sha256:app"}), 500u);
}

TEST(Containers, LayersStillHeldElsewhereAreNotCounted) {
  // A layer BuildKit made stays in the build cache while a shared record of
  // its size is there; build steps Podman lists go with the image built on them.
  Json df = Json::parse(kDiskUsage);
  // A shared build-cache record of 200 bytes matches old's BuildKit-made top layer.
  df["BuildCache"].push_back(Json::parse(R"({"ID": "x", "Type": "regular", "Shared": true, "InUse": false, "Size": 200})"));
  // A tagless image whose two layers are a prefix of app's layers, as Podman lists for a build
  // step.
  df["Images"].push_back(Json::parse(R"({"Id": "sha256:step", "RepoTags": null, "Size": 1500, "SharedSize": 1500, "Containers": 0})"));
  auto r = read_disk_usage(df, "docker");
  ASSERT_TRUE(r.ok());
  Json old_history = history_of("sha256:old");
  // Index 1 is old's 200-byte step, once index 0, the empty step, is passed over.
  old_history[1]["Comment"] = "buildkit.dockerfile.v0";  // its top layer, 200 bytes
  for (const auto& image : df["Images"]) {
    const std::string id = image["Id"].get<std::string>();
    if (id == "sha256:step")
      add_image_layers(*r, id, Json{{"RootFS", {{"Layers", {"sha256:L-base", "sha256:L-mid"}}}}},
                       Json::parse(R"([{"Size": 500}, {"Size": 1000}])"), 1500);
    else
      add_image_layers(*r, id, layers_of(id), id == "sha256:old" ? old_history : history_of(id),
                       image["Size"].get<std::uint64_t>());
  }
  price_images(*r);
  // The step under the kept image "app" is not offered; "old" frees nothing.
  EXPECT_EQ(ids_of(finding_of(*r, "dangling_images")), std::vector<std::string>{"sha256:old"});
  EXPECT_EQ(finding_of(*r, "dangling_images").bytes, 0u);
  EXPECT_EQ(r->stepImages.count("sha256:step"), 1u);
  // With both images gone, the step goes too and the middle layer is freed.
  EXPECT_EQ(predict_freed(*r, {"sha256:old", "sha256:app"}), 800u);
  EXPECT_EQ(predict_freed(*r, {"sha256:app"}), 300u);
}

// A reply that is not an object is an error. Null lists, as Podman may send, still give a valid
// report in which every finding is empty.
TEST(Containers, ARepliesThatIsNotAnObjectIsAnError) {
  EXPECT_FALSE(read_disk_usage(Json::array(), "docker").ok());
  auto empty = read_disk_usage(Json::parse(R"({"Images": null, "Volumes": null, "BuildCache": null})"), "podman");
  ASSERT_TRUE(empty.ok());
  for (const auto& f : empty->findings) EXPECT_TRUE(f.objects.empty()) << f.kind;
}

TEST(Containers, EngineSocketsInTheirOrder) {
  struct Row {
    EngineEnvironment env;
    std::vector<std::string> paths;
    std::string note;
  };
  const Row rows[] = {
      {{"/run/user/1000", "", false},
       {"/run/user/1000/docker.sock", "/var/run/docker.sock", "/run/user/1000/podman/podman.sock"},
       ""},
      {{"/run/user/1000", "unix:///srv/d.sock", false},
       {"/srv/d.sock", "/run/user/1000/docker.sock", "/var/run/docker.sock", "/run/user/1000/podman/podman.sock"},
       ""},
      {{"", "tcp://10.0.0.2:2376", true}, {"/var/run/docker.sock", "/run/podman/podman.sock"}, "tcp://10.0.0.2:2376"},
      {{"relative", "unix:///var/run/docker.sock", false}, {"/var/run/docker.sock"}, ""},
      {{"", "ssh://me@host", false}, {"/var/run/docker.sock"}, "ssh://me@host"},
  };
  for (const auto& row : rows) {
    auto got = engine_sockets(row.env);
    std::vector<std::string> paths;
    for (const auto& s : got.sockets) paths.push_back(s.path);
    EXPECT_EQ(paths, row.paths) << row.env.docker_host;
    EXPECT_EQ(got.note, row.note);
  }
}

// The accepted range is 1.41 to 1.45, and a newer engine is capped to 1.45. "1.9" is refused, so
// the parts are compared as numbers and not as text; "141", "1.x" and the empty string do not
// parse. On a failure the error text is compared, so it appears in the message.
TEST(Containers, ApiVersionIsTheEnginesCappedToOurs) {
  struct Row {
    const char* engine;
    const char* spoken;  // null: refused
  };
  const Row rows[] = {{"1.41", "1.41"}, {"1.43", "1.43"}, {"1.45", "1.45"}, {"1.47", "1.45"}, {"2.0", "1.45"},
                      {"1.40", nullptr}, {"1.9", nullptr},  {"", nullptr},     {"1.x", nullptr}, {"141", nullptr}};
  for (const auto& row : rows) {
    auto got = negotiate_api_version(row.engine);
    if (row.spoken)
      EXPECT_EQ(got.ok() ? *got : got.error(), row.spoken) << row.engine;
    else
      EXPECT_FALSE(got.ok()) << row.engine;
  }
}

// Findings at an engine's storage root, inside one, or holding one are dropped. "dockerfiles"
// stays, so paths are matched by whole components, and the trailing "/" on a root makes no
// difference. Totals are recomputed from what is left: 1 + 2 = 3.
TEST(Containers, TheScanLeavesStorageToAnEngineThatAnswers) {
  ScanReport report;
  auto add = [&](std::string path, FindingCategory c, std::uint64_t bytes) {
    Finding f;
    f.path = std::move(path);
    f.category = c;
    f.expectedBytes = bytes;
    f.action = c == FindingCategory::docker_data ? ActionKind::guided_cleanup : ActionKind::quarantine;
    report.findings.push_back(f);
  };
  add("/h/.local/share/containers", FindingCategory::docker_data, 100);   // holds Podman's data root
  add("/h/.local/share/docker/overlay2/x", FindingCategory::cache, 10);   // inside Docker's
  add("/h/.local/share/dockerfiles", FindingCategory::cache, 1);          // a neighbour
  add("/h/projects/docker-demo/dist", FindingCategory::build_artifact, 2);
  drop_engine_storage(report, {"/h/.local/share/containers/storage", "/h/.local/share/docker/"});
  ASSERT_EQ(report.findings.size(), 2u);
  EXPECT_EQ(report.findings[0].path, "/h/.local/share/dockerfiles");
  EXPECT_EQ(report.totalBytes, 3u);
  EXPECT_EQ(report.reclaimableBytes, 3u);
}

// XDG_DATA_HOME places the engine storage roots inside the isolated home, where the test creates
// them. A folder holding both roots is refused as well, and /var/lib/docker is refused without
// existing here.
TEST(Containers, EngineStorageIsNeverMovedWhateverAPlanSays) {
  IsolatedHome iso;
  const fs::path share = iso.home / ".local" / "share";
  ScopedEnv xdg("XDG_DATA_HOME", share.string());
  for (const char* d : {"docker/overlay2/abc", "containers/storage/overlay", "dockerfiles"})
    fs::create_directories(share / d);
  const MoveGuard guard = make_move_guard(std::nullopt, {});
  struct Row {
    fs::path item;
    const char* expected;
  };
  const Row rows[] = {
      {share / "docker", "protected"},
      {share / "docker/overlay2/abc", "protected"},
      {share / "containers", "protected"},
      {share / "containers/storage", "protected"},
      {share, "protected"},  // holds both
      {"/var/lib/docker", "protected"},
      {share / "dockerfiles", "ok"},
  };
  for (const auto& row : rows) {
    auto refused = move_refusal(guard, row.item);
    EXPECT_EQ(refused ? std::string(*refused) : "ok", row.expected) << row.item;
  }
}

// ---- against a fake engine ---------------------------------------------------

std::string version_json(const std::string& api) {
  return R"({"Version": "25.0.0", "ApiVersion": ")" + api + R"(", "Components": [{"Name": "Engine"}]})";
}

// A fake Docker of the given API version holding the sample.
FakeReply sample_engine(const std::string& api, const std::string& method, const std::string& target) {
  auto ends = [&](std::string_view s) { return target.ends_with(s); };
  if (target == "/version") return {200, version_json(api)};
  if (!target.starts_with("/v" + api + "/")) return {400, R"({"message": "client version is too new"})"};
  if (ends("/info")) return {200, R"({"DockerRootDir": "/nonexistent/docker"})"};
  if (ends("/system/df")) return {200, kDiskUsage};
  for (const char* id : {"sha256:base", "sha256:old", "sha256:app"}) {
    const std::string escaped = std::string("sha256%3A") + (id + 7);
    if (ends("/images/" + escaped + "/json")) return {200, layers_of(id).dump()};
    if (ends("/images/" + escaped + "/history")) return {200, history_of(id).dump()};
  }
  if (method == "GET" && target.find("/images/app%3A") != std::string::npos)
    return {200, R"({"Id": "sha256:app"})"};
  if (method == "GET" && target.find("/volumes/") != std::string::npos)
    return {200, R"({"CreatedAt": "2024-01-02T03:04:05Z"})"};
  if (method == "DELETE") return {204, ""};
  if (method == "POST" && target.find("/build/prune") != std::string::npos)
    return {200, R"({"CachesDeleted": ["freerecord0000000000000001"], "SpaceReclaimed": 600})"};
  return {404, R"({"message": "page not found"})"};
}

// Every listed object is sent for removal, plus the in-use base image, which must never reach the
// engine.
TEST(FakeEngine, ANewerEngineIsSpokenToInItsOwnVersionAndNothingIsPruned) {
  TempDir dir;
  FakeEngine engine(dir.path / "d.sock", [](const std::string& m, const std::string& t) {
    return sample_engine("1.43", m, t);
  });
  auto report = read_engine({"docker", (dir.path / "d.sock").string(), "test"});
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(report->apiVersion, "1.43");
  EXPECT_EQ(report->dataRoot, "/nonexistent/docker");
  EXPECT_EQ(finding_of(*report, "unused_images").bytes, 300u);
  EXPECT_FALSE(finding_of(*report, "named_volumes").preselected);

  std::vector<std::string> all;
  for (const auto& f : report->findings)
    for (const auto& o : f.objects) all.push_back(o.id);
  all.push_back("sha256:base");  // in use: never sent
  EngineRemoval out = remove_objects(*report, all);
  // The removal's own prediction matches predict_freed for the same ids, and base contributes
  // nothing to it.
  EXPECT_EQ(out.predicted, predict_freed(*report, all));
  for (const auto& o : out.objects) EXPECT_EQ(o.removed, o.id != "sha256:base") << o.id << ": " << o.error;

  std::vector<std::string> changes;
  for (const auto& line : engine.log())
    if (!line.starts_with("GET")) changes.push_back(line);
  // Requests are checked in order: containers, then images, then volumes, then one build prune
  // filtered to the free record's id. app has tags, so it is removed tag by tag, while the tagless
  // old image is removed by id.
  const std::vector<std::string> expected = {
      "DELETE /v1.43/containers/c1",
      "DELETE /v1.43/images/app%3A1",  // several tags: each untagged while it still names the image
      "DELETE /v1.43/images/app%3Alatest",
      "DELETE /v1.43/images/sha256%3Aold",
      "DELETE /v1.43/volumes/0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
      "DELETE /v1.43/volumes/anon-labelled",
      "DELETE /v1.43/volumes/pgdata",
      "POST /v1.43/build/prune?filters=%7B%22id%22%3A%5B%22freerecord0000000000000001%22%5D%7D",
  };
  EXPECT_EQ(changes, expected);
  // No prune that would sweep everything unused is ever sent, for images or for volumes.
  for (const auto& line : engine.log()) EXPECT_EQ(line.find("prune?all"), std::string::npos) << line;
  for (const auto& line : engine.log()) EXPECT_EQ(line.find("/volumes/prune"), std::string::npos) << line;
}

TEST(FakeEngine, AnEngineTooNewIsSpokenToInOursAndTooOldIsRefused) {
  TempDir dir;
  // This engine reports 1.47 but answers only requests in 1.45, so the report can succeed only if
  // the client capped its version.
  FakeEngine newer(dir.path / "n.sock", [](const std::string& m, const std::string& t) {
    if (t == "/version") return FakeReply{200, version_json("1.47")};
    return sample_engine("1.45", m, t);
  });
  auto report = read_engine({"docker", (dir.path / "n.sock").string(), "test"});
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(report->apiVersion, "1.45");

  FakeEngine older(dir.path / "o.sock", [](const std::string&, const std::string&) {
    return FakeReply{200, version_json("1.40")};
  });
  auto refused = read_engine({"docker", (dir.path / "o.sock").string(), "test"});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "the engine's API 1.40 is older than 1.41");
}

// The padding is 3 MiB against a limit of 1u << 20, which is 1048576 bytes. The second argument to
// read_engine is the timeout.
TEST(FakeEngine, AHugeDiskUsageReplyIsBounded) {
  TempDir dir;
  const std::string huge = R"({"Images": [], "Pad": ")" + std::string(3u << 20, 'x') + "\"}";
  FakeEngine engine(dir.path / "d.sock", [&](const std::string& m, const std::string& t) {
    if (t.ends_with("/system/df")) return FakeReply{200, huge};
    return sample_engine("1.41", m, t);
  });
  auto report = read_engine({"docker", (dir.path / "d.sock").string(), "test"}, std::chrono::seconds(20), 1u << 20);
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error(), "reply larger than 1048576 bytes");
}

TEST(FakeEngine, AnEngineThatGoesAwayMidRemovalLeavesAnAccountOfEachObject) {
  TempDir dir;
  // Filled in after construction; the handler uses it only on DELETE, and those requests come
  // after read_engine's reads.
  FakeEngine* self = nullptr;
  // The engine stops once the container is gone.
  FakeEngine engine(dir.path / "d.sock", [&](const std::string& m, const std::string& t) {
    auto reply = sample_engine("1.41", m, t);
    if (m == "DELETE") self->go_away();
    return reply;
  });
  self = &engine;
  auto report = read_engine({"docker", (dir.path / "d.sock").string(), "test"});
  ASSERT_TRUE(report.ok()) << report.error();
  // The container is removed first. The DELETE for it is answered, and the engine disappears after
  // that answer, so the image and volume that follow must each fail with an error of their own.
  EngineRemoval out = remove_objects(*report, {"c1", "sha256:old", "pgdata"}, std::chrono::seconds(5));
  ASSERT_EQ(out.objects.size(), 3u);
  EXPECT_TRUE(out.objects[0].removed) << out.objects[0].error;
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_FALSE(out.objects[i].removed) << out.objects[i].id;
    EXPECT_FALSE(out.objects[i].error.empty());
  }
  // Prints the error text so a run shows how the failure reads.
  std::printf("after the engine went away: %s\n", out.objects[1].error.c_str());
}

TEST(FakeEngine, ASocketOrvaneMayNotUseIsSaidInOneLine) {
  TempDir dir;
  const fs::path closed = dir.path / "closed";
  fs::create_directories(closed);
  // A socket that listens but is never answered: the survey must stop at
  // its rights. No serving thread either, since the root case forks, and a
  // fork taken while another thread starts can leave the child waiting on a
  // lock that thread held.
  const fs::path socket_path = closed / "d.sock";
  // A bare listener: connections queue up but are never accepted.
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{listener};
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  // Root asks as another user, to whom 0600 closes it; anyone else closes it to themselves.
  ::chmod(socket_path.c_str(), ::geteuid() == 0 ? 0600 : 0);
  EngineSockets sockets;
  // The absent Podman socket must not add a problem line of its own.
  sockets.sockets.push_back({"docker", socket_path.string(), "test"});
  sockets.sockets.push_back({"podman", (dir.path / "absent.sock").string(), "test"});

  auto survey_as_other_user = [&]() -> std::vector<std::string> {
    if (::geteuid() != 0) {
      auto s = survey_engines(sockets, "en");
      EXPECT_TRUE(s.engines.empty());
      return s.problems;
    }
    // Root may use any socket: ask as nobody, in a child.
    ::chmod(dir.path.c_str(), 0755);
    ::chmod(closed.c_str(), 0755);
    int fds[2];
    if (::pipe(fds) != 0) return {"pipe failed"};
    pid_t pid = ::fork();
    // The child reports back through the pipe: first the number of engines found, then one problem
    // per line.
    if (pid == 0) {
      ::close(fds[0]);
      ::alarm(60);  // a stuck child fails the test rather than hanging it
      // Group is set before user, because after setuid the process may no longer change its group.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      auto s = survey_engines(sockets, "en");
      std::string text = std::to_string(s.engines.size());
      for (const auto& p : s.problems) text += "\n" + p;
      // _exit skips the parent's atexit handlers and gtest teardown in the child.
      if (::write(fds[1], text.data(), text.size()) < 0) ::_exit(4);
      ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buf[1024];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<std::string> lines;
    // Splits on '\n'. "0\nX" gives "0" and "X", and a text with no newline gives one line.
    for (std::size_t at = 0; at <= text.size();) {
      auto end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    // The first line is the engine count, and the remaining lines are the problems.
    EXPECT_EQ(lines.front(), "0");
    lines.erase(lines.begin());
    return lines;
  };
  const std::vector<std::string> expected = {
      socket_path.string() + ": permission denied, so Orvane cannot ask this engine what it holds."};
  EXPECT_EQ(survey_as_other_user(), expected);

  // No socket anywhere: one line, and nothing else.
  EngineSockets none;
  none.sockets.push_back({"docker", (dir.path / "absent.sock").string(), "test"});
  // A non-unix DOCKER_HOST note replaces the generic line about no engine answering.
  none.note = "tcp://10.1.1.1:2375";
  auto survey = survey_engines(none, "en");
  EXPECT_EQ(survey.problems,
            std::vector<std::string>{"DOCKER_HOST is tcp://10.1.1.1:2375: Orvane reads only local unix:// sockets."});
  none.note.clear();
  EXPECT_EQ(survey_engines(none, "en").problems,
            std::vector<std::string>{"No Docker or Podman engine answers here; their storage stays a guided finding."});
}

TEST(FakeEngine, RemovalNeedsConfirmationAndIsRecordedInTheHistory) {
  IsolatedHome iso;
  TempDir dir;
  FakeEngine engine(dir.path / "d.sock", [](const std::string& m, const std::string& t) {
    return sample_engine("1.41", m, t);
  });
  ScopedEnv sockets("ORVANE_ENGINE_SOCKETS", engine.path.string());
  auto state = start_app(false);
  ASSERT_TRUE(state.ok()) << state.error();

  // Without "confirmed" the command refuses and says the removal cannot be undone.
  auto refused = handle_command(**state, "remove_container_objects", R"({"ids": ["c1"]})");
  EXPECT_EQ(refused.kind, InvokeReply::Kind::error);
  EXPECT_NE(refused.text.find("cannot be undone"), std::string::npos);

  auto reply = handle_command(**state, "remove_container_objects",
                              R"({"ids": ["c1", "pgdata", "sha256:base", "made-later"], "confirmed": true})");
  ASSERT_EQ(reply.kind, InvokeReply::Kind::ok) << reply.text;
  auto j = Json::parse(reply.text);
  // Ids not found among the scanned objects come back as unknown: the in-use base image and an id
  // the scan never saw. Predicted bytes are c1 plus pgdata: 300 + 5000 = 5300.
  EXPECT_EQ(j["unknown"], Json::parse(R"(["sha256:base", "made-later"])"));
  ASSERT_EQ(j["results"].size(), 1u);
  EXPECT_EQ(j["results"][0]["predictedBytes"], 5300);
  auto runs = list_runs((*state)->db);
  ASSERT_TRUE(runs.ok());
  // One history run is recorded for the two removed objects, naming each of them.
  ASSERT_EQ(runs->size(), 1u);
  EXPECT_EQ((*runs)[0].itemCount, 2u);
  EXPECT_EQ((*runs)[0].summary, "Removed through Docker: 2 objects (stopped, pgdata). Free space ? → ?.");
  // Nothing that changes the engine mentions the base image.
  for (const auto& line : engine.log())
    if (!line.starts_with("GET")) {
      EXPECT_EQ(line.find("base"), std::string::npos) << line;
    }
}

TEST(FakeEngine, TheCommandLineRemovesOnlyWithYesWhenNotOnATerminal) {
  // Skipped when standard input is a terminal, because the command would then ask for confirmation
  // instead of deciding from "--yes".
  if (::isatty(STDIN_FILENO)) GTEST_SKIP() << "standard input is a terminal: the command would ask";
  IsolatedHome iso;
  TempDir dir;
  FakeEngine engine(dir.path / "d.sock", [](const std::string& m, const std::string& t) {
    return sample_engine("1.41", m, t);
  });
  ScopedEnv sockets("ORVANE_ENGINE_SOCKETS", engine.path.string());
  auto deletes = [&] {
    const auto log = engine.log();
    return std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("DELETE"); });
  };
  std::string words[] = {"orvane", "containers", "remove", "c1", "--yes"};
  char* argv[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data(), words[4].data()};
  // With argc 4, "--yes" is left out, so the command exits with 2 and sends no DELETE. With argc 5
  // it exits with 0 and removes c1.
  EXPECT_EQ(run_containers_cli(4, argv), 2);
  EXPECT_EQ(deletes(), 0);
  EXPECT_EQ(run_containers_cli(5, argv), 0);
  EXPECT_EQ(deletes(), 1);
}

// ---- against a real engine (tests/container_engines.sh starts it) -------------

std::uint64_t du_bytes(const fs::path& folder) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0) total += static_cast<std::uint64_t>(st.st_size);
  }
  return total;
}

// Always speaks API 1.41 to the given socket; the host in the URL only completes it. A
// Content-Type header is sent only when there is a body.
Result<HttpResponse> engine_call(const std::string& socket, std::string method, std::string path, std::string body = "") {
  HttpRequest r;
  r.method = std::move(method);
  r.unix_socket = socket;
  r.url = "http://localhost/v1.41" + path;
  r.body = std::move(body);
  if (!r.body.empty()) r.headers.push_back({"Content-Type", "application/json"});
  return http_send(r);
}

TEST(RealEngine, FindingsAreTrueAndRemovalTouchesNothingMadeSinceTheScan) {
  const char* socket = std::getenv("ORVANE_TEST_ENGINE_SOCKET");
  const char* data = std::getenv("ORVANE_TEST_ENGINE_DATA");
  const char* engine = std::getenv("ORVANE_TEST_ENGINE");
  const char* image = std::getenv("ORVANE_TEST_ENGINE_IMAGE");
  // All four variables come from tests/container_engines.sh; without any one of them the test is
  // skipped.
  if (!socket || !data || !engine || !image) GTEST_SKIP() << "run by tests/container_engines.sh with a real engine";
  const bool docker = std::string(engine) == "docker";

  auto report = read_engine({engine, socket, "test"});
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(report->engine, engine);
  EXPECT_EQ(report->dataRoot, data);
  std::vector<std::string> kinds = {"stopped_containers", "dangling_images", "unused_images", "anonymous_volumes",
                                    "named_volumes"};
  // Build cache findings are expected only from Docker.
  if (docker) kinds.push_back("build_cache");
  for (const auto& kind : kinds) EXPECT_FALSE(finding_of(*report, kind).objects.empty()) << kind;
  const auto& named = finding_of(*report, "named_volumes");
  EXPECT_FALSE(named.preselected);
  ASSERT_EQ(named.objects.size(), 1u);
  EXPECT_EQ(named.objects[0].name, "v-named");
  bool ran = false;
  for (const auto& o : finding_of(*report, "stopped_containers").objects) ran = ran || o.name == "c-ran";
  EXPECT_TRUE(ran);

  // Made after the scan: a volume and a container (stopped, unused by anything).
  auto made = engine_call(socket, "POST", "/volumes/create", R"({"Name": "v-after"})");
  ASSERT_TRUE(made.ok() && made->status == 201) << (made ? made->body : made.error());
  made = engine_call(socket, "POST", "/containers/create?name=c-after",
                     Json{{"Image", image}, {"Cmd", {"true"}}}.dump());
  ASSERT_TRUE(made.ok() && made->status == 201) << (made ? made->body : made.error());
  ::sync();

  // Kind by kind, what the disk gets back matches what was predicted for
  // everything removed so far.
  std::vector<std::string> removed;
  // Measured after sync, so writes still pending do not shift the baseline.
  const std::uint64_t start = du_bytes(data);
  for (const auto& kind : kinds) {
    const auto ids = ids_of(finding_of(*report, kind));
    EngineRemoval out = remove_objects(*report, ids);
    for (const auto& o : out.objects) EXPECT_TRUE(o.removed) << kind << " " << o.name << ": " << o.error;
    // Ids accumulate across kinds, because freed bytes are measured against the first baseline.
    removed.insert(removed.end(), ids.begin(), ids.end());
    ::sync();
    const std::uint64_t now = du_bytes(data);
    // If the disk grew, freed counts as 0 instead of wrapping around as an unsigned value.
    const double freed = static_cast<double>(start > now ? start - now : 0);
    const double predicted = static_cast<double>(predict_freed(*report, removed));
    const double step = static_cast<double>(finding_of(*report, kind).bytes);
    std::printf("%s %s: finding %.0f, predicted so far %.0f, freed so far %.0f (%+.2f %%)\n", engine, kind.c_str(), step,
                predicted, freed, predicted > 0 ? (freed - predicted) * 100 / predicted : 0.0);
    // The tolerance is 5% of the prediction, so a prediction of 0 demands exactly 0 freed.
    EXPECT_NEAR(freed, predicted, predicted * 0.05) << kind;
  }
  // Both objects made after the scan must still be there.
  for (const char* path : {"/volumes/v-after", "/containers/c-after/json"}) {
    auto still = engine_call(socket, "GET", path);
    ASSERT_TRUE(still.ok()) << still.error();
    EXPECT_EQ(still->status, 200) << path;
  }
  // A fresh scan must find no dangling images or anonymous volumes left.
  auto again = read_engine({engine, socket, "test"});
  ASSERT_TRUE(again.ok()) << again.error();
  for (const auto& kind : {"dangling_images", "anonymous_volumes"})
    EXPECT_TRUE(finding_of(*again, kind).objects.empty()) << kind;
}

}  // namespace
}  // namespace orvane
