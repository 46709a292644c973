#pragma once
#include "bridge/bridge.h"
#include "bridge/page_transport.h"
#include "platform/app.h"

namespace nuvra {

// The page-command handler. True when the name is one of the commands; the
// call is then answered exactly once (now, or by the task started for it),
// or never when the command restarts the program. False leaves the call
// unanswered for the transport ("Command {} not found").
bool dispatch_command(App& app, PageCall call);

// Judges one page call by the grants, then hands it to the dispatcher or to a
// plugin of the window shell; answers through `resolver` exactly once (or
// never, when the command restarts the program).
void handle_page_call(App& app, PluginHost& plugins, const std::string& key, const CallContext& ctx,
                      Payload payload, Resolver resolver);

// {"arch":"x86_64","family":"unix","os":"linux","shellVersion":"0.3.4"}, with
// the architecture the program is compiled for.
Json get_system_info(App& app);

}  // namespace nuvra
