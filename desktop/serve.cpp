#include "desktop/serve.h"

#include <dirent.h>
#include <brotli/encode.h>
#include <httplib.h>
#include <spawn.h>
#include <zlib.h>
#include <sys/random.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <thread>

#include "desktop/assets.h"

extern char** environ;

namespace orvane {

namespace {

constexpr std::size_t kWorkers = 32;
constexpr std::size_t kMaxBody = 16u << 20;  // a plan of 5,000 items is about 3 MiB

// Replies smaller than this go out as they are. The server listens on the
// loopback, where sending is nearly free: Brotli at quality 4 took 2.6 ms for
// the 60 KB start-up payload that goes out uncompressed in well under 0.1 ms.
// Only very large answers (a scan with thousands of findings), possibly read
// through a forwarded port, are worth a pass at the fastest levels.
constexpr std::size_t kCompressReplyFrom = 256u << 10;
constexpr int kReplyBrotliQuality = 1;
constexpr int kReplyGzipLevel = 1;

// A browser stays on one connection for a whole session of clicks.
constexpr std::size_t kKeepAliveRequests = 10000;
constexpr time_t kKeepAliveSeconds = 15;

Result<std::string> fresh_token() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("getrandom: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

// Compares in time independent of where the texts first differ.
bool same_secret(std::string_view given, std::string_view expected) {
  unsigned char diff = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    diff |= static_cast<unsigned char>(expected[i] ^ (i < given.size() ? given[i] : 0));
  }
  return diff == 0;
}

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string json_string(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// httplib compresses every text body itself, at Brotli's slowest level, on
// every request. A body handed over as a provider of known length is sent as
// it is, so every reply goes through here and compression stays our choice.
void send_bytes(httplib::Response& res, std::string_view bytes, const std::string& mime) {
  if (bytes.empty()) {
    res.set_content(std::string(), mime.c_str());  // nothing to compress
    return;
  }
  res.set_content_provider(bytes.size(), mime, [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
    return sink.write(bytes.data() + offset, std::min(length, bytes.size() - offset));
  });
}

void send_owned(httplib::Response& res, std::string body, const std::string& mime) {
  auto held = std::make_shared<const std::string>(std::move(body));
  std::string_view view = *held;
  if (view.empty()) {
    send_bytes(res, view, mime);
    return;
  }
  res.set_content_provider(
      view.size(), mime, [held, view](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return sink.write(view.data() + offset, std::min(length, view.size() - offset));
      });
}

std::optional<std::string> brotli_compress(std::string_view in) {
  std::string out(BrotliEncoderMaxCompressedSize(in.size()), '\0');
  std::size_t size = out.size();
  if (out.empty() || !BrotliEncoderCompress(kReplyBrotliQuality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, in.size(),
                                            reinterpret_cast<const uint8_t*>(in.data()), &size,
                                            reinterpret_cast<uint8_t*>(out.data()))) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

std::optional<std::string> gzip_compress(std::string_view in) {
  z_stream z{};
  if (deflateInit2(&z, kReplyGzipLevel, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  std::string out(deflateBound(&z, static_cast<uLong>(in.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  std::size_t size = z.total_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  out.resize(size);
  return out;
}

void send_json(const httplib::Request& req, httplib::Response& res, int status, std::string body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_header("Vary", "Accept-Encoding");
  if (body.size() >= kCompressReplyFrom && body.size() <= UINT32_MAX) {
    ContentCoding coding = preferred_coding(req.get_header_value("Accept-Encoding"));
    std::optional<std::string> packed;
    if (coding == ContentCoding::brotli) packed = brotli_compress(body);
    if (coding == ContentCoding::gzip) packed = gzip_compress(body);
    if (packed && packed->size() < body.size()) {
      res.set_header("Content-Encoding", coding == ContentCoding::brotli ? "br" : "gzip");
      body = std::move(*packed);
    }
  }
  send_owned(res, std::move(body), "application/json");
}

void send_text(httplib::Response& res, int status, std::string text) {
  res.status = status;
  send_owned(res, std::move(text), "text/plain; charset=utf-8");
}

// True when an If-None-Match list names the ETag (weak comparison, or "*").
bool etag_listed(std::string_view list, std::string_view etag) {
  while (!list.empty()) {
    auto comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item.starts_with("W/")) item.remove_prefix(2);
    if (item == "*" || item == etag) return true;
  }
  return false;
}

struct Gate {
  int port;
  std::string token;

  bool host_ok(const httplib::Request& req) const {
    std::string host = lower(req.get_header_value("Host"));
    std::string p = std::to_string(port);
    return host == "127.0.0.1:" + p || host == "localhost:" + p ||
           (port == 80 && (host == "127.0.0.1" || host == "localhost"));
  }

  bool origin_ok(const httplib::Request& req) const {
    if (!req.has_header("Origin")) return true;
    std::string origin = req.get_header_value("Origin");
    std::string p = std::to_string(port);
    return origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p ||
           (port == 80 && (origin == "http://127.0.0.1" || origin == "http://localhost"));
  }
};

void serve_asset(const httplib::Request& req, httplib::Response& res) {
  const Asset* asset = find_asset(req.path);
  if (!asset) {
    send_text(res, 404, "not found");
    return;
  }
  // Pick the stored copy the client takes; every copy has its own ETag.
  std::string_view body = asset->data;
  const char* coding = nullptr;
  const bool has_copies = !asset->brotli.empty() || !asset->gzip.empty();
  if (has_copies) {
    switch (preferred_coding(req.get_header_value("Accept-Encoding"), !asset->brotli.empty(), !asset->gzip.empty())) {
      case ContentCoding::brotli:
        body = asset->brotli;
        coding = "br";
        break;
      case ContentCoding::gzip:
        body = asset->gzip;
        coding = "gzip";
        break;
      case ContentCoding::identity:
        break;
    }
    res.set_header("Vary", "Accept-Encoding");
  }
  std::string etag = "\"";
  etag += asset->version;
  if (coding) {
    etag += '-';
    etag += coding;
  }
  etag += '"';
  res.set_header("ETag", etag);
  res.set_header("X-Content-Type-Options", "nosniff");
  if (asset->mime.starts_with("text/html")) {
    res.set_header("Content-Security-Policy",
                   std::string(kPageContentSecurityPolicy) + "; frame-ancestors 'none'");
    // The entry is asked again every time (cheaply, by ETag), so a new build shows at once.
    res.set_header("Cache-Control", "no-cache");
  } else if (!asset->version.empty() && req.get_param_value("v") == asset->version) {
    // The address names this exact content: a new build asks for another one.
    res.set_header("Cache-Control", "public, max-age=31536000, immutable");
  } else {
    res.set_header("Cache-Control", "no-cache");
  }
  if (req.has_header("If-None-Match") && etag_listed(req.get_header_value("If-None-Match"), etag)) {
    res.status = 304;
    return;
  }
  res.status = 200;
  if (coding) res.set_header("Content-Encoding", coding);
  send_bytes(res, body, std::string(asset->mime));
}

void serve_invoke(const Gate& gate, const InvokeHandler& handler, const httplib::Request& req,
                  httplib::Response& res) {
  if (!gate.origin_ok(req)) {
    send_json(req, res, 403, json_string("forbidden: foreign origin"));
    return;
  }
  if (!same_secret(req.get_header_value("X-Orvane-Token"), gate.token)) {
    send_json(req, res, 403, json_string("forbidden: missing or wrong token"));
    return;
  }
  const std::string command = req.matches[1];
  const std::string args = req.body.empty() ? std::string("{}") : req.body;
  InvokeReply reply;
  try {
    reply = handler(command, args);
  } catch (const std::exception& e) {
    reply = {InvokeReply::Kind::error, std::string("internal error: ") + e.what()};
  } catch (...) {
    reply = {InvokeReply::Kind::error, "internal error"};
  }
  switch (reply.kind) {
    case InvokeReply::Kind::ok:
      send_json(req, res, 200, std::move(reply.text));
      break;
    case InvokeReply::Kind::error:
      send_json(req, res, 400, json_string(reply.text));
      break;
    case InvokeReply::Kind::unknown_command:
      send_json(req, res, 404, json_string("unknown command: " + command));
      break;
  }
}

// Starts the desktop's default browser without a shell; the child is reaped
// by a short-lived thread.
void open_in_browser(const std::string& url) {
  std::string program = "xdg-open";
  std::string arg = url;
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
  if (rc != 0) {
    std::fprintf(stderr, "could not open a browser: xdg-open: %s\n", std::strerror(rc));
    return;
  }
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// --- request deadlines ---------------------------------------------------------
//
// httplib's read time-out is per read, so a client sending a byte now and
// then keeps a worker forever. A watchdog looks at the process's connected
// sockets on the server's port a few times a second and shuts down any
// whose request has not arrived whole within the deadline of being first
// seen or of its previous answer. The clock stops while a command runs (a
// scan can take long) and starts again once it answered.

struct Deadlines {
  struct Entry {
    std::chrono::steady_clock::time_point due;
    bool armed = true;
    bool seen = false;
  };
  int port = 0;
  std::chrono::milliseconds limit{10000};
  std::mutex mutex;
  std::map<std::pair<int, int>, Entry> by_socket;  // (descriptor, peer port)
  std::map<int, int> fd_of_peer;                   // peer port -> descriptor

  static int port_of(const sockaddr_storage& addr) {
    if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&addr)->sin_port);
    if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_port);
    return -1;
  }

  // The request from `peer_port` is in (or, with `on`, answered).
  void arm(int peer_port, bool on) {
    std::lock_guard lock(mutex);
    auto fd = fd_of_peer.find(peer_port);
    if (fd == fd_of_peer.end()) return;
    auto it = by_socket.find({fd->second, peer_port});
    if (it == by_socket.end()) return;
    it->second.armed = on;
    it->second.due = std::chrono::steady_clock::now() + limit;
  }

  void sweep() {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex);
    for (auto& [key, e] : by_socket) e.seen = false;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return;
    while (const dirent* d = readdir(dir)) {
      char* end = nullptr;
      const long fd = std::strtol(d->d_name, &end, 10);
      if (*end != '\0' || fd < 0 || fd == dirfd(dir)) continue;
      sockaddr_storage local{}, peer{};
      socklen_t len = sizeof local;
      if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
          port_of(local) != port)
        continue;
      len = sizeof peer;
      if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
      const std::pair<int, int> key{static_cast<int>(fd), port_of(peer)};
      auto [it, fresh] = by_socket.try_emplace(key);
      if (fresh) {
        it->second.due = now + limit;
        fd_of_peer[key.second] = key.first;
      }
      it->second.seen = true;
      if (it->second.armed && it->second.due <= now) {
        shutdown(key.first, SHUT_RDWR);
        it->second.armed = false;
      }
    }
    closedir(dir);
    std::erase_if(by_socket, [&](const auto& e) {
      if (e.second.seen) return false;
      fd_of_peer.erase(e.first.second);
      return true;
    });
  }
};

}  // namespace

ContentCoding preferred_coding(std::string_view accept_encoding, bool brotli_ok, bool gzip_ok) {
  // Each listed coding with its weight; "*" stands for every coding not listed.
  double br = -1, gzip = -1, any = -1;
  while (!accept_encoding.empty()) {
    auto comma = accept_encoding.find(',');
    std::string_view item = accept_encoding.substr(0, comma);
    accept_encoding = comma == std::string_view::npos ? std::string_view() : accept_encoding.substr(comma + 1);
    auto semicolon = item.find(';');
    std::string_view name = item.substr(0, semicolon);
    std::string_view params = semicolon == std::string_view::npos ? std::string_view() : item.substr(semicolon + 1);
    auto trim = [](std::string_view v) {
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
      return v;
    };
    std::string coding = lower(std::string(trim(name)));
    double q = 1;
    while (!params.empty()) {
      auto next = params.find(';');
      std::string_view param = trim(params.substr(0, next));
      params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
      if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') continue;
      std::string value(trim(param.substr(2)));
      char* end = nullptr;
      q = std::strtod(value.c_str(), &end);
      if (end == value.c_str() || *end != '\0' || !(q >= 0 && q <= 1)) q = 0;
    }
    if (coding == "br") br = q;
    else if (coding == "gzip" || coding == "x-gzip") gzip = q;
    else if (coding == "*") any = q;
  }
  if (br < 0) br = any;
  if (gzip < 0) gzip = any;
  if (!brotli_ok) br = -1;
  if (!gzip_ok) gzip = -1;
  if (br > 0 && br >= gzip) return ContentCoding::brotli;
  if (gzip > 0) return ContentCoding::gzip;
  return ContentCoding::identity;
}

Status run_server(const ServeOptions& options, InvokeHandler handler) {
  if (options.port < 0 || options.port > 65535) return fail("invalid port: " + std::to_string(options.port));
  auto token = fresh_token();
  if (!token) return fail(token.error());

  Deadlines deadlines;
  deadlines.limit = options.request_deadline;
  httplib::Server svr;
  svr.set_payload_max_length(kMaxBody);
  // A request that arrived whole stops its clock; the answer restarts it.
  svr.set_logger([&deadlines](const httplib::Request& req, const httplib::Response&) {
    deadlines.arm(req.remote_port, true);
  });
  // More workers than httplib's default eight, so slow senders waiting for
  // their deadline leave room for the page.
  svr.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  std::jthread watchdog;
  // Without it the header and the body of a small reply, written separately,
  // wait for the client's delayed acknowledgement (about 40 ms each time).
  // Accepted sockets take it over from the listening one.
  svr.set_tcp_nodelay(true);
  svr.set_keep_alive_max_count(kKeepAliveRequests);
  svr.set_keep_alive_timeout(kKeepAliveSeconds);
  // httplib's default, SO_REUSEPORT, would let a second server share a port
  // already in use; SO_REUSEADDR only allows re-binding after a restart.
  svr.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  errno = 0;
  int port = options.port;
  if (port == 0) {
    port = svr.bind_to_any_port("127.0.0.1");
  } else if (!svr.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    std::string why = errno != 0 ? std::strerror(errno) : "bind failed";
    return fail("cannot listen on 127.0.0.1:" + std::to_string(options.port) + ": " + why);
  }

  const Gate gate{port, *token};
  deadlines.port = port;
  watchdog = std::jthread([&deadlines](std::stop_token stop) {
    while (!stop.stop_requested()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      deadlines.sweep();
    }
  });
  svr.set_pre_routing_handler([&gate](const httplib::Request& req, httplib::Response& res) {
    if (gate.host_ok(req)) return httplib::Server::HandlerResponse::Unhandled;
    send_json(req, res, 403, json_string("forbidden: foreign host"));
    return httplib::Server::HandlerResponse::Handled;
  });
  svr.Post(R"(/invoke/([^/]+))", [&gate, &handler, &deadlines](const httplib::Request& req, httplib::Response& res) {
    deadlines.arm(req.remote_port, false);  // the body is in: the command may take its time
    serve_invoke(gate, handler, req, res);
  });
  svr.Get(R"(/.*)", serve_asset);

  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/#token=" + gate.token;

  // httplib's stop() only works once the accept loop runs, so a stop request
  // from another thread waits for that (or for the server to be finished).
  std::atomic<bool> stop_wanted{false};
  std::atomic<bool> finished{false};
  bool listened = true;
  const auto self = std::this_thread::get_id();
  {
    std::stop_callback on_stop(options.stop, [&] {
      stop_wanted = true;
      if (std::this_thread::get_id() == self) return;
      while (!svr.is_running() && !finished) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      svr.stop();
    });
    if (!stop_wanted) {
      if (options.on_ready) options.on_ready(url);
      if (options.open_browser) open_in_browser(url);
      listened = svr.listen_after_bind();
    }
    finished = true;
  }
  if (!listened && !stop_wanted) return fail("the server on 127.0.0.1:" + std::to_string(port) + " stopped");
  return Ok{};
}

}  // namespace orvane
