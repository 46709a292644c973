/*
 * Drives reconcile against a headless shell and checks which display windows it builds, with which
 * settings, and which it closes. Each test starts with three monitors and a main window on a
 * tenant page. It stores the wanted outputs, calls reconcile, then reads shell.builds(),
 * closes_requested() and opened_on(). An output has a role and an optional monitor id of the form
 * name|WxH|x,y. Closes are carried out by shell.run_pending(), so the order of reconcile and
 * run_pending calls decides what a pass finds.
 */
#include <gtest/gtest.h>

#include "customer_display/display.h"
#include "platform/headless/headless_shell.h"

using namespace nuvra;
using namespace nuvra::customer_display;
using platform::MonitorInfo;

namespace {

// Monitor ids are built from name, size and position. kM2, for example, becomes
// Right|1280x1024|3840,0, the string the tests store and expect back from opened_on.
const MonitorInfo kM0{"Cashier", 1920, 1080, 0, 0, 1.0};
const MonitorInfo kM1{"Left", 1920, 1080, 1920, 0, 1.0};
// Its scale of 2.0 checks that builds keep physical positions: x is expected as 3840, not 1920.
const MonitorInfo kM2{"Right", 1280, 1024, 3840, 0, 2.0};

class Reconcile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stored outputs and opened_on records live outside the fixture, so they are cleared
    // before and after each test to keep tests from seeing each other's state.
    customer_display::testing::reset_tables();
    // Only the scheme, host and port of this URL reach the display URLs. The path, query and
    // fragment are dropped, which gives the host and port followed by /pantalla-cliente.
    shell.put_window("main", "https://shop.pos.nuvra.app:8443/caja/venta?x=1#top");
    shell.set_monitors({kM0, kM1, kM2}, kM0, kM0);
  }
  void TearDown() override { customer_display::testing::reset_tables(); }

  std::vector<platform::WindowSettings> builds() { return shell.builds(); }

  platform::HeadlessShell shell;
  Runtime runtime;
  // Members are built in declaration order, so shell and runtime already exist when App receives
  // them.
  App app{shell, runtime, "0.3.4"};
};

}  // namespace

TEST_F(Reconcile, OutputsWithIdsAreResolvedFirst) {
  // The customer output has an id, so it is built first even though it is listed second. The
  // automatic menu output then takes Left, at x 1920.
  store_outputs({Output{Role::kMenu, std::nullopt}, Output{Role::kCustomer, std::string("Right|1280x1024|3840,0")}});
  reconcile(app);
  const auto b = builds();
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].label, "customer");
  EXPECT_EQ(b[0].url, "https://shop.pos.nuvra.app:8443/pantalla-cliente");
  EXPECT_EQ(b[0].title, "Pantalla del cliente");
  // Physical numbers are passed through, whatever the scale factor.
  EXPECT_EQ(b[0].x, 3840.0);
  EXPECT_EQ(b[0].y, 0.0);
  EXPECT_TRUE(b[0].external);
  EXPECT_TRUE(b[0].fullscreen);
  EXPECT_FALSE(b[0].resizable);
  EXPECT_FALSE(b[0].decorations);
  EXPECT_FALSE(b[0].focused);
  EXPECT_EQ(b[1].label, "menu");
  EXPECT_EQ(b[1].url, "https://shop.pos.nuvra.app:8443/pantalla-cliente?output=menu");
  EXPECT_EQ(b[1].title, "Pantalla de menú");
  EXPECT_EQ(b[1].x, 1920.0);
  EXPECT_EQ(opened_on(Role::kCustomer), "Right|1280x1024|3840,0");
  EXPECT_EQ(opened_on(Role::kMenu), "Left|1920x1080|1920,0");
}

TEST_F(Reconcile, AnUnchangedPassBuildsNothing) {
  store_outputs({Output{Role::kCustomer, std::nullopt}});
  reconcile(app);
  // Two more passes with the same outputs and monitors leave the build count at one.
  reconcile(app);
  reconcile(app);
  EXPECT_EQ(builds().size(), 1u);
  EXPECT_TRUE(shell.has_window("customer"));
}

TEST_F(Reconcile, SecondAutomaticOutputFindsNoMonitorAndIsClosed) {
  // With only Left free, customer takes it and menu finds nothing, so menu is neither built nor
  // recorded.
  shell.set_monitors({kM0, kM1}, kM0, kM0);
  store_outputs({Output{Role::kCustomer, std::nullopt}, Output{Role::kMenu, std::nullopt}});
  reconcile(app);
  const auto b = builds();
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].label, "customer");
  EXPECT_EQ(b[0].x, 1920.0);
  EXPECT_FALSE(opened_on(Role::kMenu));
}

TEST_F(Reconcile, OneMonitorNeverOpensADisplay) {
  shell.set_monitors({kM0}, kM0, kM0);
  store_outputs({Output{Role::kCustomer, std::nullopt}});
  reconcile(app);
  EXPECT_TRUE(builds().empty());
}

TEST_F(Reconcile, LocalStartPageLeavesWindowsAloneUnlessUnassigned) {
  store_outputs({Output{Role::kCustomer, std::nullopt}});
  reconcile(app);
  ASSERT_EQ(builds().size(), 1u);
  ASSERT_TRUE(shell.navigate("main", "nuvra://localhost/#olvidar").ok());
  // Moving the wanted monitor while main shows a local page changes nothing.
  store_outputs({Output{Role::kCustomer, std::string("Right|1280x1024|3840,0")}});
  reconcile(app);
  EXPECT_EQ(builds().size(), 1u);
  EXPECT_TRUE(shell.closes_requested().empty());
  EXPECT_EQ(opened_on(Role::kCustomer), "Left|1920x1080|1920,0");
  // With nothing wanted the windows are closed even then.
  store_outputs({});
  reconcile(app);
  EXPECT_EQ(shell.closes_requested(), std::vector<std::string>{"customer"});
  EXPECT_FALSE(opened_on(Role::kCustomer));
}

TEST_F(Reconcile, ChangedMonitorRebuildsOnTheNextPassAfterARefusedBuild) {
  store_outputs({Output{Role::kCustomer, std::nullopt}});
  reconcile(app);
  ASSERT_EQ(builds().size(), 1u);
  // The assigned monitor changes resolution: its id changes.
  const MonitorInfo resized{"Left", 2560, 1440, 1920, 0, 1.0};
  shell.set_monitors({kM0, resized, kM2}, kM0, kM0);
  ::testing::internal::CaptureStderr();
  reconcile(app);  // the old window still holds the label: refused
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("no se pudo abrir Pantalla del cliente: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_FALSE(opened_on(Role::kCustomer));
  shell.run_pending();  // the main thread carries the close out
  // Once the close has run, the label is free and this pass builds the window on the new id.
  reconcile(app);
  const auto b = builds();
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(opened_on(Role::kCustomer), "Left|2560x1440|1920,0");
}

TEST_F(Reconcile, WindowClosedByTheUserComesBack) {
  store_outputs({Output{Role::kCustomer, std::nullopt}});
  reconcile(app);
  // A close by the user leaves the wanted output stored, so the next pass builds the window again,
  // making two builds in all.
  shell.request_close("customer");
  shell.run_pending();
  reconcile(app);
  EXPECT_EQ(builds().size(), 2u);
  EXPECT_TRUE(shell.has_window("customer"));
}

TEST_F(Reconcile, NoMainMeansNoChange) {
  store_outputs({Output{Role::kCustomer, std::nullopt}});
  reconcile(app);
  // Without a main window a pass changes nothing, even after the output list is emptied.
  shell.request_close("main");
  shell.run_pending();
  store_outputs({});
  reconcile(app);
  EXPECT_TRUE(shell.has_window("customer"));
  EXPECT_EQ(builds().size(), 1u);
}

TEST_F(Reconcile, CloseForgetsAndWindowsReturnWithAWebPage) {
  store_outputs({Output{Role::kCustomer, std::nullopt}, Output{Role::kMenu, std::nullopt}});
  reconcile(app);
  ASSERT_EQ(builds().size(), 2u);
  // close drops the opened_on record at once; the windows themselves go at run_pending.
  close(app, Role::kCustomer);
  close(app, Role::kMenu);
  EXPECT_FALSE(opened_on(Role::kCustomer));
  EXPECT_FALSE(opened_on(Role::kMenu));
  shell.run_pending();
  ASSERT_TRUE(shell.navigate("main", "nuvra://localhost/#olvidar").ok());
  reconcile(app);
  EXPECT_EQ(builds().size(), 2u);
  // Back on a web page of another origin, both outputs are rebuilt at that origin as builds 2 and
  // 3.
  ASSERT_TRUE(shell.navigate("main", "http://otra.pos.nuvra.app/").ok());
  reconcile(app);
  const auto b = builds();
  ASSERT_EQ(b.size(), 4u);
  EXPECT_EQ(b[2].url, "http://otra.pos.nuvra.app/pantalla-cliente");
}

TEST_F(Reconcile, NoMonitorsClosesBoth) {
  store_outputs({Output{Role::kCustomer, std::nullopt}});
  reconcile(app);
  // A failed monitor query counts as no monitors, so the open customer window is asked to close.
  shell.fail_monitor_query(true);
  reconcile(app);
  EXPECT_EQ(shell.closes_requested(), std::vector<std::string>{"customer"});
}
