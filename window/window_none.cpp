// Window backend for builds without GTK/WebKit (ORVANE_WINDOW=OFF).
#include <cstdlib>

#include "window/window.h"

namespace orvane {

// Only a set, non-empty ORVANE_DEV_URL fills dev_url; an empty value keeps the default.
WindowOptions window_options_from_env() {
  WindowOptions options;
  if (const char* url = std::getenv("ORVANE_DEV_URL"); url && *url) options.dev_url = url;
  return options;
}

Status open_window_support() { return fail("window support not built"); }

// Always fails, and the handler is never called.
Status run_window(const WindowOptions&, InvokeHandler) { return fail("window support not built"); }

}  // namespace orvane
