#pragma once
// A page command as the dispatcher's table holds it.
#include <string_view>

#include "bridge/bridge.h"
#include "platform/app.h"

namespace nuvra {

// Decodes the page arguments (with nuvra::arg, in table order), runs the work
// and converts the outcome by the result convention. May throw ArgError.
using CommandHandler = Answer (*)(App& app, const Payload& payload);

enum class RunsOn { kMainThread, kTask };

struct CommandEntry {
  std::string_view name;
  RunsOn runs_on;
  CommandHandler run;
};

}  // namespace nuvra
