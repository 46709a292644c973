// Monitor identification: a numbered overlay on every monitor until 3 s
// after the last call. Calls share the overlays: a call that finds its
// label's overlay up at the same place keeps it and restarts its 3 s, and one
// closer thread, alive while any overlay is up, closes each when its time is
// over. So a page that calls in a loop makes one window (and one web
// process) per monitor, not one per call, and no thread per call.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "config/app_config.h"
#include "customer_display/commands.h"
#include "customer_display/display.h"

namespace nuvra::customer_display {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kShown = std::chrono::seconds(3);

struct Overlay {
  double x = 0, y = 0;
  Clock::time_point until;
};

// The overlays built and not yet asked to close, by label. The lock is held
// across a call's window work, so two calls never build one label at once;
// the main thread never takes it.
struct Identification {
  std::mutex mu;
  std::condition_variable later;  // only ever waited on with a deadline
  std::map<std::string, Overlay> shown;
  App* app = nullptr;
  bool closer = false;
};

Identification& identification() {
  static Identification id;
  return id;
}

// The closer: asks each overlay to close once its time is over, and ends
// when none is left. A deadline only ever moves later, and a new overlay's
// is later than every other, so sleeping until the earliest misses none.
void close_when_due(Identification& id) {
  std::unique_lock lock(id.mu);
  for (;;) {
    const auto now = Clock::now();
    auto next = Clock::time_point::max();
    for (auto it = id.shown.begin(); it != id.shown.end();) {
      if (it->second.until <= now) {
        id.app->shell().request_close(it->first);
        it = id.shown.erase(it);
      } else {
        next = std::min(next, it->second.until);
        ++it;
      }
    }
    if (id.shown.empty()) {
      id.closer = false;
      return;
    }
    id.later.wait_until(lock, next);
  }
}

}  // namespace

Status identify_monitors(App& app) {
  auto& shell = app.shell();
  if (!shell.has_window(config::kMainWindow)) return err(config::kNoMainWindow);
  const MonitorSet set = monitors_of(shell, config::kMainWindow);
  Identification& id = identification();
  std::lock_guard lock(id.mu);
  id.app = &app;
  for (size_t i = 0; i < set.monitors.size(); ++i) {
    const platform::WindowSettings s = overlay_settings(i, set.monitors[i]);
    const bool up = shell.has_window(s.label);
    auto it = id.shown.find(s.label);
    if (up && it != id.shown.end() && it->second.x == *s.x && it->second.y == *s.y) {
      it->second.until = Clock::now() + kShown;
      continue;
    }
    // An overlay placed for other monitors, or one already asked to close:
    // the close goes ahead of the new build on the main thread.
    if (up) shell.request_close(s.label);
    if (it != id.shown.end()) id.shown.erase(it);
    const Status built = shell.build_window(s);
    if (!built.ok()) {
      std::fprintf(stderr, "no se pudo identificar el monitor %zu: %s\n", i + 1, built.error().c_str());
      continue;
    }
    id.shown[s.label] = Overlay{*s.x, *s.y, Clock::now() + kShown};
  }
  if (!id.closer && !id.shown.empty()) {
    try {
      std::thread([&id] { close_when_due(id); }).detach();
      id.closer = true;
    } catch (const std::system_error&) {
      // Without a closer the overlays would stay up: close them now instead.
      for (const auto& [label, overlay] : id.shown) shell.request_close(label);
      id.shown.clear();
    }
  }
  return ok_status();
}

namespace testing {
void forget_overlays() {
  auto& id = identification();
  std::lock_guard lock(id.mu);
  id.shown.clear();
}
}  // namespace testing

}  // namespace nuvra::customer_display
