/*
 * Sends one HTTP request per call through libcurl, which it loads from a shared library on first
 * use and binds by name into a process-wide table of function pointers. http_send builds a fresh
 * easy handle for each request, turns the request's headers, method, body, time limit and reply
 * cap into curl options, and collects the reply through a size-capped write callback. Transport
 * failures come back as errors, while any status code comes back as a response. status_text maps a
 * status number to its registered reason phrase.
 */
#include "net/http.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string_view>
#include <type_traits>

#ifndef ORVANE_LIBCURL
#define ORVANE_LIBCURL "libcurl.so.4"
#endif

namespace orvane {

namespace {

// libcurl is loaded on the first request, so the commands that never go
// online do not load it and its thirty-odd libraries at every start.
struct Curl {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};
Curl curl;  // filled once by load_curl, read-only afterwards

// Loads libcurl and runs curl_global_init (not thread-safe) once for the
// whole process. The library stays loaded.
Status load_curl() {
  // A function-local static: its initialiser runs once even when several threads make their first
  // request together, and its outcome is kept, so a failed load is never retried and every later
  // call returns the same message; an empty string means success.
  static const std::string error = []() -> std::string {
    const std::string prefix = "cannot load the HTTP client: ";
    void* handle = dlopen(ORVANE_LIBCURL, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = dlerror();
      return prefix + (why ? why : ORVANE_LIBCURL);
    }
    auto bind = [handle](auto& fn, const char* name) {
      // dlsym returns void*; the cast takes the member's own pointer type from fn, so one lambda
      // serves every signature.
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
      return fn != nullptr;
    };
    // The && chain stops at the first symbol not found and leaves the members after it null; they
    // are never called, because every later load_curl returns this error and http_send stops
    // there.
    bool bound = bind(curl.global_init, "curl_global_init") && bind(curl.easy_init, "curl_easy_init") &&
                 bind(curl.easy_cleanup, "curl_easy_cleanup") && bind(curl.easy_setopt, "curl_easy_setopt") &&
                 bind(curl.easy_perform, "curl_easy_perform") && bind(curl.easy_getinfo, "curl_easy_getinfo") &&
                 bind(curl.easy_strerror, "curl_easy_strerror") && bind(curl.slist_append, "curl_slist_append") &&
                 bind(curl.slist_free_all, "curl_slist_free_all");
    if (!bound) return prefix + ORVANE_LIBCURL + " lacks a function Orvane needs";
    if (curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return "failed to initialise the HTTP client";
    return "";
  }();
  if (!error.empty()) return fail(error);
  return Ok{};
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl.easy_cleanup(h); }
};
// Owns one request's header list; copying is deleted so the list is freed exactly once, and it is
// freed after the easy handle that points at it is gone.
struct HeaderList {
  curl_slist* head = nullptr;
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() {
    if (head) curl.slist_free_all(head);
  }
};

// Where write_body puts the reply: body is the response's string, limit is the caller's
// max_reply_bytes, and overflow records that a chunk was refused.
struct BodySink {
  std::string* body;
  std::size_t limit;
  bool overflow = false;
};

// Keeps the reply up to its limit; past it, tells curl to stop.
size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t n = size * count;
  // The room left is limit minus what is kept, and the min keeps that from wrapping below zero;
  // e.g. limit 100 with 96 kept gives room 4, so a 10-byte chunk sets overflow and returning 0
  // makes curl abort the transfer.
  if (n > sink->limit - std::min(sink->limit, sink->body->size())) {
    sink->overflow = true;
    return 0;
  }
  sink->body->append(data, n);
  return n;
}

// Header names compare without regard to ASCII case; the unsigned char cast keeps tolower defined
// for bytes above 127.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool has_header(const HttpRequest& r, std::string_view name) {
  return std::any_of(r.headers.begin(), r.headers.end(),
                     [&](const auto& h) { return same_name(h.first, name); });
}

// curl's own message, then the detail it left in the error buffer.
std::string curl_message(CURLcode code, const char* errbuf) {
  // The error buffer is appended only when it says more than curl's generic text, so a message
  // never repeats itself.
  std::string message = curl.easy_strerror(code);
  if (errbuf[0] != '\0' && message != errbuf) {
    message += ": ";
    message += errbuf;
  }
  return message;
}

}  // namespace

Result<HttpResponse> http_send(const HttpRequest& request) {
  if (auto loaded = load_curl(); !loaded) return fail(loaded.error());
  // Declared before the handle, so they outlive it.
  char errbuf[CURL_ERROR_SIZE] = {0};
  HttpResponse response;
  HeaderList list;
  std::unique_ptr<CURL, EasyDeleter> easy(curl.easy_init());
  if (!easy) return fail("failed to initialise the HTTP client");
  CURL* h = easy.get();

  // head is replaced only when the append returns a list, so a failed append never loses the
  // headers already added.
  auto add_header = [&](const std::string& line) -> bool {
    curl_slist* next = curl.slist_append(list.head, line.c_str());
    if (next) list.head = next;
    return next != nullptr;
  };
  for (const auto& [name, value] : request.headers) {
    // "Name:" would tell curl to drop the header; "Name;" sends it empty.
    if (!add_header(value.empty() ? name + ";" : name + ": " + value))
      return fail("failed to initialise the HTTP client");
  }

  // POST counts as carrying a body even when it is empty, so it is sent with a zero length;
  // another method such as PUT or DELETE gets a body only when one is given.
  const bool has_body = !request.body.empty() || request.method == "POST";
  if (has_body) {
    // No "Expect: 100-continue" round trip, and no form content type that the
    // caller did not ask for.
    if (!add_header("Expect:")) return fail("failed to initialise the HTTP client");
    if (!has_header(request, "Content-Type") && !add_header("Content-Type:"))
      return fail("failed to initialise the HTTP client");
  }

  curl.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl.easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Only http and https are allowed, so no URL can make curl speak another protocol.
  curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
  BodySink sink{&response.body, request.max_reply_bytes};
  curl.easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  // A reply that announces its size is refused before it is read.
  curl.easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_reply_bytes));
  if (!request.unix_socket.empty()) curl.easy_setopt(h, CURLOPT_UNIX_SOCKET_PATH, request.unix_socket.c_str());
  if (!request.user_agent.empty()) curl.easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
  if (list.head) curl.easy_setopt(h, CURLOPT_HTTPHEADER, list.head);

  // GET and HEAD never send a body; any method other than these and POST is sent by name, e.g.
  // DELETE.
  if (request.method == "GET") {
    curl.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl.easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (request.method == "POST")
      curl.easy_setopt(h, CURLOPT_POST, 1L);
    else
      curl.easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (has_body) {
      curl.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      // With the size given, curl sends the bytes as they are instead of stopping at the first
      // zero byte; they are read from request.body, which lives until easy_perform returns.
      curl.easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }
  }

  CURLcode code = curl.easy_perform(h);
  // Overflow is checked first because a refused chunk shows up as curl's write error, which alone
  // would say nothing about size; FILESIZE_EXCEEDED is the case of an announced size.
  if (sink.overflow || code == CURLE_FILESIZE_EXCEEDED)
    return fail("reply larger than " + std::to_string(request.max_reply_bytes) + " bytes");
  if (code != CURLE_OK) return fail(curl_message(code, errbuf));

  long status = 0;
  curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  return response;
}

namespace {

struct Reason {
  int code;
  std::string_view phrase;
};

// The IANA HTTP status code registry (RFC 9110 and its companions).
constexpr Reason kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

}  // namespace

std::string status_text(int status) {
  // A linear search of the table: 404 gives "404 Not Found", while 418, absent from the table,
  // falls through to the unknown form.
  for (const auto& r : kReasons)
    if (r.code == status) return std::to_string(status) + " " + std::string(r.phrase);
  return std::to_string(status) + " <unknown status code>";
}

}  // namespace orvane
