// The program's side of the window: finds orvane-window.so beside the
// executable, loads it with dlopen on first use and hands it the command
// handler and the embedded page through the plain C contract of
// window_plugin.h. The module is never unloaded (GTK cannot be).
#include <dlfcn.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "desktop/assets.h"
#include "window/window.h"
#include "window/window_plugin.h"

#ifndef ORVANE_WINDOW_MODULE_RELDIR
#define ORVANE_WINDOW_MODULE_RELDIR "../libexec/orvane"
#endif

namespace orvane {
namespace {

namespace fs = std::filesystem;

struct Module {
  orvane_window_open_display_fn open_display = nullptr;
  orvane_window_run_fn run = nullptr;
};

// Where the module may be: beside the executable (a build folder), then the
// installed place relative to it. Only these absolute paths are ever loaded.
std::vector<fs::path> module_candidates() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {};
  fs::path dir = exe.parent_path();
  return {dir / ORVANE_WINDOW_MODULE_NAME,
          (dir / ORVANE_WINDOW_MODULE_RELDIR / ORVANE_WINDOW_MODULE_NAME).lexically_normal()};
}

Result<Module> load_module() {
  auto candidates = module_candidates();
  std::string looked;
  for (const auto& path : candidates) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
      looked += (looked.empty() ? "" : ", ") + path.string();
      continue;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = dlerror();
      return fail("cannot load the window module: " + std::string(why ? why : path.string()));
    }
    Module m;
    m.open_display = reinterpret_cast<orvane_window_open_display_fn>(dlsym(handle, ORVANE_WINDOW_OPEN_DISPLAY_SYMBOL));
    m.run = reinterpret_cast<orvane_window_run_fn>(dlsym(handle, ORVANE_WINDOW_RUN_SYMBOL));
    if (!m.open_display || !m.run) {
      // Keep the handle: unloading a half-initialised GUI library is not safe.
      return fail("the window module " + path.string() + " belongs to another version of Orvane");
    }
    return m;
  }
  if (candidates.empty()) return fail("window module not found: cannot locate the running program");
  return fail("window module not found (looked for " + looked + ")");
}

std::mutex module_mutex;
std::optional<Result<Module>> loaded;  // guarded by module_mutex

Result<Module> module() {
  std::lock_guard lock(module_mutex);
  if (!loaded) loaded = load_module();
  return *loaded;
}

void collect_text(void* sink, int, const char* text, size_t size) {
  static_cast<std::string*>(sink)->assign(text, size);
}

InvokeReply call_handler(const InvokeHandler& handler, std::string_view command, std::string_view args) {
  try {
    return handler(command, args);
  } catch (const std::exception& e) {
    return {InvokeReply::Kind::error, std::string("internal error: ") + e.what()};
  } catch (...) {
    return {InvokeReply::Kind::error, "internal error"};
  }
}

// The page's first calls, which only read. They are started as the window
// opens, so that their answers are ready, or on their way, while WebKit is
// still starting and loading the page; the page's own first call of each
// takes the answer. Once the page has called anything else (which may
// change what they would answer) they are no longer handed out.
constexpr std::array<std::string_view, 2> kEarlyCommands = {"bootstrap_payload", "usage_stats"};

struct Early {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  bool taken = false;
  InvokeReply reply;
  std::thread worker;
};

struct Bridge {
  const InvokeHandler* handler;
  std::array<Early, kEarlyCommands.size()> early;
  std::atomic<bool> other_called{false};

  void start_early() {
    for (std::size_t i = 0; i < early.size(); ++i) {
      Early& e = early[i];
      try {
        e.worker = std::thread([this, &e, command = kEarlyCommands[i]] {
          InvokeReply reply = call_handler(*handler, command, "{}");
          std::lock_guard lock(e.mutex);
          e.reply = std::move(reply);
          e.done = true;
          e.done_cv.notify_all();
        });
      } catch (const std::system_error&) {
        e.taken = true;  // the page's call runs the command itself
      }
    }
  }

  void join_early() {
    for (Early& e : early)
      if (e.worker.joinable()) e.worker.join();
  }

  // The early answer for this call, if it may have it.
  std::optional<InvokeReply> take_early(std::string_view command, std::string_view args) {
    std::size_t i = 0;
    while (i < kEarlyCommands.size() && kEarlyCommands[i] != command) ++i;
    if (i == kEarlyCommands.size()) {
      other_called = true;
      return std::nullopt;
    }
    if (args != "{}" || other_called) return std::nullopt;
    Early& e = early[i];
    std::unique_lock lock(e.mutex);
    if (e.taken) return std::nullopt;
    e.taken = true;
    e.done_cv.wait(lock, [&] { return e.done; });
    // A failure is not reused: the page's own call tries again.
    if (e.reply.kind != InvokeReply::Kind::ok) return std::nullopt;
    return std::move(e.reply);
  }
};

void invoke_thunk(void* context, const char* command, size_t command_size, const char* args, size_t args_size,
                  void* sink, orvane_text_sink answer) {
  auto& bridge = *static_cast<Bridge*>(context);
  const auto& handler = *bridge.handler;
  int kind = ORVANE_REPLY_ERROR;
  std::string text;
  try {
    const std::string_view name(command, command_size), json(args, args_size);
    std::optional<InvokeReply> early = bridge.take_early(name, json);
    InvokeReply reply = early ? std::move(*early) : handler(name, json);
    kind = reply.kind == InvokeReply::Kind::ok      ? ORVANE_REPLY_OK
           : reply.kind == InvokeReply::Kind::error ? ORVANE_REPLY_ERROR
                                                    : ORVANE_REPLY_UNKNOWN_COMMAND;
    text = std::move(reply.text);
  } catch (const std::exception& e) {
    text = "internal error: ";
    text += e.what();
  } catch (...) {
    text = "internal error";
  }
  answer(sink, kind, text.data(), text.size());
}

int find_asset_thunk(void*, const char* path, orvane_asset* out) {
  const Asset* asset = find_asset(path);
  if (!asset) return 0;
  out->mime = asset->mime.data();
  out->mime_size = asset->mime.size();
  out->data = reinterpret_cast<const unsigned char*>(asset->data.data());
  out->data_size = asset->data.size();
  return 1;
}

}  // namespace

WindowOptions window_options_from_env() {
  WindowOptions options;
  if (const char* url = std::getenv("ORVANE_DEV_URL"); url && *url) options.dev_url = url;
  return options;
}

Status open_window_support() {
  auto m = module();
  if (!m) return fail(m.error());
  std::string error;
  if (m->open_display(&error, collect_text) != 0) return fail(error.empty() ? "cannot open a display" : error);
  return Ok{};
}

Status run_window(const WindowOptions& options, InvokeHandler handler) {
  auto m = module();
  if (!m) return fail(m.error());
  Bridge bridge{&handler, {}, {}};
  const std::string csp(kPageContentSecurityPolicy);
  orvane_window_config config{};
  config.title = options.title.c_str();
  config.width = options.width;
  config.height = options.height;
  config.dev_url = options.dev_url.c_str();
  config.screenshot_path = options.screenshot_path.c_str();
  config.screenshot_timeout_seconds = options.screenshot_timeout_seconds;
  config.extra_script = options.extra_script.c_str();
  config.content_security_policy = csp.c_str();
  config.context = &bridge;
  config.invoke = invoke_thunk;
  config.find_asset = find_asset_thunk;
  std::string error;
  bridge.start_early();
  const int ran = m->run(&config, &error, collect_text);
  bridge.join_early();
  if (ran != 0) return fail(error.empty() ? "the window failed" : error);
  return Ok{};
}

}  // namespace orvane
