// The Secret Service backend (Linux): libsecret-1.so.0 is opened with dlopen
// the first time a call needs it, so neither it nor GLib is linked into the
// program. Only the few stable C entry points below are used; their
// signatures and the schema record are libsecret's public ABI.
#include "llm/keyring.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>

namespace orvane {
namespace {

// --- libsecret's ABI, declared here so that no GLib header is needed -----------

struct GError {
  std::uint32_t domain;
  int code;
  char* message;
};
struct GCancellable;

struct SecretSchemaAttribute {
  const char* name;
  int type;  // SECRET_SCHEMA_ATTRIBUTE_STRING = 0
};

struct SecretSchema {
  const char* name;
  int flags;  // SECRET_SCHEMA_NONE = 0
  SecretSchemaAttribute attributes[32];
  int reserved;
  void* reserved1;
  void* reserved2;
  void* reserved3;
  void* reserved4;
  void* reserved5;
  void* reserved6;
  void* reserved7;
};

using StoreFn = int (*)(const SecretSchema*, const char* collection, const char* label, const char* password,
                        GCancellable*, GError**, ...);
using LookupFn = char* (*)(const SecretSchema*, GCancellable*, GError**, ...);
using ClearFn = int (*)(const SecretSchema*, GCancellable*, GError**, ...);
using FreeFn = void (*)(char*);
using ErrorFreeFn = void (*)(GError*);
using CancellableNewFn = GCancellable* (*)();
using CancelFn = void (*)(GCancellable*);
using UnrefFn = void (*)(void*);

struct Api {
  StoreFn store = nullptr;
  LookupFn lookup = nullptr;
  ClearFn clear = nullptr;
  FreeFn free_password = nullptr;
  ErrorFreeFn error_free = nullptr;
  CancellableNewFn cancellable_new = nullptr;
  CancelFn cancel = nullptr;
  UnrefFn unref = nullptr;
};

// Loaded once; never unloaded (GLib cannot be unloaded safely).
const Api* api() {
  static const Api* loaded = [] () -> const Api* {
    void* lib = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    static Api a;
    a.store = reinterpret_cast<StoreFn>(::dlsym(lib, "secret_password_store_sync"));
    a.lookup = reinterpret_cast<LookupFn>(::dlsym(lib, "secret_password_lookup_sync"));
    a.clear = reinterpret_cast<ClearFn>(::dlsym(lib, "secret_password_clear_sync"));
    a.free_password = reinterpret_cast<FreeFn>(::dlsym(lib, "secret_password_free"));
    // GLib's own functions, found through libsecret's dependencies.
    a.error_free = reinterpret_cast<ErrorFreeFn>(::dlsym(lib, "g_error_free"));
    a.cancellable_new = reinterpret_cast<CancellableNewFn>(::dlsym(lib, "g_cancellable_new"));
    a.cancel = reinterpret_cast<CancelFn>(::dlsym(lib, "g_cancellable_cancel"));
    a.unref = reinterpret_cast<UnrefFn>(::dlsym(lib, "g_object_unref"));
    if (!a.store || !a.lookup || !a.clear || !a.free_password || !a.error_free || !a.cancellable_new ||
        !a.cancel || !a.unref)
      return nullptr;
    return &a;
  }();
  return loaded;
}

constexpr const char* kAttribute = "purpose";
constexpr const char* kAttributeValue = "llm-api-key";
constexpr const char* kLabel = "Orvane language-model API key";

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema out{};
    out.name = "org.orvane.Orvane.ApiKey";
    out.flags = 0;
    out.attributes[0] = {kAttribute, 0};
    return out;
  }();
  return &s;
}

// A session bus to talk to: the address in the environment, or the
// per-user socket. Without one GLib would try to start a bus itself.
bool session_bus_known() {
  // "disabled:" is what the window sets when it found no bus (see window_gtk.cpp).
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
    return std::string_view(address) != "disabled:";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st {};
  const std::string socket = std::string(runtime) + "/bus";
  return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Runs `call` with a cancellable that fires after `timeout`.
template <class Call>
auto with_deadline(const Api& a, std::chrono::milliseconds timeout, Call call) {
  GCancellable* cancellable = a.cancellable_new();
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread timer([&] {
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, timeout, [&] { return done; })) a.cancel(cancellable);
  });
  auto result = call(cancellable);
  {
    std::lock_guard lock(m);
    done = true;
  }
  cv.notify_one();
  timer.join();
  a.unref(cancellable);
  return result;
}

std::string take_error(const Api& a, GError* error, const char* fallback) {
  std::string message = error && error->message ? error->message : fallback;
  if (error) a.error_free(error);
  return message;
}

}  // namespace

bool keyring_present() {
  if (const char* off = std::getenv("ORVANE_KEYRING"); off && std::string_view(off) == "off") return false;
  return session_bus_known() && api() != nullptr;
}

Status keyring_store(std::string_view secret, std::chrono::milliseconds timeout) {
  if (!keyring_present()) return fail("no secret service available");
  const Api& a = *api();
  const std::string password(secret);
  GError* error = nullptr;
  const int stored = with_deadline(a, timeout, [&](GCancellable* c) {
    return a.store(schema(), nullptr, kLabel, password.c_str(), c, &error, kAttribute, kAttributeValue,
                   static_cast<const char*>(nullptr));
  });
  if (!stored) return fail(take_error(a, error, "the secret service did not store the key"));
  if (error) a.error_free(error);
  return Ok{};
}

Result<std::optional<std::string>> keyring_lookup(std::chrono::milliseconds timeout) {
  if (!keyring_present()) return fail("no secret service available");
  const Api& a = *api();
  GError* error = nullptr;
  char* found = with_deadline(a, timeout, [&](GCancellable* c) {
    return a.lookup(schema(), c, &error, kAttribute, kAttributeValue, static_cast<const char*>(nullptr));
  });
  if (error) {
    if (found) a.free_password(found);
    return fail(take_error(a, error, "the secret service did not answer"));
  }
  if (!found) return std::optional<std::string>();
  std::string secret(found);
  a.free_password(found);  // wipes libsecret's copy
  return std::optional<std::string>(std::move(secret));
}

Status keyring_clear(std::chrono::milliseconds timeout) {
  if (!keyring_present()) return fail("no secret service available");
  const Api& a = *api();
  GError* error = nullptr;
  with_deadline(a, timeout, [&](GCancellable* c) {
    return a.clear(schema(), c, &error, kAttribute, kAttributeValue, static_cast<const char*>(nullptr));
  });
  // FALSE without an error means there was nothing to remove.
  if (error) return fail(take_error(a, error, "the secret service did not remove the key"));
  return Ok{};
}

}  // namespace orvane
