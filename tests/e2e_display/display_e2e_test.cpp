// The customer display, monitor identification, forget_tenant and
// open_external in the real program: two and three monitors on Xorg's dummy
// driver, one monitor on Xvfb, the tenant's pages on a loopback HTTPS site.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_process.h"
#include "dummy_monitors.h"
#include "nuvra/build_settings.h"
#include "support/test_support.h"

namespace nuvra::testing {
namespace {

using Json = nlohmann::json;

// Shared by the tenant's pages: a window list, polling, and the reports the
// display pages send to window `main`.
constexpr const char* kTenantHelpers = R"(<script>
const d = window.__NUVRA_DESKTOP__, inv = d.core.invoke;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const windows = () => inv("plugin:window|get_all_windows").then((w) => w.slice().sort());
const until = async (pred, ms = 30000) => {
  const end = Date.now() + ms;
  for (;;) { const v = await pred(); if (v || Date.now() > end) return v; await sleep(200); }
};
const ready = new Set();
const listening = d.event.listen("display-ready", (e) => ready.add(e.payload));
// The overlays stay 3 s: gone within that and a wide margin for a loaded
// machine.
const overlaysGone = () => until(async () => !(await windows()).some((l) => l.startsWith("identify-")), 30000);
// Identifies the monitors again until the test has seen the overlays on
// screen (on a loaded machine a new page may take most of their 3 s to
// paint) and `during` has run whole while they were up (on a loaded machine
// they may close under it: its failure is reported, and the next round
// tries again). "early" says they went before 2 s, counted from before the
// call that put them up.
const identifyUntilSeen = async (during) => {
  for (let round = 0; round < 10; ++round) {
    const t0 = Date.now();
    T("identify " + await show(inv("identify_monitors")));
    const whole = await during().then(() => true, (e) => { T("during err " + e); return false; });
    T("identify gone " + await overlaysGone() + " early " + (Date.now() - t0 < 2000));
    if (whole && (await fetch("/overlays-seen")).ok) return;
  }
};
</script>)";

// A display page: reports where its window is, then keeps telling main it
// is up (main may start listening later than the page loads).
constexpr const char* kDisplayPage = R"(<style>html, body { margin: 0; height: 100%; background: rgb(255, 160, 0); }</style>
<script>
(async () => {
  const d = window.__NUVRA_DESKTOP__, inv = d.core.invoke;
  const q = (k) => inv("plugin:window|" + k);
  const r = { href: location.href, title: await q("title"), fullscreen: await q("is_fullscreen"),
              decorated: await q("is_decorated"), resizable: await q("is_resizable"), focused: await q("is_focused"),
              position: await q("inner_position"), size: await q("inner_size"),
              monitor: (await q("current_monitor")).position, css: [innerWidth, innerHeight] };
  T("display " + JSON.stringify(r));
  setInterval(() => d.event.emit("display-ready", location.pathname + location.search), 300);
  if (location.search) return;
  // The customer page unpairs once window main is gone.
  const names = () => inv("plugin:window|get_all_windows").then((w) => w.slice().sort().join(","));
  while ((await names()).split(",").includes("main")) await new Promise((r) => setTimeout(r, 200));
  T("without main " + await names());
  T("forget " + await show(inv("forget_tenant")));
})();
</script>)";

// Run in every page the program loads: reports the identification overlays,
// and on the start page (after forget_tenant) what it shows, waits for the
// display windows to be gone and sends main back to the tenant.
std::string probe(const std::string& back_url) {
  return R"((() => {
  const T = (m) => window.webkit.messageHandlers.nuvraTest.postMessage(String(m));
  if (location.protocol !== "nuvra:") return;
  if (location.pathname === "/identificar.html") {
    // After the first frame with the number.
    requestAnimationFrame(() => requestAnimationFrame(() => T("overlay " + document.getElementById("number").textContent)));
    return;
  }
  if (location.pathname !== "/") return;
  T("start " + location.href + " slug=" + localStorage.getItem("pos_terminal_slug") +
    " pairing=" + !document.getElementById("pairing").hidden);
  const inv = window.__NUVRA_DESKTOP__.core.invoke;
  const end = Date.now() + 30000;
  const poll = () => inv("plugin:window|get_all_windows").then((w) => {
    if (w.some((l) => l === "customer" || l === "menu") && Date.now() < end) return setTimeout(poll, 200);
    T("start windows " + w.slice().sort().join(","));
    T("navigate )" + back_url + R"(");
  });
  poll();
})();)";
}

// The pixel of a PNG at (x, y) as "#RRGGBB", read with ImageMagick.
std::string pixel(const std::string& png, int x, int y) {
  const std::string cmd = "convert '" + png + "' -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) +
                          " -depth 8 txt:- 2>/dev/null";
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return "";
  std::string out;
  char buf[256];
  while (fgets(buf, sizeof buf, f)) out += buf;
  pclose(f);
  const size_t hash = out.find('#', out.find('\n') + 1);
  return hash == std::string::npos ? out : out.substr(hash, 7);
}

// Mean brightness (0 to 1) of a region of a PNG.
double brightness(const std::string& png, int x, int y, int w, int h) {
  const std::string cmd = "convert '" + png + "' -crop " + std::to_string(w) + "x" + std::to_string(h) + "+" +
                          std::to_string(x) + "+" + std::to_string(y) +
                          " +repage -colorspace Gray -format '%[fx:mean]' info: 2>/dev/null";
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return -1;
  double v = -1;
  if (std::fscanf(f, "%lf", &v) != 1) v = -1;
  pclose(f);
  return v;
}

// The JSON after `prefix` on the first line that starts with it.
Json json_after(const AppRun& run, const std::string& prefix) {
  const std::string line = run.find(prefix);
  if (line.empty()) return Json();
  return Json::parse(line.substr(prefix.size()), nullptr, false);
}

std::vector<Json> all_json_after(const AppRun& run, const std::string& prefix) {
  std::vector<Json> out;
  for (const auto& l : run.lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(Json::parse(l.substr(prefix.size()), nullptr, false));
  return out;
}

size_t index_of(const AppRun& run, const std::string& line) {
  for (size_t i = 0; i < run.lines.size(); ++i)
    if (run.lines[i] == line) return i;
  return run.lines.size();
}

// The display as the X server and the window manager describe it, read
// with xprop and xwininfo. Windows are named by their _NET_WM_NAME (WM_NAME
// where there is none) and placed by their geometry WxH+X+Y.
struct XWindow {
  std::string name;
  std::string geometry;
  std::string state;  // _NET_WM_STATE
};

std::string quoted(const std::string& text) {
  const size_t a = text.find('"'), b = text.rfind('"');
  return a == std::string::npos || b <= a ? "" : text.substr(a + 1, b - a - 1);
}

std::vector<std::string> window_ids(const std::string& prop_line) {
  std::vector<std::string> ids;
  const size_t hash = prop_line.find("# ");
  if (hash == std::string::npos) return ids;
  std::istringstream in(prop_line.substr(hash + 2));
  for (std::string id; std::getline(in, id, ',');) {
    id.erase(0, id.find_first_not_of(' '));
    id.erase(id.find_last_not_of(" \n") + 1);
    if (!id.empty()) ids.push_back(id);
  }
  return ids;
}

XWindow x_window(const DummyMonitors& x, const std::string& id) {
  XWindow w;
  w.name = quoted(x.tool_output({"xprop", "-id", id, "_NET_WM_NAME"}));
  if (w.name.empty()) w.name = quoted(x.tool_output({"xprop", "-id", id, "WM_NAME"}));
  w.state = x.tool_output({"xprop", "-id", id, "_NET_WM_STATE"});
  std::map<std::string, std::string> info;
  std::istringstream in(x.tool_output({"xwininfo", "-id", id}));
  for (std::string line; std::getline(in, line);) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    key.erase(0, key.find_first_not_of(' '));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    info[key] = value;
  }
  w.geometry = info["Width"] + "x" + info["Height"] + "+" + info["Absolute upper-left X"] + "+" +
               info["Absolute upper-left Y"];
  return w;
}

// The window manager's windows, bottom to top.
std::vector<XWindow> managed_windows(const DummyMonitors& x) {
  std::vector<XWindow> out;
  for (const auto& id : window_ids(x.tool_output({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"})))
    out.push_back(x_window(x, id));
  return out;
}

std::string active_window(const DummyMonitors& x) {
  const auto ids = window_ids(x.tool_output({"xprop", "-root", "_NET_ACTIVE_WINDOW"}));
  return ids.empty() ? "" : x_window(x, ids[0]).name;
}

// The root window's children as the X server stacks them, top first: the
// window manager's frames, its own windows and windows it does not manage.
std::vector<XWindow> root_stack(const DummyMonitors& x) {
  static const std::regex child(R"re(^\s+0x[0-9a-f]+ (?:"([^"]*)"|\(has no name\)).*\)\s+(\d+x\d+\+-?\d+\+-?\d+)\s)re");
  std::vector<XWindow> out;
  std::istringstream in(x.tool_output({"xwininfo", "-root", "-children"}));
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, child)) out.push_back(XWindow{m[1].str(), m[2].str(), ""});
  }
  return out;
}

size_t stack_index(const std::vector<XWindow>& stack, const std::string& name, const std::string& geometry) {
  for (size_t i = 0; i < stack.size(); ++i)
    if ((name.empty() || stack[i].name == name) && stack[i].geometry == geometry) return i;
  return stack.size();
}

// Screenshots of the identification overlays of `count` monitors while they
// are up: from the line that reports the last one of a call painted, back to
// back until every overlay's centre shows black on screen (a loaded machine
// may paint later, and one screenshot alone can take a second there) or
// their 3 s are over. `before` runs first, while they are up.
struct OverlayShot {
  const DummyMonitors& x;
  std::string png;
  int count;
  std::function<void()> before;
  std::set<int> painted;
  bool taken = false;
  OverlayShot(const DummyMonitors& x, std::string png, int count, std::function<void()> before = {})
      : x(x), png(std::move(png)), count(count), before(std::move(before)) {}

  bool all_black() const {
    for (int i = 0; i < count; ++i)
      if (pixel(png, 790 + 1920 * i, 430) != "#000000") return false;
    return true;
  }
  // Fed with every output line until a screenshot showed them all; true
  // then. Main's line "identify gone" ends a call: its overlays are gone.
  bool see(const std::string& line) {
    if (taken) return false;
    if (line.rfind("[main] identify gone", 0) == 0) painted.clear();
    for (int i = 0; i < count; ++i)
      if (line == "[identify-" + std::to_string(i) + "] overlay " + std::to_string(i + 1)) painted.insert(i);
    if (static_cast<int>(painted.size()) != count) return false;
    painted.clear();
    if (before) before();
    const auto overlays_gone = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    do {
      taken = x.screenshot(png) && all_black();
    } while (!taken && std::chrono::steady_clock::now() < overlays_gone);
    return taken;
  }
};

struct DisplayE2E : ::testing::Test {
  TempDir dir;
  std::string host = "shop.pos." + std::string(build::kTenantWebDomain);
  std::optional<test::HttpsServer> site;
  std::string tenant_url(const std::string& path) const { return "https://" + host + path; }

  std::map<std::string, std::string> env(const std::string& start) {
    std::map<std::string, std::string> e = {{"NUVRA_TEST_PAGES", dir.path() + "/pages"},
                                            {"NUVRA_TEST_START", start},
                                            {"XDG_DATA_HOME", dir.path() + "/data"},
                                            {"XDG_CONFIG_HOME", dir.path() + "/config"},
                                            {"XDG_CACHE_HOME", dir.path() + "/cache"},
                                            {"HOME", dir.path()}};
    if (site) e.merge(site->env());
    return e;
  }
  void write_page(const std::string& name, const std::string& body) { dir.write("pages/" + name, page(body)); }
  // Ends `identifyUntilSeen` on the tenant's main page.
  void seen_overlays() { site->write("overlays-seen", "yes"); }

  // The tenant's web app at https://HOST/ with its display page, reached
  // after a local page has stored a pairing (which forget_tenant must drop).
  void serve_tenant(const std::string& main_script) {
    site.emplace(host, dir.path() + "/remote");
    site->write("index.html", page(std::string(kTenantHelpers) + "<style>html, body { margin: 0; height: 100%; "
                                   "background: rgb(0, 96, 192); }</style><script>" + main_script + "</script>"));
    site->write("pantalla-cliente", page(kDisplayPage));
    write_page("seed.html", R"(<script>
      localStorage.setItem("pos_terminal_slug", "panaderia");
      location.replace(")" + tenant_url("/") + R"(");
    </script>)");
  }
};

struct MultiMonitorE2E : DisplayE2E {
  std::optional<DummyMonitors> x;
  void start_monitors(int count) {
    const std::string why = DummyMonitors::unavailable();
    if (!why.empty()) throw std::runtime_error(why);  // a missing test package fails the run
    x.emplace(dir.path(), count);
  }
  // The monitors managed by openbox, as on a shop's desktop. Openbox is one
  // of the tests' packages: missing, it fails the test.
  void start_managed_monitors(int count) {
    start_monitors(count);
    if (IsSkipped()) return;
    const std::string why = DummyMonitors::window_manager_unavailable();
    ASSERT_TRUE(why.empty()) << why;
    x->start_window_manager(dir.path());
  }
};

TEST_F(MultiMonitorE2E, CustomerDisplayOnTheSecondMonitorIdentifyAndForget) {
  start_monitors(2);
  if (IsSkipped()) return;
  serve_tenant(R"(
    (async () => {
      await listening;
      if (location.search === "?back=1") {
        // Back from the start page: the watcher brings the display back.
        T("back " + await until(() => ready.has("/pantalla-cliente")));
        T("exit");
        return;
      }
      T("monitors " + JSON.stringify(await inv("list_monitors")));
      T("set " + await show(inv("set_customer_display", { enabled: true })));
      T("customer " + await until(() => ready.has("/pantalla-cliente")));
      await identifyUntilSeen(async () => {
        T("windows " + (await windows()).join(","));
        for (const l of ["identify-0", "identify-1"]) {
          const q = (k) => inv("plugin:window|" + k, { label: l });
          T(l + " " + JSON.stringify({ position: await q("inner_position"), size: await q("inner_size"),
                                       title: await q("title"), decorated: await q("is_decorated") }));
        }
        T("main focused " + await inv("plugin:window|is_focused"));
      });
      inv("forget_tenant");
    })();
  )");
  auto e = env("__test/seed.html");
  e["NUVRA_TEST_PROBE"] = probe(tenant_url("/?back=1"));
  const char* shots = std::getenv("NUVRA_SCREENSHOT_DIR");
  const std::string shot = std::string(shots ? shots : dir.path()) + "/identify-two-monitors.png";
  OverlayShot overlays(*x, shot, 2);
  AppRun run = run_app_on(x->display(), e, kRunTimeout, [&](const std::string& line) {
    if (overlays.see(line)) seen_overlays();
  });
  ASSERT_EQ(run.exit_code, 0) << dump(run);

  // Both monitors, the cashier's (main's) first.
  const Json monitors = json_after(run, "[main] monitors ");
  ASSERT_TRUE(monitors.is_array() && monitors.size() == 2) << dump(run);
  int cashiers = 0;
  for (const auto& m : monitors) {
    EXPECT_EQ(m["width"], 1920);
    EXPECT_EQ(m["height"], 1080);
    EXPECT_EQ(m["y"], 0);
    cashiers += m["hostsCashier"].get<bool>();
    EXPECT_EQ(m["id"], m["name"].get<std::string>() + "|1920x1080|" + std::to_string(m["x"].get<int>()) + ",0");
  }
  EXPECT_EQ(cashiers, 1);
  EXPECT_EQ(monitors[0]["x"], 0);
  EXPECT_EQ(monitors[0]["hostsCashier"], true);
  EXPECT_EQ(monitors[1]["x"], 1920);

  // The customer window: fullscreen on the second monitor, main's origin.
  EXPECT_TRUE(run.has("[main] set ok null")) << dump(run);
  EXPECT_TRUE(run.has("[main] customer true")) << dump(run);
  const auto displays = all_json_after(run, "[customer] display ");
  ASSERT_EQ(displays.size(), 2u) << dump(run);
  for (const auto& d : displays) {
    EXPECT_EQ(d["href"], tenant_url("/pantalla-cliente")) << d;
    EXPECT_EQ(d["title"], "Pantalla del cliente") << d;
    EXPECT_EQ(d["fullscreen"], true) << d;
    EXPECT_EQ(d["decorated"], false) << d;
    EXPECT_EQ(d["resizable"], false) << d;
    EXPECT_EQ(d["focused"], false) << d;
    EXPECT_EQ(d["position"], Json::parse(R"({"x":1920,"y":0})")) << d;
    EXPECT_EQ(d["size"], Json::parse(R"({"width":1920,"height":1080})")) << d;
    EXPECT_EQ(d["monitor"], Json::parse(R"({"x":1920,"y":0})")) << d;
    EXPECT_EQ(d["css"], Json::parse("[1920,1080]")) << d;
  }

  // Identification: one centred overlay per monitor, numbered from 1.
  EXPECT_TRUE(run.has("[main] identify ok null")) << dump(run);
  EXPECT_TRUE(run.has("[main] windows customer,identify-0,identify-1,main")) << dump(run);
  const Json o0 = json_after(run, "[main] identify-0 "), o1 = json_after(run, "[main] identify-1 ");
  EXPECT_EQ(o0, Json::parse(R"({"position":{"x":780,"y":420},"size":{"width":360,"height":240},)"
                            R"("title":"Identificar monitor","decorated":false})"))
      << dump(run);
  EXPECT_EQ(o1, Json::parse(R"({"position":{"x":2700,"y":420},"size":{"width":360,"height":240},)"
                            R"("title":"Identificar monitor","decorated":false})"))
      << dump(run);
  EXPECT_TRUE(run.has("[main] main focused true")) << dump(run);
  EXPECT_TRUE(run.has("[main] identify gone true early false")) << dump(run);

  // What the screen showed meanwhile: black overlays over main's blue page
  // and over the orange display page that fills the second monitor.
  ASSERT_TRUE(overlays.taken) << "the overlays never showed on screen\n" << dump(run);
  EXPECT_EQ(pixel(shot, 790, 430), "#000000");
  EXPECT_EQ(pixel(shot, 770, 410), "#0060C0");
  EXPECT_EQ(pixel(shot, 2710, 430), "#000000");
  EXPECT_EQ(pixel(shot, 2690, 410), "#FFA000");
  EXPECT_EQ(pixel(shot, 1925, 5), "#FFA000");
  EXPECT_EQ(pixel(shot, 3835, 1075), "#FFA000");
  for (int left : {780, 2700}) {
    const double b = brightness(shot, left, 420, 360, 240);  // a white digit on black
    EXPECT_GT(b, 0.01) << left;
    EXPECT_LT(b, 0.5) << left;
  }

  // forget_tenant: the display closes, main shows the start page, which
  // forgot the pairing; back on the tenant, the display returns.
  const size_t start = index_of(run, "[main] start nuvra://localhost/ slug=null pairing=true");
  ASSERT_LT(start, run.lines.size()) << dump(run);
  EXPECT_LT(index_of(run, "[main] start windows main"), run.lines.size()) << dump(run);
  EXPECT_TRUE(run.has("[main] back true")) << dump(run);
  std::vector<size_t> opened;
  for (size_t i = 0; i < run.lines.size(); ++i)
    if (run.lines[i].rfind("[customer] display ", 0) == 0) opened.push_back(i);
  EXPECT_LT(opened.front(), start);
  EXPECT_GT(opened.back(), start);
  EXPECT_EQ(run.err.find("no se pudo"), std::string::npos) << run.err;
}

// Under a window manager: the customer display fills its monitor, every
// monitor shows its overlay above whatever covers it, and window main keeps
// the keyboard throughout.
TEST_F(MultiMonitorE2E, UnderAWindowManagerOverlaysShowAboveTheFullscreenDisplay) {
  start_managed_monitors(2);
  if (IsSkipped() || HasFatalFailure()) return;
  serve_tenant(R"(
    (async () => {
      await listening;
      T("set " + await show(inv("set_customer_display", { enabled: true })));
      T("customer " + await until(() => ready.has("/pantalla-cliente")));
      await identifyUntilSeen(async () => T("main focused " + await inv("plugin:window|is_focused")));
      T("exit");
    })();
  )");
  const char* shots = std::getenv("NUVRA_SCREENSHOT_DIR");
  const std::string shot = std::string(shots ? shots : dir.path()) + "/identify-window-manager.png";
  std::string active;
  std::vector<XWindow> managed, stack;
  OverlayShot overlays(*x, shot, 2, [&] {
    stack = root_stack(*x);
    active = active_window(*x);
  });
  auto e = env("__test/seed.html");
  e["NUVRA_TEST_PROBE"] = probe(tenant_url("/"));
  e["NUVRA_TEST_REPORT_LOADS"] = "1";
  AppRun run = run_app_on(x->display(), e, std::chrono::seconds(120), [&](const std::string& line) {
    if (!overlays.see(line)) return;
    managed = managed_windows(*x);
    seen_overlays();
  });
  ASSERT_EQ(run.exit_code, 0) << dump(run);
  ASSERT_TRUE(overlays.taken) << "the overlays never both showed on screen\n" << dump(run);
  EXPECT_TRUE(run.has("[main] set ok null")) << dump(run);
  EXPECT_TRUE(run.has("[main] customer true")) << dump(run);
  // Every call: answered, main kept the keyboard, overlays gone in time.
  EXPECT_TRUE(run.has("[main] identify ok null")) << dump(run);
  for (const auto& l : run.lines) {
    if (l.rfind("[main] identify", 0) == 0 || l.rfind("[main] main focused", 0) == 0) {
      EXPECT_TRUE(l == "[main] identify ok null" || l == "[main] main focused true" ||
                  l == "[main] identify gone true early false")
          << dump(run);
    }
  }
  EXPECT_EQ(run.err.find("no se pudo"), std::string::npos) << run.err;

  // Fullscreen on its monitor, as its page and the window manager see it.
  const Json d = json_after(run, "[customer] display ");
  EXPECT_EQ(d["fullscreen"], true) << dump(run);
  EXPECT_EQ(d["focused"], false) << dump(run);
  EXPECT_EQ(d["position"], Json::parse(R"({"x":1920,"y":0})")) << dump(run);
  EXPECT_EQ(d["size"], Json::parse(R"({"width":1920,"height":1080})")) << dump(run);
  std::string names;
  for (const auto& w : managed) names += " [" + w.name + " " + w.geometry + "]";
  auto customer = std::find_if(managed.begin(), managed.end(), [](const XWindow& w) { return w.name == "Pantalla del cliente"; });
  ASSERT_NE(customer, managed.end()) << "not managed:" << names << "\n" << dump(run);
  EXPECT_NE(customer->state.find("_NET_WM_STATE_FULLSCREEN"), std::string::npos) << customer->state;
  EXPECT_EQ(customer->geometry, "1920x1080+1920+0");
  EXPECT_EQ(active, "Nuvra Negocios Escritorio") << names;

  // Both overlays are stacked above the frame that fills the customer's monitor.
  std::string order;
  for (const auto& w : stack) order += " [" + w.name + " " + w.geometry + "]";
  const size_t frame = stack_index(stack, "", "1920x1080+1920+0");
  ASSERT_LT(frame, stack.size()) << order;
  for (int i = 0; i < 2; ++i) {
    const size_t overlay = stack_index(stack, "Identificar monitor", "360x240+" + std::to_string(780 + 1920 * i) + "+420");
    EXPECT_LT(overlay, frame) << i << order;
  }

  // On screen: two black overlays, the right one over the orange customer
  // page that fills its monitor to the corners.
  for (int left : {780, 2700}) {
    const double b = brightness(shot, left, 420, 360, 240);  // a white digit on black
    EXPECT_GT(b, 0.01) << left;
    EXPECT_LT(b, 0.5) << left;
  }
  EXPECT_EQ(pixel(shot, 2690, 410), "#FFA000");
  EXPECT_EQ(pixel(shot, 1925, 5), "#FFA000");
  EXPECT_EQ(pixel(shot, 3835, 1075), "#FFA000");
}

// A display monitor unplugged while the program runs, under a window
// manager: its window closes within one reconcile pass and comes back when
// the monitor does; the other display stays as it is.
TEST_F(MultiMonitorE2E, AnUnpluggedMonitorLosesItsDisplayUntilItComesBack) {
  start_managed_monitors(3);
  if (IsSkipped() || HasFatalFailure()) return;
  serve_tenant(R"(
    (async () => {
      await listening;
      const menu = "/pantalla-cliente?output=menu";
      const open = async () => (await windows()).includes("menu");
      const count = async () => (await inv("list_monitors")).length;
      const m = await inv("list_monitors");
      T("outputs " + await show(inv("set_display_outputs", { outputs: [
        { role: "customer", monitorId: m[1].id }, { role: "menu", monitorId: m[2].id }] })));
      T("displays " + await until(() => ready.has("/pantalla-cliente") && ready.has(menu)));
      T("unplug");
      T("closed " + await until(async () => !(await open()), 60000));
      T("monitors " + await count());
      ready.clear();
      T("plug");
      T("reopened " + await until(open, 60000));
      T("back " + await until(() => ready.has(menu)));
      T("monitors " + await count());
      T("windows " + (await windows()).join(","));
      T("exit");
    })();
  )");
  using Clock = std::chrono::steady_clock;
  Clock::time_point unplugged, plugged;
  std::optional<Clock::duration> closed_after, reopened_after;
  std::string xrandr_error;
  AppRun run = run_app_on(x->display(), env(tenant_url("/")), kRunTimeout, [&](const std::string& line) {
    try {
      if (line == "[main] unplug") {
        x->monitor_off(2);
        unplugged = Clock::now();
      } else if (line == "[main] closed true") {
        closed_after = Clock::now() - unplugged;
      } else if (line == "[main] plug") {
        x->monitor_on(2);
        plugged = Clock::now();
      } else if (line == "[main] reopened true") {
        reopened_after = Clock::now() - plugged;
      }
    } catch (const std::exception& e) {
      xrandr_error = e.what();
    }
  });
  ASSERT_EQ(xrandr_error, "");
  ASSERT_EQ(run.exit_code, 0) << dump(run);
  for (const char* line : {"[main] outputs ok null", "[main] displays true", "[main] closed true", "[main] monitors 2",
                           "[main] reopened true", "[main] back true", "[main] monitors 3",
                           "[main] windows customer,main,menu"})
    EXPECT_TRUE(run.has(line)) << line << "\n" << dump(run);
  // Passes come 5 s apart, so the next one sees the change; counted from
  // after the change until the line that reports it was read, with a wide
  // margin for a loaded machine.
  ASSERT_TRUE(closed_after && reopened_after) << dump(run);
  const double closed = std::chrono::duration<double>(*closed_after).count(),
               reopened = std::chrono::duration<double>(*reopened_after).count();
  std::fprintf(stderr, "AnUnpluggedMonitorLosesItsDisplayUntilItComesBack: closed %.2f s, reopened %.2f s after\n",
               closed, reopened);
  EXPECT_LE(closed, 20.0);
  EXPECT_LE(reopened, 20.0);

  // The menu window built twice, both times fullscreen on the third
  // monitor; the customer window once, left alone on the second.
  const auto menus = all_json_after(run, "[menu] display ");
  ASSERT_EQ(menus.size(), 2u) << dump(run);
  for (const auto& d : menus) {
    EXPECT_EQ(d["fullscreen"], true) << d;
    EXPECT_EQ(d["position"], Json::parse(R"({"x":3840,"y":0})")) << d;
    EXPECT_EQ(d["size"], Json::parse(R"({"width":1920,"height":1080})")) << d;
  }
  const auto customers = all_json_after(run, "[customer] display ");
  ASSERT_EQ(customers.size(), 1u) << dump(run);
  EXPECT_EQ(customers[0]["fullscreen"], true);
  EXPECT_EQ(customers[0]["position"], Json::parse(R"({"x":1920,"y":0})"));
  EXPECT_EQ(run.err.find("no se pudo"), std::string::npos) << run.err;
}

// The program's load, sampled every 100 ms while it runs: the peaks.
class LoadWatch {
 public:
  explicit LoadWatch(std::string display)
      : display_(std::move(display)), sampler_([this] {
          while (!stop_) {
            if (auto l = shell_load(display_)) {
              peak_.threads = std::max(peak_.threads, l->threads);
              peak_.web_processes = std::max(peak_.web_processes, l->web_processes);
              peak_.x_clients = std::max(peak_.x_clients, l->x_clients);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
        }) {}
  ~LoadWatch() { peaks(); }
  ShellLoad peaks() {
    stop_ = true;
    if (sampler_.joinable()) sampler_.join();
    return peak_;
  }

 private:
  std::string display_;
  ShellLoad peak_;
  std::atomic<bool> stop_{false};
  std::thread sampler_;
};

// A page that calls in a loop: thousands of calls sent at once, then
// get_system_info, whose delay is printed (a generous deadline only fails
// it), then the answers counted.
constexpr const char* kFlood = R"(
  const flood = async (name, argsOf) => {
    const calls = [];
    for (let i = 0; i < 2000; i++) calls.push(inv(name, argsOf(i)));
    const t0 = performance.now();
    const info = await Promise.race([inv("get_system_info").then(() => "ok", (e) => "err " + e),
                                     sleep(30000).then(() => "late")]);
    T("system info " + info + " after " + Math.round(performance.now() - t0) + " ms");
    const answers = await Promise.allSettled(calls);
    T(name + " answered " + answers.filter((a) => a.status === "fulfilled" && a.value === null).length +
      " null of " + answers.length);
  };
)";

void print_figures(const char* what, const AppRun& run, const ShellLoad& peak) {
  std::printf("%s: peak %d threads, %d web processes, %d X clients; %s %s\n", what, peak.threads,
              peak.web_processes, peak.x_clients, run.find("[main] system info ").c_str(),
              run.find("[main] gone after ").c_str());
}

// Two thousand identify_monitors at once on two monitors: every call
// answers null, the shell keeps answering at once, and each monitor shows
// one overlay with its number, gone about 3 s after the last call. The
// shell's web processes and X connections stay those of its windows (main
// and one overlay per monitor), not one per call.
TEST_F(MultiMonitorE2E, AFloodOfIdentifyCallsShowsOneOverlayPerMonitor) {
  start_monitors(2);
  if (IsSkipped()) return;
  serve_tenant(std::string(kFlood) + R"(
    (async () => {
      T("monitors " + (await inv("list_monitors")).map((m) => m.x).join(","));
      await flood("identify_monitors", () => ({}));
      T("windows " + (await windows()).join(","));
      const t0 = Date.now();
      T("identify gone " + await overlaysGone());
      T("gone after " + (Date.now() - t0) + " ms");
      T("exit");
    })();
  )");
  const std::string shot = dir.path() + "/identify-flood.png";
  OverlayShot overlays(*x, shot, 2);
  auto e = env(tenant_url("/"));
  e["NUVRA_TEST_PROBE"] = probe(tenant_url("/"));
  LoadWatch load(x->display());
  AppRun run = run_app_on(x->display(), e, std::chrono::seconds(150), [&](const std::string& line) { overlays.see(line); });
  const ShellLoad peak = load.peaks();
  print_figures("identify flood", run, peak);
  ASSERT_EQ(run.exit_code, 0) << dump(run);
  EXPECT_TRUE(run.has("[main] monitors 0,1920")) << dump(run);
  EXPECT_TRUE(run.has("[main] identify_monitors answered 2000 null of 2000")) << dump(run);
  EXPECT_FALSE(run.find("[main] system info ok after ").empty()) << dump(run);
  // Still up after the last answer, then gone within their 3 s and a margin.
  EXPECT_TRUE(run.has("[main] windows identify-0,identify-1,main")) << dump(run);
  EXPECT_TRUE(run.has("[main] identify gone true")) << dump(run);
  // Each monitor's overlay shows its own number, on screen too.
  size_t loads = 0;
  for (const auto& l : run.lines) {
    if (l.rfind("[identify-", 0) != 0) continue;
    ++loads;
    EXPECT_TRUE(l == "[identify-0] overlay 1" || l == "[identify-1] overlay 2") << l;
  }
  EXPECT_GE(loads, 2u) << dump(run);
  EXPECT_LE(loads, 10u) << "an overlay per call, not per monitor\n" << dump(run);
  ASSERT_TRUE(overlays.taken) << "the overlays never both showed on screen\n" << dump(run);
  for (int left : {780, 2700}) {
    const double b = brightness(shot, left, 420, 360, 240);  // a white digit on black
    EXPECT_GT(b, 0.01) << left;
    EXPECT_LT(b, 0.5) << left;
  }
  // Windows: main and one overlay per monitor; a web process and an X
  // connection each at most, besides the program's own and one spare.
  const int windows = 1 + 2;
  EXPECT_LE(peak.web_processes, windows + 1);
  EXPECT_LE(peak.x_clients, windows + 2);
  EXPECT_LT(peak.threads, 2000 / 4) << "threads by the call";
  EXPECT_EQ(run.err.find("no se pudo"), std::string::npos) << run.err;
}

// The display setters in a flood, both asking for the customer display on
// the second monitor: every call answers null and one display window is
// built there, once.
TEST_F(MultiMonitorE2E, AFloodOfDisplaySettersBuildsOneDisplayWindow) {
  start_monitors(2);
  if (IsSkipped()) return;
  serve_tenant(std::string(kFlood) + R"(
    (async () => {
      await listening;
      const m = await inv("list_monitors");
      await flood("set_customer_display", () => ({ enabled: true }));
      await flood("set_display_outputs", () => ({ outputs: [{ role: "customer", monitorId: m[1].id }] }));
      T("customer " + await until(() => ready.has("/pantalla-cliente")));
      await sleep(6000);  // a watcher pass too leaves it as it is
      T("windows " + (await windows()).join(","));
      T("exit");
    })();
  )");
  LoadWatch load(x->display());
  AppRun run = run_app_on(x->display(), env(tenant_url("/")), std::chrono::seconds(150));
  const ShellLoad peak = load.peaks();
  print_figures("display setter flood", run, peak);
  ASSERT_EQ(run.exit_code, 0) << dump(run);
  EXPECT_TRUE(run.has("[main] set_customer_display answered 2000 null of 2000")) << dump(run);
  EXPECT_TRUE(run.has("[main] set_display_outputs answered 2000 null of 2000")) << dump(run);
  EXPECT_TRUE(run.has("[main] customer true")) << dump(run);
  EXPECT_TRUE(run.has("[main] windows customer,main")) << dump(run);
  const auto built = all_json_after(run, "[customer] display ");
  ASSERT_EQ(built.size(), 1u) << dump(run);
  EXPECT_EQ(built[0]["position"], Json::parse(R"({"x":1920,"y":0})"));
  const int windows = 2;  // main and the customer display
  EXPECT_LE(peak.web_processes, windows + 1);
  EXPECT_LE(peak.x_clients, windows + 2);
  EXPECT_LT(peak.threads, 2000 / 4) << "threads by the call";
  EXPECT_EQ(run.err.find("no se pudo"), std::string::npos) << run.err;
}

TEST_F(MultiMonitorE2E, ForgetTenantClosesBothDisplaysWithAndWithoutMain) {
  start_monitors(3);
  if (IsSkipped()) return;
  serve_tenant(R"(
    (async () => {
      await listening;
      const both = () => ready.has("/pantalla-cliente") && ready.has("/pantalla-cliente?output=menu");
      if (location.search === "?back=1") {
        T("back " + await until(both));
        T("close main");  // the display windows keep the program running
        return;
      }
      const m = await inv("list_monitors");
      T("outputs " + await show(inv("set_display_outputs", { outputs: [
        { role: "menu", monitorId: m[2].id }, { role: "customer", monitorId: m[1].id }] })));
      T("displays " + await until(both));
      T("windows " + (await windows()).join(","));
      T("forget " + await show(inv("forget_tenant")));
    })();
  )");
  auto e = env("__test/seed.html");
  e["NUVRA_TEST_PROBE"] = probe(tenant_url("/?back=1"));
  e["NUVRA_TEST_REPORT_ANSWERS"] = "1";
  AppRun run = run_app_on(x->display(), e, kRunTimeout);
  // The program ends because forget_tenant closed its last windows.
  ASSERT_EQ(run.exit_code, 0) << dump(run);

  EXPECT_TRUE(run.has("[main] outputs ok null")) << dump(run);
  EXPECT_TRUE(run.has("[main] displays true")) << dump(run);
  EXPECT_TRUE(run.has("[main] windows customer,main,menu")) << dump(run);
  const auto customer = all_json_after(run, "[customer] display "), menu = all_json_after(run, "[menu] display ");
  ASSERT_EQ(customer.size(), 2u) << dump(run);
  ASSERT_EQ(menu.size(), 2u) << dump(run);
  for (const auto& d : customer) {
    EXPECT_EQ(d["href"], tenant_url("/pantalla-cliente")) << d;
    EXPECT_EQ(d["position"], Json::parse(R"({"x":1920,"y":0})")) << d;
  }
  for (const auto& d : menu) {
    EXPECT_EQ(d["href"], tenant_url("/pantalla-cliente?output=menu")) << d;
    EXPECT_EQ(d["title"], "Pantalla de menú") << d;
    EXPECT_EQ(d["position"], Json::parse(R"({"x":3840,"y":0})")) << d;
    EXPECT_EQ(d["size"], Json::parse(R"({"width":1920,"height":1080})")) << d;
  }

  // From main: both displays close and main shows the start page.
  EXPECT_TRUE(run.has("[main] start nuvra://localhost/ slug=null pairing=true")) << dump(run);
  EXPECT_TRUE(run.has("[main] start windows main")) << dump(run);
  EXPECT_TRUE(run.has("[main] back true")) << dump(run);

  // Without main, from the customer window.
  EXPECT_TRUE(run.has("[customer] without main customer,menu")) << dump(run);
  // The closes take effect after the call has answered its page, which is
  // gone before it can report the answer itself.
  EXPECT_TRUE(run.has(R"([customer] answer forget_tenant err "La ventana principal no está abierta")")) << dump(run);
}

TEST_F(DisplayE2E, OneMonitorNeverOpensADisplayWindow) {
  serve_tenant(R"(
    (async () => {
      const m = await inv("list_monitors");
      T("monitors " + m.length + " cashier=" + m[0].hostsCashier);
      const seen = new Set();
      const watch = async (ms) => {
        const end = Date.now() + ms;
        while (Date.now() < end) { (await windows()).forEach((l) => seen.add(l)); await sleep(100); }
      };
      T("set " + await show(inv("set_customer_display", { enabled: true })));
      await watch(2500);
      T("outputs " + await show(inv("set_display_outputs", { outputs: [
        { role: "customer", monitorId: m[0].id }, { role: "menu" }] })));
      await watch(3500);  // with the time before, longer than the watcher's period
      T("seen " + [...seen].sort().join(","));
      T("exit");
    })();
  )");
  AppRun run = run_app(env(tenant_url("/")));
  ASSERT_EQ(run.exit_code, 0) << dump(run);
  EXPECT_TRUE(run.has("[main] monitors 1 cashier=true")) << dump(run);
  EXPECT_TRUE(run.has("[main] set ok null")) << dump(run);
  EXPECT_TRUE(run.has("[main] outputs ok null")) << dump(run);
  EXPECT_TRUE(run.has("[main] seen main")) << dump(run);
  EXPECT_EQ(run.err.find("no se pudo"), std::string::npos) << run.err;
}

// The system opener is the real one (GIO), with a default handler for https
// links that only records what it was given.
TEST_F(DisplayE2E, OpenExternalHandsTheNormalisedLinkToTheDefaultBrowser) {
  const std::string opened = dir.path() + "/opened";
  dir.write("browser.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened + "'\n");
  chmod((dir.path() + "/browser.sh").c_str(), 0755);
  dir.write("data/applications/nuvra-test-browser.desktop",
            "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + dir.path() +
                "/browser.sh %u\nMimeType=x-scheme-handler/https;\n");
  dir.write("config/mimeapps.list", "[Default Applications]\nx-scheme-handler/https=nuvra-test-browser.desktop\n");
  write_page("start.html", R"(<script>
    const links = [" HTTPS://Tienda.Example.COM:8443/ruta?q=1#pago ", "https://example.com",
                   "http://example.com/", "mailto:caja@example.com", "/relativa"];
    (async () => {
      for (const url of links)
        T("link " + JSON.stringify(url) + " " + await show(window.__NUVRA_DESKTOP__.core.invoke("open_external", { url })));
      T("exit");
    })();
  </script>)");
  AppRun run = run_app(env("__test/start.html"));
  ASSERT_EQ(run.exit_code, 0) << dump(run);
  EXPECT_TRUE(run.has(R"([main] link " HTTPS://Tienda.Example.COM:8443/ruta?q=1#pago " ok null)")) << dump(run);
  EXPECT_TRUE(run.has(R"([main] link "https://example.com" ok null)")) << dump(run);
  EXPECT_TRUE(run.has(R"([main] link "http://example.com/" err No se pudo abrir el enlace)")) << dump(run);
  EXPECT_TRUE(run.has(R"([main] link "mailto:caja@example.com" err No se pudo abrir el enlace)")) << dump(run);
  EXPECT_TRUE(run.has(R"([main] link "/relativa" err No se pudo abrir el enlace)")) << dump(run);

  // The handlers run detached and may finish after the program: a generous
  // deadline for a loaded machine.
  std::vector<std::string> got;
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       got.size() < 2 && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    got.clear();
    std::ifstream in(opened);
    for (std::string l; std::getline(in, l);) got.push_back(l);
  }
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"https://example.com/", "https://tienda.example.com:8443/ruta?q=1#pago"}));
}

}  // namespace
}  // namespace nuvra::testing
