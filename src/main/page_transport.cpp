/*
 * Judges a page call by the grants and routes it. Keys beginning "plugin:" are split at the first
 * "|" into plugin and function for the plugin host; every other key goes to dispatch_command. Each
 * path sends its own refusal or "not found" answer. Exceptions thrown by the plugin host are not
 * caught here and pass to the caller.
 */
#include "main/page_transport.h"

#include "config/grants.h"
#include "main/dispatch.h"

namespace nuvra {

void handle_page_call(App& app, PluginHost& plugins, const std::string& key, const CallContext& ctx,
                      Payload payload, Resolver resolver) {
  config::PageOrigin origin{config::is_local_url(ctx.page_url), ctx.page_url};
  if (auto refusal = config::judge(key, ctx.window_label, origin)) {
    resolver(Answer::reject(*refusal));
    return;
  }
  constexpr std::string_view kPrefix = "plugin:";
  if (key.compare(0, kPrefix.size(), kPrefix) == 0) {
    const std::string_view rest = std::string_view(key).substr(kPrefix.size());
    const size_t bar = rest.find('|');
    const std::string_view plugin = rest.substr(0, bar);
    const std::string_view function = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
    if (!plugins.has_plugin(plugin)) {
      resolver(Answer::reject("plugin " + std::string(plugin) + " not found"));
      return;
    }
    if (!plugins.call(plugin, function, ctx, payload, resolver))
      resolver(Answer::reject("Command " + std::string(function) + " not found"));
    return;
  }
  PageCall call{key, std::move(payload), ctx.window_label, resolver};
  if (!dispatch_command(app, std::move(call))) resolver(Answer::reject("Command " + key + " not found"));
}

}  // namespace nuvra
