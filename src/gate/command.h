#pragma once
// Page-command adapter of the gate opener.
#include "bridge/bridge.h"
#include "platform/app.h"

namespace nuvra::gate {

// `target`: GateTarget.
Answer cmd_open_gate(App& app, const Payload& payload);

}  // namespace nuvra::gate
