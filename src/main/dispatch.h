#pragma once
#include "main/bridge.h"
#include "platform/app.h"

namespace nuvra {

// The page-command handler. True when the name is one of the commands; the
// call is then answered exactly once (now, or by the task started for it),
// or never when the command restarts the program. False leaves the call
// unanswered for the transport ("Command {} not found").
bool dispatch_command(App& app, PageCall call);

// {"arch":"x86_64","family":"unix","os":"linux","shellVersion":"0.3.4"}, with
// the architecture the program is compiled for.
Json get_system_info(App& app);

}  // namespace nuvra
