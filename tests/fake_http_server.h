// A real HTTP server on 127.0.0.1 for the network tests: records every
// request and answers through a callback. Stopped and joined on destruction.
#pragma once

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orvane::testing {

// One request as the handler received it, with cpp-httplib's address entries stripped so tests
// compare only what the client sent.
struct RecordedRequest {
  std::string method;
  std::string path;
  httplib::Headers headers;
  std::string body;

  bool has(const std::string& name) const { return headers.find(name) != headers.end(); }
  // Returns the first value stored under `name`, or an empty string when that header is absent.
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  // Lower-case names of every header received, sorted.
  std::vector<std::string> header_names() const {
    // A header sent twice keeps both entries, so its lower-case name appears twice in the sorted
    // result.
    std::vector<std::string> names;
    for (const auto& [name, value] : headers) {
      std::string lower = name;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      names.push_back(lower);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

// The default answer is status 200 with an empty body, sent at once.
struct Reply {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};
};

struct FakeServer {
  using Responder = std::function<Reply(const RecordedRequest&)>;

  explicit FakeServer(Responder respond) : respond_(std::move(respond)) {
    // A single handler serves both GET and POST. It records the request before calling the
    // responder, so the request is visible in requests() even while a delayed reply is still
    // sleeping.
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      RecordedRequest r{req.method, req.path, req.headers, req.body};
      // cpp-httplib files the peer's addresses among the headers.
      for (const char* name : {"LOCAL_ADDR", "LOCAL_PORT", "REMOTE_ADDR", "REMOTE_PORT"})
        r.headers.erase(name);
      {
        // The server handles requests on its own threads while the test thread reads requests(),
        // so both sides take this lock.
        std::lock_guard lock(mutex_);
        requests_.push_back(r);
      }
      Reply reply = respond_(r);
      if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
      res.status = reply.status;
      res.set_content(reply.body, "application/json");
    };
    // The ".*" pattern matches every path, so no route is ever unhandled.
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    // The system picks a free loopback port, and a result of zero or below means the bind failed.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind the fake HTTP server");
    // listen_after_bind blocks, so it runs on its own thread, and the loop below waits until the
    // server accepts connections.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeServer() {
    // stop() makes listen_after_bind return, which lets join() finish.
    server_.stop();
    thread_.join();
  }
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  Responder respond_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  // It is mutable so that the const requests() can lock it.
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
};

// A loopback port on which nothing listens: connecting is refused at once.
inline int closed_port() {
  // The socket binds to port 0 so the system assigns a free port, and getsockname reads it back.
  // The socket is closed without ever listening, so nothing accepts on that port.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  if (fd >= 0) ::close(fd);
  if (!ok) throw std::runtime_error("cannot find a free port");
  // sin_port is in network byte order.
  return ntohs(addr.sin_port);
}

}  // namespace orvane::testing
