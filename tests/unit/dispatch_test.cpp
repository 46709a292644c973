/*
 * Tests that command names sent to dispatch_command are matched exactly and that two commands
 * return their JSON with fixed member order. The fixture makes an App from a headless shell and
 * runtime, sends a PageCall, and waits on a promise that the call's resolver fulfils.
 */
#include <gtest/gtest.h>

#include <future>

#include "main/dispatch.h"
#include "platform/headless/headless_shell.h"

using namespace nuvra;

namespace {

// call returns nullopt when dispatch_command turns the call down, and otherwise blocks until the
// resolver delivers the Answer.
struct Fixture {
  platform::HeadlessShell shell;
  Runtime runtime;
  App app{shell, runtime, "0.3.4"};

  std::optional<Answer> call(const std::string& name, Json args = Json::object()) {
    std::promise<Answer> p;
    auto f = p.get_future();
    PageCall c{name, Payload::of(args), "main", Resolver([&](Answer a) { p.set_value(std::move(a)); })};
    if (!dispatch_command(app, std::move(c))) return std::nullopt;
    return f.get();
  }
};

}  // namespace

TEST(Dispatch, SystemInfoMembersInKeyOrder) {
  Fixture f;
  // An unknown argument must not change the answer or cause an error.
  auto a = f.call("get_system_info", {{"ignored", 1}});
  ASSERT_TRUE(a && a->ok);
  // The architecture as CMake names the one it builds for.
  EXPECT_EQ(a->json, std::string(R"({"arch":")") + NUVRA_TEST_SYSTEM_PROCESSOR +
                         R"(","family":"unix","os":"linux","shellVersion":"0.3.4"})");
}

TEST(Dispatch, CapabilitiesRecord) {
  Fixture f;
  auto a = f.call("get_shell_capabilities");
  ASSERT_TRUE(a && a->ok);
  EXPECT_EQ(a->json,
            R"({"customerDisplay":true,"displayOutputs":true,"documents":true,"escpos":["raster","reverse","barcode","ean13","cut"],"platform":"webkitgtk","transports":["system","serial","network"]})");
}

// Case, a trailing space, a prefix, an empty name and a longer name must all be turned down.
TEST(Dispatch, NamesMatchExactly) {
  Fixture f;
  for (const char* name : {"Get_system_info", "get_system_info ", "get_system", "", "x", "get_system_info_and_more_and_more"})
    EXPECT_FALSE(f.call(name).has_value()) << name;
}
