#pragma once
// The window shell as the commands see it: windows by label, their pages,
// the monitors seen from a window, events to pages, restart and the system
// opener. The program runs it on GTK/WebKitGTK; unit tests use the headless
// stand-in. Every member may be called from any thread: queries are answered
// by the main thread while the caller waits, closes are posted and not awaited.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace nuvra::platform {

// A monitor as the system reports it, in physical pixels.
struct MonitorInfo {
  std::optional<std::string> name;
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t x = 0;
  int32_t y = 0;
  double scale_factor = 1.0;
  bool operator==(const MonitorInfo&) const = default;
};

// How to build a window. Sizes and positions are logical units.
struct WindowSettings {
  std::string label;
  // An absolute URL when `external` is true, else a path of the embedded
  // frontend resolved against the local origin ("index.html").
  std::string url;
  bool external = false;
  std::string title;
  std::optional<double> x, y;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height;
  bool fullscreen = false;
  bool resizable = true;
  bool decorations = true;
  bool focused = true;
  bool always_on_top = false;
  // A short-lived notice: shown above every other window, fullscreen ones
  // included, and never given the keyboard focus.
  bool overlay = false;
  bool visible = true;
  // Run at document start in the main frame, before the page's own scripts.
  std::vector<std::string> init_scripts;
};

class WindowShell {
 public:
  virtual ~WindowShell() = default;

  virtual bool has_window(const std::string& label) = 0;
  // The address of the page the window's webview shows: that of the
  // document itself, not of one only being loaded; nullopt also while a new
  // document has not yet told it.
  virtual std::optional<std::string> window_url(const std::string& label) = 0;

  // Monitor queries of one window; a failed query is an error or nullopt.
  virtual Result<std::vector<MonitorInfo>> available_monitors(const std::string& label) = 0;
  virtual std::optional<MonitorInfo> current_monitor(const std::string& label) = 0;
  virtual std::optional<MonitorInfo> primary_monitor(const std::string& label) = 0;

  // The ordinary close request, posted to the main thread; dropped silently
  // when the window does not exist.
  virtual void request_close(const std::string& label) = 0;
  // Refused while a window with the same label is registered.
  virtual Status build_window(const WindowSettings& settings) = 0;
  virtual Status navigate(const std::string& label, const std::string& url) = 0;
  // Runs a script in the window's page; not awaited beyond handing it over.
  virtual Status evaluate_script(const std::string& label, const std::string& script) = 0;

  // Sends an event to every page of every window; the payload is JSON text
  // (records keep their member order).
  virtual void emit_all(const std::string& event, const std::string& payload_json) = 0;

  // Ends the event loop and starts the installed program again. The calling
  // thread never returns.
  [[noreturn]] virtual void restart() = 0;

  // The system's default handler for a URL (https: the default browser).
  virtual Status open_with_system(const std::string& uri) = 0;

  // Root of the custom scheme that serves the embedded frontend, with "/".
  virtual std::string local_origin_root() const = 0;
};

}  // namespace nuvra::platform
