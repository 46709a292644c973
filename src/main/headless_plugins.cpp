/*
 * Routes a plugin call by plugin name to the display-free functions for app, path or shell. Any
 * other registered plugin, or a function those return nothing for, yields false, so the caller
 * answers not found.
 */
#include "main/headless_plugins.h"

#include "main/core_plugins.h"

namespace nuvra {

bool HeadlessPluginHost::has_plugin(std::string_view plugin) const { return plugins::is_registered(plugin); }

bool HeadlessPluginHost::call(std::string_view plugin, std::string_view function, const CallContext&,
                              const Payload& payload, Resolver& resolver) {
  std::optional<Answer> answer;
  if (plugin == "app") answer = plugins::app_function(app_, function, payload);
  else if (plugin == "path") answer = plugins::path_function(function, payload);
  else if (plugin == "shell") answer = plugins::shell_function(app_, function, payload);
  if (!answer) return false;
  resolver(std::move(*answer));
  return true;
}

}  // namespace nuvra
