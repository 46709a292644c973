#pragma once
#include "platform/app.h"

namespace nuvra {

// The setup step: runs once on the main thread after window `main` exists
// and before any page command is served. Starts the customer-display
// watcher, registers the one UpdateState seeded with the running version,
// and spawns the update watch task.
void setup(App& app);

}  // namespace nuvra
