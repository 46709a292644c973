#pragma once
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge.h"
#include "common/result.h"
#include "customer_display/monitors.h"
#include "platform/app.h"

namespace nuvra::customer_display {

// nullopt when acceptable, else "display-outputs/{role}-twice" or
// "display-outputs/monitor-shared" for the first failing pair.
std::optional<std::string> validate(const std::vector<Output>& outputs);

Result<Json> list_monitors(App& app);
Status set_display_outputs(App& app, std::vector<Output> outputs);
void set_customer_display(App& app, bool enabled);
Status identify_monitors(App& app);

// Overlay placement: centred on the monitor, in the monitor's own numbers.
platform::WindowSettings overlay_settings(size_t index, const MonitorView& m);

// Command adapters for the dispatcher.
Answer cmd_list_monitors(App& app, const Payload& payload);
Answer cmd_identify_monitors(App& app, const Payload& payload);
Answer cmd_set_display_outputs(App& app, const Payload& payload);
Answer cmd_set_customer_display(App& app, const Payload& payload);

}  // namespace nuvra::customer_display
