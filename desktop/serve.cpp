#include "desktop/serve.h"

#include <arpa/inet.h>
#include <brotli/encode.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/assets.h"

extern char** environ;

namespace orvane {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxBody = 16u << 20;  // a plan of 5,000 items is about 3 MiB

// Open connections at most. Each costs a descriptor and a 32 KiB buffer, not
// a thread: the server answers from one event loop and only a command runs
// elsewhere. Above three quarters of it, idle connections that never showed
// the token are closed, oldest first, down to half.
constexpr unsigned kMaxConnections = 256;
// A connection that never showed the token is closed this long after its
// last answer (a browser opens a new one when it needs one).
constexpr Clock::duration kTokenlessIdle = std::chrono::seconds(2);
// Commands run on these threads, at most this many waiting besides; a call
// beyond that is answered 503 at once. Only callers with the token get here.
constexpr std::size_t kCommandThreads = 8;
constexpr std::size_t kWaitingCommands = 64;
// The event loop's own limit on a connection doing nothing at all (while a
// command runs the connection is not timed).
constexpr unsigned kInactivitySeconds = 30;

// Replies smaller than this go out as they are. The server listens on the
// loopback, where sending is nearly free: Brotli at quality 4 took 2.6 ms for
// the 60 KB start-up payload that goes out uncompressed in well under 0.1 ms.
// Only very large answers (a scan with thousands of findings), possibly read
// through a forwarded port, are worth a pass at the fastest levels.
constexpr std::size_t kCompressReplyFrom = 256u << 10;
constexpr int kReplyBrotliQuality = 1;
constexpr int kReplyGzipLevel = 1;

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

std::optional<std::string> brotli_compress(std::string_view in) {
  std::string out(BrotliEncoderMaxCompressedSize(in.size()), '\0');
  std::size_t size = out.size();
  if (out.empty() || !BrotliEncoderCompress(kReplyBrotliQuality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                            in.size(), reinterpret_cast<const uint8_t*>(in.data()), &size,
                                            reinterpret_cast<uint8_t*>(out.data()))) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

std::optional<std::string> gzip_compress(std::string_view in) {
  z_stream z{};
  if (deflateInit2(&z, kReplyGzipLevel, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::nullopt;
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

// One answer: a status, headers and a body that is either owned or one of
// the page files (which live as long as the program).
struct Reply {
  unsigned status = 200;
  std::string owned;
  std::optional<std::string_view> stored;
  std::string mime;
  std::vector<std::pair<std::string, std::string>> headers;
  bool close = false;  // the connection ends after this answer
};

Reply json_reply(unsigned status, std::string body, std::string_view accept_encoding) {
  Reply r;
  r.status = status;
  r.mime = "application/json";
  r.headers = {{"Cache-Control", "no-store"}, {"Vary", "Accept-Encoding"}};
  if (body.size() >= kCompressReplyFrom && body.size() <= UINT32_MAX) {
    ContentCoding coding = preferred_coding(accept_encoding);
    std::optional<std::string> packed;
    if (coding == ContentCoding::brotli) packed = brotli_compress(body);
    if (coding == ContentCoding::gzip) packed = gzip_compress(body);
    if (packed && packed->size() < body.size()) {
      r.headers.emplace_back("Content-Encoding", coding == ContentCoding::brotli ? "br" : "gzip");
      body = std::move(*packed);
    }
  }
  r.owned = std::move(body);
  return r;
}

// A refusal: a short JSON text, and the connection is not kept.
Reply refusal(unsigned status, const std::string& message) {
  Reply r = json_reply(status, json_string(message), {});
  r.close = true;
  return r;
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

// What the checks and the page files need of a request's headers: each
// header's first value and how often it came.
struct Headers {
  std::string host, origin, token, accept_encoding, if_none_match;
  int hosts = 0, origins = 0, tokens = 0, if_none_matches = 0;
  std::optional<std::uint64_t> content_length;
  bool bad_length = false;
};

MHD_Result note_header(void* cls, MHD_ValueKind, const char* key, const char* value) {
  Headers& h = *static_cast<Headers*>(cls);
  const std::string name = lower(key);
  const auto keep = [&](std::string& into, int& count) {
    if (count++ == 0) into = value ? value : "";
  };
  if (name == "host")
    keep(h.host, h.hosts);
  else if (name == "origin")
    keep(h.origin, h.origins);
  else if (name == "x-orvane-token")
    keep(h.token, h.tokens);
  else if (name == "if-none-match")
    keep(h.if_none_match, h.if_none_matches);
  else if (name == "accept-encoding") {
    if (!h.accept_encoding.empty()) h.accept_encoding += ", ";
    h.accept_encoding += value ? value : "";
  } else if (name == "content-length") {
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = value ? std::strtoull(value, &end, 10) : 0;
    if (!value || end == value || *end != '\0' || errno != 0 || (h.content_length && *h.content_length != n))
      h.bad_length = true;
    h.content_length = n;
  }
  return MHD_YES;
}

struct Gate {
  int port;
  std::string token;

  bool host_ok(const Headers& h) const {
    std::string host = lower(h.host);
    std::string p = std::to_string(port);
    return h.hosts == 1 && (host == "127.0.0.1:" + p || host == "localhost:" + p ||
                            (port == 80 && (host == "127.0.0.1" || host == "localhost")));
  }

  bool origin_ok(const Headers& h) const {
    if (h.origins == 0) return true;
    const std::string& origin = h.origin;
    std::string p = std::to_string(port);
    return h.origins == 1 && (origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p ||
                              (port == 80 && (origin == "http://127.0.0.1" || origin == "http://localhost")));
  }

  bool token_ok(const Headers& h) const { return h.tokens == 1 && same_secret(h.token, token); }
};

Reply serve_asset(std::string_view path, const Headers& h, const char* version_param) {
  const Asset* asset = find_asset(path);
  if (!asset) {
    Reply r;
    r.status = 404;
    r.mime = "text/plain; charset=utf-8";
    r.owned = "not found";
    return r;
  }
  Reply r;
  // Pick the stored copy the client takes; every copy has its own ETag.
  std::string_view body = asset->data;
  const char* coding = nullptr;
  const bool has_copies = !asset->brotli.empty() || !asset->gzip.empty();
  if (has_copies) {
    switch (preferred_coding(h.accept_encoding, !asset->brotli.empty(), !asset->gzip.empty())) {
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
    r.headers.emplace_back("Vary", "Accept-Encoding");
  }
  std::string etag = "\"";
  etag += asset->version;
  if (coding) {
    etag += '-';
    etag += coding;
  }
  etag += '"';
  r.headers.emplace_back("ETag", etag);
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  if (asset->mime.starts_with("text/html")) {
    r.headers.emplace_back("Content-Security-Policy",
                           std::string(kPageContentSecurityPolicy) + "; frame-ancestors 'none'");
    // The entry is asked again every time (cheaply, by ETag), so a new build shows at once.
    r.headers.emplace_back("Cache-Control", "no-cache");
  } else if (!asset->version.empty() && version_param && asset->version == version_param) {
    // The address names this exact content: a new build asks for another one.
    r.headers.emplace_back("Cache-Control", "public, max-age=31536000, immutable");
  } else {
    r.headers.emplace_back("Cache-Control", "no-cache");
  }
  if (h.if_none_matches > 0 && etag_listed(h.if_none_match, etag)) {
    r.status = 304;
    r.stored = std::string_view();
    return r;
  }
  r.status = 200;
  if (coding) r.headers.emplace_back("Content-Encoding", coding);
  r.mime = std::string(asset->mime);
  r.stored = body;
  return r;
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

// --- connections and their deadlines ------------------------------------------
//
// Every connection has a clock: its next request must arrive whole (headers
// and body) before it runs out, counted from the connection's start or its
// previous answer. A per-read time-out would let a client sending a byte now
// and then keep a connection for ever. The clock stops while a command runs (a
// scan can take long) and starts again with the answer; after an answer to a
// connection that never showed the token it is short (kTokenlessIdle). A
// watchdog closes (shuts down) the connections whose clock ran out.

struct Connection {
  int fd = -1;
  int peer_port = -1;
  Clock::time_point due;
  bool armed = true;     // the clock runs
  bool busy = false;     // a request has begun and is not answered yet
  bool trusted = false;  // a request on it carried the token
};

int port_of(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&addr)->sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_port);
  return -1;
}

int peer_port_of(int fd) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return -1;
  return port_of(peer);
}

struct Connections {
  std::chrono::milliseconds limit{10000};
  std::mutex mutex;
  std::vector<Connection*> open;

  void started(Connection* c) {
    c->due = Clock::now() + limit;
    std::lock_guard lock(mutex);
    open.push_back(c);
  }
  void closed(Connection* c) {
    std::lock_guard lock(mutex);
    std::erase(open, c);
  }
  void request_began(Connection* c) {
    std::lock_guard lock(mutex);
    c->busy = true;
  }
  void trust(Connection* c) {
    std::lock_guard lock(mutex);
    c->trusted = true;
  }
  // The request is in whole: a command may take its time.
  void stop_clock(Connection* c) {
    std::lock_guard lock(mutex);
    c->armed = false;
  }
  void answered(Connection* c) {
    std::lock_guard lock(mutex);
    const Clock::duration idle =
        c->trusted ? Clock::duration(limit) : std::min<Clock::duration>(limit, kTokenlessIdle);
    c->busy = false;
    c->armed = true;
    c->due = Clock::now() + idle;
  }

  // Ends the connection; the event loop sees the end and lets it go. The
  // descriptor is still the connection's (it leaves `open` before it is
  // closed); the peer's port guards against a mistake all the same.
  static void cut(Connection* c) {
    if (peer_port_of(c->fd) == c->peer_port) shutdown(c->fd, SHUT_RDWR);
    c->armed = false;
  }

  void sweep() {
    const auto now = Clock::now();
    std::lock_guard lock(mutex);
    for (Connection* c : open)
      if (c->armed && c->due <= now) cut(c);
    if (open.size() <= kMaxConnections * 3 / 4) return;
    // Crowded: idle connections without the token go first, oldest first.
    std::vector<Connection*> idle;
    for (Connection* c : open)
      if (c->armed && !c->busy && !c->trusted) idle.push_back(c);
    std::sort(idle.begin(), idle.end(),
              [](const Connection* a, const Connection* b) { return a->due < b->due; });
    std::size_t over = open.size() - kMaxConnections / 2;
    for (std::size_t i = 0; i < idle.size() && i < over; ++i) cut(idle[i]);
  }
};

// Threads that run commands, with a bounded queue.
struct CommandThreads {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> waiting;
  bool stopping = false;
  std::vector<std::thread> threads;

  void start() {
    for (std::size_t i = 0; i < kCommandThreads; ++i) threads.emplace_back([this] { work(); });
  }
  bool has_room() {
    std::lock_guard lock(mutex);
    return !stopping && waiting.size() < kWaitingCommands;
  }
  bool submit(std::function<void()> job) {
    {
      std::lock_guard lock(mutex);
      if (stopping || waiting.size() >= kWaitingCommands) return false;
      waiting.push_back(std::move(job));
    }
    wake.notify_one();
    return true;
  }
  void work() {
    while (true) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return stopping || !waiting.empty(); });
        if (waiting.empty()) return;
        job = std::move(waiting.front());
        waiting.pop_front();
      }
      job();
    }
  }
  // Runs what is waiting, then ends the threads.
  void stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    for (std::thread& t : threads) t.join();
    threads.clear();
  }
};

// One request, from its headers to its answer.
struct Call {
  enum class Stage { receiving, running };
  Stage stage = Stage::receiving;
  Connection* connection = nullptr;
  std::string command;
  std::string body;
  std::string accept_encoding;
  // A page file's answer, decided from the headers and sent once the
  // request is in whole (an answer sent earlier ends the connection).
  std::optional<Reply> ready;
  InvokeReply reply;
  std::atomic<bool> done{false};
};

struct Server {
  Gate gate;
  InvokeHandler handler;
  Connections connections;
  CommandThreads commands;
  std::atomic<int> suspended{0};
};

void free_owned(void* text) { delete static_cast<std::string*>(text); }

MHD_Result send(MHD_Connection* connection, Reply reply) {
  MHD_Response* response = nullptr;
  if (reply.stored) {
    response = MHD_create_response_from_buffer(reply.stored->size(), const_cast<char*>(reply.stored->data()),
                                               MHD_RESPMEM_PERSISTENT);
  } else {
    auto* held = new std::string(std::move(reply.owned));
    response =
        MHD_create_response_from_buffer_with_free_callback_cls(held->size(), held->data(), free_owned, held);
    if (!response) delete held;
  }
  if (!response) return MHD_NO;
  if (!reply.mime.empty()) MHD_add_response_header(response, "Content-Type", reply.mime.c_str());
  for (const auto& [name, value] : reply.headers)
    MHD_add_response_header(response, name.c_str(), value.c_str());
  if (reply.close) MHD_add_response_header(response, "Connection", "close");
  const MHD_Result queued = MHD_queue_response(connection, reply.status, response);
  MHD_destroy_response(response);
  return queued;
}

Connection* connection_of(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<Connection*>(info->socket_context) : nullptr;
}

void on_connection(void* cls, MHD_Connection* connection, void** socket_context,
                   MHD_ConnectionNotificationCode code) {
  Server& server = *static_cast<Server*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    auto* c = new Connection;
    if (const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
      c->fd = info->connect_fd;
      c->peer_port = peer_port_of(c->fd);
      // Without it the header and the body of a small answer, written
      // separately, wait for the client's delayed acknowledgement (about
      // 40 ms each time).
      int yes = 1;
      setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    }
    *socket_context = c;
    server.connections.started(c);
  } else if (auto* c = static_cast<Connection*>(*socket_context)) {
    server.connections.closed(c);
    delete c;
    *socket_context = nullptr;
  }
}

void on_completed(void* cls, MHD_Connection*, void** con_cls, MHD_RequestTerminationCode) {
  Server& server = *static_cast<Server*>(cls);
  auto* call = static_cast<Call*>(*con_cls);
  if (!call) return;
  if (call->connection) server.connections.answered(call->connection);
  delete call;
  *con_cls = nullptr;
}

// The request's headers are in: every check is made on them alone, and a
// refused request's body is never read (the connection ends with the answer).
MHD_Result begin(Server& server, MHD_Connection* connection, Call& call, std::string_view url,
                 std::string_view method, std::string_view version) {
  Headers h;
  MHD_get_connection_values(connection, MHD_HEADER_KIND, note_header, &h);
  call.accept_encoding = h.accept_encoding;
  // One Host, exactly: a repeat is refused, never settled by taking the first.
  if (h.hosts > 1 || (h.hosts == 0 && version != MHD_HTTP_VERSION_1_0))
    return send(connection, refusal(400, "bad request: one Host header expected"));
  if (!server.gate.host_ok(h)) return send(connection, refusal(403, "forbidden: foreign host"));
  const bool get = method == MHD_HTTP_METHOD_GET || method == MHD_HTTP_METHOD_HEAD;
  if (get) {
    Reply reply = serve_asset(url, h, MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "v"));
    // A body on a page request is not read: answered now, the connection ends.
    if (h.content_length.value_or(0) > 0 ||
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING)) {
      reply.close = true;
      return send(connection, std::move(reply));
    }
    call.ready = std::move(reply);
    return MHD_YES;
  }
  constexpr std::string_view kInvoke = "/invoke/";
  if (method != MHD_HTTP_METHOD_POST || !url.starts_with(kInvoke) || url.size() == kInvoke.size() ||
      url.find('/', kInvoke.size()) != std::string_view::npos) {
    const bool post = method == MHD_HTTP_METHOD_POST;
    Reply r;
    r.status = post ? 404 : 405;
    r.mime = "text/plain; charset=utf-8";
    r.owned = post ? "not found" : "method not allowed";
    r.close = true;
    if (!post) r.headers.emplace_back("Allow", "GET, HEAD, POST");
    return send(connection, std::move(r));
  }
  if (!server.gate.origin_ok(h)) return send(connection, refusal(403, "forbidden: foreign origin"));
  if (!server.gate.token_ok(h)) return send(connection, refusal(403, "forbidden: missing or wrong token"));
  if (h.bad_length) return send(connection, refusal(400, "bad request: invalid Content-Length"));
  if (h.content_length && *h.content_length > kMaxBody)
    return send(connection,
                refusal(413, "request body larger than " + std::to_string(kMaxBody >> 20) + " MiB"));
  if (call.connection) server.connections.trust(call.connection);
  call.command = std::string(url.substr(kInvoke.size()));
  if (h.content_length) call.body.reserve(*h.content_length);
  return MHD_YES;
}

// The whole body is in: the command runs on a command thread while the
// connection waits, suspended, and the event loop serves the others.
MHD_Result run(Server& server, MHD_Connection* connection, Call& call) {
  if (call.connection) server.connections.stop_clock(call.connection);
  if (!server.commands.has_room()) {
    return send(connection, json_reply(503, json_string("busy: too many commands at once"), {}));
  }
  call.stage = Call::Stage::running;
  MHD_suspend_connection(connection);
  ++server.suspended;
  const bool queued = server.commands.submit([&server, &call, connection] {
    const std::string_view args = call.body.empty() ? std::string_view("{}") : std::string_view(call.body);
    try {
      call.reply = server.handler(call.command, args);
    } catch (const std::exception& e) {
      call.reply = {InvokeReply::Kind::error, std::string("internal error: ") + e.what()};
    } catch (...) {
      call.reply = {InvokeReply::Kind::error, "internal error"};
    }
    call.done.store(true, std::memory_order_release);
    MHD_resume_connection(connection);  // the last use of `call` here
  });
  if (!queued) {
    call.reply = {InvokeReply::Kind::error, "busy: too many commands at once"};
    call.done.store(true, std::memory_order_release);
    MHD_resume_connection(connection);
  }
  return MHD_YES;
}

MHD_Result answer(MHD_Connection* connection, Call& call) {
  InvokeReply& reply = call.reply;
  switch (reply.kind) {
    case InvokeReply::Kind::ok:
      return send(connection, json_reply(200, std::move(reply.text), call.accept_encoding));
    case InvokeReply::Kind::error:
      return send(connection, json_reply(400, json_string(reply.text), call.accept_encoding));
    case InvokeReply::Kind::unknown_command:
      break;
  }
  return send(connection,
              json_reply(404, json_string("unknown command: " + call.command), call.accept_encoding));
}

MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url, const char* method,
                      const char* version, const char* upload, std::size_t* upload_size, void** con_cls) {
  Server& server = *static_cast<Server*>(cls);
  auto* call = static_cast<Call*>(*con_cls);
  if (!call) {
    call = new Call;
    *con_cls = call;
    call->connection = connection_of(connection);
    if (call->connection) server.connections.request_began(call->connection);
    return begin(server, connection, *call, url ? url : "", method ? method : "", version ? version : "");
  }
  if (call->ready) {
    if (call->connection) server.connections.stop_clock(call->connection);
    return send(connection, std::move(*call->ready));
  }
  if (call->stage == Call::Stage::receiving) {
    if (*upload_size > 0) {
      // Past the limit the request ends here, without an answer: one cannot
      // be sent while the body is still coming.
      if (call->body.size() + *upload_size > kMaxBody) return MHD_NO;
      call->body.append(upload, *upload_size);
      *upload_size = 0;
      return MHD_YES;
    }
    return run(server, connection, *call);
  }
  if (!call->done.load(std::memory_order_acquire)) return MHD_YES;
  --server.suspended;
  return answer(connection, *call);
}

Result<int> listen_on_loopback(int port) {
  const auto failed = [port](int error) {
    return fail("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(error));
  };
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return failed(errno);
  // Re-binding right after a restart, but never sharing a port in use (no SO_REUSEPORT).
  int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A burst of connections up to the server's limit waits in the queue for
  // the event loop; past the queue the system drops their handshakes and
  // the peers try again only a second or more later.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, static_cast<int>(kMaxConnections)) != 0) {
    const int error = errno;
    ::close(fd);
    return failed(error);
  }
  return fd;
}

}  // namespace

ContentCoding preferred_coding(std::string_view accept_encoding, bool brotli_ok, bool gzip_ok) {
  // Each listed coding with its weight; "*" stands for every coding not listed.
  double br = -1, gzip = -1, any = -1;
  while (!accept_encoding.empty()) {
    auto comma = accept_encoding.find(',');
    std::string_view item = accept_encoding.substr(0, comma);
    accept_encoding =
        comma == std::string_view::npos ? std::string_view() : accept_encoding.substr(comma + 1);
    auto semicolon = item.find(';');
    std::string_view name = item.substr(0, semicolon);
    std::string_view params =
        semicolon == std::string_view::npos ? std::string_view() : item.substr(semicolon + 1);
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
    if (coding == "br")
      br = q;
    else if (coding == "gzip" || coding == "x-gzip")
      gzip = q;
    else if (coding == "*")
      any = q;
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
  auto listening = listen_on_loopback(options.port);
  if (!listening) return fail(listening.error());
  const int fd = *listening;
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  const int port = port_of(bound);
  if (options.stop.stop_requested()) {
    ::close(fd);
    return Ok{};
  }

  Server server{Gate{port, *token}, std::move(handler), {}, {}, {}};
  server.connections.limit = options.request_deadline;
  server.commands.start();
  MHD_Daemon* daemon = MHD_start_daemon(
      MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr, &on_request, &server,
      MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,
      MHD_OPTION_CONNECTION_TIMEOUT, kInactivitySeconds, MHD_OPTION_NOTIFY_CONNECTION, &on_connection,
      &server, MHD_OPTION_NOTIFY_COMPLETED, &on_completed, &server, MHD_OPTION_END);
  if (!daemon) {
    server.commands.stop();
    ::close(fd);
    return fail("cannot serve on 127.0.0.1:" + std::to_string(port));
  }
  std::jthread watchdog([&server](std::stop_token stop) {
    while (!stop.stop_requested()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      server.connections.sweep();
    }
  });

  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/#token=" + server.gate.token;
  if (options.on_ready) options.on_ready(url);
  if (options.open_browser) open_in_browser(url);

  // Serves until a stop is requested (never, for a stop token without a source).
  {
    std::mutex mutex;
    std::condition_variable_any stopped;
    std::unique_lock lock(mutex);
    stopped.wait(lock, options.stop, [] { return false; });
  }
  // No new connections; the commands running or waiting finish and answer,
  // and no connection is left suspended when the event loop ends.
  const int listener = MHD_quiesce_daemon(daemon);
  server.commands.stop();
  for (int i = 0; i < 500 && server.suspended.load() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  watchdog.request_stop();
  watchdog.join();
  MHD_stop_daemon(daemon);
  if (listener >= 0) ::close(listener);  // else the event loop closed it
  return Ok{};
}

}  // namespace orvane
