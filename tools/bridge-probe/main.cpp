// The headless bridge probe: reads one JSON request per line on standard
// input and prints one JSON line per request on standard output.
//
//   {"key": "get_system_info", "window": "main", "origin": "local", "args": {}}
//     -> {"ok": <answer>} or {"err": "<text>"}
//
//   {"serve": "nuvra://localhost/identificar"}
//     -> {"key": ..., "type": ..., "csp": <header or null>, "body": <text or null>, "bytes": N}
//
// "window" defaults to "main", "origin" to "local" (the embedded start page),
// "args" to {}; "bytes": [..] in place of "args" sends a raw byte payload.
// Any other origin is the calling page's URL. Each line is read as the
// window shell reads a page's message (same depth bound, same readers), and
// each call goes through the grants, argument decoding and dispatch exactly
// as a page's would, after the setup step, with window `main` open on the
// local start page.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <optional>
#include <string>

#include "assets/store.h"
#include "config/app_config.h"
#include "main/dispatch.h"
#include "main/headless_plugins.h"
#include "main/setup.h"
#include "platform/headless/headless_shell.h"

namespace {

using nuvra::Json;

// A command that restarts the program never answers.
constexpr auto kAnswerTimeout = std::chrono::seconds(120);

std::string error_line(const std::string& text) {
  return Json{{"err", text}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

class Probe {
 public:
  Probe() : app_(shell_, runtime_, nuvra::config::package_info().version.to_string()), plugins_(app_) {
    shell_.put_window("main", shell_.local_origin_root() + "index.html");
    nuvra::setup(app_);
  }

  std::string handle(const nuvra::json::Document& request) {
    try {
      return route(request);
    } catch (const nuvra::json::ReadError& e) {
      return error_line(std::string("invalid request: ") + e.what());
    }
  }

 private:
  using Value = nuvra::json::Value;

  std::string route(const nuvra::json::Document& request) {
    const Value& root = request;
    if (!root.is_object()) return error_line("request must be a JSON object");
    std::optional<Value> key, window, origin, args, bytes, serve;
    for (const auto& [name, value] : root.members()) {
      if (name == "key") key = value;
      else if (name == "window") window = value;
      else if (name == "origin") origin = value;
      else if (name == "args") args = value;
      else if (name == "bytes") bytes = value;
      else if (name == "serve") serve = value;
    }
    if (key) return page_call(request, *key, window, origin, args, bytes);
    if (serve) {
      if (!serve->is_string()) return error_line("`serve` must be a string");
      return nuvra::assets::describe_for_probe(serve->string()).dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    return error_line("unknown request: expected a member `key` or `serve`");
  }

  std::string page_call(const nuvra::json::Document& request, const Value& key, std::optional<Value> window,
                        std::optional<Value> origin, std::optional<Value> args, std::optional<Value> bytes) {
    if (!key.is_string() || (window && !window->is_string()) || (origin && !origin->is_string()))
      return error_line("`key`, `window` and `origin` must be strings");
    const std::string name = key.string();
    const std::string from = origin ? origin->string() : "local";
    nuvra::CallContext ctx;
    ctx.window_label = window ? window->string() : "main";
    ctx.page_url = from == "local" ? shell_.local_origin_root() + "index.html" : from;
    auto payload = nuvra::payload_of(name, request, args, bytes);
    if (!payload) return error_line(payload.error());

    auto done = std::make_shared<std::promise<nuvra::Answer>>();
    auto answered = done->get_future();
    nuvra::handle_page_call(app_, plugins_, name, ctx, std::move(*payload),
                            nuvra::Resolver([done](nuvra::Answer a) { done->set_value(std::move(a)); }));
    if (answered.wait_for(kAnswerTimeout) != std::future_status::ready) return error_line("no answer");
    const nuvra::Answer a = answered.get();
    // The answer is already JSON text (a rejection is a JSON string).
    return std::string(a.ok ? "{\"ok\":" : "{\"err\":") + a.json + "}";
  }

  nuvra::platform::HeadlessShell shell_;
  nuvra::Runtime runtime_;
  nuvra::App app_;
  nuvra::HeadlessPluginHost plugins_;
};

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  Probe probe;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::optional<nuvra::json::Document> request;
    std::string out;
    try {
      request.emplace(std::move(line));
    } catch (const nuvra::json::ReadError& e) {
      out = error_line(std::string("invalid JSON: ") + e.what());
    }
    if (request) out = probe.handle(*request);
    std::cout << out << '\n' << std::flush;
  }
  // As the window shell ends: the watcher threads that setup started run
  // for the life of the process, so nothing is torn down under them.
  std::fflush(nullptr);
  std::_Exit(0);
}
