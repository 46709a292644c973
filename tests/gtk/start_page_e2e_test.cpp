// The embedded start page in the real program, against a loopback pairing
// service and update server (one HTTPS server under a test CA) and the
// tenant's web app on its real https address (through a loopback proxy):
// pairing by code and by name, the launch of the paired tenant after
// apply_update on later starts (nothing newer, failures, a release that
// installs and restarts), forgetting the pairing; and the local origin's
// content security policy in a real webview, on a fixture frontend served by
// the store's own code.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_process.h"
#include "nuvra/build_settings.h"
#include "support/process.h"
#include "support/test_support.h"

namespace nuvra::testing {
namespace {

using Json = nlohmann::json;

// Drives the start page as a cashier would. It runs once in the local
// page of window `main` after its load has finished: it reports whether the
// pairing screen shows and, when it does, runs `steps`, where `type(field,
// text)` types into a field (the value, then an input event), `press(id)`
// clicks a button and `shown(id)` waits until an element shows.
std::string cashier(const std::string& steps) {
  return R"JS((async () => {
  if (location.protocol !== "nuvra:" || window.__cashier) return;
  window.__cashier = true;
  const T = (m) => window.webkit.messageHandlers.nuvraTest.postMessage(String(m));
  const $ = (id) => document.getElementById(id);
  const type = (id, text) => {
    $(id).value = text;
    $(id).dispatchEvent(new InputEvent("input", { bubbles: true, inputType: "insertText", data: text }));
  };
  const press = (id) => $(id).click();
  const shown = (id) => new Promise((ok) => {
    const tick = () => ($(id).hidden ? setTimeout(tick, 50) : ok());
    tick();
  });
  T("start pairing=" + !$("pairing").hidden);
  if ($("pairing").hidden) return;
)JS" + steps + "})()";
}

// Code mode: a code typed with stray characters, "Continuar", then "Sí, es mi negocio".
const std::string kPairByCode = cashier(R"JS(
  T("focused " + (document.activeElement === $("code")));
  type("code", "12a34-56789");
  T("code " + $("code").value + " submit=" + ($("submit").disabled ? "disabled" : "enabled"));
  press("submit");
  await shown("confirm");
  T("confirm " + $("confirm-heading").textContent + " | " + $("tenant-address").textContent);
  press("confirm-yes");
)JS");

// The tenant's web app: reports where it runs and the shell's update status.
constexpr const char* kTenantApp = R"(<!doctype html><html><head><script>
const T = (m) => window.webkit.messageHandlers.nuvraTest.postMessage(String(m));
T("tenant " + location.href + " " + typeof window.__NUVRA_DESKTOP__);
window.__NUVRA_DESKTOP__.core.invoke("get_update_status")
  .then((s) => T("status " + JSON.stringify(s)), (e) => T("status err " + e))
  .finally(() => T("exit"));
</script></head><body>POS</body></html>)";

constexpr const char* kSlug = "sol-de-mayo";
constexpr const char* kRedeemPath = "/api/public/terminal-pairing/redeem";
constexpr const char* kManifestPath = "/desktop/pos/linux/latest.json";
constexpr const char* kReleasePath = "/releases/nuvra-0.3.5.tar.gz";
constexpr const char* kReleaseStarted = "[release] 0.3.5 started";

std::string tenant_host() { return std::string(kSlug) + ".pos." + build::kTenantWebDomain; }

// One route of the loopback service.
Json route(int status, const std::string& body = "") {
  Json r = {{"status", status}};
  if (!body.empty()) {
    r["body"] = body;
    r["headers"] = {{"Content-Type", "application/json"}};
  }
  return r;
}

// The update status the tenant's page read.
Json status_of(const AppRun& run) {
  const std::string line = run.find("[main] status ");
  if (line.empty() || line.rfind("[main] status err", 0) == 0) return nullptr;
  return Json::parse(line.substr(14));
}

struct StartPageE2E : ::testing::Test {
  TempDir dir;
  test::HttpsServer service;  // the pairing API and the update server
  test::HttpsServer tenant{tenant_host(), dir.path() + "/remote"};

  void SetUp() override { tenant.write("index.html", kTenantApp); }

  std::map<std::string, std::string> env() {
    std::map<std::string, std::string> e = {
        {"XDG_DATA_HOME", dir.path() + "/data"},
        {"XDG_CACHE_HOME", dir.path() + "/cache"},
        {"HOME", dir.path()},
        {"NUVRA_TEST_PAGES", dir.path() + "/pages"},
        {"NUVRA_TEST_REPORT_LOADS", "1"},
        {"NUVRA_TEST_PROBE", kPairByCode},
        {"NUVRA_TEST_TENANT_API_BASE", service.base()},
        {"NUVRA_TEST_TENANT_API_CA", service.ca_file()},
        {"NUVRA_TEST_UPDATE_CDN_BASE", service.base()},
        {"NUVRA_TEST_UPDATER_CA", service.ca_file()},
        // The loopback services are reached directly, whatever proxy the machine has.
        {"no_proxy", "localhost,127.0.0.1"},
        {"NO_PROXY", "localhost,127.0.0.1"},
    };
    e.merge(tenant.env());
    return e;
  }

  // A minisign key pair NAME.key / NAME.pub (made once); the public key file in Base64.
  std::string make_key(const std::string& name) {
    const std::string key = dir.path() + "/" + name + ".key", pub = dir.path() + "/" + name + ".pub";
    if (!std::filesystem::exists(pub)) {
      EXPECT_EQ(test::run_command({"minisign", "-G", "-W", "-p", pub, "-s", key}), 0);
    }
    return test::base64(test::read_file(pub));
  }

  // Release 0.3.5 on the update server, signed with the key "release": its
  // program says that it started and runs the built one.
  void offer_release() {
    namespace fs = std::filesystem;
    const std::string tree = dir.path() + "/release", pkg = dir.path() + "/release.tar.gz";
    fs::create_directories(tree + "/bin");
    test::write_file(tree + "/bin/nuvra-pos-terminal", std::string("#!/bin/sh\necho '") + kReleaseStarted +
                                                           "'\nexec '" + program_path() + "' \"$@\"\n");
    fs::permissions(tree + "/bin/nuvra-pos-terminal", fs::perms::owner_exec, fs::perm_options::add);
    test::write_file(tree + "/nuvra-pos-terminal.install", "0.3.5\n");
    ASSERT_EQ(test::run_command({"tar", "czf", pkg, "-C", tree, "."}), 0);
    make_key("release");
    ASSERT_EQ(test::run_command({"minisign", "-S", "-s", dir.path() + "/release.key", "-m", pkg, "-x", pkg + ".minisig",
                         "-t", "timestamp:1\tversion:0.3.5"}),
              0);
    const Json manifest = {{"version", "0.3.5"},
                           {"platforms",
                            {{"linux-x86_64",
                              {{"url", service.base() + kReleasePath},
                               {"signature", test::base64(test::read_file(pkg + ".minisig"))}}}}}};
    service.set_routes(Json{{kManifestPath, route(200, manifest.dump())},
                            {kReleasePath, {{"status", 200}, {"file", pkg}}}}
                           .dump());
  }

  // Stores a pairing as the start page does, from a page of the same origin.
  void store_pairing(std::map<std::string, std::string> e) {
    dir.write("pages/seed.html", std::string(R"(<script>
      localStorage.setItem("pos_terminal_slug", ")") + kSlug + R"(");
      window.webkit.messageHandlers.nuvraTest.postMessage("exit");
    </script>)");
    e["NUVRA_TEST_START"] = "__test/seed.html";
    e.erase("NUVRA_TEST_PROBE");
    AppRun seed = run_app(e);
    ASSERT_EQ(seed.exit_code, 0) << dump(seed);
  }
};

TEST_F(StartPageE2E, CodePairingOpensTheTenantAndTheNextStartLaunchesItAfterApplyUpdate) {
  const std::string tenant_record =
      std::string(R"({"data":{"tenantId":"t-81","slug":")") + kSlug +
      R"(","name":"Panadería Sol","brand":{"primaryColor":"#c2410c"},"plan":"pro"}})";
  service.set_routes(Json{{kRedeemPath, route(200, tenant_record)}, {kManifestPath, route(204)}}.dump());

  // First start: nothing stored, so the pairing screen.
  AppRun first = run_app(env());
  ASSERT_EQ(first.exit_code, 0) << dump(first);
  EXPECT_TRUE(first.has("[main] start pairing=true")) << dump(first);
  EXPECT_TRUE(first.has("[main] focused true")) << dump(first);
  EXPECT_TRUE(first.has("[main] code 123456 submit=enabled")) << dump(first);
  EXPECT_TRUE(first.has("[main] confirm ¿Es Panadería Sol? | " + tenant_host())) << dump(first);
  EXPECT_TRUE(first.has("[main] tenant https://" + tenant_host() + "/ object")) << dump(first);
  // Confirming opens the web app without apply_update.
  EXPECT_EQ(status_of(first).value("state", ""), "idle") << dump(first);
  auto seen = service.requests();
  ASSERT_EQ(seen.size(), 1u) << service.request_log();
  EXPECT_EQ(seen[0]["method"], "POST");
  EXPECT_EQ(seen[0]["path"], kRedeemPath);
  EXPECT_EQ(seen[0]["body"], R"({"code":"123456","surface":"pos"})");
  EXPECT_EQ(seen[0]["headers"].value("Content-Type", ""), "application/json");

  // Second start with the same web data: the stored pairing launches the
  // tenant after apply_update, which finds nothing newer (204) and answers false.
  AppRun second = run_app(env());
  ASSERT_EQ(second.exit_code, 0) << dump(second);
  EXPECT_TRUE(second.find("[main] code ").empty()) << dump(second);
  EXPECT_TRUE(second.has("[main] loaded nuvra://localhost/index.html")) << dump(second);
  EXPECT_TRUE(second.has("[main] tenant https://" + tenant_host() + "/ object")) << dump(second);
  seen = service.requests();
  ASSERT_EQ(seen.size(), 2u) << service.request_log();
  EXPECT_EQ(seen[1]["method"], "GET");
  EXPECT_EQ(seen[1]["path"], kManifestPath);
  const Json status = status_of(second);
  EXPECT_EQ(status.value("state", ""), "up-to-date") << dump(second);
  EXPECT_TRUE(status.contains("checkedAt")) << dump(second);
  EXPECT_FALSE(status.contains("availableVersion")) << dump(second);
  EXPECT_EQ(second.err.find("No se pudo actualizar desde"), std::string::npos) << second.err;
}

TEST_F(StartPageE2E, UnknownCodeShowsItsAlertThenNameModeFindsTheBusinessByItsAddress) {
  const std::string lookup = "/api/public/terminal-tenant?hostname=sol-de-mayo.example.com&surface=pos";
  // Found by its site address, stored and opened by its slug.
  const std::string tenant_record =
      std::string(R"({"data":{"tenantId":7,"slug":")") + kSlug + R"(","name":"Sol de Mayo","brand":{}}})";
  service.set_routes(Json{{kRedeemPath, route(404, R"({"code":"code_unknown"})")},
                          {lookup, route(200, tenant_record)}}.dump());
  auto e = env();
  e["NUVRA_TEST_PROBE"] = cashier(R"JS(
    type("code", "654321");
    press("submit");
    await shown("alert");
    T("alert " + $("alert-title").textContent + " | " + $("alert-action").textContent);
    press("mode");
    type("name", "https://Sol-De-Mayo.example.com:8443/caja?x=1");
    T("preview " + $("name-preview").textContent);
    press("submit");
    await shown("confirm");
    T("confirm " + $("confirm-heading").textContent);
    press("confirm-yes");
  )JS");
  AppRun run = run_app(e);
  ASSERT_EQ(run.exit_code, 0) << dump(run);
  EXPECT_TRUE(run.has("[main] alert Ese código no existe | Escribir otro código")) << dump(run);
  EXPECT_TRUE(run.has("[main] preview sol-de-mayo.example.com")) << dump(run);
  EXPECT_TRUE(run.has("[main] confirm ¿Es Sol de Mayo?")) << dump(run);
  EXPECT_TRUE(run.has("[main] tenant https://" + tenant_host() + "/ object")) << dump(run);
  const auto seen = service.requests();
  ASSERT_EQ(seen.size(), 2u) << service.request_log();
  EXPECT_EQ(seen[0]["body"], R"({"code":"654321","surface":"pos"})");
  EXPECT_EQ(seen[1]["method"], "GET");
  EXPECT_EQ(seen[1]["path"], lookup);
}

// The pairing service out of reach: the page's call is rejected and it
// shows that this terminal has no connection.
TEST_F(StartPageE2E, UnreachablePairingServiceShowsNoConnection) {
  auto e = env();
  e["NUVRA_TEST_TENANT_API_BASE"] = "https://127.0.0.1:1";
  e["NUVRA_TEST_PROBE"] = cashier(R"JS(
    type("code", "123456");
    press("submit");
    await shown("alert");
    T("alert " + $("alert-title").textContent + " | " + $("alert-action").textContent);
    T("stored " + localStorage.getItem("pos_terminal_slug"));
    T("exit");
  )JS");
  AppRun run = run_app(e);
  ASSERT_EQ(run.exit_code, 0) << dump(run);
  EXPECT_TRUE(run.has("[main] alert Sin conexión | Reintentar")) << dump(run);
  EXPECT_TRUE(run.has("[main] stored null")) << dump(run);
}

// Forgetting the pairing from the tenant's web app brings back the pairing
// screen with nothing stored and the address without its fragment.
TEST_F(StartPageE2E, ForgettingThePairingFromTheTenantAppShowsThePairingScreen) {
  service.set_routes(Json{{kManifestPath, route(204)}}.dump());
  tenant.write("index.html", R"(<!doctype html><html><head><script>
    const T = (m) => window.webkit.messageHandlers.nuvraTest.postMessage(String(m));
    T("tenant " + location.href);
    window.__NUVRA_DESKTOP__.core.invoke("forget_tenant").catch((e) => { T("forget err " + e); T("exit"); });
  </script></head><body>POS</body></html>)");
  auto e = env();
  ASSERT_NO_FATAL_FAILURE(store_pairing(e));
  e["NUVRA_TEST_PROBE"] = cashier(R"JS(
    T("address " + location.href + " stored " + localStorage.getItem("pos_terminal_slug"));
    T("exit");
  )JS");
  AppRun run = run_app(e);
  ASSERT_EQ(run.exit_code, 0) << dump(run);
  // (Whether the cashier sees the launcher before it moves on is a race of no interest.)
  std::vector<std::string> order;
  for (const auto& l : run.lines)
    if (l == "[main] start pairing=true" || l.rfind("[main] tenant ", 0) == 0 || l.rfind("[main] address ", 0) == 0)
      order.push_back(l);
  EXPECT_EQ(order, (std::vector<std::string>{"[main] tenant https://" + tenant_host() + "/",
                                             "[main] start pairing=true",
                                             "[main] address nuvra://localhost/ stored null"}))
      << dump(run);
  // apply_update ran once, for the start with the stored pairing only.
  EXPECT_EQ(service.requests().size(), 1u) << service.request_log();
}

// A tenant page is judged as itself for as long as it is the page window
// `main` shows: a navigation that is only requested (forget_tenant's, or one
// the page starts), stopped, failed or redirected lends it none of the start
// page's grants, and the start page, once shown, has them. Each case is one run
// from the tenant page; its local-only calls must all be refused, and the
// pairing service (also the update server) may hear only the start page.
TEST_F(StartPageE2E, ATenantPageKeepsItsOwnGrantsUntilTheStartPageIsShown) {
  const std::string site = "https://" + tenant_host();
  service.set_routes(
      Json{{"/api/public/terminal-tenant?slug=inicio&surface=pos", route(200, R"({"data":{"slug":"inicio"}})")}}
          .dump());
  tenant.write("descarga.bin", "not a page");
  tenant.set_routes(Json{{"/salto", {{"status", 302}, {"headers", {{"Location", "nuvra://localhost/"}}}}}}.dump());
  // Where window main ends: the start page, still the tenant page, or
  // WebKit's own page about a load it refused.
  enum Ends { kStartPage, kTenantPage, kRefusedLoad };
  struct Case {
    const char* name;
    std::string act;  // what the tenant page does, with `local(when)` at hand
    Ends ends;
  };
  const Case cases[] = {
      {"forget_tenant, then stop",
       R"(const forgot = inv("forget_tenant"); local("sent with forget");
          T("forget " + await show(forgot)); window.stop(); local("after stop");
          await sleep(2000); await local("later"); T("still " + location.href); T("exit");)",
       kTenantPage},
      {"forget_tenant",
       R"(const forgot = inv("forget_tenant"); local("sent with forget");
          T("forget " + await show(forgot)); local("after forget");)",
       kStartPage},
      {"the page goes to the start page itself",
       R"(location.assign("nuvra://localhost/"); local("after assign");)", kStartPage},
      {"the page goes to the start page and stops",
       R"(location.assign("nuvra://localhost/"); local("after assign"); window.stop(); local("after stop");
          await sleep(2000); await local("later"); T("still " + location.href); T("exit");)",
       kTenantPage},
      {"the page goes to an address that redirects to the start page",
       R"(location.assign("/salto"); local("after assign");)", kRefusedLoad},
      {"the shell is asked to navigate to an address that fails to load",
       R"(T("navigate )" + site + R"(/descarga.bin"); local("after navigate");
          await failed(); await sleep(2000); await local("later"); T("still " + location.href); T("exit");)",
       kTenantPage},
      {"the page goes to an address that fails to load",
       R"(location.assign("/descarga.bin"); local("after assign");
          await failed(); await sleep(2000); await local("later"); T("still " + location.href); T("exit");)",
       kTenantPage},
  };
  const char* kLocalOnly[] = {"fetch_terminal_tenant", "redeem_terminal_code", "apply_update"};
  size_t start_fetches = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;  // fresh web data: nothing paired
    // The page learns that its failed load has failed from the test, which
    // sees the shell report it: a file on the site, one per case.
    const std::string failed_gate = "load-failed-" + std::to_string(&c - cases);
    tenant.write("caja.html", page(R"(<script>
      const inv = window.__NUVRA_DESKTOP__.core.invoke;
      const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
      const failed = () => gate(")" + failed_gate + R"(");
      // Sent at once; each answer reported as "WHEN COMMAND ANSWER".
      const local = (when) => Promise.all([
        show(inv("fetch_terminal_tenant", { kind: "slug", value: "tienda" })).then((r) => T(when + " fetch_terminal_tenant " + r)),
        show(inv("redeem_terminal_code", { code: "123456" })).then((r) => T(when + " redeem_terminal_code " + r)),
        show(inv("apply_update")).then((r) => T(when + " apply_update " + r)),
        show(inv("get_system_info")).then((r) => T(when + " get_system_info " + r.slice(0, 2)))]);
      (async () => { )" + c.act + R"( })();
    </script>)"));
    auto e = env();
    e["XDG_DATA_HOME"] = data.path();
    e["NUVRA_TEST_START"] = site + "/caja.html";
    // The start page, once shown, pairs by name: its call reaches the service.
    e["NUVRA_TEST_PROBE"] = R"JS((async () => {
      if (location.protocol === "https:" || window.__probed) return;
      window.__probed = true;
      const T = (m) => window.webkit.messageHandlers.nuvraTest.postMessage(String(m));
      T("page " + location.href);
      const d = window.__NUVRA_DESKTOP__;
      const r = !d ? "without the interface" : await d.core.invoke("fetch_terminal_tenant", { kind: "slug", value: "inicio" })
        .then((v) => "ok " + JSON.stringify(v), (e) => "err " + e);
      T("start fetch " + r);
      T("exit");
    })())JS";
    e["NUVRA_TEST_REPORT_ANSWERS"] = "1";
    AppRun run = run_app(e, true, kRunTimeout, [&](const std::string& line) {
      if (line.rfind("[main] load failed " + site + "/descarga.bin", 0) == 0) tenant.write(failed_gate, "");
    });
    ASSERT_EQ(run.exit_code, 0) << dump(run);
    // Every answer as the shell sent it, also to a page already gone: each
    // local-only call of the tenant page is refused, and only the start
    // page's own call is served.
    size_t sent = 0;
    for (size_t at = 0; (at = c.act.find("local(", at)) != std::string::npos; ++at) ++sent;
    // WebKit's page about a refused load gets the interface on some runs and
    // not on others: when it has it, its own call is answered (refused) too.
    const bool refused_page_called =
        run.has("[main] start fetch err Command fetch_terminal_tenant not allowed by ACL");
    for (const char* cmd : kLocalOnly) {
      const std::string prefix = std::string("[main] answer ") + cmd + " ";
      const std::string refused = prefix + "err \"Command " + cmd + " not allowed by ACL\"";
      size_t refusals = 0;
      for (const auto& l : run.lines) {
        if (l.rfind(prefix, 0) != 0) continue;
        if (l.rfind(refused, 0) == 0)
          ++refusals;
        else
          EXPECT_EQ(l, R"([main] answer fetch_terminal_tenant ok {"body":{"data":{"slug":"inicio"}},"status":200})")
              << dump(run);
      }
      const size_t own = refused_page_called && std::string(cmd) == "fetch_terminal_tenant";
      EXPECT_EQ(refusals, sent + own) << cmd << "\n" << dump(run);
    }
    std::vector<std::string> whens;
    for (const auto& l : run.lines) {
      const std::string prefix = "[main] ";
      if (l.rfind(prefix, 0) != 0 || l.rfind("[main] answer ", 0) == 0 ||
          l.find(" get_system_info ") == std::string::npos)
        continue;
      const std::string when = l.substr(prefix.size(), l.find(" get_system_info ") - prefix.size());
      whens.push_back(when);
      // Judged as the tenant page: its own grants, not the start page's.
      EXPECT_EQ(l, "[main] " + when + " get_system_info ok") << dump(run);
      for (const char* cmd : kLocalOnly)
        EXPECT_TRUE(run.has("[main] " + when + " " + cmd + " err Command " + cmd + " not allowed by ACL"))
            << when << " " << cmd << "\n" << dump(run);
    }
    EXPECT_FALSE(whens.empty()) << dump(run);
    if (c.ends == kStartPage) {
      EXPECT_TRUE(run.has(R"([main] start fetch ok {"body":{"data":{"slug":"inicio"}},"status":200})")) << dump(run);
      ++start_fetches;
    } else if (c.ends == kRefusedLoad) {
      // WebKit's page about the refused load is no start page: its call
      // (if it can make one) is refused.
      const std::string line = run.find("[main] start fetch ");
      EXPECT_FALSE(line.empty()) << dump(run);
      EXPECT_EQ(line.rfind("[main] start fetch ok", 0), std::string::npos) << dump(run);
      EXPECT_FALSE(run.find("[main] load failed nuvra://localhost/").empty()) << dump(run);
    } else {
      EXPECT_TRUE(run.find("[main] start ").empty()) << dump(run);
      EXPECT_TRUE(run.has("[main] still " + site + "/caja.html")) << dump(run);
      // Every call made after the stop or the failure was judged so too.
      EXPECT_NE(std::find(whens.begin(), whens.end(), "later"), whens.end()) << dump(run);
    }
    if (std::string(c.name).find("fails") != std::string::npos) {
      EXPECT_FALSE(run.find("[main] load failed " + site + "/descarga.bin").empty()) << dump(run);
    }
    // Only the start page's own call reached the service.
    const auto seen = service.requests();
    EXPECT_EQ(seen.size(), start_fetches) << service.request_log();
    for (const auto& r : seen) EXPECT_EQ(r["path"], "/api/public/terminal-tenant?slug=inicio&surface=pos");
    start_fetches = seen.size();
  }
}

// apply_update failing in any way still lets the start page open the tenant;
// the failure goes to standard error and the status stays as it was.
TEST_F(StartPageE2E, FailedUpdateAtStartStillOpensTheStoredTenant) {
  struct Case {
    const char* name;
    std::function<void(std::map<std::string, std::string>&)> prepare;
    const char* reason;  // part of the updater's own text
  };
  const Case cases[] = {
      {"server error", [&](auto&) { service.set_routes(Json{{kManifestPath, route(503)}}.dump()); },
       "Could not fetch a valid release JSON"},
      {"unreachable", [&](auto& e) { e["NUVRA_TEST_UPDATE_CDN_BASE"] = "https://127.0.0.1:1"; }, "127.0.0.1 port 1"},
      {"signed by another key",
       [&](auto& e) {
         offer_release();
         e["NUVRA_TEST_UPDATER_PUBKEY"] = make_key("other");
       },
       "different key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;  // fresh web data per case
    auto e = env();
    e["XDG_DATA_HOME"] = data.path();
    c.prepare(e);
    ASSERT_NO_FATAL_FAILURE(store_pairing(e));

    AppRun run = run_app(e);
    ASSERT_EQ(run.exit_code, 0) << dump(run);
    EXPECT_TRUE(run.has("[main] tenant https://" + tenant_host() + "/ object")) << dump(run);
    const std::string line = "No se pudo actualizar desde " + e["NUVRA_TEST_UPDATE_CDN_BASE"] +
                             "/desktop/pos/{{target}}/latest.json: ";
    const auto at = run.err.find(line);
    ASSERT_NE(at, std::string::npos) << run.err;
    EXPECT_NE(run.err.substr(at).find(c.reason), std::string::npos) << run.err;
    const Json status = status_of(run);
    EXPECT_EQ(status.value("state", ""), "idle") << dump(run);
    EXPECT_FALSE(status.contains("error")) << dump(run);
  }
}

// A newer release on the update server: apply_update at start downloads it,
// verifies it against the release key, installs it in place of the running
// program and restarts; the new program's start page calls apply_update
// again, finds nothing newer and opens the tenant.
TEST_F(StartPageE2E, NewerReleaseIsInstalledAtStartAndTheRestartedProgramOpensTheTenant) {
  namespace fs = std::filesystem;
  // Installed as a release package installs it.
  const std::string app = dir.path() + "/app";
  fs::create_directories(app + "/bin");
  fs::copy_file(program_path(), app + "/bin/nuvra-pos-terminal");
  test::write_file(app + "/nuvra-pos-terminal.install", "0.3.4\n");
  offer_release();

  auto e = env();
  e["NUVRA_TEST_UPDATER_PUBKEY"] = make_key("release");
  ASSERT_NO_FATAL_FAILURE(store_pairing(e));
  bool restarted = false;
  AppRun run = run_app(e, true, kRunTimeout, [&](const std::string& line) {
    // The new release offers nothing newer than itself.
    if (line == kReleaseStarted && !restarted) {
      restarted = true;
      service.set_routes(Json{{kManifestPath, route(204)}}.dump());
    }
  }, app + "/bin/nuvra-pos-terminal");
  ASSERT_EQ(run.exit_code, 0) << dump(run);
  ASSERT_TRUE(restarted) << dump(run);
  EXPECT_EQ(test::read_file(app + "/nuvra-pos-terminal.install"), "0.3.5\n");
  // The tenant opens once, in the restarted program.
  std::vector<std::string> order;
  for (const auto& l : run.lines)
    if (l == kReleaseStarted || l.rfind("[main] tenant ", 0) == 0) order.push_back(l);
  EXPECT_EQ(order, (std::vector<std::string>{kReleaseStarted, "[main] tenant https://" + tenant_host() + "/ object"}))
      << dump(run);
  EXPECT_EQ(status_of(run).value("state", ""), "up-to-date") << dump(run);
  std::vector<std::string> paths;
  for (const auto& r : service.requests()) paths.push_back(r["path"]);
  EXPECT_EQ(paths, (std::vector<std::string>{kManifestPath, kReleasePath, kManifestPath}));
  EXPECT_EQ(run.err.find("No se pudo actualizar desde"), std::string::npos) << run.err;
}

// Pages of a fixture frontend served by the store's own code and policy.
struct LocalPolicyE2E : ::testing::Test {
  TempDir dir;
};

TEST_F(LocalPolicyE2E, InlineScriptsRunByListedHashAndStylesByNonceWhereThePageCarriesOne) {
  AppRun run = run_app({{"XDG_DATA_HOME", dir.path() + "/data"},
                        {"XDG_CACHE_HOME", dir.path() + "/cache"},
                        {"HOME", dir.path()},
                        {"NUVRA_TEST_START", "__store/nonce.html?next=plain.html"}});
  ASSERT_EQ(run.exit_code, 0) << dump(run);
  // The page's own inline script runs by its listed hash, and so does a copy
  // inserted later; a script with another text does not.
  EXPECT_TRUE(run.has("[main] nonce scripts listed=2 unlisted=false")) << dump(run);
  EXPECT_TRUE(run.has("[main] plain scripts listed=2 unlisted=false")) << dump(run);
  // With the placeholder: only the style element with the drawn nonce applies.
  EXPECT_TRUE(run.has("[main] nonce styles a=13px b=0px c=0px")) << dump(run);
  EXPECT_TRUE(run.has("[main] nonce nonce drawn")) << dump(run);
  // Without it, inline styles apply.
  EXPECT_TRUE(run.has("[main] plain styles a=0px b=17px c=19px")) << dump(run);
  EXPECT_TRUE(run.has("[main] plain nonce none")) << dump(run);
  // What the policy refused, as the page saw it.
  EXPECT_TRUE(run.has("[main] nonce violated script-src-elem,style-src-attr,style-src-elem")) << dump(run);
  EXPECT_TRUE(run.has("[main] plain violated script-src-elem")) << dump(run);
}

}  // namespace
}  // namespace nuvra::testing
