/*
 * Serves the page's customer-display commands: listing the main window's monitors, checking and
 * storing wanted outputs before a reconcile pass, and building the numbered identification
 * overlays. The cmd_ adapters read their payload argument and wrap the call's result as an answer.
 */
#include "customer_display/commands.h"

#include "config/app_config.h"
#include "customer_display/display.h"
#include "json/read.h"

namespace nuvra::customer_display {

std::optional<std::string> validate(const std::vector<Output>& outputs) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    for (size_t j = i + 1; j < outputs.size(); ++j) {
      // Pairs are checked i before j, and role before monitor, so the first failing pair decides
      // the text. For example, two customer outputs give "display-outputs/customer-twice". Outputs
      // without a monitor id never clash by monitor.
      if (outputs[i].role == outputs[j].role)
        return "display-outputs/" + std::string(role_name(outputs[i].role)) + "-twice";
      if (outputs[i].monitor_id && outputs[j].monitor_id && *outputs[i].monitor_id == *outputs[j].monitor_id)
        return std::string("display-outputs/monitor-shared");
    }
  }
  return std::nullopt;
}

Result<Json> list_monitors(App& app) {
  if (!app.shell().has_window(config::kMainWindow)) return err(config::kNoMainWindow);
  const MonitorSet set = monitors_of(app.shell(), config::kMainWindow);
  Json list = Json::array();
  for (size_t i = 0; i < set.monitors.size(); ++i) {
    const MonitorView& m = set.monitors[i];
    // Json keeps members in byte order of their keys.
    Json entry = Json::object();
    entry["height"] = m.height;
    // Both flags compare against this monitor's position in set.monitors. cashier_index has
    // already fallen back to the primary monitor or the first one.
    entry["hostsCashier"] = set.cashier_index && *set.cashier_index == i;
    entry["id"] = format_monitor_id(m);
    entry["name"] = m.name;
    entry["primary"] = set.primary_index && *set.primary_index == i;
    entry["width"] = m.width;
    entry["x"] = m.x;
    entry["y"] = m.y;
    list.push_back(std::move(entry));
  }
  return list;
}

Status set_display_outputs(App& app, std::vector<Output> outputs) {
  // Validation comes before storing, so a rejected list leaves the previous outputs and windows as
  // they were.
  if (auto problem = validate(outputs)) return err(*problem);
  store_outputs(std::move(outputs));
  reconcile(app);
  return ok_status();
}

void set_customer_display(App& app, bool enabled) {
  std::vector<Output> outputs;
  // The stored list is replaced whole. Enabling keeps only a customer output with no chosen
  // monitor, which drops any menu output. Disabling stores an empty list, so the pass closes both
  // windows.
  if (enabled) outputs.push_back(Output{Role::kCustomer, std::nullopt});
  store_outputs(std::move(outputs));
  reconcile(app);
}

platform::WindowSettings overlay_settings(size_t index, const MonitorView& m) {
  platform::WindowSettings s;
  s.label = "identify-" + std::to_string(index);
  s.url = "identificar.html";
  s.external = false;
  s.title = "Identificar monitor";
  // The page shows index + 1, so the first monitor is numbered 1 while its label is "identify-0".
  s.init_scripts.push_back("window.__NUVRA_MONITOR_NUMBER__ = " + std::to_string(index + 1) + ";");
  s.width = 360;
  s.height = 240;
  // Subtraction in floating point: a small monitor gives a negative offset.
  s.x = (static_cast<double>(m.width) - 360.0) * 0.5 + static_cast<double>(m.x);
  s.y = (static_cast<double>(m.height) - 240.0) * 0.5 + static_cast<double>(m.y);
  s.resizable = false;
  s.decorations = false;
  s.always_on_top = true;
  // Also above a fullscreen display window on its monitor.
  s.overlay = true;
  s.focused = false;
  return s;
}

Answer cmd_list_monitors(App& app, const Payload&) { return answer_of(list_monitors(app)); }

Answer cmd_identify_monitors(App& app, const Payload&) { return answer_of(identify_monitors(app)); }

Answer cmd_set_display_outputs(App& app, const Payload& payload) {
  auto outputs = arg("set_display_outputs", payload, "outputs", read_outputs);
  return answer_of(set_display_outputs(app, std::move(outputs)));
}

Answer cmd_set_customer_display(App& app, const Payload& payload) {
  const bool enabled = arg("set_customer_display", payload, "enabled", json::read_bool);
  set_customer_display(app, enabled);
  return Answer::null();
}

}  // namespace nuvra::customer_display
