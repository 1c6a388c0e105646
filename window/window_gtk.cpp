// The window module for Linux (orvane-window.so): GTK 3 and WebKitGTK 4.1,
// behind the plain C entry points of window_plugin.h. Only this file links
// the GUI toolkit; the program loads it when it opens a window.
//
// Threads: every GTK, WebKit and JSC object is used on the thread that runs
// run_window (the UI thread). A page call is read there, handed to a fresh
// worker thread that runs the command handler, and the reply travels back
// through g_idle_add to be returned to the page on the UI thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/result.h"
#include "window/window_plugin.h"

namespace orvane {

namespace {

// The window's settings, copied out of the C configuration.
struct WindowOptions {
  std::string title;
  int width = 0;
  int height = 0;
  std::string dev_url;
  std::string screenshot_path;
  int screenshot_timeout_seconds = 30;
  std::string extra_script;
  std::string content_security_policy;
};

WindowOptions options_from(const orvane_window_config& c) {
  auto text = [](const char* s) { return std::string(s ? s : ""); };
  WindowOptions o;
  o.title = text(c.title);
  o.width = c.width;
  o.height = c.height;
  o.dev_url = text(c.dev_url);
  o.screenshot_path = text(c.screenshot_path);
  o.screenshot_timeout_seconds = c.screenshot_timeout_seconds;
  o.extra_script = text(c.extra_script);
  o.content_security_policy = text(c.content_security_policy);
  return o;
}

constexpr const char* kScheme = "orvane";
constexpr const char* kHost = "app";
constexpr const char* kEntryUri = "orvane://app/index.html";
constexpr const char* kChannel = "orvane";
// The page posts one message here once its first data is drawn.
constexpr const char* kReadyChannel = "orvaneReady";

// Defines window.__ORVANE__.invoke. A reply is "R" + JSON result text or
// "E" + error text, so results keep their key order and errors stay strings.
constexpr const char* kBridgeScript = R"JS((() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.orvane;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const text = (e) => (typeof e === "string" ? e : String((e && e.message) || e));
  function invoke(command, args) {
    let json;
    try {
      json = JSON.stringify(args === undefined || args === null ? {} : args);
    } catch (e) {
      return Promise.reject(text(e));
    }
    return post({ command: String(command), args: json }).then(
      (reply) => {
        const body = String(reply).slice(1);
        if (String(reply).charAt(0) !== "R") throw body;
        try {
          return JSON.parse(body);
        } catch (e) {
          throw "invalid reply: " + text(e);
        }
      },
      (e) => {
        throw text(e);
      });
  }
  const readyChannel = handlers.orvaneReady;
  function ready() {
    if (readyChannel) readyChannel.postMessage("ready");
  }
  Object.defineProperty(window, "__ORVANE__", {
    value: Object.freeze({ invoke, ready }), enumerable: false, configurable: false, writable: false,
  });
})();)JS";

struct Origin {
  std::string scheme;
  std::string host;
  int port = -1;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(const char* uri) {
  if (!uri) return std::nullopt;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return std::nullopt;
  Origin o;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  if (scheme) {
    char* s = g_ascii_strdown(scheme, -1);
    o.scheme = s;
    g_free(s);
  }
  if (host) {
    char* h = g_ascii_strdown(host, -1);
    o.host = h;
    g_free(h);
  }
  o.port = g_uri_get_port(parsed);
  if (o.port == -1 && o.scheme == "http") o.port = 80;
  if (o.port == -1 && o.scheme == "https") o.port = 443;
  g_uri_unref(parsed);
  return o;
}

bool is_web_uri(const char* uri) {
  auto o = origin_of(uri);
  return o && (o->scheme == "http" || o->scheme == "https") && !o->host.empty();
}

std::string valid_utf8(const std::string& s) {
  char* v = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
  std::string out = v;
  g_free(v);
  return out;
}

struct Call {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  std::thread worker;
};

struct Run;

// Outlives `Run` if the window goes away while WebKit still draws.
struct Snapshot {
  Run* run;
};

struct Run {
  Run(const WindowOptions& o, const orvane_window_config& c, Origin origin)
      : options(o), config(c), own(std::move(origin)) {}
  const WindowOptions& options;
  const orvane_window_config& config;  // the program's callbacks
  Origin own;
  GMainLoop* loop = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool closed = false;

  std::map<std::uint64_t, Call> calls;  // UI thread only
  std::uint64_t next_call = 1;
  std::atomic<int> replies_in_flight{0};  // idle callbacks posted but not yet run

  // Screenshot mode.
  bool loaded = false;
  bool drawn = false;  // the page said its first data is drawn
  bool settled = false;  // ... and has signalled again since the latest answer
  bool shooting = false;
  Snapshot* snapshot = nullptr;  // the pending snapshot request, if any
  guint timeout_source = 0;
  std::optional<std::string> error;
};

struct Answer {
  Run* run;
  std::uint64_t id;
  std::string tagged;  // "R" + JSON or "E" + error text
};

void finish(Run* run, std::optional<std::string> error) {
  if (error && !run->error) run->error = std::move(error);
  if (run->window) gtk_widget_destroy(run->window);  // "destroy" quits the loop
}

void maybe_shoot(Run* run);
void answered(Run* run);

bool page_is_ours(const Run* run) {
  auto o = origin_of(webkit_web_view_get_uri(run->view));
  return o && *o == run->own;
}

// ---- page files -------------------------------------------------------------

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const Run* run = static_cast<const Run*>(data);
  auto origin = origin_of(webkit_uri_scheme_request_get_uri(request));
  const char* path = webkit_uri_scheme_request_get_path(request);
  orvane_asset asset{};
  bool found = origin && origin->host == kHost && path && run->config.find_asset(run->config.context, path, &asset);
  if (!found) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream =
      g_memory_input_stream_new_from_data(asset.data, static_cast<gssize>(asset.data_size), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset.data_size));
  std::string mime(asset.mime, asset.mime_size);
  std::string base = mime.substr(0, mime.find(';'));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, base.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (base == "text/html") {
    if (!run->options.content_security_policy.empty())
      soup_message_headers_append(headers, "Content-Security-Policy", run->options.content_security_policy.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// ---- bridge -----------------------------------------------------------------

gboolean deliver_answer(gpointer data) {
  std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
  Run* run = answer->run;
  auto it = run->calls.find(answer->id);
  if (it != run->calls.end()) {
    Call& call = it->second;
    if (run->closed) {
      webkit_script_message_reply_return_error_message(call.reply, "the window was closed");
    } else {
      std::string text = valid_utf8(answer->tagged);
      GBytes* bytes = g_bytes_new(text.data(), text.size());
      JSCValue* value = jsc_value_new_string_from_bytes(call.context, bytes);
      webkit_script_message_reply_return_value(call.reply, value);
      g_object_unref(value);
      g_bytes_unref(bytes);
    }
    webkit_script_message_reply_unref(call.reply);
    g_object_unref(call.context);
    if (call.worker.joinable()) call.worker.join();  // it has just posted this answer and ends
    run->calls.erase(it);
  }
  run->replies_in_flight.fetch_sub(1);
  answered(run);
  return G_SOURCE_REMOVE;
}

// Receives the program's reply and tags it: "R" + JSON or "E" + error text.
// Built by appending into one string: no temporaries that alias each other.
struct TaggedReply {
  std::string text;
  const std::string* command;
};

void tag_reply(void* sink, int kind, const char* text, size_t size) {
  auto* reply = static_cast<TaggedReply*>(sink);
  std::string& tagged = reply->text;
  tagged.clear();
  if (kind == ORVANE_REPLY_OK) {
    tagged.reserve(size + 1);
    tagged.push_back('R');
    tagged.append(text, size);
  } else if (kind == ORVANE_REPLY_UNKNOWN_COMMAND) {
    tagged.assign("Eunknown command: ");
    tagged.append(*reply->command);
  } else {
    tagged.reserve(size + 1);
    tagged.push_back('E');
    tagged.append(text, size);
  }
}

void work(Run* run, std::uint64_t id, std::string command, std::string args) {
  TaggedReply reply{"Eno reply", &command};
  run->config.invoke(run->config.context, command.data(), command.size(), args.data(), args.size(), &reply,
                     tag_reply);
  std::string tagged = std::move(reply.text);
  run->replies_in_flight.fetch_add(1);
  // Default priority, not idle: a busy web view (redraws) must not starve replies.
  g_idle_add_full(G_PRIORITY_DEFAULT, deliver_answer, new Answer{run, id, std::move(tagged)}, nullptr);
}

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (v && jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    out = s;
    g_free(s);
  }
  if (v) g_object_unref(v);
  return out;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  Run* run = static_cast<Run*>(data);
  if (run->closed || !page_is_ours(run)) {
    webkit_script_message_reply_return_error_message(reply, "refused: not Orvane's page");
    return TRUE;
  }
  std::optional<std::string> command, args;
  if (jsc_value_is_object(value)) {
    command = string_property(value, "command");
    args = string_property(value, "args");
  }
  if (!command || !args) {
    webkit_script_message_reply_return_error_message(reply, "invalid call: expected {command, args}");
    return TRUE;
  }
  const std::uint64_t id = run->next_call++;
  Call& call = run->calls[id];
  call.reply = webkit_script_message_reply_ref(reply);
  call.context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  try {
    call.worker = std::thread(work, run, id, std::move(*command), std::move(*args));
  } catch (const std::system_error& e) {
    webkit_script_message_reply_return_error_message(
        call.reply, (std::string("cannot start a worker: ") + e.what()).c_str());
    webkit_script_message_reply_unref(call.reply);
    g_object_unref(call.context);
    run->calls.erase(id);
  }
  return TRUE;
}

// ---- navigation -------------------------------------------------------------

void open_outside(Run* run, const char* uri) {
  GError* error = nullptr;
  if (!gtk_show_uri_on_window(GTK_WINDOW(run->window), uri, GDK_CURRENT_TIME, &error)) {
    g_printerr("could not open %s: %s\n", uri, error ? error->message : "unknown error");
    g_clear_error(&error);
  }
}

// Only Orvane's own page is shown. Web links meant to leave the page (a new
// window, or a clicked link) open in the default browser; everything else is
// refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  Run* run = static_cast<Run*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  auto origin = origin_of(uri);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && origin && *origin == run->own) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  bool leaving = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                 webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (leaving && is_web_uri(uri) && !(origin && *origin == run->own)) open_outside(run, uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// ---- screenshot mode --------------------------------------------------------

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Snapshot> job(static_cast<Snapshot*>(data));
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  Run* run = job->run;
  if (!run) {
    if (surface) cairo_surface_destroy(surface);
    g_clear_error(&error);
    return;
  }
  run->snapshot = nullptr;
  if (!surface) {
    std::string message =
        std::string("cannot take the screenshot: ") + (error ? error->message : "unknown error");
    g_clear_error(&error);
    finish(run, message);
    return;
  }
  cairo_status_t status = cairo_surface_write_to_png(surface, run->options.screenshot_path.c_str());
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    finish(run, run->options.screenshot_path + ": " + cairo_status_to_string(status));
    return;
  }
  finish(run, std::nullopt);
}

// Screenshot mode: the picture is taken once the page has said its first
// data is drawn and no call it made is still running (their answers would
// change what it shows). No time is waited for.
void maybe_shoot(Run* run) {
  if (run->options.screenshot_path.empty() || run->shooting || run->closed) return;
  if (!run->loaded || !run->drawn || !run->settled || !run->calls.empty() || run->replies_in_flight.load() != 0)
    return;
  run->shooting = true;
  run->snapshot = new Snapshot{run};
  webkit_web_view_get_snapshot(run->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               on_snapshot, run->snapshot);
}

void on_ready_message(WebKitUserContentManager*, JSCValue*, gpointer data) {
  Run* run = static_cast<Run*>(data);
  if (run->closed || !page_is_ours(run)) return;
  run->drawn = run->settled = true;
  maybe_shoot(run);
}

// An answer reached the page after it said it was drawn: what the answer
// makes it do (draw, or make another call) comes first. The page is asked to
// signal again after its next frame; its scripts run in order, so any call
// the answer leads to arrives before that signal does.
void answered(Run* run) {
  if (run->options.screenshot_path.empty() || !run->drawn || run->shooting || run->closed) return;
  run->settled = false;
  if (!run->calls.empty() || run->replies_in_flight.load() != 0) return;
  webkit_web_view_evaluate_javascript(
      run->view, "requestAnimationFrame(() => setTimeout(() => window.__ORVANE__.ready(), 0));", -1, nullptr,
      nullptr, nullptr, nullptr, nullptr);
}

gboolean on_timeout(gpointer data) {
  Run* run = static_cast<Run*>(data);
  run->timeout_source = 0;
  std::string why = !run->loaded ? " (the page did not finish loading)"
                    : !run->calls.empty()
                        ? " (" + std::to_string(run->calls.size()) + " command calls still running)"
                    : !run->drawn ? " (the page did not say it was drawn)"
                                  : "";
  finish(run, "the page did not get ready within " + std::to_string(run->options.screenshot_timeout_seconds) +
                  " seconds" + why);
  return G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  Run* run = static_cast<Run*>(data);
  if (event == WEBKIT_LOAD_STARTED) run->loaded = run->drawn = run->settled = false;
  if (event == WEBKIT_LOAD_FINISHED) {
    run->loaded = true;
    maybe_shoot(run);
  }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  Run* run = static_cast<Run*>(data);
  bool interrupted = error->domain == WEBKIT_POLICY_ERROR ||
                     g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
  if (!run->options.screenshot_path.empty() && !interrupted) {
    finish(run, std::string("cannot load ") + uri + ": " + error->message);
  }
  return FALSE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  Run* run = static_cast<Run*>(data);
  if (!run->options.screenshot_path.empty()) finish(run, "the page's web process ended");
}

void on_destroy(GtkWidget*, gpointer data) {
  Run* run = static_cast<Run*>(data);
  g_signal_handlers_disconnect_by_data(run->view, run);
  if (run->snapshot) run->snapshot->run = nullptr;
  run->window = nullptr;
  run->view = nullptr;
  run->closed = true;
  g_main_loop_quit(run->loop);
}

Result<Origin> own_origin(const WindowOptions& options) {
  if (options.dev_url.empty()) return Origin{kScheme, kHost, -1};
  auto o = origin_of(options.dev_url.c_str());
  bool local = o && (o->scheme == "http" || o->scheme == "https") &&
               (o->host == "127.0.0.1" || o->host == "localhost" || o->host == "::1");
  if (!local) {
    return fail(
        "the development page must be on this machine (http://127.0.0.1:PORT or http://localhost:PORT): " +
        options.dev_url);
  }
  return *o;
}

// A session bus to talk to: the address in the environment, or the
// per-user socket.
bool session_bus_running() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st {};
  const std::string socket = std::string(runtime) + "/bus";
  return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Without a session bus, GLib (here and in WebKit's processes) would start
// one of its own through dbus-launch for the first D-Bus call, and the
// accessibility bridge an accessibility bus beside it; both would outlive
// the window. With no bus there is no screen reader to reach either, so the
// bridge is left off and the bus address is set to one that refuses every
// connection at once: D-Bus features (the keyring, notifications, opening
// links through a portal) then fail as they do with no bus, and nothing is
// left running. A session that has a bus keeps both as they are.
void keep_to_existing_buses() {
  if (session_bus_running()) return;
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", TRUE);
}

bool open_display() {
  static const bool named = [] {
    // The desktop entry's name: how desktops match the window to its entry and icon.
    if (!g_get_prgname()) g_set_prgname("app.orvane.Orvane");
    keep_to_existing_buses();
    return true;
  }();
  (void)named;
  return gtk_init_check(nullptr, nullptr);
}

// Whether the machine has a GPU WebKit could draw with. Without one (a
// virtual display, a remote session) its accelerated mode would run on a
// software OpenGL that takes longer to start than drawing without it.
bool has_render_node() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir))
    if (g_str_has_prefix(name, "renderD")) found = true;
  g_dir_close(dir);
  return found;
}

Status run_window(const WindowOptions& options, const orvane_window_config& config) {
  auto own = own_origin(options);
  if (!own) return fail(own.error());
  if (!open_display()) return fail("cannot open a display");
  static std::once_flag named;  // glib allows setting the name only once
  std::call_once(named, [&options] { g_set_application_name(options.title.c_str()); });

  Run run{options, config, *own};
  run.loop = g_main_loop_new(nullptr, FALSE);

  // The page keeps nothing of its own, so the web view stores nothing either.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, &run, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::orvane", G_CALLBACK(on_script_message),
                   &run);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannel, nullptr);
  g_signal_connect(content, "script-message-received::orvaneReady", G_CALLBACK(on_ready_message), &run);
  webkit_user_content_manager_register_script_message_handler(content, kReadyChannel);
  auto add_script = [content](const char* source) {
    WebKitUserScript* script =
        webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  };
  add_script(kBridgeScript);
  if (!options.extra_script.empty()) add_script(options.extra_script.c_str());

  run.view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  if (!has_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(run.view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_signal_connect(run.view, "decide-policy", G_CALLBACK(on_decide_policy), &run);
  g_signal_connect(run.view, "load-changed", G_CALLBACK(on_load_changed), &run);
  g_signal_connect(run.view, "load-failed", G_CALLBACK(on_load_failed), &run);
  g_signal_connect(run.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &run);

  // One fixed-size window: the size request and min = max hints pin it.
  run.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(run.window);
  gtk_widget_set_name(run.window, "main");
  gtk_window_set_role(window, "main");
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_decorated(window, TRUE);
  gtk_widget_set_size_request(GTK_WIDGET(run.view), options.width, options.height);
  gtk_window_set_default_size(window, options.width, options.height);
  GdkGeometry limits{};
  limits.min_width = limits.max_width = options.width;
  limits.min_height = limits.max_height = options.height;
  gtk_window_set_geometry_hints(window, nullptr, &limits,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(run.window), GTK_WIDGET(run.view));
  g_signal_connect(run.window, "destroy", G_CALLBACK(on_destroy), &run);

  if (!options.screenshot_path.empty()) {
    run.timeout_source = g_timeout_add_seconds(
        static_cast<guint>(std::max(1, options.screenshot_timeout_seconds)), on_timeout, &run);
  }

  webkit_web_view_load_uri(run.view, options.dev_url.empty() ? kEntryUri : options.dev_url.c_str());
  gtk_widget_show_all(run.window);
  g_main_loop_run(run.loop);

  // Closed. Let every running command finish (a cleanup must not be cut off
  // half way), then run the answers it posted so nothing refers to `run`.
  if (run.timeout_source) g_source_remove(run.timeout_source);
  for (auto& [id, call] : run.calls) {
    if (call.worker.joinable()) call.worker.join();
  }
  while (run.replies_in_flight.load() > 0) g_main_context_iteration(nullptr, TRUE);

  g_signal_handlers_disconnect_by_data(content, &run);
  webkit_user_content_manager_unregister_script_message_handler(content, kChannel);
  webkit_user_content_manager_unregister_script_message_handler(content, kReadyChannel);
  g_object_unref(content);
  g_object_unref(context);
  g_main_loop_unref(run.loop);
  if (run.error) return fail(*run.error);
  return Ok{};
}

void report(void* sink, orvane_text_sink on_error, const std::string& message) {
  if (on_error) on_error(sink, ORVANE_REPLY_ERROR, message.data(), message.size());
}

}  // namespace
}  // namespace orvane

extern "C" __attribute__((visibility("default"))) int orvane_window_open_display_v1(void* sink,
                                                                                    orvane_text_sink on_error) {
  try {
    if (orvane::open_display()) return 0;
    orvane::report(sink, on_error, "cannot open a display");
  } catch (const std::exception& e) {
    orvane::report(sink, on_error, e.what());
  } catch (...) {
    orvane::report(sink, on_error, "cannot open a display");
  }
  return 1;
}

extern "C" __attribute__((visibility("default"))) int orvane_window_run_v1(const orvane_window_config* config,
                                                                           void* sink, orvane_text_sink on_error) {
  try {
    if (!config || !config->invoke || !config->find_asset) {
      orvane::report(sink, on_error, "invalid window configuration");
      return 1;
    }
    auto ran = orvane::run_window(orvane::options_from(*config), *config);
    if (ran) return 0;
    orvane::report(sink, on_error, ran.error());
  } catch (const std::exception& e) {
    orvane::report(sink, on_error, std::string("the window failed: ") + e.what());
  } catch (...) {
    orvane::report(sink, on_error, "the window failed");
  }
  return 1;
}
