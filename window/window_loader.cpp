// The program's side of the window: finds orvane-window.so beside the
// executable, loads it with dlopen on first use and hands it the command
// handler and the embedded page through the plain C contract of
// window_plugin.h. The module is never unloaded (GTK cannot be).
#include <dlfcn.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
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

struct Bridge {
  const InvokeHandler* handler;
};

void invoke_thunk(void* context, const char* command, size_t command_size, const char* args, size_t args_size,
                  void* sink, orvane_text_sink answer) {
  const auto& handler = *static_cast<Bridge*>(context)->handler;
  int kind = ORVANE_REPLY_ERROR;
  std::string text;
  try {
    InvokeReply reply = handler(std::string_view(command, command_size), std::string_view(args, args_size));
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
  Bridge bridge{&handler};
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
  if (m->run(&config, &error, collect_text) != 0) return fail(error.empty() ? "the window failed" : error);
  return Ok{};
}

}  // namespace orvane
