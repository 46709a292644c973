#pragma once
// The page-command transport's core, free of GTK: judge a page's call by the
// grants, then hand it to the dispatcher or to a plugin of the window shell.
#include <string>
#include <string_view>

#include "main/bridge.h"
#include "platform/app.h"

namespace nuvra {

struct CallContext {
  std::string window_label;
  std::string page_url;  // the calling webview's current URI
};

// The window shell's own page functions ("plugin:<name>|<function>").
class PluginHost {
 public:
  virtual ~PluginHost() = default;
  virtual bool has_plugin(std::string_view plugin) const = 0;
  // False when the plugin does not serve the function; the call is then
  // answered "Command {function} not found". Otherwise it answers exactly once.
  virtual bool call(std::string_view plugin, std::string_view function, const CallContext& ctx,
                    const Payload& payload, Resolver& resolver) = 0;
};

// Judges and routes one call; answers through `resolver` exactly once (or
// never, when the command restarts the program).
void handle_page_call(App& app, PluginHost& plugins, const std::string& key, const CallContext& ctx,
                      Payload payload, Resolver resolver);

}  // namespace nuvra
