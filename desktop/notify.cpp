// Only a few stable GIO entry points are used; they are declared here with
// their C signatures, so no GLib header is needed to build.
#include "desktop/notify.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <thread>

namespace orvane {
namespace {

// Laid out like GLib's GError so that the message of an error returned by GIO can be read before
// it is freed.
struct GError {
  std::uint32_t domain;
  int code;
  char* message;
};
// Opaque: these types are only passed through as pointers and are never defined here.
struct GDBusConnection;
struct GVariant;
struct GVariantBuilder;
struct GVariantType;

constexpr int kBusTypeSession = 2;  // G_BUS_TYPE_SESSION

using SignalCallback = void (*)(GDBusConnection*, const char* sender, const char* path, const char* iface,
                                const char* signal, GVariant* parameters, void* user_data);

// Function pointers resolved from libgio with dlsym. An instance is handed out only when every one
// of them was found.
struct Api {
  GDBusConnection* (*bus_get_sync)(int, void*, GError**) = nullptr;
  GVariant* (*variant_new)(const char*, ...) = nullptr;
  GVariantBuilder* (*builder_new)(const GVariantType*) = nullptr;
  void (*builder_add)(GVariantBuilder*, const char*, ...) = nullptr;
  void (*builder_unref)(GVariantBuilder*) = nullptr;
  GVariant* (*variant_new_string)(const char*) = nullptr;
  GVariant* (*call_sync)(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                         const GVariantType*, int, int, void*, GError**) = nullptr;
  void (*variant_get)(GVariant*, const char*, ...) = nullptr;
  void (*variant_unref)(GVariant*) = nullptr;
  unsigned (*signal_subscribe)(GDBusConnection*, const char*, const char*, const char*, const char*, const char*,
                               int, SignalCallback, void*, void (*)(void*)) = nullptr;
  void (*signal_unsubscribe)(GDBusConnection*, unsigned) = nullptr;
  int (*context_iteration)(void*, int) = nullptr;
  void (*object_unref)(void*) = nullptr;
  void (*error_free)(GError*) = nullptr;
};

// Stores the symbol cast to the pointer's type and reports whether it was found.
template <class F>
bool load(void* lib, F& fn, const char* name) {
  fn = reinterpret_cast<F>(::dlsym(lib, name));
  return fn != nullptr;
}

// Loaded once; never unloaded (GLib cannot be unloaded safely).
const Api* api() {
  // A function-local static is initialised once, even with concurrent callers. A failed load is
  // cached as well, so later calls get nullptr at once and never retry dlopen.
  static const Api* loaded = []() -> const Api* {
    void* lib = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    // Static so that the returned pointer stays valid after the lambda returns.
    static Api a;
    const bool all = load(lib, a.bus_get_sync, "g_bus_get_sync") && load(lib, a.variant_new, "g_variant_new") &&
                     load(lib, a.builder_new, "g_variant_builder_new") &&
                     load(lib, a.builder_add, "g_variant_builder_add") &&
                     load(lib, a.builder_unref, "g_variant_builder_unref") &&
                     load(lib, a.variant_new_string, "g_variant_new_string") &&
                     load(lib, a.call_sync, "g_dbus_connection_call_sync") &&
                     load(lib, a.variant_get, "g_variant_get") && load(lib, a.variant_unref, "g_variant_unref") &&
                     load(lib, a.signal_subscribe, "g_dbus_connection_signal_subscribe") &&
                     load(lib, a.signal_unsubscribe, "g_dbus_connection_signal_unsubscribe") &&
                     load(lib, a.context_iteration, "g_main_context_iteration") &&
                     load(lib, a.object_unref, "g_object_unref") && load(lib, a.error_free, "g_error_free");
    return all ? &a : nullptr;
  }();
  return loaded;
}

// G_VARIANT_TYPE(text) is the text itself, checked.
const GVariantType* type(const char* text) { return reinterpret_cast<const GVariantType*>(text); }

// Copies the message, or the fallback when there is no error or no message, before freeing the
// error. The caller must not use the error afterwards.
std::string take_error(const Api& a, GError* error, const char* fallback) {
  std::string message = error && error->message ? error->message : fallback;
  if (error) a.error_free(error);
  return message;
}

// What the signal handler sees: the notice's id, and what became of it.
struct Answer {
  const Api* a = nullptr;
  std::uint32_t id = 0;
  bool done = false;
  std::string action;
};

// The subscription filters by sender, interface and path only, so every signal from the service
// arrives here. Only these two are acted on, and only for the notice whose id matches.
void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal, GVariant* parameters,
               void* user_data) {
  auto* answer = static_cast<Answer*>(user_data);
  std::uint32_t id = 0;
  if (std::string_view(signal) == "ActionInvoked") {
    const char* key = nullptr;
    // With "&s" the key points into parameters and is valid only during this call, which is why it
    // is copied into answer->action.
    answer->a->variant_get(parameters, "(u&s)", &id, &key);
    if (id == answer->id && key) {
      answer->action = key;
      answer->done = true;
    }
  } else if (std::string_view(signal) == "NotificationClosed") {
    std::uint32_t reason = 0;
    answer->a->variant_get(parameters, "(uu)", &id, &reason);
    // A close ends the wait but leaves action empty, so on_action is not called.
    if (id == answer->id) answer->done = true;
  }
}

// Used as the bus name and as the interface name.
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

}  // namespace

// A non-empty address alone decides the answer. Otherwise $XDG_RUNTIME_DIR/bus must exist and be a
// socket; for example, /run/user/1000 leads to /run/user/1000/bus.
bool session_bus_available() {
  // "disabled:" is what the window sets when it found no bus (see window_gtk.cpp).
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
    return std::string_view(address) != "disabled:";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st {};
  const std::string socket = std::string(runtime) + "/bus";
  return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

Result<std::uint32_t> send_notice(const Notice& notice, std::chrono::seconds wait,
                                  const std::function<void(const std::string&)>& on_action) {
  // Checked before GIO is loaded, so a machine without a bus never opens the library.
  if (!session_bus_available()) return fail("no session bus");
  const Api* a = api();
  if (!a) return fail("cannot load GIO (libgio-2.0.so.0)");
  GError* error = nullptr;
  GDBusConnection* bus = a->bus_get_sync(kBusTypeSession, nullptr, &error);
  if (!bus) return fail(take_error(*a, error, "no session bus"));

  // Actions are key/label pairs. A click on the notice body reports "default" to on_action, while
  // the extra button reports action_key. With no action_key the array is empty.
  GVariantBuilder* actions = a->builder_new(type("as"));
  if (!notice.action_key.empty()) {
    // "default" is the click on the notice itself.
    a->builder_add(actions, "s", "default");
    a->builder_add(actions, "s", notice.action_label.c_str());
    a->builder_add(actions, "s", notice.action_key.c_str());
    a->builder_add(actions, "s", notice.action_label.c_str());
  }
  // variant_new_string returns a floating reference that the builder takes over.
  GVariantBuilder* hints = a->builder_new(type("a{sv}"));
  a->builder_add(hints, "{sv}", "desktop-entry", a->variant_new_string("app.orvane.Orvane"));
  // The Notify arguments in order: app name, 0 as the replaces-id (a new notice), icon, summary,
  // body, actions, hints, and an expiry of -1, which leaves the timeout to the server.
  GVariant* parameters = a->variant_new("(susssasa{sv}i)", notice.app_name.c_str(), 0u, notice.icon.c_str(),
                                        notice.summary.c_str(), notice.body.c_str(), actions, hints, -1);
  a->builder_unref(actions);
  a->builder_unref(hints);

  // Subscribed before the call, so an answer given at once is not missed.
  Answer answer;
  answer.a = a;
  // With no wait nothing is subscribed. A subscription id of 0 means none, so it is never
  // unsubscribed.
  const unsigned subscription =
      wait.count() > 0
          ? a->signal_subscribe(bus, nullptr, kService, nullptr, kPath, nullptr, 0, on_signal, &answer, nullptr)
          : 0;
  // The reply must match "(u)". The call waits at most 10000 ms. The floating parameters are
  // consumed by the call.
  GVariant* reply = a->call_sync(bus, kService, kPath, kService, "Notify", parameters, type("(u)"), 0, 10000,
                                 nullptr, &error);
  if (!reply) {
    if (subscription) a->signal_unsubscribe(bus, subscription);
    a->object_unref(bus);
    return fail(take_error(*a, error, "Notify failed"));
  }
  std::uint32_t id = 0;
  a->variant_get(reply, "(u)", &id);
  a->variant_unref(reply);
  // The handler runs only when the main context is iterated in the loop below, by which time the
  // id is set.
  answer.id = id;

  if (subscription) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Iterating without blocking dispatches pending signals. When nothing was dispatched the loop
    // sleeps 50 ms rather than spin. For example, a wait of 30 s ends at most about 30 s after the
    // reply, or earlier once done is set.
    while (!answer.done && std::chrono::steady_clock::now() < deadline) {
      if (!a->context_iteration(nullptr, 0)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Unsubscribed before on_action runs, so the stack-held answer is no longer reachable from
    // GIO.
    a->signal_unsubscribe(bus, subscription);
    if (!answer.action.empty() && on_action) on_action(answer.action);
  }
  a->object_unref(bus);
  return id;
}

}  // namespace orvane
