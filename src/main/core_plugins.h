#pragma once
// The window shell's own page functions that need no display, shared by the
// GTK plugin host and the headless one: application information (`app`),
// path helpers (`path`) and the system opener's `open` (`shell`).
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/bridge.h"
#include "platform/app.h"

namespace nuvra::plugins {

// The window shell's core plugins, in the order it registers them. There is
// no tray plugin, so the granted tray functions answer "plugin tray not found".
inline constexpr std::array<std::string_view, 8> kCorePlugins = {"path", "event",     "window", "webview",
                                                                 "app",  "resources", "image",  "menu"};
// A core plugin or one that start-up registers (config::kConfiguredPlugins).
bool is_registered(std::string_view plugin);

// Each answers the call of `function`, or nullopt when the function is not
// one of the display-free ones (the host then serves it or reports it missing).
//
// app:   name, version, identifier, bundle_type (null: not installed from a
//        package), supports_multiple_windows (true), shell_version (the
//        version of the window shell, which is built with the program),
//        register_listener {event, handler} and remove_listener {event,
//        channelId} (null: the application's own events never occur here).
std::optional<Answer> app_function(App& app, std::string_view function, const Payload& payload);
// path:  basename {path, ext?}, dirname {path}, extname {path},
//        is_absolute {path}, join {paths}, normalize {path}, resolve {paths},
//        resolve_directory {directory, path?}; POSIX paths, the XDG base and
//        user directories.
std::optional<Answer> path_function(std::string_view function, const Payload& payload);
// shell: open {path}: an http, https, mailto: or tel: address, handed to the
//        system's default handler.
std::optional<Answer> shell_function(App& app, std::string_view function, const Payload& payload);

// Path helpers (POSIX), exposed for the hosts and tests.
std::string normalize_path(std::string_view path);
std::string dirname_of(std::string_view path);
std::string basename_of(std::string_view path, std::string_view ext = {});
std::string extname_of(std::string_view path);
// Absolute directory for a name such as "home", "appData" or "download";
// an error for an unknown name or a directory the session does not define.
Result<std::string> base_directory(std::string_view name);
// True when the opener accepts the address (http, https, mailto:, tel:).
bool opener_accepts(std::string_view address);

}  // namespace nuvra::plugins
