#pragma once
// The window shell's own page functions on GTK ("plugin:<name>|<function>"):
// the core plugins and the plugins that start-up registers.
#include <string>
#include <utility>
#include <vector>

#include "bridge/page_transport.h"
#include "platform/gtk/gtk_shell.h"

namespace nuvra::platform::gtk {

// The plugins start-up registers, in registration order, with their settings.
class PluginRegistry {
 public:
  void add(std::string name, Json settings) { plugins_.emplace_back(std::move(name), std::move(settings)); }
  bool has(std::string_view name) const;
  const Json* settings(std::string_view name) const;
  const std::vector<std::pair<std::string, Json>>& all() const { return plugins_; }

 private:
  std::vector<std::pair<std::string, Json>> plugins_;
};

// Runs on the main thread (the page-command channel delivers there).
// `display_free` is start-up's host of the core plugins and of the functions
// that need no display (app, path, the opener's open): this host adds the
// windows, webviews and events, and serves the opener only with its setting on.
class GtkPluginHost final : public PluginHost {
 public:
  GtkPluginHost(GtkShell& shell, const PluginRegistry& registry, PluginHost& display_free)
      : shell_(shell), registry_(registry), display_free_(display_free) {}
  bool has_plugin(std::string_view plugin) const override;
  bool call(std::string_view plugin, std::string_view function, const CallContext& ctx, const Payload& payload,
            Resolver& resolver) override;

 private:
  bool event(std::string_view f, const CallContext& ctx, const Json& args, Resolver& r);
  bool window(std::string_view f, const CallContext& ctx, const Json& args, Resolver& r);
  bool webview(std::string_view f, const CallContext& ctx, const Json& args, Resolver& r);

  GtkShell& shell_;
  const PluginRegistry& registry_;
  PluginHost& display_free_;
};

}  // namespace nuvra::platform::gtk
