// The desktop window: one fixed-size window showing the embedded page, with a
// script bridge to the command handler. The window lives in its own module
// (orvane-window.so, GTK/WebKit on Linux) that is loaded only when a window
// is opened, so the command line and the local web server never load the GUI
// toolkit. The module is looked for beside the program (a build folder) and
// in ../libexec/orvane/ relative to it (an installed copy). A build without
// window support (ORVANE_WINDOW=OFF) answers every call with an error.
//
// Bridge (page side): window.__ORVANE__.invoke(command, args) returns a
// promise resolving with the command's JSON result or rejecting with its error
// text (a string); an unknown command rejects with "unknown command: NAME".
// Each call runs on its own worker thread; replies come back on the UI
// thread. The window shows only Orvane's own page: other origins are refused,
// and http(s) links that open a new window go to the default browser.
#pragma once

#include <string>

#include "core/result.h"
#include "desktop/invoke.h"

namespace orvane {

struct WindowOptions {
  std::string title = "Orvane";
  int width = 1180;  // fixed: the window cannot be resized
  int height = 756;
  // Load the page from this development server instead of the embedded files.
  // Must be a local address (http://127.0.0.1:PORT, http://localhost:PORT).
  std::string dev_url;
  // When set: once the page is ready (loaded, no bridge call pending, quiet
  // for a moment) write a PNG of the page here and close the window.
  std::string screenshot_path;
  int screenshot_timeout_seconds = 30;
  // Extra script run in the page at document start, after the bridge (tests,
  // and the screen asked for with --screen).
  std::string extra_script;
};

// The defaults, with dev_url taken from ORVANE_DEV_URL when that is set.
WindowOptions window_options_from_env();

// Loads the window module and opens the display, once per process. Fails with
// the reason when the module is missing or broken, or when there is no
// display ("cannot open a display"); the caller may then serve the page
// instead. Never opens a window.
Status open_window_support();

// Opens the window and runs until it is closed (or the screenshot is written).
// Loads the module first when needed (see open_window_support). Fails
// without a window when there is no display or no window support, on an
// invalid dev_url, and in screenshot mode when the page does not get ready in
// time or the PNG cannot be written. Returns only after every command call it
// started has finished.
Status run_window(const WindowOptions& options, InvokeHandler handler);

}  // namespace orvane
