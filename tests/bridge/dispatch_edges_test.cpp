// Argument decoding through the whole bridge: the first argument in table
// order decides, and every failure names the key and the command.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "bridge/bridge_fixture.h"
#include "main/setup.h"

using namespace nuvra;
using nuvra::testing::Bridge;
using nuvra::testing::rejection;

namespace {
constexpr const char* kTenantPage = "https://cafe.pos.nuvra.app/caja";
}

TEST(DispatchEdges, ArgumentErrors) {
  Bridge b;
  struct Case {
    const char* key;
    Json args;
    const char* want;
  };
  const Case cases[] = {
      {"print_raw", Json::object(),
       "invalid args `target` for command `print_raw`: command print_raw missing required key target"},
      {"print_raw", Json{{"target", {{"kind", "network"}, {"host", "127.0.0.1"}}}, {"data", {1, 256}}},
       "invalid args `data` for command `print_raw`: invalid value: integer `256`, expected u8"},
      {"print_raw", Json{{"target", {{"kind", "network"}, {"host", "127.0.0.1"}}}, {"data", {-1}}},
       "invalid args `data` for command `print_raw`: invalid value: integer `-1`, expected u8"},
      {"print_raw", Json{{"target", {{"kind", "network"}, {"host", "127.0.0.1"}}}, {"data", {1.5}}},
       "invalid args `data` for command `print_raw`: invalid type: floating point `1.5`, expected u8"},
      {"print_raw", Json{{"target", {{"kind", "network"}, {"host", "127.0.0.1"}}}, {"data", {"x"}}},
       "invalid args `data` for command `print_raw`: invalid type: string \"x\", expected u8"},
      {"fetch_terminal_tenant", Json{{"kind", "slug"}},
       "invalid args `value` for command `fetch_terminal_tenant`: command fetch_terminal_tenant missing required key "
       "value"},
      {"fetch_terminal_tenant", Json::object(),
       "invalid args `kind` for command `fetch_terminal_tenant`: command fetch_terminal_tenant missing required key "
       "kind"},
      {"set_customer_display", Json{{"enabled", "true"}},
       "invalid args `enabled` for command `set_customer_display`: invalid type: string \"true\", expected a boolean"},
      {"open_external", Json{{"url", 5}},
       "invalid args `url` for command `open_external`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    // The pairing commands are granted to the local start page only.
    const bool local_only = std::string(c.key) == "fetch_terminal_tenant";
    auto a = b.call(c.key, c.args, "main", local_only ? nuvra::testing::kStartPage : kTenantPage);
    ASSERT_TRUE(a) << c.key;
    EXPECT_FALSE(a->ok) << c.key;
    EXPECT_EQ(a->json, rejection(c.want)) << c.key;
  }
}

TEST(DispatchEdges, BytesPayloadIsRefusedForJsonArguments) {
  Bridge b;
  auto done = std::make_shared<std::promise<Answer>>();
  auto f = done->get_future();
  Payload bytes;
  bytes.is_bytes = true;
  bytes.bytes = {1, 2, 3};
  handle_page_call(b.app, b.plugins, "open_external", CallContext{"main", kTenantPage}, bytes,
                   Resolver([done](Answer a) { done->set_value(std::move(a)); }));
  EXPECT_EQ(f.get().json, rejection("invalid args `url` for command `open_external`: command open_external expected a "
                                    "value for key url but the IPC call used a bytes payload"));
}

TEST(DispatchEdges, UpdateStatusNeedsTheRegisteredState) {
  Bridge b;
  auto a = b.call("get_update_status", Json::object(), "main", kTenantPage);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->json, rejection("state not managed for field `state` on command `get_update_status`. You must call "
                               "`.manage()` before using this command"));
  // setup starts threads that use the application for the life of the
  // process, which the program ends with _Exit. Ending a test process
  // normally would pull the application and the statics from under them,
  // so the calls after setup run in a process of their own that ends alike.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto& live = *new Bridge;  // for the life of the process, as in the program
        setup(live.app);
        const auto status = live.call("get_update_status", Json{{"ignored", true}}, "main", kTenantPage);
        const auto info = live.call("get_system_info", Json::object(), "main", kTenantPage);
        // The seeded version equals the one get_system_info reports.
        std::fprintf(stderr, "status %s\nversion %s\n", status && status->ok ? status->json.c_str() : "(failed)",
                     info && info->ok ? Json::parse(info->json)["shellVersion"].dump().c_str() : "(failed)");
        std::fflush(stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      "status \\{\"state\":\"idle\",\"kind\":\"shell\",\"currentVersion\":\"0\\.3\\.4\"\\}\nversion \"0\\.3\\.4\"\n");
}
