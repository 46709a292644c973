// The real program under a virtual X server: its window, the page interface,
// the page-command channel, the local origin and start-up failures.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "app_process.h"
#include "config/grants.h"
#include "nuvra/build_settings.h"
#include "support/test_support.h"

namespace nuvra::testing {
namespace {

// Window `customer` is also the customer display's, and the display watcher
// closes it on its next pass (they come every 5 s) where no customer display
// is set, as on one monitor here: on a loaded machine that may come before its
// page is done. Window main opens it again whenever it has gone, until the
// test has seen what it waits for (the gate `done`), and then ends the run.
constexpr const char* kKeepCustomerOpen = R"(<script>
  const keepCustomerOpen = async (url) => {
    while (!(await gate("done", 0))) {
      const open = await window.__NUVRA_DESKTOP__.core.invoke("plugin:window|get_all_windows").catch(() => null);
      if (open && !open.includes("customer")) T("open customer " + url);
      await new Promise((r) => setTimeout(r, 250));
    }
    T("exit");
  };
</script>)";

struct GtkShellE2E : ::testing::Test {
  TempDir dir;
  std::map<std::string, std::string> env(const std::string& start = "__test/start.html") {
    return {{"NUVRA_TEST_PAGES", dir.path() + "/pages"},
            {"NUVRA_TEST_START", start},
            {"XDG_DATA_HOME", dir.path() + "/data"},
            {"XDG_CACHE_HOME", dir.path() + "/cache"},
            {"HOME", dir.path()}};
  }
  void write_page(const std::string& name, const std::string& body) { dir.write("pages/" + name, page(body)); }
};

TEST_F(GtkShellE2E, MainWindowOpensTitledAtItsSizeAndKeepsItsMinimum) {
  // Each size is read once the page has seen its window change size: by
  // then the window has its new allocation.
  write_page("start.html", R"(<script>
    const resized = () => new Promise((r) => { addEventListener("resize", r, { once: true }); setTimeout(r, 30000); });
    (async () => {
      T("info");
      let done = resized();
      T("resize 300 200");
      await done;
      T("info");
      done = resized();
      T("resize 1000 700");
      await done;
      T("info");
      T("exit");
    })();
  </script>)");
  AppRun run = run_app(env());
  ASSERT_EQ(run.exit_code, 0) << dump(run);
  std::vector<std::string> infos;
  for (const auto& l : run.lines)
    if (l.rfind("[main] window ", 0) == 0) infos.push_back(l);
  ASSERT_EQ(infos.size(), 3u) << dump(run);
  EXPECT_EQ(infos[0], "[main] window title=Nuvra Negocios Escritorio size=1024x768");
  EXPECT_EQ(infos[1], "[main] window title=Nuvra Negocios Escritorio size=800x600");
  EXPECT_EQ(infos[2], "[main] window title=Nuvra Negocios Escritorio size=1000x700");
}

TEST_F(GtkShellE2E, MainWindowShowsTheEmbeddedStartPageUnderItsPolicy) {
  auto e = env();
  e.erase("NUVRA_TEST_START");
  e["NUVRA_TEST_REPORT_LOADS"] = "1";
  // An inline script is refused by the page's policy; the probe itself is the
  // shell's own and is not.
  e["NUVRA_TEST_PROBE"] = R"(
    const T = (m) => window.webkit.messageHandlers.nuvraTest.postMessage(String(m));
    const s = document.createElement("script");
    s.textContent = "window.__inline_ran = true";
    document.head.appendChild(s);
    T("start " + typeof window.__NUVRA_DESKTOP__ + " inline=" + (window.__inline_ran === true));
    window.__NUVRA_DESKTOP__.core.invoke("get_update_status").then(() => {}, () => {}).finally(() => T("exit"));
  )";
  AppRun run = run_app(e);
  ASSERT_EQ(run.exit_code, 0) << dump(run);
  EXPECT_TRUE(run.has("[main] loaded nuvra://localhost/index.html")) << dump(run);
  EXPECT_TRUE(run.has("[main] start object inline=false")) << dump(run);
}

TEST_F(GtkShellE2E, PageFindsTheInterfaceBeforeItsOwnScriptsAndCallsACommand) {
  write_page("start.html", R"(<script>
    const d = window.__NUVRA_DESKTOP__;
    T("globals " + typeof window.__NUVRA_DESKTOP_IPC__.invoke + " " + typeof d.core.invoke + " " +
      typeof d.event.listen + " " + typeof d.event.unlisten + " " + typeof d.event.emit + " " +
      typeof d.shell.open + " " + typeof d.updater);
    show(window.__NUVRA_DESKTOP_IPC__.invoke("get_system_info")).then((r) => { T("sysinfo " + r); T("exit"); });
  </script>)");
  AppRun run = run_app(env());
  ASSERT_EQ(run.exit_code, 0) << dump(run);
  EXPECT_TRUE(run.has("[main] globals function function function function function function object")) << dump(run);
  const std::string info = run.find("[main] sysinfo ");
  ASSERT_FALSE(info.empty()) << dump(run);
  EXPECT_EQ(info, std::string(R"([main] sysinfo ok {"arch":")") + NUVRA_TEST_SYSTEM_PROCESSOR +
                      R"(","family":"unix","os":"linux","shellVersion":"0.3.4"})");
}

// An error text reaches the page whole, also past a NUL that it holds.
TEST_F(GtkShellE2E, ErrorTextsReachThePageWhole) {
  write_page("start.html", R"(<script>
    const ipc = window.__NUVRA_DESKTOP_IPC__;
    ipc.invoke("open_gate", { target: { transport: "tc\u0000p", payload: "A0" } })
      .then((v) => T("gate ok " + v), (e) => T("gate err " + JSON.stringify(e)))
      .finally(() => T("exit"));
  </script>)");
  AppRun run = run_app(env());
  ASSERT_EQ(run.exit_code, 0) << dump(run);
  const std::string gate = run.find("[main] gate ");
  EXPECT_EQ(gate, R"([main] gate err "Transporte de puerta desconocido: tc\u0000p")") << dump(run);
}

TEST_F(GtkShellE2E, FirstCallOfTheStartPageFindsSetupDone) {
  write_page("start.html", R"(<script>
    show(window.__NUVRA_DESKTOP_IPC__.invoke("get_update_status")).then((r) => { T("status " + r); T("exit"); });
  </script>)");
  AppRun run = run_app(env());
  ASSERT_EQ(run.exit_code, 0) << dump(run);
  EXPECT_TRUE(run.has(R"([main] status ok {"state":"idle","kind":"shell","currentVersion":"0.3.4"})")) << dump(run);
}

TEST_F(GtkShellE2E, ApplyUpdateFromAnotherWindowIsRefused) {
  write_page("start.html", std::string(kKeepCustomerOpen) + R"(<script>keepCustomerOpen("__test/other.html");</script>)");
  write_page("other.html", R"(<script>
    show(window.__NUVRA_DESKTOP__.core.invoke("apply_update", {})).then((r) => T("apply " + r));
  </script>)");
  AppRun run = run_app(env(), true, kRunTimeout, [&](const std::string& line) {
    if (line.rfind("[customer] apply ", 0) == 0) dir.write("pages/done", "");
  });
  ASSERT_EQ(run.exit_code, 0) << dump(run);
  EXPECT_TRUE(run.has("[customer] apply err Command apply_update not allowed by ACL")) << dump(run);
}

TEST_F(GtkShellE2E, ClosingMainKeepsTheProgramWhileAnotherWindowIsOpen) {
  // main's own call is still unanswered when main closes; the other window
  // (of no display role: the display watcher leaves it alone) says it is
  // alive once that answer has come.
  write_page("start.html", R"(<script>
    window.__NUVRA_DESKTOP_IPC__.invoke("get_system_info").finally(() => T("main answered"));
    T("open other __test/other.html");
  </script>)");
  write_page("other.html", R"(<script>
    T("close main");
    gate("answered").then(() => { T("alive"); T("exit"); });
  </script>)");
  // Long enough for the other window to open and close main first, but for
  // a very loaded machine (that took up to 1.5 s on one with all its cores
  // busy; with 0.6 s it often came too late there).
  auto e = env();
  e["NUVRA_TEST_ANSWER_DELAY_MS"] = "10000";
  e["NUVRA_TEST_REPORT_ANSWERS"] = "1";
  AppRun run = run_app(e, true, kRunTimeout, [&](const std::string& line) {
    if (line.rfind("[main] answer get_system_info ", 0) == 0) dir.write("pages/answered", "");
  });
  ASSERT_EQ(run.exit_code, 0) << dump(run);
  EXPECT_TRUE(run.has("[other] alive")) << dump(run);
}

// WebKit drops the JS context of page calls after ten idle seconds and makes
// a new one for the next message. Calls answered after that (a long update
// download, a slow server) still reach the page, answered in the context
// WebKit uses then. A shell that kept each call's context and released it
// itself ended a dropped context's engine beside the newer one, and the UI
// process died within about a dozen such answers: each of these calls comes
// in a context of its own and is answered after WebKit dropped it.
TEST_F(GtkShellE2E, CallsAnsweredAfterTheEnginesIdleContextEndsStillReachThePage) {
  constexpr int kCalls = 16;
  write_page("start.html", R"(<script>
    const inv = window.__NUVRA_DESKTOP__.core.invoke;
    (async () => {
      for (let i = 0; i < 16; i++) {
        await new Promise((r) => setTimeout(r, 250));
        const t0 = Date.now();
        const info = await inv("get_system_info");
        T("answer " + i + " " + info.os + " " + info.shellVersion + " " + (Date.now() - t0 >= 11000));
      }
      T("exit");
    })().catch((e) => { T("page error " + e); T("exit"); });
  </script>)");
  auto e = env();
  e["NUVRA_TEST_ANSWER_DELAY_MS"] = "11000";
  AppRun run = run_app(e, true, std::chrono::seconds(11 * kCalls + 90));
  ASSERT_EQ(run.exit_code, 0) << dump(run);
  for (int i = 0; i < kCalls; ++i) {
    const std::string line = "[main] answer " + std::to_string(i) + " linux 0.3.4 true";
    EXPECT_TRUE(run.has(line)) << line << "\n" << dump(run);
  }
}

TEST_F(GtkShellE2E, WindowAndMonitorQueriesAnswerRecordsInMemberOrder) {
  write_page("start.html", R"(<script>
    const inv = window.__NUVRA_DESKTOP__.core.invoke;
    const keys = ["title", "inner_size", "available_monitors", "current_monitor", "is_resizable", "set_size"];
    Promise.all(keys.map((k) => show(inv("plugin:window|" + k, {}))))
      .then((r) => { r.forEach((x, i) => T(keys[i] + " " + x.replace(/"name":("[^"]*"|null)/g, '"name":N'))); T("exit"); });
  </script>)");
  AppRun run = run_app(env());
  ASSERT_EQ(run.exit_code, 0) << dump(run);
  EXPECT_TRUE(run.has("[main] title ok \"Nuvra Negocios Escritorio\"")) << dump(run);
  EXPECT_TRUE(run.has(R"([main] inner_size ok {"width":1024,"height":768})")) << dump(run);
  // Xvfb shows one monitor of the configured screen size.
  const std::string monitor = R"({"name":N,"size":{"width":1280,"height":1024},"position":{"x":0,"y":0},"scaleFactor":1})";
  EXPECT_TRUE(run.has("[main] available_monitors ok [" + monitor + "]")) << dump(run);
  EXPECT_TRUE(run.has("[main] current_monitor ok " + monitor)) << dump(run);
  EXPECT_TRUE(run.has("[main] is_resizable ok true")) << dump(run);
  EXPECT_TRUE(run.has("[main] set_size err Command plugin:window|set_size not allowed by ACL")) << dump(run);
}

TEST_F(GtkShellE2E, WorkerThreadsUseTheWindowShellThroughTheMainLoop) {
  write_page("start.html", R"(<script>
    window.__NUVRA_DESKTOP__.event.listen("probe", (e) => { T("event " + JSON.stringify(e.payload)); T("exit"); })
      .then(() => T("probe-shell"), (e) => { T("listen " + e); T("exit"); });
  </script>)");
  AppRun run = run_app(env());
  ASSERT_EQ(run.exit_code, 0) << dump(run);
  EXPECT_TRUE(run.has("[worker] has main yes, has nope no")) << dump(run);
  EXPECT_TRUE(run.has("[worker] url nuvra://localhost/__test/start.html")) << dump(run);
  EXPECT_TRUE(run.has("[worker] monitors 1")) << dump(run);
  EXPECT_TRUE(run.has("[worker] current 1280x1024")) << dump(run);
  EXPECT_TRUE(run.has("[worker] duplicate a window with the label `main` already exists")) << dump(run);
  EXPECT_TRUE(run.has("[worker] navigate nope window not found: nope")) << dump(run);
  EXPECT_TRUE(run.has(R"([main] event {"from":"worker"})")) << dump(run);
}

TEST_F(GtkShellE2E, FramesGetNoInterfaceAndCannotCallThroughTheChannel) {
  write_page("start.html", R"(<iframe src="frame.html"></iframe><script>
    window.addEventListener("message", (e) => { if (e.data === "done") T("exit"); });
  </script>)");
  write_page("frame.html", R"(<script>
    T("frame " + typeof window.__NUVRA_DESKTOP_IPC__ + " " + typeof window.__NUVRA_DESKTOP__);
    // Posting straight to the channel without the main frame's script.
    window.webkit.messageHandlers.nuvra.postMessage(JSON.stringify({ c: "get_system_info", a: {} }))
      .then(() => T("frame forged answered"), (e) => T("frame forged refused " + e.message))
      .finally(() => parent.postMessage("done", "*"));
  </script>)");
  AppRun run = run_app(env());
  ASSERT_EQ(run.exit_code, 0) << dump(run);
  EXPECT_TRUE(run.has("[main] frame undefined undefined")) << dump(run);
  EXPECT_TRUE(run.has("[main] frame forged refused page call refused: not from the main frame of a page")) << dump(run);
}

TEST_F(GtkShellE2E, LocalStorageOfTheLocalOriginSurvivesARestartOfTheProgram) {
  write_page("start.html", R"(<script>
    const v = localStorage.getItem("pos_terminal_slug");
    T("slug " + v);
    if (v === null) localStorage.setItem("pos_terminal_slug", "panaderia");
    setTimeout(() => T("exit"), 200);
  </script>)");
  AppRun first = run_app(env());
  ASSERT_EQ(first.exit_code, 0) << dump(first);
  EXPECT_TRUE(first.has("[main] slug null")) << dump(first);
  AppRun second = run_app(env());
  ASSERT_EQ(second.exit_code, 0) << dump(second);
  EXPECT_TRUE(second.has("[main] slug panaderia")) << dump(second);
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "/data/com.nuvra.pos-terminal"));
}

TEST_F(GtkShellE2E, RestartFromAWorkerThreadStartsTheProgramAgainWithItsWebData) {
  write_page("start.html", R"(<script>
    const n = Number(localStorage.getItem("runs") || "0") + 1;
    localStorage.setItem("runs", String(n));
    T("run " + n + " " + typeof window.__NUVRA_DESKTOP__);
    T(n === 1 ? "restart" : "exit");
  </script>)");
  AppRun run = run_app(env());
  ASSERT_EQ(run.exit_code, 0) << dump(run);
  EXPECT_TRUE(run.has("[main] run 1 object")) << dump(run);
  EXPECT_TRUE(run.has("[main] run 2 object")) << dump(run);
}

TEST_F(GtkShellE2E, RestartRunsTheProgramInstalledInPlaceOfTheRunningOne) {
  // Installed as the updater installs: DIR/bin/nuvra-pos-terminal, and an
  // update swaps a new DIR in with one atomic rename.
  namespace fs = std::filesystem;
  const fs::path installed = dir.path() + "/app", update = dir.path() + "/app.new";
  for (const auto& d : {installed, update}) {
    fs::create_directories(d / "bin");
    fs::copy_file(program_path(), d / "bin/nuvra-pos-terminal");
  }
  write_page("start.html", R"(<script>
    const n = Number(localStorage.getItem("runs") || "0") + 1;
    localStorage.setItem("runs", String(n));
    T("run " + n);
    // Restarts once the test has swapped the update in.
    if (n === 1) gate("swapped").then(() => T("restart")); else T("exit");
  </script>)");
  auto e = env();
  e["NUVRA_TEST_REPORT_EXE"] = "1";
  bool swapped = false;
  AppRun run = run_app(e, true, kRunTimeout, [&](const std::string& line) {
    if (line == "[main] run 1" && !swapped) {
      swapped = renameat2(AT_FDCWD, update.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) == 0;
      fs::remove_all(update);  // the old version, as the updater drops it
      dir.write("pages/swapped", "");
    }
  }, (installed / "bin/nuvra-pos-terminal").string());
  ASSERT_EQ(run.exit_code, 0) << dump(run);
  ASSERT_TRUE(swapped);
  std::vector<std::string> exes;
  for (const auto& l : run.lines)
    if (l.rfind("[process] exe ", 0) == 0) exes.push_back(l.substr(14));
  ASSERT_EQ(exes.size(), 2u) << dump(run);
  EXPECT_EQ(exes[1], (installed / "bin/nuvra-pos-terminal").string());
  EXPECT_TRUE(run.has("[main] run 2")) << dump(run);
}

TEST_F(GtkShellE2E, StartUpFailuresExitWith101AndOneLine) {
  struct Case {
    bool fail_context;
    const char* line;
  };
  // Without a display the application cannot be built; a failed context
  // build stops before that.
  for (const Case& c : {Case{true, "error while building the generated application context\n"},
                        Case{false, "error while running application: cannot open display\n"}}) {
    auto e = env();
    if (c.fail_context) e["NUVRA_TEST_FAIL_CONTEXT"] = "1";
    AppRun run = run_app(e, /*display=*/false, std::chrono::seconds(20));
    EXPECT_EQ(run.exit_code, 101) << dump(run);
    EXPECT_EQ(run.err, c.line);
    EXPECT_TRUE(run.lines.empty()) << dump(run);
  }
}

TEST_F(GtkShellE2E, SlowSynchronousCommandDelaysTheOthersButLosesNoAnswer) {
  write_page("start.html", R"(<script>
    const ipc = window.__NUVRA_DESKTOP_IPC__;
    const order = [];
    const calls = [];
    for (let i = 0; i < 4; i++)
      calls.push(ipc.invoke(i % 2 ? "get_shell_capabilities" : "get_system_info").then(() => order.push(i), () => order.push(i)));
    Promise.all(calls).then(() => { T("order " + order.join(",")); T("exit"); });
  </script>)");
  auto e = env();
  e["NUVRA_TEST_SLOW_KEY"] = "get_system_info";
  e["NUVRA_TEST_SLOW_MS"] = "300";
  AppRun run = run_app(e);
  ASSERT_EQ(run.exit_code, 0) << dump(run);
  EXPECT_TRUE(run.has("[main] order 0,1,2,3")) << dump(run);
}

TEST_F(GtkShellE2E, PageThatNavigatesAwayMidCallGetsNoStrayAnswer) {
  // The pairing service holds every request 3 s, so page one is long gone
  // when the answers to its calls come back.
  test::HttpsServer service;
  write_page("start.html", R"(<script>
    const ipc = window.__NUVRA_DESKTOP_IPC__;
    for (let i = 0; i < 3; i++)
      ipc.invoke("fetch_terminal_tenant", { kind: "slug", value: "uno" }).then(() => T("stray ok"), (e) => T("stray err " + e));
    location.href = "second.html";
  </script>)");
  write_page("second.html", R"(<script>
    T("second " + typeof window.__NUVRA_DESKTOP_IPC__);
    show(window.__NUVRA_DESKTOP_IPC__.invoke("fetch_terminal_tenant", { kind: "slug", value: "dos" }))
      .then((r) => { T("own " + r); gate("strays-answered").then(() => T("exit")); });
  </script>)");
  auto e = env();
  e["NUVRA_TEST_TENANT_API_BASE"] = service.scenario("slow/3000/200/7b7d");
  e["NUVRA_TEST_TENANT_API_CA"] = service.ca_file();
  e["no_proxy"] = "localhost,127.0.0.1";
  e["NUVRA_TEST_REPORT_ANSWERS"] = "1";
  // The run ends once page one's three answers have come back.
  int strays = 0;
  AppRun run = run_app(e, true, kRunTimeout, [&](const std::string& line) {
    strays += line.rfind("[main] answer fetch_terminal_tenant ", 0) == 0 && line.ends_with(" (page gone)");
    if (strays >= 3) dir.write("pages/strays-answered", "");
  });
  ASSERT_EQ(run.exit_code, 0) << dump(run);
  EXPECT_TRUE(run.has("[main] second object")) << dump(run);
  EXPECT_TRUE(run.has(R"([main] own ok {"body":{},"status":200})")) << dump(run);
  // Every call was answered; the window delivered only page two's answer.
  const std::string answer = R"([main] answer fetch_terminal_tenant ok {"body":{},"status":200})";
  EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), answer + " (page gone)"), 3) << dump(run);
  EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), answer), 1) << dump(run);
  EXPECT_EQ(service.requests().size(), 4u);
  // A left document may live on for a while: its calls end without their answer.
  for (const auto& l : run.lines)
    if (l.rfind("[main] stray", 0) == 0) {
      EXPECT_EQ(l, "[main] stray err the page has navigated away") << dump(run);
    }
}

// Every key of the grant table, called from window `main` on the local
// origin, reaches its handler: none is answered "not found", except the tray
// functions, whose plugin the window shell does not have.
TEST_F(GtkShellE2E, EveryGrantedKeyIsAnsweredByItsHandler) {
  std::vector<std::string> keys;
  for (const auto& row : config::grant_table()) keys.emplace_back(row.key);
  ASSERT_FALSE(keys.empty());
  // forget_tenant takes window `main` back to the start page: it goes last,
  // and the start page it opens ends the run.
  write_page("start.html", "<script>const keys = " + nlohmann::json(keys).dump() + R"(;
    const ipc = window.__NUVRA_DESKTOP_IPC__;
    Promise.allSettled(keys.filter((k) => k !== "forget_tenant").map((k) => ipc.invoke(k, {})))
      .then(() => ipc.invoke("forget_tenant"));
  </script>)");
  auto e = env();
  e["NUVRA_TEST_REPORT_ANSWERS"] = "1";
  e["NUVRA_TEST_UPDATE_CDN_BASE"] = "https://127.0.0.1:1";
  e["NUVRA_TEST_PROBE"] =
      R"(if (!location.pathname.startsWith("/__test/")) window.webkit.messageHandlers.nuvraTest.postMessage("exit");)";
  AppRun run = run_app(e, true, kRunTimeout);
  ASSERT_EQ(run.exit_code, 0) << dump(run);
  // The answers up to forget_tenant's; the start page's own calls follow.
  std::vector<std::string> lines;
  for (const auto& l : run.lines) {
    lines.push_back(l);
    if (l.rfind("[main] answer forget_tenant ", 0) == 0) break;
  }
  for (const std::string& key : keys) {
    std::vector<std::string> answers;
    const std::string prefix = "[main] answer " + key + " ";
    for (const auto& l : lines)
      if (l.rfind(prefix, 0) == 0) answers.push_back(l.substr(prefix.size()));
    ASSERT_EQ(answers.size(), 1u) << key << "\n" << dump(run);
    const std::string& a = answers[0];
    EXPECT_EQ(a.find("not allowed by ACL"), std::string::npos) << key << ": " << a;
    if (key.rfind("plugin:tray|", 0) == 0)
      EXPECT_EQ(a, R"(err "plugin tray not found")") << key;
    else
      EXPECT_EQ(a.find("not found"), std::string::npos) << key << ": " << a;
  }
}

// The program reads no command-line argument: GTK's own options neither
// move it to another display nor rename its window class.
TEST_F(GtkShellE2E, CommandLineOptionsAreIgnored) {
  // The window stays until the test has looked at it.
  write_page("start.html", R"(<script>T("up"); gate("looked").then(() => T("exit"));</script>)");
  VirtualDisplay x;
  std::string wm_class;
  AppRun run = run_app_on(
      x.name(), env(), kRunTimeout,
      [&](const std::string& line) {
        if (line != "[main] up") return;
        const std::string cmd = "xprop -display " + x.name() + " -name 'Nuvra Negocios Escritorio' WM_CLASS 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        char buf[512];
        while (p && fgets(buf, sizeof buf, p)) wm_class += buf;
        if (p) pclose(p);
        dir.write("pages/looked", "");
      },
      {"--display=:987", "--class=Otro", "--name=Otro", "--sync", "--gtk-module=nada"});
  ASSERT_EQ(run.exit_code, 0) << dump(run);
  EXPECT_TRUE(run.has("[main] up")) << dump(run);
  // The class GTK derives from the program's file name, as with no options.
  std::string name = std::filesystem::path(program_path()).filename();
  std::string klass = name;
  klass[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(klass[0])));
  EXPECT_EQ(wm_class, "WM_CLASS(STRING) = \"" + name + "\", \"" + klass + "\"\n");
}

// The web process of window `main` ends: the window loads its page again,
// and the page answers calls as before.
TEST_F(GtkShellE2E, PageComesBackWhenItsWebProcessIsKilled) {
  write_page("start.html", R"(<script>
    const again = location.search === "?again";
    if (!again) history.replaceState(null, "", "?again");
    show(window.__NUVRA_DESKTOP_IPC__.invoke("get_shell_capabilities"))
      .then((r) => { T((again ? "again " : "first ") + r.slice(0, 2)); if (again) T("exit"); });
  </script>)");
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> killed, back;
  size_t victims = 0;
  AppRun run = run_app(env(), true, kRunTimeout, [&](const std::string& line) {
    if (line == "[main] first ok" && !killed) {
      for (pid_t web : web_processes_of_children()) victims += ::kill(web, SIGKILL) == 0;
      killed = Clock::now();
    }
    if (line == "[main] again ok") back = Clock::now();
  });
  ASSERT_EQ(run.exit_code, 0) << dump(run);
  ASSERT_TRUE(killed) << dump(run);
  EXPECT_GE(victims, 1u);
  ASSERT_TRUE(back) << dump(run);
  // A generous deadline: the page is loaded again at once, but a loaded
  // machine may take long to start a web process.
  const std::chrono::duration<double> took = *back - *killed;
  std::fprintf(stderr, "PageComesBackWhenItsWebProcessIsKilled: back %.2f s after the kill\n", took.count());
  EXPECT_LT(took, std::chrono::seconds(30));
}

TEST_F(GtkShellE2E, EventsReachListeningPagesInEveryWindow) {
  write_page("start.html", std::string(kKeepCustomerOpen) + R"(<script>
    const d = window.__NUVRA_DESKTOP__;
    d.event.listen("shell:update-status", (e) => { T("main got " + JSON.stringify(e.payload)); })
      .then(() => keepCustomerOpen("__test/other.html"), (e) => { T("listen err " + e); T("exit"); });
  </script>)");
  write_page("other.html", R"(<script>
    const d = window.__NUVRA_DESKTOP__;
    d.event.listen("shell:update-status", (e) => T("customer got " + JSON.stringify(e.payload)))
      .then(() => d.event.emit("shell:update-status", { state: "idle" }));
  </script>)");
  // The run ends once both pages have reported the event.
  bool main_got = false, customer_got = false;
  AppRun run = run_app(env(), true, kRunTimeout, [&](const std::string& line) {
    main_got |= line.rfind("[main] main got ", 0) == 0;
    customer_got |= line.rfind("[customer] customer got ", 0) == 0;
    if (main_got && customer_got) dir.write("pages/done", "");
  });
  ASSERT_EQ(run.exit_code, 0) << dump(run);
  EXPECT_TRUE(run.has(R"([main] main got {"state":"idle"})")) << dump(run);
  EXPECT_TRUE(run.has(R"([customer] customer got {"state":"idle"})")) << dump(run);
}

// A remote page of a granted domain, served over HTTPS on loopback and
// reached through a loopback CONNECT proxy.
struct RemotePageE2E : GtkShellE2E {
  std::string host = "pos." + std::string(build::kPosWebDomains).substr(0, std::string(build::kPosWebDomains).find(';'));
  test::HttpsServer site{host, dir.path() + "/remote"};
  void write_remote(const std::string& name, const std::string& body) { site.write(name, page(body)); }
};

TEST_F(RemotePageE2E, GrantedHttpsPageGetsTheInterfaceButNotThePairingCommands) {
  write_remote("pos.html", R"(<script>
    const ipc = window.__NUVRA_DESKTOP_IPC__;
    T("remote " + location.origin + " " + typeof ipc + " " + typeof window.__NUVRA_DESKTOP__.shell.open);
    Promise.all([show(ipc.invoke("get_shell_capabilities")), show(ipc.invoke("redeem_terminal_code", { code: "123456" }))])
      .then(([caps, redeem]) => { T("caps " + caps); T("redeem " + redeem); T("exit"); });
  </script>)");
  auto e = env("https://" + host + "/pos.html");
  e.merge(site.env());
  AppRun run = run_app(e);
  ASSERT_EQ(run.exit_code, 0) << dump(run);
  EXPECT_TRUE(run.has("[main] remote https://" + host + " object function")) << dump(run);
  EXPECT_TRUE(run.has("[main] redeem err Command redeem_terminal_code not allowed by ACL")) << dump(run);
  const std::string caps = run.find("[main] caps ");
  EXPECT_EQ(caps,
            R"([main] caps ok {"customerDisplay":true,"displayOutputs":true,"documents":true,)"
            R"("escpos":["raster","reverse","barcode","ean13","cut"],"platform":"webkitgtk",)"
            R"("transports":["system","serial","network"]})");
}

}  // namespace
}  // namespace nuvra::testing
