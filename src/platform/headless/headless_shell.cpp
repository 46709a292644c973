/*
 * An in-memory window shell with no display, recording every build, navigation, script, event,
 * close request and open call under one mutex so that callers on any thread can read them back
 * through copying accessors. Windows live in a label map; request_close only queues the label, and
 * the window stays until run_pending erases it. Hooks and failure switches set beforehand change
 * how build_window, open_with_system, navigate, restart and the monitor queries answer.
 */
#include "platform/headless/headless_shell.h"

#include <cstdlib>

namespace nuvra::platform {

HeadlessShell::HeadlessShell() = default;

bool HeadlessShell::has_window(const std::string& label) {
  std::lock_guard lock(mu_);
  return windows_.count(label) != 0;
}

std::optional<std::string> HeadlessShell::window_url(const std::string& label) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second.url;
}

Result<std::vector<MonitorInfo>> HeadlessShell::available_monitors(const std::string& label) {
  std::lock_guard lock(mu_);
  // An unknown label fails with the same message as the failure switch.
  if (fail_monitors_ || windows_.count(label) == 0) return err("monitor query failed");
  return monitors_;
}

std::optional<MonitorInfo> HeadlessShell::current_monitor(const std::string& label) {
  std::lock_guard lock(mu_);
  if (windows_.count(label) == 0) return std::nullopt;
  return current_;
}

std::optional<MonitorInfo> HeadlessShell::primary_monitor(const std::string& label) {
  std::lock_guard lock(mu_);
  if (windows_.count(label) == 0) return std::nullopt;
  return primary_;
}

// Unknown and repeated labels are recorded too; closes_ keeps the whole history, while
// pending_closes_ is emptied by run_pending, where erasing a missing label does nothing.
void HeadlessShell::request_close(const std::string& label) {
  std::lock_guard lock(mu_);
  closes_.push_back(label);
  pending_closes_.push_back(label);
}

Status HeadlessShell::build_window(const WindowSettings& settings) {
  std::function<std::optional<std::string>(const WindowSettings&)> hook;
  {
    std::lock_guard lock(mu_);
    if (windows_.count(settings.label))
      return err("a window with the label `" + settings.label + "` already exists");
    // The hook is copied under the lock and called outside it, so a hook may call back into the
    // shell without deadlocking on mu_.
    hook = build_hook_;
  }
  if (hook) {
    // A rejecting hook leaves builds_ and the window map untouched.
    if (auto e = hook(settings)) return err(*e);
  }
  std::lock_guard lock(mu_);
  builds_.push_back(settings);
  std::string url = settings.url;
  if (!settings.external) url = local_origin_root() + settings.url;
  windows_[settings.label] = Window{settings, url};
  return ok_status();
}

Status HeadlessShell::navigate(const std::string& label, const std::string& url) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return err("window not found");
  // A missing window is reported before the configured error; on either failure the URL and the
  // navigation record stay unchanged.
  if (navigate_error_) return err(*navigate_error_);
  it->second.url = url;
  navigations_.emplace_back(label, url);
  return ok_status();
}

Status HeadlessShell::evaluate_script(const std::string& label, const std::string& script) {
  std::lock_guard lock(mu_);
  if (windows_.count(label) == 0) return err("window not found");
  scripts_.emplace_back(label, script);
  return ok_status();
}

void HeadlessShell::emit_all(const std::string& event, const std::string& payload_json) {
  std::lock_guard lock(mu_);
  // Only the newest kKeptEvents events are kept, the oldest dropped first; no window needs to
  // exist.
  if (events_.size() == kKeptEvents) events_.pop_front();
  events_.push_back(Event{event, payload_json});
}

void HeadlessShell::restart() {
  std::function<void()> hook;
  {
    std::lock_guard lock(mu_);
    hook = restart_hook_;
  }
  if (hook) hook();
  // Called after the hook so a test can observe the restart; _Exit ends the process without
  // destructors or atexit handlers, so this never returns.
  std::_Exit(0);
}

Status HeadlessShell::open_with_system(const std::string& uri) {
  std::function<std::optional<std::string>(const std::string&)> hook;
  {
    std::lock_guard lock(mu_);
    hook = open_hook_;
  }
  if (hook) {
    if (auto e = hook(uri)) return err(*e);
  }
  std::lock_guard lock(mu_);
  opened_.push_back(uri);
  return ok_status();
}

std::string HeadlessShell::local_origin_root() const { return "nuvra://localhost/"; }

void HeadlessShell::run_pending() {
  std::lock_guard lock(mu_);
  // Closes take effect only here, so a window stays visible to has_window and the queries between
  // request_close and this call.
  for (const auto& label : pending_closes_) windows_.erase(label);
  pending_closes_.clear();
}

void HeadlessShell::set_monitors(std::vector<MonitorInfo> all, std::optional<MonitorInfo> current,
                                 std::optional<MonitorInfo> primary) {
  std::lock_guard lock(mu_);
  monitors_ = std::move(all);
  current_ = std::move(current);
  primary_ = std::move(primary);
}

void HeadlessShell::fail_monitor_query(bool fail) {
  std::lock_guard lock(mu_);
  fail_monitors_ = fail;
}

void HeadlessShell::set_build_hook(std::function<std::optional<std::string>(const WindowSettings&)> hook) {
  std::lock_guard lock(mu_);
  build_hook_ = std::move(hook);
}

void HeadlessShell::set_open_hook(std::function<std::optional<std::string>(const std::string&)> hook) {
  std::lock_guard lock(mu_);
  open_hook_ = std::move(hook);
}

void HeadlessShell::set_navigate_error(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  navigate_error_ = std::move(error);
}

// Inserts or replaces a window directly, skipping the duplicate check, the build hook and the
// builds_ record; marked external so the URL is stored verbatim.
void HeadlessShell::put_window(const std::string& label, const std::string& url) {
  std::lock_guard lock(mu_);
  WindowSettings s;
  s.label = label;
  s.url = url;
  s.external = true;
  windows_[label] = Window{s, url};
}

void HeadlessShell::set_restart_hook(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  restart_hook_ = std::move(hook);
}

// Each accessor returns a copy, so callers read a snapshot without holding the lock.
std::map<std::string, HeadlessShell::Window> HeadlessShell::windows() {
  std::lock_guard lock(mu_);
  return windows_;
}
std::vector<std::string> HeadlessShell::closes_requested() {
  std::lock_guard lock(mu_);
  return closes_;
}
std::vector<WindowSettings> HeadlessShell::builds() {
  std::lock_guard lock(mu_);
  return builds_;
}
std::vector<HeadlessShell::Event> HeadlessShell::events() {
  std::lock_guard lock(mu_);
  // The deque is copied into a vector, oldest event first.
  return {events_.begin(), events_.end()};
}
std::vector<std::string> HeadlessShell::opened_uris() {
  std::lock_guard lock(mu_);
  return opened_;
}
std::vector<std::pair<std::string, std::string>> HeadlessShell::scripts() {
  std::lock_guard lock(mu_);
  return scripts_;
}
std::vector<std::pair<std::string, std::string>> HeadlessShell::navigations() {
  std::lock_guard lock(mu_);
  return navigations_;
}

}  // namespace nuvra::platform
