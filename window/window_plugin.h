/* The boundary between the program and its window module (orvane-window.so).
 *
 * The program links no GUI toolkit: only opening a window loads the module
 * with dlopen (window/window_loader.cpp). Everything that crosses is plain C
 * so that the two sides share no C++ types, allocators or exceptions:
 *
 *   1. orvane_window_open_display_v1: opens the display. Non-zero means no
 *      window can be shown; the reason goes to `on_error`.
 *   2. orvane_window_run_v1: opens the window and runs until it is closed.
 *      Returns 0 when closed normally; otherwise passes the reason to
 *      `on_error` and returns non-zero.
 *
 * Callbacks into the program (`invoke`, `find_asset`) may run on any thread
 * and never throw. `invoke` hands its reply to `answer` before returning; the
 * module copies the text. An asset's bytes stay valid for the whole process.
 * The "_v1" suffix is the version of this contract: a change of any struct
 * or signature here gets a new suffix, so a stale module fails to load
 * instead of misreading the configuration.
 */
#ifndef ORVANE_WINDOW_PLUGIN_H
#define ORVANE_WINDOW_PLUGIN_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of a command reply, as in InvokeReply. */
enum { ORVANE_REPLY_OK = 0, ORVANE_REPLY_ERROR = 1, ORVANE_REPLY_UNKNOWN_COMMAND = 2 };

typedef void (*orvane_text_sink)(void* sink, int kind, const char* text, size_t size);

typedef struct orvane_asset {
  const char* mime;
  size_t mime_size;
  const unsigned char* data;
  size_t data_size;
} orvane_asset;

typedef struct orvane_window_config {
  const char* title;           /* UTF-8, never NULL */
  int width;                   /* fixed size in logical pixels */
  int height;
  const char* dev_url;         /* "" for the embedded page */
  const char* screenshot_path; /* "" for a normal window */
  int screenshot_timeout_seconds;
  const char* extra_script;    /* "" for none */
  const char* content_security_policy; /* sent with every HTML page */

  void* context; /* handed back to both callbacks */
  /* Runs one command; calls answer(sink, kind, text, size) exactly once. */
  void (*invoke)(void* context, const char* command, size_t command_size, const char* args_json,
                 size_t args_size, void* sink, orvane_text_sink answer);
  /* Looks up a page file by URL path; returns 0 when there is none. */
  int (*find_asset)(void* context, const char* path, orvane_asset* out);
} orvane_window_config;

typedef int (*orvane_window_open_display_fn)(void* sink, orvane_text_sink on_error);
typedef int (*orvane_window_run_fn)(const orvane_window_config* config, void* sink, orvane_text_sink on_error);

#define ORVANE_WINDOW_OPEN_DISPLAY_SYMBOL "orvane_window_open_display_v1"
#define ORVANE_WINDOW_RUN_SYMBOL "orvane_window_run_v1"
#define ORVANE_WINDOW_MODULE_NAME "orvane-window.so"

#ifdef __cplusplus
}
#endif

#endif /* ORVANE_WINDOW_PLUGIN_H */
