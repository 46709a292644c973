#pragma once
#include "common/result.h"
#include "platform/app.h"

namespace nuvra::shell {

// Unpairs the terminal: closes the customer and menu display windows, then
// sends window `main` to the local start page with the fragment "#olvidar",
// on which the page forgets the stored tenant. The closes are not undone
// when a later step fails.
Status forget_tenant(App& app);

}  // namespace nuvra::shell
