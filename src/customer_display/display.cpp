#include "customer_display/display.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "config/app_config.h"
#include "url/url.h"

namespace nuvra::customer_display {

namespace {

// Each table has its own lock; the two are never held together and neither
// is held while the window shell is asked anything. Only the pass lock is
// held across a whole pass, on a worker or the watcher, never on the main
// thread, which answers the pass's window queries.
struct Tables {
  // One pass at a time: passes that overlap would each see the other's
  // window half built and close and build it again, so a page setting the
  // outputs in a loop would keep making display windows.
  std::mutex pass_mu;
  std::mutex outputs_mu;
  std::vector<Output> outputs;
  std::mutex opened_mu;
  std::map<Role, std::string> opened_on;
};

Tables& tables() {
  static Tables t;
  return t;
}

}  // namespace

void store_outputs(std::vector<Output> outputs) {
  auto& t = tables();
  std::vector<Output> previous;
  {
    std::lock_guard lock(t.outputs_mu);
    previous.swap(t.outputs);
    t.outputs = std::move(outputs);
  }
}

std::vector<Output> wanted_outputs() {
  auto& t = tables();
  std::lock_guard lock(t.outputs_mu);
  return t.outputs;
}

void remember(Role role, std::optional<std::string> monitor_id) {
  auto& t = tables();
  std::lock_guard lock(t.opened_mu);
  if (monitor_id)
    t.opened_on[role] = std::move(*monitor_id);
  else
    t.opened_on.erase(role);
}

std::optional<std::string> opened_on(Role role) {
  auto& t = tables();
  std::lock_guard lock(t.opened_mu);
  auto it = t.opened_on.find(role);
  if (it == t.opened_on.end()) return std::nullopt;
  return it->second;
}

void close(App& app, Role role) {
  const std::string label(role_name(role));
  if (app.shell().has_window(label)) app.shell().request_close(label);
  remember(role, std::nullopt);
}

platform::WindowSettings display_window_settings(Role role, const MonitorView& m, const std::string& address) {
  platform::WindowSettings s;
  s.label = std::string(role_name(role));
  s.url = address;
  s.external = true;
  s.title = std::string(role_title(role));
  // Physical monitor numbers are handed over as logical units on purpose.
  s.x = static_cast<double>(m.x);
  s.y = static_cast<double>(m.y);
  s.fullscreen = true;
  s.resizable = false;
  s.decorations = false;
  s.focused = false;
  return s;
}

void reconcile(App& app) {
  std::lock_guard pass(tables().pass_mu);
  const std::vector<Output> wanted = wanted_outputs();
  auto& shell = app.shell();
  if (!shell.has_window(config::kMainWindow)) return;
  const auto main_address = shell.window_url(config::kMainWindow);
  if (!main_address) return;
  const auto main_url = url::parse(*main_address);
  if (!main_url.ok()) return;
  const MonitorSet set = monitors_of(shell, config::kMainWindow);

  // Outputs with a wanted monitor are resolved first, then the others.
  std::vector<std::pair<Role, std::optional<size_t>>> resolved;
  std::vector<size_t> used;
  auto resolve = [&](const Output& o) {
    auto index = pick_monitor(o.monitor_id, set.monitors, set.cashier_index, used);
    if (index) used.push_back(*index);
    resolved.emplace_back(o.role, index);
  };
  for (const auto& o : wanted)
    if (o.monitor_id) resolve(o);
  for (const auto& o : wanted)
    if (!o.monitor_id) resolve(o);

  const bool web_page = main_url->scheme == "https" || main_url->scheme == "http";
  for (const Role role : kRoles) {
    std::optional<size_t> assigned;
    for (const auto& [r, index] : resolved) {
      if (r == role) {
        assigned = index;
        break;
      }
    }
    if (!assigned) {
      close(app, role);
      continue;
    }
    if (!web_page) continue;
    const auto target = url::parse(role_page(role), &main_url.value());
    if (!target.ok()) continue;
    const MonitorView& m = set.monitors[*assigned];
    const std::string id = format_monitor_id(m);
    const std::string label(role_name(role));
    if (shell.has_window(label)) {
      const auto entry = opened_on(role);
      if (entry && *entry == id) continue;
    }
    close(app, role);
    const Status built = shell.build_window(display_window_settings(role, m, target->href()));
    if (!built.ok()) {
      std::fprintf(stderr, "no se pudo abrir %s: %s\n", std::string(role_title(role)).c_str(), built.error().c_str());
      continue;
    }
    remember(role, id);
  }
}

void watch(App& app) {
  App* handle = &app;
  try {
    std::thread([handle] {
      for (;;) {
        reconcile(*handle);
        std::this_thread::sleep_for(std::chrono::seconds(5));
      }
    }).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

namespace testing {
void reset_tables() {
  forget_overlays();
  auto& t = tables();
  {
    std::lock_guard lock(t.outputs_mu);
    t.outputs.clear();
  }
  std::lock_guard lock(t.opened_mu);
  t.opened_on.clear();
}
}  // namespace testing

}  // namespace nuvra::customer_display
