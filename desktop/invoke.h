// The one shape of a command call, shared by every front end (window bridge,
// local web server, command line) and the command handler.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace orvane {

struct InvokeReply {
  enum class Kind { ok, error, unknown_command };
  Kind kind = Kind::ok;
  // ok: the result as compact JSON text.
  // error / unknown_command: the error message as plain text (not JSON).
  std::string text;
};

// Takes a command name and its argument object as JSON text. Thread-safe:
// front ends may call it from several worker threads at once.
using InvokeHandler = std::function<InvokeReply(std::string_view command, std::string_view args_json)>;

}  // namespace orvane
