#pragma once
// A headless application with window `main` on the local start page, and a
// helper that sends one page call through the transport and waits for it.
#include <chrono>
#include <future>
#include <optional>

#include "main/dispatch.h"
#include "main/headless_plugins.h"
#include "platform/headless/headless_shell.h"

namespace nuvra::testing {

inline constexpr const char* kStartPage = "nuvra://localhost/index.html";

struct Bridge {
  platform::HeadlessShell shell;
  Runtime runtime;
  App app{shell, runtime, "0.3.4"};
  HeadlessPluginHost plugins{app};

  Bridge() { shell.put_window("main", kStartPage); }

  // nullopt when no answer came.
  std::optional<Answer> call(const std::string& key, Json args = Json::object(), const std::string& window = "main",
                             const std::string& url = kStartPage) {
    auto done = std::make_shared<std::promise<Answer>>();
    auto f = done->get_future();
    handle_page_call(app, plugins, key, CallContext{window, url}, Payload::of(args),
                     Resolver([done](Answer a) { done->set_value(std::move(a)); }));
    if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::nullopt;
    return f.get();
  }
};

// The JSON text of a rejection.
inline std::string rejection(const std::string& text) { return Json(text).dump(); }

}  // namespace nuvra::testing
