#pragma once
// A plugin host without a display, for the bridge probe and the tests, and
// the GTK host's display-free part: it serves the display-free page functions
// of core_plugins.h and reports every other function of a registered plugin as
// not found.
#include "bridge/page_transport.h"
#include "platform/app.h"

namespace nuvra {

class HeadlessPluginHost : public PluginHost {
 public:
  explicit HeadlessPluginHost(App& app) : app_(app) {}
  bool has_plugin(std::string_view plugin) const override;
  bool call(std::string_view plugin, std::string_view function, const CallContext& ctx, const Payload& payload,
            Resolver& resolver) override;

 private:
  App& app_;
};

}  // namespace nuvra
