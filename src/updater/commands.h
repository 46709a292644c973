#pragma once
#include <string>

#include "bridge/bridge.h"
#include "common/result.h"
#include "platform/app.h"
#include "updater/state.h"

namespace nuvra::updater {

UpdateStatus check_for_update(App& app);
// Restarts the program after a successful install of a shell release.
Status install_update(App& app);
// true: a newer release was installed; false: nothing newer.
Result<bool> install_if_available(App& app, const std::string& url);
// Restarts the program after an install; otherwise false.
bool apply_update(App& app);

Answer cmd_get_update_status(App& app, const Payload& payload);
Answer cmd_check_for_update(App& app, const Payload& payload);
Answer cmd_install_update(App& app, const Payload& payload);
Answer cmd_apply_update(App& app, const Payload& payload);

}  // namespace nuvra::updater
