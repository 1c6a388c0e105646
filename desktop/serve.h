// The local web server: the embedded page and the commands over HTTP, for
// machines without a display and for browser tests. Listens on 127.0.0.1 only.
//
//   GET  /PATH            an embedded page file ("/" is "/index.html"), else 404
//   POST /invoke/COMMAND  body: the JSON argument object (empty means {})
//                         200 + the JSON result; 400 + the error as a JSON
//                         string; 404 + "unknown command: COMMAND" as a JSON string
//
// Every request must carry exactly one Host header (else 400), naming
// "127.0.0.1:PORT" or "localhost:PORT" (else 403: DNS rebinding). An invoke
// must also carry the process's token in one X-Orvane-Token header and, if it
// has an Origin, one origin "http://127.0.0.1:PORT" or "http://localhost:PORT"
// (else 403). These checks are made on the headers alone: a refused request's
// body is never read, and the connection ends with the answer. No command
// runs before they pass. No CORS headers are ever sent.
//
// Limits: a body of at most 16 MiB, chunked or not (a larger declared length
// is answered 413; a chunked body that grows past it ends the connection);
// each request must arrive whole within ServeOptions::request_deadline of the
// connection's start or its previous answer; a connection that never showed
// the token is closed 2 s after its last answer; at most 256 connections,
// idle ones without the token closed first when they crowd. All connections
// are served by one event loop, so idle or slow ones hold no thread; commands
// run on 8 threads with at most 64 waiting (then 503). Pipelined requests are
// answered in order.
//
// Page files go out as stored at build time: Brotli or gzip by the request's
// Accept-Encoding (with Vary), an ETag per stored copy (If-None-Match: 304),
// "no-cache" for index.html and a year, immutable, for a file asked for by
// its version ("?v=", as the built index.html does). Command replies of 256 KiB
// or more are compressed at the fastest level when the client takes it.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/result.h"
#include "desktop/invoke.h"

namespace orvane {

enum class ContentCoding { identity, brotli, gzip };

// The coding to answer with for an Accept-Encoding value: the acceptable one
// (weight above 0, "*" counting for codings not named) with the highest
// weight, Brotli on a tie; identity when neither is acceptable or offered.
ContentCoding preferred_coding(std::string_view accept_encoding, bool brotli_ok = true, bool gzip_ok = true);

struct ServeOptions {
  int port = 0;               // 0: any free port
  bool open_browser = false;  // open the URL with xdg-open once listening
  // Called once when listening, with "http://127.0.0.1:PORT/#token=TOKEN".
  // The token is fresh for every call of run_server (128 random bits, hex).
  std::function<void(const std::string& url)> on_ready;
  // A stop request makes run_server return (used by tests).
  std::stop_token stop;
  // Each request must arrive whole (headers and body) within this time of
  // its connection being accepted or its previous answer being sent; a
  // connection that dawdles is closed, so slow senders cannot pile up. The
  // time a command takes does not count.
  std::chrono::milliseconds request_deadline{10000};
};

// Blocks until stopped; on a stop, commands that are running or waiting
// finish and answer first. Fails when the port cannot be bound. The handler
// is called from the server's command threads, several at a time.
Status run_server(const ServeOptions& options, InvokeHandler handler);

}  // namespace orvane
