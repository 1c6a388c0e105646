// A small blocking HTTP(S) client over libcurl: one client per request, a
// total time limit, no connection reuse. The only HTTP code of the program's
// own outside the local web server.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace orvane {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent as given. Secrets travel only here and are never logged.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string user_agent;  // empty: no User-Agent header
  // The whole exchange, connection to last byte (not an idle time-out).
  std::chrono::milliseconds timeout{12000};
  // A reply body larger than this ends the request with an error.
  std::size_t max_reply_bytes = 4u << 20;
  // When set, the request goes to this local socket instead of the host in
  // the URL (a container engine's API); the URL then only names the path.
  std::string unix_socket;
};

struct HttpResponse {
  int status = 0;
  std::string body;
};

// Transport failures (no connection, time-out, TLS, a reply over
// max_reply_bytes) are errors; any HTTP status is a response.
Result<HttpResponse> http_send(const HttpRequest& request);

// "403 Forbidden"; a code without a standard phrase: "599 <unknown status code>".
std::string status_text(int status);

}  // namespace orvane
