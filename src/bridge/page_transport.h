#pragma once
// What the page-command transport carries, free of GTK: the calling page, the
// signed message it sends and the window shell's plugin host. The dispatcher
// (main/dispatch.h) judges and routes the calls.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/bridge.h"

namespace nuvra {

struct CallContext {
  std::string window_label;
  // The address the calling document told of itself when it started (empty
  // until it has); never the view's URI, which may name a page not loaded.
  std::string page_url;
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

// The call a page's message carries.
struct PageMessage {
  std::string key;
  Payload payload;
};

// Whether `message` opens with {"s":"<secret>", compared in constant time,
// before anything of it is parsed. An empty secret signs nothing.
bool signed_by(std::string_view message, std::string_view secret);

// Reads a signed message, {"s":…,"c":<key>,"a":<args>} or, with a byte
// payload, {"s":…,"c":<key>,"b":[bytes]}; "a" absent is the empty object.
// The error is the text to answer. `owner` keeps `message` alive.
Result<PageMessage> read_page_message(std::shared_ptr<const void> owner, std::string_view message);

// The payload of call `key` from a value of `doc`: the byte array `bytes`
// when there is one (every element a u8), else the arguments `args`.
Result<Payload> payload_of(std::string_view key, const json::Document& doc, std::optional<json::Value> args,
                           std::optional<json::Value> bytes);

}  // namespace nuvra
