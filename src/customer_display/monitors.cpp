/*
 * Names the two display roles, reads wanted outputs from page JSON, and turns the shell's monitor
 * queries into a MonitorSet whose indexes reconcile and the commands share. Monitors are known by
 * "NAME|WIDTHxHEIGHT|X,Y" ids. pick_monitor matches a stored id exactly first, then falls back to
 * name and size alone. It always leaves the cashier's monitor and monitors already taken free.
 */
#include "customer_display/monitors.h"

#include <algorithm>

#include "json/read.h"

namespace nuvra::customer_display {

namespace rj = nuvra::json;

std::string_view role_name(Role r) { return r == Role::kCustomer ? "customer" : "menu"; }
std::string_view role_title(Role r) { return r == Role::kCustomer ? "Pantalla del cliente" : "Pantalla de menú"; }
std::string_view role_page(Role r) {
  return r == Role::kCustomer ? "/pantalla-cliente" : "/pantalla-cliente?output=menu";
}

namespace {

Role role_from_name(std::string_view s) {
  if (s == "customer") return Role::kCustomer;
  if (s == "menu") return Role::kMenu;
  rj::unknown_variant(s, {"customer", "menu"});
}

std::optional<std::string> read_monitor_id(const json::Value& v) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) rj::invalid_type(v, "a string");
  return v.string();
}

}  // namespace

// A role comes either as a bare string such as "menu" or as a one-member object whose value is
// null, such as {"menu": null}. Anything else is a read error.
Role read_role(const json::Value& v) {
  if (v.is_string()) return role_from_name(v.string());
  if (v.is_object()) {
    const auto members = v.members();
    if (members.size() != 1) rj::invalid_value("map", "map with a single key");
    const Role r = role_from_name(members[0].first);
    if (!members[0].second.is_null()) rj::invalid_type(members[0].second, "unit");
    return r;
  }
  rj::invalid_type(v, "string or map");
}

Output read_output(const json::Value& v) {
  Output out;
  if (v.is_object()) {
    bool has_role = false;
    // Members in byte order of their keys.
    for (const auto& [key, value] : v.members()) {
      if (key == "monitorId") {
        out.monitor_id = read_monitor_id(value);
      } else if (key == "role") {
        out.role = read_role(value);
        has_role = true;
      }
    }
    if (!has_role) rj::missing_field("role");
    return out;
  }
  if (v.is_array()) {
    // The array form is exactly [role, monitorId]. Zero, one, or more than two elements each fail
    // with their own length text.
    auto it = v.begin();
    if (it == v.end()) rj::invalid_length(0, "struct Output with 2 elements");
    out.role = read_role(*it);
    if (++it == v.end()) rj::invalid_length(1, "struct Output with 2 elements");
    out.monitor_id = read_monitor_id(*it);
    if (++it != v.end()) rj::invalid_length(v.size(), "fewer elements in array");
    return out;
  }
  rj::invalid_type(v, "struct Output");
}

std::vector<Output> read_outputs(const json::Value& v) { return rj::read_seq(v, read_output); }

MonitorSet monitor_set_from(const Result<std::vector<platform::MonitorInfo>>& all,
                            const std::optional<platform::MonitorInfo>& current,
                            const std::optional<platform::MonitorInfo>& primary) {
  MonitorSet set;
  if (all.ok()) {
    set.monitors.reserve(all.value().size());
    for (const auto& m : all.value())
      set.monitors.push_back(MonitorView{m.name.value_or("Monitor"), m.width, m.height, m.x, m.y});
  }
  auto index_at = [&](const std::optional<platform::MonitorInfo>& m) -> std::optional<size_t> {
    if (!m) return std::nullopt;
    for (size_t i = 0; i < set.monitors.size(); ++i)
      if (set.monitors[i].x == m->x && set.monitors[i].y == m->y) return i;
    return std::nullopt;
  };
  set.primary_index = index_at(primary);
  if (!set.monitors.empty()) {
    set.cashier_index = index_at(current);
    // The cashier's monitor is the current one, else the primary, else index 0. It is set whenever
    // at least one monitor is listed.
    if (!set.cashier_index) set.cashier_index = set.primary_index;
    if (!set.cashier_index) set.cashier_index = 0;
  }
  return set;
}

MonitorSet monitors_of(platform::WindowShell& shell, const std::string& window_label) {
  // The three queries are made in this order, each even when an earlier one failed.
  auto all = shell.available_monitors(window_label);
  auto current = shell.current_monitor(window_label);
  auto primary = shell.primary_monitor(window_label);
  return monitor_set_from(all, current, primary);
}

std::string format_monitor_id(const MonitorView& m) {
  std::string id = m.name;
  id += '|';
  id += std::to_string(m.width);
  id += 'x';
  id += std::to_string(m.height);
  id += '|';
  id += std::to_string(m.x);
  id += ',';
  id += std::to_string(m.y);
  return id;
}

// For "Monitor|1920x1080|0,0" this gives "Monitor|1920x1080". An id with fewer than two bars is
// returned whole.
std::string_view model_of(std::string_view id) {
  const size_t first = id.find('|');
  if (first == std::string_view::npos) return id;
  const size_t second = id.find('|', first + 1);
  if (second == std::string_view::npos) return id;
  return id.substr(0, second);
}

std::optional<size_t> pick_monitor(const std::optional<std::string>& wanted, const std::vector<MonitorView>& monitors,
                                   std::optional<size_t> cashier_index, const std::vector<size_t>& used) {
  auto allowed = [&](size_t i) {
    return (!cashier_index || *cashier_index != i) && std::find(used.begin(), used.end(), i) == used.end();
  };
  if (!wanted) {
    // Without a wanted id, the first allowed monitor in list order is taken.
    for (size_t i = 0; i < monitors.size(); ++i)
      if (allowed(i)) return i;
    return std::nullopt;
  }
  std::vector<std::string> ids;
  ids.reserve(monitors.size());
  for (size_t i = 0; i < monitors.size(); ++i) {
    ids.push_back(format_monitor_id(monitors[i]));
    // An exact id match on the cashier's monitor or a used one gives nullopt at once, with no
    // fallback to another monitor of the same model.
    if (ids.back() == *wanted) return allowed(i) ? std::optional<size_t>(i) : std::nullopt;
  }
  // Reaching here means the loop above ran to its end, so ids holds every monitor's id. A moved
  // monitor is still found by name and size, but only when exactly one allowed monitor has them;
  // two matches give nullopt.
  const std::string_view model = model_of(*wanted);
  std::optional<size_t> found;
  for (size_t i = 0; i < monitors.size(); ++i) {
    if (!allowed(i) || model_of(ids[i]) != model) continue;
    if (found) return std::nullopt;
    found = i;
  }
  return found;
}

}  // namespace nuvra::customer_display
