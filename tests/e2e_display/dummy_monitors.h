#pragma once
// Several monitors for the real program: Xorg with the dummy video driver
// (run as root), its outputs laid out by xrandr as 1920x1080 monitors side by
// side from (0,0), DUMMY0, DUMMY1 and so on. The server picks a free display
// number itself and is stopped by its PID with the object, after the window
// manager when one was started.
#include <string>
#include <vector>

#include <sys/types.h>

namespace nuvra::testing {

class DummyMonitors {
 public:
  // What keeps the server from starting here (no Xorg, no dummy driver, no
  // configuration), or "" when it can start.
  static std::string unavailable();

  // Throws when the server or xrandr fails.
  DummyMonitors(const std::string& log_dir, int count);
  ~DummyMonitors();
  DummyMonitors(const DummyMonitors&) = delete;
  DummyMonitors& operator=(const DummyMonitors&) = delete;

  // ":N"
  const std::string& display() const { return display_; }
  // The whole screen as a PNG (ImageMagick's `import`); false on failure.
  bool screenshot(const std::string& png) const;

  // What keeps openbox from running here, or "".
  static std::string window_manager_unavailable();
  // Starts openbox on the display and waits until it manages the screen;
  // throws when it does not.
  void start_window_manager(const std::string& log_dir);

  // Throws when xrandr fails.
  void xrandr(const std::vector<std::string>& args) const;
  // Standard output of an X tool (xprop, xwininfo) run on the display; "" on failure.
  std::string tool_output(const std::vector<std::string>& argv) const;
  // Monitor i (from 0) switched off or back on at its place in the row.
  void monitor_off(int i) const;
  void monitor_on(int i) const;

 private:
  void stop();
  pid_t pid_ = -1;
  pid_t wm_pid_ = -1;
  std::string display_;
};

}  // namespace nuvra::testing
