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
// "args" to {}. Any other origin is the calling page's URL. Each call goes
// through the grants, argument decoding and dispatch exactly as a page's
// would, after the setup step, with window `main` open on the local start page.
#include <chrono>
#include <future>
#include <iostream>
#include <string>

#include "assets/store.h"
#include "config/app_config.h"
#include "main/headless_plugins.h"
#include "main/page_transport.h"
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

  std::string handle(const Json& request) {
    if (!request.is_object()) return error_line("request must be a JSON object");
    if (request.contains("key")) return page_call(request);
    if (auto it = request.find("serve"); it != request.end()) {
      if (!it->is_string()) return error_line("`serve` must be a string");
      return nuvra::assets::describe_for_probe(it->get<std::string>())
          .dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    return error_line("unknown request: expected a member `key` or `serve`");
  }

 private:
  std::string page_call(const Json& request) {
    const Json& key = request["key"];
    const Json window = request.value("window", Json("main"));
    const Json origin = request.value("origin", Json("local"));
    if (!key.is_string() || !window.is_string() || !origin.is_string())
      return error_line("`key`, `window` and `origin` must be strings");
    nuvra::CallContext ctx;
    ctx.window_label = window.get<std::string>();
    ctx.page_url = origin == "local" ? shell_.local_origin_root() + "index.html" : origin.get<std::string>();
    nuvra::Payload payload;
    if (auto it = request.find("args"); it != request.end()) payload.value = *it;

    auto done = std::make_shared<std::promise<nuvra::Answer>>();
    auto answered = done->get_future();
    nuvra::handle_page_call(app_, plugins_, key.get<std::string>(), ctx, std::move(payload),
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
    std::string out;
    try {
      out = probe.handle(Json::parse(line));
    } catch (const Json::parse_error& e) {
      out = error_line(std::string("invalid JSON: ") + e.what());
    }
    std::cout << out << '\n' << std::flush;
  }
  return 0;
}
