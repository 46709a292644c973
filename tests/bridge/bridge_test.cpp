/*
 * Sends page calls through the Bridge fixture to check the permission layer. Granted calls reach
 * their handlers from both the local start page and a tenant origin. Calls refused by window,
 * origin or exact key get an ACL rejection, and nothing reaches the shell. The tests also check
 * tray functions answering "plugin tray not found", the app plugin's answers and argument checks,
 * the opener's address filter and failure reporting, and the headless shell's bounded event log.
 */
#include <gtest/gtest.h>

#include "bridge_fixture.h"
#include "config/grants.h"

using namespace nuvra;
using nuvra::testing::Bridge;
using nuvra::testing::rejection;

namespace {
// A tenant origin with a query and fragment; calls from it must be granted like the bare origin.
const std::string kTenantPage = "https://shop.pos.nuvra.app/caja?x=1#top";
}

// The same answer from both origins; shellVersion is the version the fixture passes to App.
TEST(Bridge, GrantedCallReachesTheDispatcher) {
  Bridge b;
  for (const std::string& url : {std::string(nuvra::testing::kStartPage), kTenantPage}) {
    auto a = b.call("get_system_info", Json::object(), "main", url);
    ASSERT_TRUE(a) << url;
    EXPECT_TRUE(a->ok);
    EXPECT_EQ(a->json, R"({"arch":"x86_64","family":"unix","os":"linux","shellVersion":"0.3.4"})");
  }
}

// Each case differs from an allowed call in one respect: a window without the grant, a foreign
// host, plain http, key case, a trailing space, or an ungranted plugin function. The message
// echoes the key verbatim, and no address is opened.
TEST(Bridge, RefusedCallsNeverReachAHandler) {
  Bridge b;
  struct Case {
    std::string key, window, url;
  };
  for (const Case& c : std::vector<Case>{
           {"apply_update", "customer", nuvra::testing::kStartPage},
           {"get_system_info", "identify-0", nuvra::testing::kStartPage},
           {"get_system_info", "main", "https://shop.evil.example/"},
           {"get_system_info", "main", "http://shop.pos.nuvra.app/"},
           {"Get_system_info", "main", nuvra::testing::kStartPage},
           {"get_system_info ", "main", nuvra::testing::kStartPage},
           {"plugin:updater|check", "main", nuvra::testing::kStartPage},
           {"plugin:shell|execute", "main", nuvra::testing::kStartPage},
           {"plugin:window|set_size", "main", kTenantPage},
           {"plugin:app|name", "identify-3", nuvra::testing::kStartPage},
       }) {
    auto a = b.call(c.key, Json::object(), c.window, c.url);
    ASSERT_TRUE(a) << c.key;
    EXPECT_FALSE(a->ok);
    EXPECT_EQ(a->json, rejection("Command " + c.key + " not allowed by ACL")) << c.window << " " << c.url;
  }
  EXPECT_TRUE(b.shell.opened_uris().empty());
}

// rfind at position 0 tests the "plugin:tray|" prefix. Each such row is granted for "menu" but has
// no plugin behind it, and the count pins twelve rows so adding or removing one is noticed.
TEST(Bridge, TrayFunctionsAnswerPluginNotFound) {
  Bridge b;
  size_t tray = 0;
  for (const config::GrantRow& row : config::grant_table()) {
    if (std::string_view(row.key).rfind("plugin:tray|", 0) != 0) continue;
    ++tray;
    for (const std::string& url : {std::string(nuvra::testing::kStartPage), kTenantPage}) {
      auto a = b.call(std::string(row.key), Json::object(), "menu", url);
      ASSERT_TRUE(a);
      EXPECT_EQ(a->json, rejection("plugin tray not found")) << row.key;
    }
  }
  EXPECT_EQ(tray, 12u);
}

// A granted function that its registered plugin does not serve answers "Command … not found" with
// only the function name. An unknown plugin answers "plugin … not found", and an ungranted key
// gets the ACL message.
TEST(Bridge, UnservedFunctionOfARegisteredPluginIsNotFound) {
  // The headless host has no windows to measure.
  Bridge b;
  auto a = b.call("plugin:window|inner_size");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->json, rejection("Command inner_size not found"));
}

// The customer window on the tenant page may read app information, even though it is refused
// apply_update. bundle_type is null in the headless build.
TEST(Bridge, AppInformation) {
  Bridge b;
  struct Case {
    const char* key;
    const char* json;
  };
  for (const Case& c : {Case{"plugin:app|name", R"("Nuvra Negocios Escritorio")"},
                        Case{"plugin:app|version", R"("0.3.4")"},
                        Case{"plugin:app|identifier", R"("com.nuvra.pos-terminal")"},
                        Case{"plugin:app|bundle_type", "null"},
                        Case{"plugin:app|supports_multiple_windows", "true"},
                        Case{"plugin:app|shell_version", R"("0.3.4")"}}) {
    auto a = b.call(c.key, Json::object(), "customer", kTenantPage);
    ASSERT_TRUE(a) << c.key;
    EXPECT_TRUE(a->ok) << c.key;
    EXPECT_EQ(a->json, c.json) << c.key;
  }
}

// Well-formed register and remove answer null, and a missing key is named in the rejection. An
// empty expected json marks a wrong type or value, where only the "invalid args `" prefix is
// checked.
TEST(Bridge, AppListenersAreAcceptedAndArgumentsChecked) {
  Bridge b;
  struct Case {
    const char* key;
    Json args;
    std::string json;
  };
  for (const Case& c : {
           Case{"plugin:app|register_listener", {{"event", "back-button"}, {"handler", 7}}, "null"},
           Case{"plugin:app|remove_listener", {{"event", "back-button"}, {"channelId", 7}}, "null"},
           Case{"plugin:app|register_listener", {{"handler", 7}},
                rejection("invalid args `event` for command `register_listener`: command register_listener missing "
                          "required key event")},
           Case{"plugin:app|register_listener", {{"event", "back-button"}},
                rejection("invalid args `handler` for command `register_listener`: command register_listener "
                          "missing required key handler")},
           Case{"plugin:app|remove_listener", {{"event", 1}, {"channelId", 7}}, ""},
           Case{"plugin:app|remove_listener", {{"event", "back-button"}, {"channelId", -1}}, ""},
       }) {
    auto a = b.call(c.key, c.args, "main", kTenantPage);
    ASSERT_TRUE(a) << c.key;
    if (c.json.empty()) {
      EXPECT_FALSE(a->ok) << c.args.dump();
      EXPECT_EQ(a->json.rfind("\"invalid args `", 0), 0u) << a->json;
    } else {
      EXPECT_EQ(a->json, c.json) << c.args.dump();
    }
  }
}

// Only web, mail and phone addresses reach the shell, in call order; each refused address is
// echoed in its rejection. A call without a path fails on the missing argument.
TEST(Bridge, OpenerAcceptsWebMailAndPhoneAddressesOnly) {
  Bridge b;
  for (const char* ok : {"https://nuvra.app/ayuda", "http://example.com", "mailto:ventas@nuvra.app", "tel:5551234"}) {
    auto a = b.call("plugin:shell|open", {{"path", ok}}, "main", kTenantPage);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->ok) << ok << " " << a->json;
  }
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "https://", "https://a", "HTTPS://nuvra.app",
                              "ftp://nuvra.app/x", "https://-x", "smb://host/share", "mailto:"}) {
    auto a = b.call("plugin:shell|open", {{"path", refused}}, "main", kTenantPage);
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->ok) << refused;
    EXPECT_EQ(a->json, rejection(std::string("the address `") + refused + "` may not be opened"));
  }
  EXPECT_EQ(b.shell.opened_uris(), (std::vector<std::string>{"https://nuvra.app/ayuda", "http://example.com",
                                                              "mailto:ventas@nuvra.app", "tel:5551234"}));
  auto missing = b.call("plugin:shell|open");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->json, rejection("invalid args `path` for command `open`: command open missing required key path"));
}

// When the open hook returns an error text, that text becomes the rejection.
TEST(Bridge, OpenerFailureIsReported) {
  Bridge b;
  b.shell.set_open_hook([](const std::string&) { return std::optional<std::string>("no default browser"); });
  auto a = b.call("plugin:shell|open", {{"path", "https://nuvra.app"}});
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->json, rejection("no default browser"));
}

// After n + 10 events only the last n remain, so the log runs from "e10" to "e" + (n + 9).
TEST(HeadlessShell, KeepsOnlyTheLatestEvents) {
  platform::HeadlessShell shell;
  const size_t n = platform::HeadlessShell::kKeptEvents;
  for (size_t i = 0; i < n + 10; ++i) shell.emit_all("e" + std::to_string(i), "null");
  const auto events = shell.events();
  ASSERT_EQ(events.size(), n);
  EXPECT_EQ(events.front().name, "e10");
  EXPECT_EQ(events.back().name, "e" + std::to_string(n + 9));
}
