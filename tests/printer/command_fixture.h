#pragma once
// Calls page commands the way the window shell does: through the
// dispatcher, with the headless shell standing in for the windows.
#include <future>
#include <string>

#include "main/dispatch.h"
#include "platform/headless/headless_shell.h"

namespace nuvra::test {

struct CommandFixture {
  platform::HeadlessShell shell;
  Runtime runtime;
  App app{shell, runtime, "0.3.4"};

  Answer call(const std::string& name, Json args) {
    std::promise<Answer> p;
    auto f = p.get_future();
    PageCall c{name, Payload::of(args), "main", Resolver([&](Answer a) { p.set_value(std::move(a)); })};
    if (!dispatch_command(app, std::move(c))) return Answer::reject("not handled");
    return f.get();
  }
};

// The JSON text of a success text answer / of a rejection.
inline std::string ok_text(const std::string& t) { return Answer::text(t).json; }
inline std::string reject_text(const std::string& t) { return Answer::reject(t).json; }

}  // namespace nuvra::test
