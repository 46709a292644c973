#pragma once
// The customer and menu display windows, kept in line with the wanted
// outputs by reconcile passes (at once after a change, then every 5 s).
#include <optional>
#include <string>
#include <vector>

#include "customer_display/monitors.h"
#include "platform/app.h"

namespace nuvra::customer_display {

// OUTPUTS: the wanted outputs, replaced whole by the setters.
void store_outputs(std::vector<Output> outputs);
std::vector<Output> wanted_outputs();

// OPENED_ON: the monitor id each role's window was last built on.
void remember(Role role, std::optional<std::string> monitor_id);
std::optional<std::string> opened_on(Role role);

// Asks the role's window to close (not awaited) and forgets its monitor.
void close(App& app, Role role);

// One pass; never fails. Passes run one at a time.
void reconcile(App& app);

// Starts the detached watcher thread: a pass at once, then one every 5 s
// after the previous pass ends.
void watch(App& app);

// The settings a display window is built with.
platform::WindowSettings display_window_settings(Role role, const MonitorView& m, const std::string& address);

namespace testing {
// Forgets the display tables and the identification overlays.
void reset_tables();
// Forgets the identification overlays (identify.cpp).
void forget_overlays();
}

}  // namespace nuvra::customer_display
