#pragma once
// Several monitors for the real program: Xorg with the dummy video driver
// (run as root), its outputs laid out by xrandr as 1920x1080 monitors side by
// side from (0,0). The server picks a free display number itself and is
// stopped by its PID with the object.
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

 private:
  void stop();
  void xrandr(const std::vector<std::string>& args) const;
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace nuvra::testing
