/*
 * Talks HTTP to a local Docker- or Podman-style engine over its Unix socket. It surveys the disk
 * space held by images, containers, volumes and build records, and removes objects the caller
 * picks. read_engine asks /version first with a capped timeout, settles an API version, then reads
 * /info, /system/df and each image's inspect and history into an EngineReport; survey_engines runs
 * it per socket and gathers localized problems. remove_objects takes a scanned report and chosen
 * ids, orders deletions containers first, images before their bases and build records last, and
 * checks that tagged images and dated volumes still match the scan before deleting them. Request
 * paths use only the characters path_safe allows, with separators percent-escaped.
 */
#include "net/container_engine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/localize.h"
#include "core/text.h"
#include "net/http.h"

namespace orvane {

namespace {

// One engine's address and limits: the socket file, the API version inserted into the path as
// /v<api>, the per-request timeout, and a reply cap of 4 MiB (4 << 20) unless a call passes its
// own.
struct Endpoint {
  std::string socket;
  std::string api;  // "" for the unversioned paths
  std::chrono::milliseconds timeout;
  std::size_t max_reply_bytes = 4u << 20;
};

// Characters an id, name or tag may hold in a request path; anything else is
// never sent.
bool path_safe(std::string_view s) {
  // Accepts 1 to 512 characters drawn from letters, digits and ":._-/@"; an empty string fails, so
  // an image or object with no Id is never named in a request.
  return !s.empty() && s.size() <= 512 && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '.' ||
           c == '_' || c == '-' || c == '/' || c == '@';
  });
}

// Percent-escapes only '/', ':' and '@', the separators a safe id or tag may hold, so "repo/app:1"
// becomes "repo%2Fapp%3A1" and stays a single path component.
std::string escape_component(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '/' || c == ':' || c == '@') {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[(static_cast<unsigned char>(c) >> 4) & 0xF];
      out += kHex[static_cast<unsigned char>(c) & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// The engine's own message from an error reply, else the status line.
std::string engine_error(const HttpResponse& r) {
  // Prefers a JSON "message" field after the status text; otherwise up to 200 bytes of body, with
  // trailing newlines dropped, are appended only when valid UTF-8, so a binary reply adds nothing.
  std::string message = status_text(r.status);
  if (auto parsed = parse_json(r.body); parsed && parsed->is_object()) {
    auto it = parsed->find("message");
    if (it != parsed->end() && it->is_string()) return message + ": " + it->get<std::string>();
  }
  std::string body = r.body.substr(0, 200);
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
  if (!body.empty() && valid_utf8(body)) message += ": " + body;
  return message;
}

Result<HttpResponse> call(const Endpoint& e, std::string method, const std::string& path, std::size_t max_reply = 0) {
  HttpRequest request;
  request.method = std::move(method);
  request.unix_socket = e.socket;
  request.url = "http://localhost" + (e.api.empty() ? std::string() : "/v" + e.api) + path;
  request.timeout = e.timeout;
  // A max_reply of 0 means the endpoint's own cap.
  request.max_reply_bytes = max_reply ? max_reply : e.max_reply_bytes;
  return http_send(request);
}

// Any status other than 200 becomes the engine's error text; a 200 body's parse result is returned
// as is, failure included.
Result<Json> get_json(const Endpoint& e, const std::string& path, std::size_t max_reply = 0) {
  auto reply = call(e, "GET", path, max_reply);
  if (!reply) return fail(reply.error());
  if (reply->status != 200) return fail(engine_error(*reply));
  return parse_json(reply->body);
}

// Podman is recognised by a "Components" entry whose Name contains "Podman"; a missing or
// malformed list counts as docker.
bool is_podman(const Json& version) {
  if (auto c = version.find("Components"); c != version.end() && c->is_array())
    for (const Json& part : *c)
      if (part.is_object() && part.value("Name", std::string()).find("Podman") != std::string::npos) return true;
  return false;
}

}  // namespace

Result<EngineReport> read_engine(const EngineSocket& socket, std::chrono::milliseconds timeout,
                                 std::size_t max_reply_bytes) {
  // A socket whose engine hangs is given up quickly: its version is a reply
  // an engine gives at once. What follows may take long: Podman's /info runs
  // its helper programs (seconds on a busy machine), and the disk usage reply
  // walks the store.
  Endpoint e{socket.path, "", std::min<std::chrono::milliseconds>(timeout, std::chrono::seconds(5)),
             std::min<std::size_t>(max_reply_bytes, 4u << 20)};
  // The first request goes to the unversioned path; only once the API version is settled do later
  // requests carry /v<api> and the caller's full timeout.
  auto version = get_json(e, "/version");
  if (!version) return fail(version.error());
  if (!version->is_object()) return fail("the engine's /version reply is not a JSON object");
  auto api = negotiate_api_version(version->value("ApiVersion", std::string()));
  if (!api) return fail(api.error());
  e.api = *api;
  e.timeout = timeout;
  auto info = get_json(e, "/info");
  if (!info) return fail(info.error());
  // Only the disk usage reply may use the caller's whole max_reply_bytes; /version, /info and the
  // per-image calls stay within the 4 MiB cap set above.
  auto df = get_json(e, "/system/df", max_reply_bytes);
  if (!df) return fail(df.error());
  auto report = read_disk_usage(*df, is_podman(*version) ? "podman" : "docker");
  if (!report) return fail(report.error());
  report->socket = socket.path;
  report->origin = socket.origin;
  report->version = version->value("Version", std::string());
  report->apiVersion = *api;
  // dataRoot stays empty when /info is not an object, and survey_engines never treats such an
  // engine as a duplicate.
  if (info->is_object()) report->dataRoot = info->value("DockerRootDir", std::string());

  // Every image's layers, those in use too: a layer they hold is not freed.
  if (auto images = df->find("Images"); images != df->end() && images->is_array())
    for (const Json& image : *images) {
      if (!image.is_object()) continue;
      const std::string id = image.value("Id", std::string());
      if (!path_safe(id)) continue;
      const std::int64_t size = image.value("Size", std::int64_t{0});
      auto inspect = get_json(e, "/images/" + escape_component(id) + "/json");
      auto history = get_json(e, "/images/" + escape_component(id) + "/history");
      // A failed inspect or history request does not stop the scan: a null Json goes in its place,
      // and a zero or negative Size is passed as 0.
      add_image_layers(*report, id, inspect ? *inspect : Json(), history ? *history : Json(),
                       size > 0 ? static_cast<std::uint64_t>(size) : 0);
      // Podman's disk usage reply gives a tag without its repository; the
      // image's own description names it whole.
      if (inspect && inspect->is_object())
        if (auto tags = inspect->find("RepoTags"); tags != inspect->end() && tags->is_array() && !tags->empty())
          for (auto& f : report->findings)
            for (auto& o : f.objects)
              if (o.id == id && !o.tags.empty()) {
                std::vector<std::string> named;
                for (const Json& t : *tags)
                  if (t.is_string() && !t.get<std::string>().starts_with("<none>")) named.push_back(t.get<std::string>());
                if (named.empty()) continue;
                o.tags = named;
                o.name = named.front();
                for (std::size_t i = 1; i < named.size(); ++i) o.name += ", " + named[i];
              }
    }
  // Called only after every image's layers have been added.
  price_images(*report);
  return report;
}

EngineSurvey survey_engines(const EngineSockets& sockets, std::string_view language) {
  EngineSurvey out;
  // Each socket ends skipped silently (absent or not a socket), as a permission or unreachable
  // problem, or as an engine report; a remote-host note comes first.
  if (!sockets.note.empty())
    out.problems.push_back(trf(language, "containers.problem.remoteHost", {{"value", sockets.note}}));
  for (const auto& s : sockets.sockets) {
    struct stat st {};
    // A stat failure other than EACCES, such as a missing file, is not reported.
    if (::stat(s.path.c_str(), &st) != 0) {
      if (errno == EACCES)
        out.problems.push_back(trf(language, "containers.problem.permission", {{"path", s.path}}));
      continue;  // no engine here
    }
    if (!S_ISSOCK(st.st_mode)) continue;
    // Both read and write access are required before the socket is tried.
    if (::access(s.path.c_str(), R_OK | W_OK) != 0) {
      out.problems.push_back(trf(language, "containers.problem.permission", {{"path", s.path}}));
      continue;
    }
    auto report = read_engine(s);
    if (!report) {
      out.problems.push_back(
          trf(language, "containers.problem.unreachable", {{"path", s.path}, {"error", report.error()}}));
      continue;
    }
    // Two places may lead to one engine (a link, DOCKER_HOST).
    const bool seen = std::any_of(out.engines.begin(), out.engines.end(), [&](const EngineReport& r) {
      // Two reports count as one engine only when both have the same non-empty data root and
      // engine kind; the first socket's report is kept.
      return !r.dataRoot.empty() && r.dataRoot == report->dataRoot && r.engine == report->engine;
    });
    if (!seen) out.engines.push_back(std::move(*report));
  }
  if (out.engines.empty() && out.problems.empty())
    out.problems.push_back(std::string(tr(language, "containers.problem.none")));
  return out;
}

std::vector<std::string> engine_data_roots(const EngineSockets& sockets) {
  std::vector<std::string> out;
  for (const auto& s : sockets.sockets) {
    struct stat st {};
    if (::stat(s.path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || ::access(s.path.c_str(), R_OK | W_OK) != 0)
      continue;
    // A lighter pass with a fixed 3 s timeout reading only /version and /info; any failing socket
    // is skipped silently, and duplicate roots are not removed.
    Endpoint e{s.path, "", std::chrono::seconds(3)};
    auto version = get_json(e, "/version");
    if (!version || !version->is_object()) continue;
    auto api = negotiate_api_version(version->value("ApiVersion", std::string()));
    if (!api) continue;
    e.api = *api;
    auto info = get_json(e, "/info");
    if (!info || !info->is_object()) continue;
    if (auto root = info->value("DockerRootDir", std::string()); !root.empty()) out.push_back(root);
  }
  return out;
}

namespace {

// Deletes one object; a 404 means someone else removed it already.
Status delete_one(const Endpoint& e, const std::string& path) {
  auto reply = call(e, "DELETE", path);
  if (!reply) return fail(reply.error());
  // 200 and 204 are success; any status outside these and 404 becomes the engine's error text.
  if (reply->status == 200 || reply->status == 204 || reply->status == 404) return Ok{};
  return fail(engine_error(*reply));
}

// Whether the engine says it no longer has the image (removing an image may
// take the untagged images it was built on along).
// (Podman answers a lookup of an id it no longer has with a 500, so the list
// decides.)
bool image_gone(const Endpoint& e, const std::string& id) {
  // The full list, intermediate images included, can be large, hence the 64 MiB cap; a failed or
  // non-array reply counts as not gone, so the delete error stands.
  auto list = get_json(e, "/images/json?all=1", 64u << 20);
  if (!list || !list->is_array()) return false;
  return std::none_of(list->begin(), list->end(),
                      [&](const Json& i) { return i.is_object() && i.value("Id", std::string()) == id; });
}

Status remove_image(const Endpoint& e, const ContainerObject& o) {
  // With zero or one tag the image is deleted by id; if that fails but the list no longer holds
  // the id, the removal counts as done.
  if (o.tags.size() <= 1) {
    auto done = delete_one(e, "/images/" + escape_component(o.id));
    if (!done && image_gone(e, o.id)) return Ok{};
    return done;
  }
  // An image with several tags is removed by untagging each one that still
  // names it; the last untag removes the image.
  for (const auto& tag : o.tags) {
    if (!path_safe(tag)) return fail("the tag \"" + tag + "\" cannot be named in a request");
    // Each tag is looked up again before untagging; if it now names another id the removal stops,
    // and tags already untagged stay removed.
    auto now = get_json(e, "/images/" + escape_component(tag) + "/json");
    if (!now) return fail(now.error());
    if (!now->is_object() || now->value("Id", std::string()) != o.id)
      return fail("the tag " + tag + " names another image now");
    if (auto done = delete_one(e, "/images/" + escape_component(tag)); !done) return done;
  }
  return Ok{};
}

Status remove_volume(const Endpoint& e, const ContainerObject& o) {
  auto now = get_json(e, "/volumes/" + escape_component(o.id));
  if (!now) return fail(now.error());
  // When the scan recorded a creation time, a different CreatedAt means a volume made anew under
  // the same name, and it is kept; with no recorded time only a successful lookup is required.
  if (!o.createdText.empty() && (!now->is_object() || now->value("CreatedAt", std::string()) != o.createdText))
    return fail("the volume " + o.id + " was made again since the scan");
  return delete_one(e, "/volumes/" + escape_component(o.id));
}

bool build_id_safe(std::string_view id) {
  // Lowercase letters and digits only, at most 128, so the id can sit inside the JSON filter
  // without any quoting.
  return !id.empty() && id.size() <= 128 &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// The engine's prune filters a record by id with a pattern match; every
// record id has the same length and only letters and digits, so a whole id
// matches that record alone. Without `all`, shared and in-use records are
// never pruned whatever the filter says.
Status remove_build_record(const Endpoint& e, const ContainerObject& o) {
  if (!build_id_safe(o.id)) return fail("the build record id \"" + o.id + "\" cannot be named in a filter");
  // For id "ab12" the filter {"id":["ab12"]} is sent, with everything but lowercase letters and
  // digits escaped, as %7B%22id%22%3A%5B%22ab12%22%5D%7D.
  const std::string filters = "{\"id\":[\"" + o.id + "\"]}";
  std::string escaped;
  for (char c : filters) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      escaped += c;
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      escaped += '%';
      escaped += kHex[(static_cast<unsigned char>(c) >> 4) & 0xF];
      escaped += kHex[static_cast<unsigned char>(c) & 0xF];
    }
  }
  auto reply = call(e, "POST", "/build/prune?filters=" + escaped);
  if (!reply) return fail(reply.error());
  if (reply->status != 200) return fail(engine_error(*reply));
  auto parsed = parse_json(reply->body);
  // The prune has already happened here: any other deleted record is reported as failure so it is
  // not hidden, while a missing or unparsable body counts as success.
  if (parsed && parsed->is_object())
    if (auto deleted = parsed->find("CachesDeleted"); deleted != parsed->end() && deleted->is_array())
      for (const Json& d : *deleted)
        if (!d.is_string() || d.get<std::string>() != o.id)
          return fail("the engine also removed build record " + (d.is_string() ? d.get<std::string>() : d.dump()));
  return Ok{};
}

std::size_t layer_depth(const EngineReport& report, std::string_view image) {
  // Counts the report's layers that list this image; an image built on another shares its base's
  // layers and adds its own, so it counts higher than its base.
  std::size_t depth = 0;
  for (const auto& [key, u] : report.layers)
    if (std::find(u.images.begin(), u.images.end(), image) != u.images.end()) ++depth;
  return depth;
}

}  // namespace

EngineRemoval remove_objects(const EngineReport& report, const std::vector<std::string>& ids,
                              std::chrono::milliseconds timeout) {
  // One result per distinct id, in the caller's order; tasks run in a different order and use slot
  // to find their result.
  EngineRemoval out;
  out.predicted = predict_freed(report, ids);
  const Endpoint e{report.socket, report.apiVersion, timeout};

  struct Task {
    std::size_t slot;
    const ContainerObject* object;
    std::string kind;
  };
  std::vector<Task> tasks;
  for (const auto& id : ids) {
    // A repeated id is skipped, so it gets one result and one attempt.
    if (std::any_of(out.objects.begin(), out.objects.end(), [&](const RemovedObject& r) { return r.id == id; }))
      continue;
    RemovedObject r;
    r.id = id;
    const ContainerObject* found = nullptr;
    // If several findings hold the id, the last match supplies the object and kind.
    for (const auto& f : report.findings)
      for (const auto& o : f.objects)
        if (o.id == id) {
          found = &o;
          r.kind = f.kind;
        }
    if (!found) {
      // An id missing from the report gets this error and no task, so it is never sent to the
      // engine.
      r.error = "not among what the engine could give back at the scan";
    } else {
      r.name = found->name;
      r.bytes = found->bytes;
      tasks.push_back({out.objects.size(), found, r.kind});
    }
    out.objects.push_back(std::move(r));
  }
  // Containers first (0), images next (1), volumes and any other kind (2), build records last (3),
  // so containers using an image or volume go before it.
  auto rank = [](std::string_view kind) {
    if (kind == "stopped_containers") return 0;
    if (kind == "dangling_images" || kind == "unused_images") return 1;
    if (kind == "build_cache") return 3;
    return 2;
  };
  std::stable_sort(tasks.begin(), tasks.end(), [&](const Task& a, const Task& b) {
    if (rank(a.kind) != rank(b.kind)) return rank(a.kind) < rank(b.kind);
    // Outside images, equal ranks keep the caller's order because the sort is stable.
    if (rank(a.kind) != 1) return false;
    // An image before the images it was built on.
    const auto da = layer_depth(report, a.object->id), db = layer_depth(report, b.object->id);
    if (da != db) return da > db;
    // At equal depth the newer image goes first; depths 5 and 3 put the depth-5 image ahead.
    return a.object->created > b.object->created;
  });

  // An id outside path_safe fails before any request; every kind not matched above goes to
  // remove_volume.
  auto run = [&](const Task& t) -> Status {
    if (!path_safe(t.object->id)) return fail("the id \"" + t.object->id + "\" cannot be named in a request");
    if (t.kind == "stopped_containers") return delete_one(e, "/containers/" + escape_component(t.object->id));
    if (rank(t.kind) == 1) return remove_image(e, *t.object);
    if (t.kind == "build_cache") return remove_build_record(e, *t.object);
    return remove_volume(e, *t.object);
  };
  // Pointers into tasks stay valid because the vector is not changed after sorting.
  std::vector<const Task*> again;
  for (const auto& t : tasks) {
    auto done = run(t);
    out.objects[t.slot].removed = done.ok();
    if (!done) {
      out.objects[t.slot].error = done.error();
      // An image may still have had a child that a later removal took away.
      if (rank(t.kind) == 1 && done.error().starts_with("409")) again.push_back(&t);
    }
  }
  for (const Task* t : again) {
    auto done = run(*t);
    out.objects[t->slot].removed = done.ok();
    // The retry's outcome replaces the first, and success clears the earlier error.
    out.objects[t->slot].error = done ? std::string() : done.error();
  }
  return out;
}

}  // namespace orvane
