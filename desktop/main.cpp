// Process entry. Without a subcommand Orvane opens its window (or, without a
// display or without the window module, the local web server); `serve` and
// `--screenshot` start the same application; every other subcommand is the
// command line (cli.h). Only opening a window loads the GUI toolkit.
#include <cstdlib>
#include <iostream>
#include <string>

#include "desktop/app.h"
#include "desktop/cli.h"
#include "desktop/commands.h"
#include "desktop/serve.h"
#include "window/window.h"

namespace orvane {
namespace {

// Exit status for a failed startup, window or server; argument errors use 2 instead.
constexpr int kStartupFailed = 101;

// Either variable set and non-empty counts as a display, without checking that it can be reached.
bool have_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

// The screen the page opens on (`--screen NAME`); empty: the overview.
std::string start_screen;

int serve(AppState& state, const ServeOptions& options) {
  ServeOptions with_announce = options;
  with_announce.on_ready = [](const std::string& given) {
    // The screen is appended to the server's given address as an extra "&screen=NAME" query
    // parameter.
    const std::string url = start_screen.empty() ? given : given + "&screen=" + start_screen;
    std::cout << "Orvane is running at " << url << '\n'
              << "Open that address in a browser on this machine; press Ctrl+C to stop." << std::endl;
  };
  auto served = run_server(with_announce, make_handler(state));
  if (!served) {
    std::cerr << "failed to run Orvane: " << served.error() << '\n';
    return kStartupFailed;
  }
  return 0;
}

int open_window(AppState& state, const std::string& screenshot) {
  WindowOptions options = window_options_from_env();
  options.screenshot_path = screenshot;
  // run_app allows only lower-case letters and hyphens in the name, so it cannot end the quoted
  // string in this script.
  if (!start_screen.empty()) options.extra_script = "window.__ORVANE_START_SCREEN__ = \"" + start_screen + "\";";
  auto ran = run_window(options, make_handler(state));
  if (!ran) {
    std::cerr << "failed to run Orvane: " << ran.error() << '\n';
    return kStartupFailed;
  }
  return 0;
}

int run_app(int argc, char** argv) {
  std::string first = argc > 1 ? argv[1] : "";
  ServeOptions serve_options;
  std::string screenshot;
  if (first == "serve") {
    for (int i = 2; i < argc; ++i) {
      std::string arg = argv[i];
      if (arg == "--open") {
        serve_options.open_browser = true;
      } else if (arg == "--port" && i + 1 < argc) {
        char* end = nullptr;
        long port = std::strtol(argv[++i], &end, 10);
        // Port 0 is accepted and passed on unchanged; trailing characters such as "80x" are
        // refused.
        if (*end != '\0' || port < 0 || port > 65535) {
          std::cerr << "orvane: --port takes a number from 0 to 65535\n";
          return 2;
        }
        serve_options.port = static_cast<int>(port);
      } else {
        std::cerr << "orvane: serve takes [--port N] [--open]\n";
        return 2;
      }
    }
  } else if (first == "--screen") {
    // Names are the page's screen ids: lower-case letters and hyphens.
    if (argc != 3 || std::string(argv[2]).empty() ||
        std::string(argv[2]).find_first_not_of("abcdefghijklmnopqrstuvwxyz-") != std::string::npos) {
      std::cerr << "orvane: --screen takes one screen name, such as smart-clean\n";
      return 2;
    }
    start_screen = argv[2];
  } else if (first == "--screenshot") {
    if (argc != 3) {
      std::cerr << "orvane: --screenshot takes one FILE\n";
      return 2;
    }
    screenshot = argv[2];
  }

  // Arguments are checked before start_app, so a usage error exits with 2 without starting
  // anything.
  auto state = start_app(true);
  if (!state) {
    std::cerr << state.error() << '\n';
    return kStartupFailed;
  }
  if (first == "serve") return serve(**state, serve_options);
  // A screenshot always goes to the window; otherwise a missing display or missing window support
  // falls back to the web server.
  if (screenshot.empty()) {
    if (!have_display()) {
      std::cout << "No display found: starting the local web server instead." << std::endl;
      return serve(**state, serve_options);
    }
    if (auto window = open_window_support(); !window) {
      std::cout << "Cannot open the window (" << window.error() << "): starting the local web server instead."
                << std::endl;
      return serve(**state, serve_options);
    }
  }
  return open_window(**state, screenshot);
}

}  // namespace
}  // namespace orvane

int main(int argc, char** argv) {
  std::string first = argc > 1 ? argv[1] : "";
  // Only these first arguments start the application; every other first argument goes to the
  // command line, so the GUI toolkit is not loaded for it.
  if (first.empty() || first == "serve" || first == "--screenshot" || first == "--screen")
    return orvane::run_app(argc, argv);
  return orvane::run_cli(argc, argv);
}
