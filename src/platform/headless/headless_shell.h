#pragma once
// A window shell without a display: windows and monitors are data. Used by
// unit tests and by the headless bridge probe. Close requests are queued as
// the real shell posts them, and take effect on run_pending().
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/window_shell.h"

namespace nuvra::platform {

class HeadlessShell : public WindowShell {
 public:
  struct Window {
    WindowSettings settings;
    std::string url;  // current page address
  };
  struct Event {
    std::string name;
    std::string payload_json;
  };

  HeadlessShell();

  // --- WindowShell ---
  bool has_window(const std::string& label) override;
  std::optional<std::string> window_url(const std::string& label) override;
  Result<std::vector<MonitorInfo>> available_monitors(const std::string& label) override;
  std::optional<MonitorInfo> current_monitor(const std::string& label) override;
  std::optional<MonitorInfo> primary_monitor(const std::string& label) override;
  void request_close(const std::string& label) override;
  Status build_window(const WindowSettings& settings) override;
  Status navigate(const std::string& label, const std::string& url) override;
  Status evaluate_script(const std::string& label, const std::string& script) override;
  void emit_all(const std::string& event, const std::string& payload_json) override;
  [[noreturn]] void restart() override;
  Status open_with_system(const std::string& uri) override;
  std::string local_origin_root() const override;

  // --- test controls ---
  // Applies queued close requests, as the main thread would.
  void run_pending();
  void set_monitors(std::vector<MonitorInfo> all, std::optional<MonitorInfo> current,
                    std::optional<MonitorInfo> primary);
  void fail_monitor_query(bool fail);
  // Return an error text to refuse a build of that window.
  void set_build_hook(std::function<std::optional<std::string>(const WindowSettings&)> hook);
  void set_open_hook(std::function<std::optional<std::string>(const std::string&)> hook);
  void set_navigate_error(std::optional<std::string> error);
  // Places a window without going through build_window (e.g. `main`).
  void put_window(const std::string& label, const std::string& url);
  // When set, restart() calls this instead of ending the process (it must not return).
  void set_restart_hook(std::function<void()> hook);

  std::map<std::string, Window> windows();
  std::vector<std::string> closes_requested();
  std::vector<WindowSettings> builds();
  // The latest kKeptEvents events emitted, oldest first: the probe runs for
  // as long as its input lasts, and the update loop emits all the while.
  static constexpr size_t kKeptEvents = 1024;
  std::vector<Event> events();
  std::vector<std::string> opened_uris();
  std::vector<std::pair<std::string, std::string>> navigations();
  std::vector<std::pair<std::string, std::string>> scripts();

 private:
  std::mutex mu_;
  std::map<std::string, Window> windows_;
  std::vector<std::string> pending_closes_;
  std::vector<std::string> closes_;
  std::vector<WindowSettings> builds_;
  std::deque<Event> events_;
  std::vector<std::string> opened_;
  std::vector<std::pair<std::string, std::string>> navigations_;
  std::vector<std::pair<std::string, std::string>> scripts_;
  std::vector<MonitorInfo> monitors_;
  std::optional<MonitorInfo> current_, primary_;
  bool fail_monitors_ = false;
  std::optional<std::string> navigate_error_;
  std::function<std::optional<std::string>(const WindowSettings&)> build_hook_;
  std::function<std::optional<std::string>(const std::string&)> open_hook_;
  std::function<void()> restart_hook_;
};

}  // namespace nuvra::platform
