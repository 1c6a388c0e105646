// Desktop notifications through org.freedesktop.Notifications on the
// session bus. GIO is opened with dlopen the first time a notice is sent,
// so neither it nor GLib is linked into the program (as the keyring does).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "core/result.h"

namespace orvane {

struct Notice {
  std::string app_name = "Orvane";
  std::string icon = "app.orvane.Orvane";
  std::string summary;
  std::string body;
  // One action besides the default click: its key and its label.
  std::string action_key;
  std::string action_label;
};

// Whether a session bus is there to talk to: an address in the environment
// or the per-user socket. Without one nothing is sent (GLib would otherwise
// try to start a bus of its own).
bool session_bus_available();

// Sends the notice; the server's id for it. Then, for up to `wait`, listens
// for the user's answer: when the action (or the notice itself) is clicked,
// `on_action` runs with the action's key. Returns once the notice is
// answered or closed, or the wait is over.
Result<std::uint32_t> send_notice(const Notice& notice, std::chrono::seconds wait,
                                  const std::function<void(const std::string&)>& on_action);

}  // namespace orvane
