/*
 * Tests the customer-display commands end to end through `dispatch_command` over a headless shell,
 * plus the pure `validate` and overlay placement helpers. The fixture clears the module's tables
 * around each test, opens `main` and sets up two monitors. `call` sends a PageCall from `main` and
 * blocks until the resolver answers. The tests cover `list_monitors` output, how the setters store
 * and reconcile wanted outputs, how argument errors leave them untouched, and how
 * `identify_monitors` shows one overlay per monitor and closes them 3 s after the last call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "customer_display/commands.h"
#include "customer_display/display.h"
#include "main/dispatch.h"
#include "platform/headless/headless_shell.h"

using namespace nuvra;
using namespace nuvra::customer_display;
using platform::MonitorInfo;

namespace {

class DisplayCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clearing the tables stops outputs stored by one test from leaking into the next.
    customer_display::testing::reset_tables();
    shell.put_window("main", "https://shop.pos.nuvra.app/");
    // After the list come the current monitor and then the primary. The 1x1 monitor at 0,0 stands
    // at the first monitor's position, and `list_monitors` below reports that first monitor as the
    // cashier's; HP is reported as primary.
    shell.set_monitors({MonitorInfo{std::nullopt, 1920, 1080, 0, 0, 1.0}, MonitorInfo{"HP", 1280, 1024, -1280, 0, 1.0}},
                       MonitorInfo{"x", 1, 1, 0, 0, 1.0}, MonitorInfo{"HP", 1280, 1024, -1280, 0, 1.0});
  }
  void TearDown() override { customer_display::testing::reset_tables(); }

  Answer call(const std::string& name, Json args) {
    std::promise<Answer> p;
    auto f = p.get_future();
    // The resolver captures the promise by reference; `f.get()` blocks until it fires, so the
    // promise outlives every resolution.
    PageCall c{name, Payload::of(args), "main", Resolver([&](Answer a) { p.set_value(std::move(a)); })};
    // True means the command was accepted; the answer itself arrives through the future.
    EXPECT_TRUE(dispatch_command(app, std::move(c)));
    return f.get();
  }

  platform::HeadlessShell shell;
  Runtime runtime;
  App app{shell, runtime, "0.3.4"};
};

// How long a test waits for the overlays to close before it fails: far past
// their 3 s, for a loaded machine.
constexpr auto kLate = std::chrono::seconds(30);

// With no id, the output's monitor is picked automatically.
Output out(Role r, std::optional<std::string> id = std::nullopt) { return Output{r, std::move(id)}; }

}  // namespace

TEST(Validate, PairOrderAndTexts) {
  // Two distinct ids.
  const std::string A = "A|1x1|0,0", B = "B|1x1|1,0";
  struct Case {
    std::vector<Output> outputs;
    std::optional<std::string> want;
  };
  // Only one error text comes back. With several faults (the seventh case), the shared monitor of
  // the first two outputs is reported, not the repeated customer role. An output with no id never
  // counts as sharing a monitor, and ids compare with case, so `a|…` differs from `A|…`.
  const Case cases[] = {
      {{}, std::nullopt},
      {{out(Role::kCustomer)}, std::nullopt},
      {{out(Role::kCustomer), out(Role::kMenu)}, std::nullopt},
      {{out(Role::kCustomer, A), out(Role::kMenu, A)}, "display-outputs/monitor-shared"},
      {{out(Role::kCustomer, A), out(Role::kCustomer, A)}, "display-outputs/customer-twice"},
      {{out(Role::kMenu), out(Role::kMenu, B)}, "display-outputs/menu-twice"},
      {{out(Role::kCustomer, A), out(Role::kMenu, A), out(Role::kCustomer, B)}, "display-outputs/monitor-shared"},
      {{out(Role::kCustomer, A), out(Role::kMenu), out(Role::kCustomer, B)}, "display-outputs/customer-twice"},
      {{out(Role::kCustomer, "a|1x1|0,0"), out(Role::kMenu, A)}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(validate(c.outputs), c.want);
}

TEST_F(DisplayCommands, ListMonitorsEntriesInKeyOrder) {
  // Extra arguments are ignored. JSON keys come out sorted, and the nameless monitor is reported
  // as `Monitor`, with its id built from that name.
  const Answer a = call("list_monitors", {{"ignored", true}});
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.json,
            R"([{"height":1080,"hostsCashier":true,"id":"Monitor|1920x1080|0,0","name":"Monitor","primary":false,"width":1920,"x":0,"y":0},)"
            R"({"height":1024,"hostsCashier":false,"id":"HP|1280x1024|-1280,0","name":"HP","primary":true,"width":1280,"x":-1280,"y":0}])");
  // A failed monitor query yields an empty list, not an error.
  shell.fail_monitor_query(true);
  EXPECT_EQ(call("list_monitors", Json::object()).json, "[]");
  // With `main` closed, the command fails and returns the text as a JSON string.
  shell.request_close("main");
  shell.run_pending();
  const Answer none = call("list_monitors", Json::object());
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.json, R"("La ventana principal no está abierta")");
}

TEST_F(DisplayCommands, SettersStoreAndReconcile) {
  // Stores two outputs and reconciles before answering, so the menu window already exists when the
  // answer arrives.
  Answer a = call("set_display_outputs", {{"outputs", {{{"role", "menu"}}, {{"role", "customer"}}}}});
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, "null");
  EXPECT_EQ(wanted_outputs().size(), 2u);
  EXPECT_TRUE(shell.has_window("menu"));  // the pass ran before the answer

  // A rejected list keeps the two outputs stored before it.
  a = call("set_display_outputs", {{"outputs", {{{"role", "menu"}, {"monitorId", "X"}}, {{"role", "customer"}, {"monitorId", "X"}}}}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, R"("display-outputs/monitor-shared")");
  EXPECT_EQ(wanted_outputs().size(), 2u);

  // `enabled: true` replaces the store with one automatic customer output; `false` empties it.
  a = call("set_customer_display", {{"enabled", true}});
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(wanted_outputs(), (std::vector<Output>{out(Role::kCustomer)}));
  a = call("set_customer_display", {{"enabled", false}});
  EXPECT_TRUE(wanted_outputs().empty());
}

TEST_F(DisplayCommands, ArgumentErrorsLeaveOutputsAlone) {
  // Each failed call below must leave this one menu output in place.
  store_outputs({out(Role::kMenu)});
  // Only a real boolean is accepted; a string or a number is refused, and a missing key has its
  // own text.
  const std::pair<const char*, Json> cases[] = {
      {"invalid args `enabled` for command `set_customer_display`: invalid type: string \"true\", expected a boolean",
       Json{{"enabled", "true"}}},
      {"invalid args `enabled` for command `set_customer_display`: invalid type: integer `1`, expected a boolean",
       Json{{"enabled", 1}}},
      {"invalid args `enabled` for command `set_customer_display`: command set_customer_display missing required key enabled",
       Json::object()},
  };
  for (const auto& [want, args] : cases) {
    const Answer a = call("set_customer_display", args);
    EXPECT_FALSE(a.ok);
    // The error answer is the message encoded as a JSON string.
    EXPECT_EQ(a.json, Json(want).dump());
  }
  const std::pair<const char*, Json> output_cases[] = {
      {"invalid args `outputs` for command `set_display_outputs`: invalid type: null, expected a sequence",
       Json{{"outputs", nullptr}}},
      {"invalid args `outputs` for command `set_display_outputs`: invalid type: map, expected a sequence",
       Json{{"outputs", {{"role", "menu"}}}}},
      {"invalid args `outputs` for command `set_display_outputs`: missing field `role`",
       Json{{"outputs", Json::array({Json::object()})}}},
  };
  for (const auto& [want, args] : output_cases) {
    const Answer a = call("set_display_outputs", args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, Json(want).dump());
  }
  EXPECT_EQ(wanted_outputs(), (std::vector<Output>{out(Role::kMenu)}));
}

TEST(Overlay, PlacementCentredInMonitorNumbers) {
  struct Case {
    MonitorView m;
    double x, y;
  };
  // x = left + (width − 360) / 2 and y = top + (height − 240) / 2. For 1920x1080 at 0,0 that gives
  // 780 and 420; for 1280 at 1920 it gives 1920 + 460 = 2380. An odd width keeps its half (780.5),
  // a monitor narrower than 360 gives a negative x (−30), and no scale factor is applied (2880
  // gives 1260).
  const Case cases[] = {
      {{"a", 1920, 1080, 0, 0}, 780, 420},
      {{"a", 1280, 1024, 1920, 0}, 2380, 392},
      {{"a", 1920, 1080, -1920, 0}, -1140, 420},
      {{"a", 1921, 1080, 0, 0}, 780.5, 420},
      {{"a", 300, 1080, 0, 0}, -30, 420},
      {{"a", 2880, 1800, 0, 0}, 1260, 780},
  };
  for (const auto& c : cases) {
    const auto s = overlay_settings(0, c.m);
    EXPECT_EQ(*s.x, c.x);
    EXPECT_EQ(*s.y, c.y);
  }
  // Index 2 gives label `identify-2` but shows the number 3, so monitors are shown counting from
  // one.
  const auto s = overlay_settings(2, MonitorView{"a", 1920, 1080, 0, 0});
  EXPECT_EQ(s.label, "identify-2");
  EXPECT_EQ(s.url, "identificar.html");
  EXPECT_FALSE(s.external);
  EXPECT_EQ(s.title, "Identificar monitor");
  EXPECT_EQ(s.init_scripts, std::vector<std::string>{"window.__NUVRA_MONITOR_NUMBER__ = 3;"});
  EXPECT_EQ(s.width, 360);
  EXPECT_EQ(s.height, 240);
  EXPECT_TRUE(s.always_on_top);
  EXPECT_TRUE(s.overlay);
  EXPECT_FALSE(s.focused);
  EXPECT_FALSE(s.decorations);
  EXPECT_FALSE(s.resizable);
}

TEST_F(DisplayCommands, IdentifySkipsARefusedOverlayAndClosesTheRestAfterThreeSeconds) {
  // Three monitors, and the build hook refuses only the second overlay.
  shell.set_monitors({MonitorInfo{"A", 1920, 1080, 0, 0, 1.0}, MonitorInfo{"B", 1920, 1080, 1920, 0, 1.0},
                      MonitorInfo{"C", 1920, 1080, 3840, 0, 1.0}},
                     std::nullopt, std::nullopt);
  shell.set_build_hook([](const platform::WindowSettings& s) -> std::optional<std::string> {
    if (s.label == "identify-1") return std::string("refused");
    return std::nullopt;
  });
  ::testing::internal::CaptureStderr();
  const auto called = std::chrono::steady_clock::now();
  const Answer a = call("identify_monitors", Json::object());
  // The refusal is logged with the monitor's one-based number, and the call still succeeds.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "no se pudo identificar el monitor 2: refused\n");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.json, "null");
  EXPECT_TRUE(shell.has_window("identify-0"));
  EXPECT_TRUE(shell.has_window("identify-2"));
  // Nothing is closed yet when the answer arrives; only the two built overlays are closed later.
  EXPECT_TRUE(shell.closes_requested().empty());
  // The closer wakes 3 s after the call restarted the overlays' time, which
  // is after `called`; the wait is long so that a loaded machine cannot miss it.
  const auto bound = called + kLate;
  // Polls every 20 ms until both closes are seen or the 30 s bound passes.
  while (shell.closes_requested().size() < 2 && std::chrono::steady_clock::now() < bound)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto closed = std::chrono::steady_clock::now();
  EXPECT_EQ(shell.closes_requested(), (std::vector<std::string>{"identify-0", "identify-2"}));
  // The closes come at least 3 s after the call.
  EXPECT_GE(closed - called, std::chrono::seconds(3));
}

// Calls while the overlays are up (a page calling in a loop) keep the
// overlays where they are and start their 3 s again: one window per
// monitor, closed 3 s after the last call.
TEST_F(DisplayCommands, IdentifyAgainKeepsTheOverlaysUpUntilThreeSecondsAfterTheLastCall) {
  // The first call builds one overlay for each of the fixture's two monitors.
  ASSERT_TRUE(call("identify_monitors", Json::object()).ok);
  const auto first = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  constexpr int kCalls = 500;
  std::vector<std::future<Answer>> answers;
  for (int i = 0; i < kCalls; ++i)
    answers.push_back(std::async(std::launch::async, [&] { return call("identify_monitors", Json::object()); }));
  for (auto& a : answers) {
    const Answer got = a.get();
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.json, "null");
  }
  // The last call is timed from just before it starts: its restart comes
  // after `last`, so the overlays may not close before last + 3 s.
  const auto last = std::chrono::steady_clock::now();
  ASSERT_TRUE(call("identify_monitors", Json::object()).ok);
  // Still only two builds after 502 calls: repeated calls reuse the open overlays rather than
  // building new ones.
  ASSERT_EQ(shell.builds().size(), 2u);
  EXPECT_EQ(shell.builds()[0].label, "identify-0");
  EXPECT_EQ(shell.builds()[1].label, "identify-1");
  const auto bound = last + kLate;
  while (shell.closes_requested().size() < 2 && std::chrono::steady_clock::now() < bound)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto closed = std::chrono::steady_clock::now();
  // Closing at least 3 s after `last` shows that every call restarts the timer.
  EXPECT_GE(closed - last, std::chrono::seconds(3));
  std::vector<std::string> got = shell.closes_requested();
  // Sorted first, because this test does not fix the order of the closes.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"identify-0", "identify-1"}));
  const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  // Prints the timings for inspection only; nothing is asserted on them.
  std::fprintf(stderr, "identify: closed %lld ms after the last call, %lld ms after the first\n",
               static_cast<long long>(ms(closed - last)), static_cast<long long>(ms(closed - first)));
}

TEST_F(DisplayCommands, IdentifyWithoutMainIsRefused) {
  shell.request_close("main");
  shell.run_pending();
  // Refused with the same text as `list_monitors`, before any overlay is built.
  const Answer a = call("identify_monitors", Json::object());
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, R"("La ventana principal no está abierta")");
  EXPECT_TRUE(shell.builds().empty());
}
