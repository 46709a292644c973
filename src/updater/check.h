#pragma once
// Update checks against the update server and the background watch loop.
#include <chrono>
#include <optional>
#include <string>

#include "common/result.h"
#include "platform/app.h"
#include "updater/app_updater.h"
#include "updater/release.h"
#include "updater/state.h"

namespace nuvra::updater {

// UPDATE_CDN_BASE + "/desktop/pos/{{target}}/latest.json"; the placeholder
// stays in the text and is filled by the application updater.
std::string manifest_url();

// 14400 s plus a spread of up to 1198 s taken from the clock's nanoseconds.
int64_t next_check_delay(const Clocks& clocks = {});

// Error text, no newer release (nullopt), or the newer release.
Result<std::optional<Release>> check_manifest(App& app, const std::string& url);

// One check through the state machine, download included; never fails.
void run_check(App& app, bool force);

// The watch task: forced checks about every four hours, for ever.
void watch(App& app);

std::shared_ptr<UpdateState> state_of(App& app);

// The updater plugin's settings from the application context; start-up
// registers them in the state registry.
struct PluginSettings {
  nlohmann::json value;
};

// The application updater's settings: those registered for the updater
// plugin (a host that registers none gets the configuration's), with the
// running version of `app`.
UpdaterSettings settings_of(App& app);

namespace testing {
// Test builds only: the update server's base URL in place of the build's.
void override_cdn_base(std::string base);
}

}  // namespace nuvra::updater
