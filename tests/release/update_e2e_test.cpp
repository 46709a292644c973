// The self-update end to end: the test build installed into a temporary
// prefix by its install rules, a newer release packed and signed by the
// release script with a key made by the real minisign tool, served by a
// loopback HTTPS update server with a test CA; the pages of the running
// program check, install and restart, and the restarted program reports the
// new version.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/bridge.h"
#include "gtk/app_process.h"
#include "release/release_fixture.h"
#include "support/test_support.h"

namespace nuvra {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOld = NUVRA_VERSION;       // compiled in
constexpr const char* kNew = NUVRA_NEXT_VERSION;  // carried by the release as share/nuvra-test-version

// The test page: reports what the running program says of itself; on the
// old version it updates by `how`, on the new one it `then`s and exits.
std::string start_page(const std::string& how, const std::string& then = "") {
  return testing::page(R"(<script>
const d = window.__NUVRA_DESKTOP__;
const inv = d.core.invoke;
(async () => {
  const info = await inv("get_system_info");
  T("run " + info.shellVersion + " " + JSON.stringify(await inv("get_update_status")));
  if (info.shellVersion === ")" + std::string(kOld) + R"(") {
    await d.event.listen("shell:update-status", (e) => T("event " + e.payload.state));
    )" + how + R"(
  } else {
    )" + then + R"(
    T("exit");
  }
})().catch((e) => { T("page error " + e); T("exit"); });
</script>)");
}

constexpr const char* kInstallFromStatus = R"(
    const checked = await inv("check_for_update");
    T("checked " + checked.state + " " + checked.availableVersion + " " + typeof checked.checkedAt);
    inv("install_update").then((v) => T("install answered " + JSON.stringify(v)), (e) => T("install rejected " + e));)";

constexpr const char* kApplyAtStart = R"(
    inv("apply_update", {}).then((v) => T("apply answered " + JSON.stringify(v)), (e) => T("apply rejected " + e));)";

std::vector<std::string> with_prefix(const testing::AppRun& run, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& l : run.lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
  return out;
}

// Staging leftovers of an installation beside the installed directory.
std::vector<std::string> leftovers(const std::string& installed) {
  std::vector<std::string> out;
  const std::string stem = "." + fs::path(installed).filename().string() + ".update-";
  for (const auto& e : fs::directory_iterator(fs::path(installed).parent_path()))
    if (e.path().filename().string().rfind(stem, 0) == 0) out.push_back(e.path().string());
  return out;
}

// The children of `pid` (every thread's), with their states from /proc.
std::vector<std::pair<pid_t, char>> children_of(pid_t pid) {
  std::vector<std::pair<pid_t, char>> out;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& t : fs::directory_iterator(tasks, ec)) {
    std::ifstream in(t.path() / "children");
    for (long child; in >> child;) {
      // "PID (NAME) STATE ...": the state follows the last parenthesis.
      const std::string stat = test::read_file("/proc/" + std::to_string(child) + "/stat");
      const size_t close = stat.rfind(')');
      out.emplace_back(static_cast<pid_t>(child), close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?');
    }
  }
  return out;
}

// When `pid` started (clock ticks after boot), or "" once it is gone: tells
// a process from a later one given the same id.
std::string start_time(pid_t pid) {
  const std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return "";
  // The 22nd field; the state, third, is the first after the name.
  std::istringstream rest(stat.substr(close + 1));
  std::string field;
  for (int i = 0; i < 20 && rest >> field; ++i) {
  }
  return field;
}

// The running program among this test's children: the one whose executable
// is `program`.
pid_t program_pid(const std::string& program) {
  for (const auto& [pid, state] : children_of(::getpid())) {
    std::error_code ec;
    if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string() == program) return pid;
  }
  return -1;
}

struct UpdateE2E : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(release_test::make_key(dir.path(), "release"), "");
    ASSERT_EQ(release_test::install_build(installed), "");
    // The newer release: the same program, marked and reporting kNew.
    const std::string stage = dir.file("stage");
    fs::copy(installed, stage, fs::copy_options::recursive);
    test::write_file(stage + "/nuvra-pos-terminal.install", std::string(kNew) + "\n");
    fs::create_directories(stage + "/share");
    test::write_file(stage + "/share/nuvra-test-version", std::string(kNew) + "\n");
    const std::string base = server.base() + "/desktop/pos/linux";
    const auto p =
        release_test::package_release(stage, dir.file("release.key"), base, dir.file("dist"), dir.file("release.pub"));
    ASSERT_EQ(p.exit_code, 0) << p.output;
    package_path = "/desktop/pos/linux/" + fs::path(p.tarball).filename().string();
    server.set_routes(Json{{"/desktop/pos/linux/latest.json", {{"file", dir.file("dist/latest.json")}}},
                           {package_path, {{"file", p.tarball}}}}
                          .dump());
    fs::create_directories(dir.file("pages"));
  }

  std::map<std::string, std::string> env() const {
    return {{"NUVRA_TEST_PAGES", dir.file("pages")},
            {"NUVRA_TEST_START", "__test/start.html"},
            {"NUVRA_TEST_UPDATE_CDN_BASE", server.base()},
            {"NUVRA_TEST_UPDATER_PUBKEY", test::base64(test::read_file(dir.file("release.pub")))},
            {"NUVRA_TEST_UPDATER_CA", server.ca_file()},
            {"XDG_DATA_HOME", dir.file("data")},
            {"XDG_CACHE_HOME", dir.file("cache")},
            {"HOME", dir.path()}};
  }
  testing::AppRun run_installed(const std::map<std::string, std::string>& e,
                                const std::function<void(const std::string&)>& on_line = {}) const {
    return testing::run_app(e, true, std::chrono::seconds(60), on_line, installed + "/bin/nuvra-pos-terminal");
  }
  void write_start_page(const std::string& html) const { test::write_file(dir.file("pages/start.html"), html); }
  std::string installed_version() const { return test::read_file(installed + "/nuvra-pos-terminal.install"); }
  static std::string idle(const char* version) {
    return std::string(R"({"state":"idle","kind":"shell","currentVersion":")") + version + R"("})";
  }

  test::TempDir dir;
  test::HttpsServer server;
  const std::string installed = dir.file("app");
  std::string package_path;
};

TEST_F(UpdateE2E, InstallUpdateFromThePageRestartsIntoTheNewRelease) {
  // The restarted program runs on until the test has looked at it from outside.
  write_start_page(start_page(kInstallFromStatus, R"(
    T("restarted");
    while (!(await fetch("/__test/looked").then((r) => r.ok, () => false))) await new Promise((r) => setTimeout(r, 100));)"));
  const std::string program = fs::canonical(installed + "/bin/nuvra-pos-terminal").string();
  pid_t pid = -1;
  std::map<pid_t, std::string> old_children;  // with when each started
  std::vector<pid_t> old_left;
  std::vector<std::pair<pid_t, char>> children;
  const auto run = run_installed(env(), [&](const std::string& line) {
    if (line.rfind("[main] checked ", 0) == 0) {
      pid = program_pid(program);
      if (pid > 0)
        for (const auto& [child, state] : children_of(pid)) old_children[child] = start_time(child);
    } else if (line == "[main] restarted") {
      // The old image's children end once their connection to it closes, and
      // the new image reaps them: wait until none is left, running or defunct.
      const auto start = std::chrono::steady_clock::now();
      while (pid > 0) {
        old_left.clear();
        for (const auto& [child, started] : old_children)
          if (start_time(child) == started) old_left.push_back(child);
        children = children_of(pid);
        const bool defunct = std::any_of(children.begin(), children.end(), [](const auto& c) { return c.second == 'Z'; });
        if ((old_left.empty() && !defunct) || std::chrono::steady_clock::now() - start > std::chrono::seconds(30)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      std::fprintf(stderr, "[InstallUpdateFromThePage] waited %.2f s for the old image's children to be gone\n",
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      test::write_file(dir.file("pages/looked"), "yes");
    }
  });
  ASSERT_EQ(run.exit_code, 0) << testing::dump(run);
  // No child of the old image is left unreaped: its web processes ended and
  // were waited for; the new image's own are running.
  ASSERT_GT(pid, 0) << testing::dump(run);
  EXPECT_FALSE(old_children.empty());
  EXPECT_EQ(old_left, std::vector<pid_t>{}) << "children of the old image still there";
  EXPECT_FALSE(children.empty());
  for (const auto& [child, state] : children) EXPECT_NE(state, 'Z') << "defunct child " << child;
  EXPECT_EQ(with_prefix(run, "[main] run "),
            (std::vector<std::string>{std::string(kOld) + " " + idle(kOld), std::string(kNew) + " " + idle(kNew)}))
      << testing::dump(run);
  EXPECT_TRUE(run.has(std::string("[main] checked ready ") + kNew + " string")) << testing::dump(run);
  EXPECT_EQ(with_prefix(run, "[main] event "),
            (std::vector<std::string>{"checking", "downloading", "ready", "installing"}))
      << testing::dump(run);
  // The call is never answered: the program restarted under it.
  EXPECT_TRUE(with_prefix(run, "[main] install ").empty()) << testing::dump(run);
  EXPECT_EQ(installed_version(), std::string(kNew) + "\n");
  EXPECT_TRUE(leftovers(installed).empty());
  const std::string log = server.request_log();
  EXPECT_NE(log.find("/desktop/pos/linux/latest.json"), std::string::npos) << log;
  EXPECT_NE(log.find(package_path), std::string::npos) << log;
}

TEST_F(UpdateE2E, ApplyUpdateAtStartRestartsIntoTheNewReleaseWhichFindsNothingNewer) {
  // The restarted page asks again, as the start page does on every load.
  write_start_page(start_page(kApplyAtStart, R"(
    T("apply again " + JSON.stringify(await inv("apply_update", {})));
    const s = await inv("get_update_status");
    T("status " + s.state + " " + s.currentVersion + " " + typeof s.checkedAt + " " + ("availableVersion" in s));)"));
  const auto run = run_installed(env());
  ASSERT_EQ(run.exit_code, 0) << testing::dump(run);
  EXPECT_EQ(with_prefix(run, "[main] run "),
            (std::vector<std::string>{std::string(kOld) + " " + idle(kOld), std::string(kNew) + " " + idle(kNew)}))
      << testing::dump(run);
  // The first call is never answered: the program restarted under it.
  EXPECT_EQ(run.find("[main] apply answered"), "") << testing::dump(run);
  EXPECT_EQ(run.find("[main] apply rejected"), "") << testing::dump(run);
  EXPECT_TRUE(run.has("[main] apply again false")) << testing::dump(run);
  EXPECT_TRUE(run.has(std::string("[main] status up-to-date ") + kNew + " string false")) << testing::dump(run);
  // apply_update sends no status event.
  EXPECT_TRUE(with_prefix(run, "[main] event ").empty()) << testing::dump(run);
  EXPECT_EQ(installed_version(), std::string(kNew) + "\n");
  EXPECT_TRUE(leftovers(installed).empty());
}

TEST_F(UpdateE2E, KillDuringInstallationLeavesTheOldVersionRunnableAndTheNextInstallWorks) {
  write_start_page(start_page(kInstallFromStatus));
  auto paused = env();
  paused["NUVRA_TEST_INSTALL_PAUSE_MS"] = "30000";
  std::vector<std::string> during;  // staging leftovers seen at the kill
  bool killed = false;
  const auto first = run_installed(paused, [&](const std::string& line) {
    int pid = 0;
    if (killed || std::sscanf(line.c_str(), "[updater] unpacking pid %d", &pid) != 1) return;
    during = leftovers(installed);
    killed = ::kill(pid, SIGKILL) == 0;
  });
  ASSERT_TRUE(killed) << testing::dump(first);
  EXPECT_EQ(first.exit_code, 128 + SIGKILL) << testing::dump(first);
  // Killed halfway through unpacking: a partial staging directory, the old
  // version untouched.
  ASSERT_EQ(during.size(), 1u);
  EXPECT_EQ(leftovers(installed), during);
  EXPECT_TRUE(fs::exists(during[0] + "/bin/nuvra-pos-terminal"));
  EXPECT_FALSE(fs::exists(during[0] + "/share/nuvra-test-version"));
  EXPECT_EQ(installed_version(), std::string(kOld) + "\n");
  EXPECT_FALSE(fs::exists(installed + "/share"));

  // The old version starts and runs; its next installation goes through.
  const auto second = run_installed(env());
  ASSERT_EQ(second.exit_code, 0) << testing::dump(second);
  EXPECT_EQ(with_prefix(second, "[main] run "),
            (std::vector<std::string>{std::string(kOld) + " " + idle(kOld), std::string(kNew) + " " + idle(kNew)}))
      << testing::dump(second);
  EXPECT_EQ(with_prefix(second, "[main] event "),
            (std::vector<std::string>{"checking", "downloading", "ready", "installing"}))
      << testing::dump(second);
  EXPECT_EQ(installed_version(), std::string(kNew) + "\n");
  EXPECT_TRUE(leftovers(installed).empty());
}

// The manifest names an endless package: the download fails in transport
// once it passes 256 MiB, the phase comes back, and the old release runs on.
TEST_F(UpdateE2E, EndlessPackageFailsItsDownloadAndTheOldReleaseRunsOn) {
  Json manifest = Json::parse(test::read_file(dir.file("dist/latest.json")));
  for (auto& [key, entry] : manifest["platforms"].items()) entry["url"] = server.scenario("flood/close/endless") + "/p.tar.gz";
  test::write_file(dir.file("endless.json"), manifest.dump());
  server.set_routes(Json{{"/desktop/pos/linux/latest.json", {{"file", dir.file("endless.json")}}}}.dump());
  write_start_page(start_page(R"(
    const checked = await inv("check_for_update");
    T("checked " + checked.state + " " + ("availableVersion" in checked) + " " + ("error" in checked));
    await new Promise((r) => setTimeout(r, 3000));
    T("alive " + (await inv("get_system_info")).shellVersion);
    T("exit");)"));
  const auto run = run_installed(env());
  ASSERT_EQ(run.exit_code, 0) << testing::dump(run);
  EXPECT_EQ(with_prefix(run, "[main] event "), (std::vector<std::string>{"checking", "downloading", "idle"}))
      << testing::dump(run);
  EXPECT_TRUE(run.has("[main] checked idle false false")) << testing::dump(run);
  EXPECT_TRUE(run.has(std::string("[main] alive ") + kOld)) << testing::dump(run);
  const size_t line = run.err.find("No se pudo bajar la versión nueva: ");
  ASSERT_NE(line, std::string::npos) << run.err;
  EXPECT_NE(run.err.find("256 MiB", line), std::string::npos) << run.err;
  EXPECT_EQ(installed_version(), std::string(kOld) + "\n");
  EXPECT_TRUE(leftovers(installed).empty());
}

// Two programs install the same release at overlapping moments: the second
// asks while the first is unpacking. Both restart into the whole new
// release, and the installed directory never lacks its program.
TEST_F(UpdateE2E, TwoProgramsInstallingAtOnceBothRestartIntoTheNewRelease) {
  write_start_page(start_page(kInstallFromStatus));
  auto env_of = [&](const std::string& name) {
    auto e = env();
    e["NUVRA_TEST_INSTALL_PAUSE_MS"] = "8000";
    e["XDG_DATA_HOME"] = dir.file("data-" + name);
    e["XDG_CACHE_HOME"] = dir.file("cache-" + name);
    return e;
  };
  const std::string program = installed + "/bin/nuvra-pos-terminal";
  std::atomic<bool> done{false};
  std::atomic<int> missing{0};
  std::thread watcher([&] {
    while (!done) {
      if (::access(program.c_str(), X_OK) != 0) ++missing;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::promise<void> first_unpacking;
  bool announced = false;
  testing::AppRun second;
  std::thread second_thread([&] {
    first_unpacking.get_future().wait();
    second = run_installed(env_of("second"));
  });
  const auto first = run_installed(env_of("first"), [&](const std::string& line) {
    if (!announced && line.rfind("[updater] unpacking pid", 0) == 0) {
      announced = true;
      first_unpacking.set_value();
    }
  });
  if (!announced) first_unpacking.set_value();
  second_thread.join();
  done = true;
  watcher.join();

  for (const testing::AppRun* run : std::initializer_list<const testing::AppRun*>{&first, &second}) {
    ASSERT_EQ(run->exit_code, 0) << testing::dump(*run);
    EXPECT_EQ(with_prefix(*run, "[main] run "),
              (std::vector<std::string>{std::string(kOld) + " " + idle(kOld), std::string(kNew) + " " + idle(kNew)}))
        << testing::dump(*run);
    EXPECT_EQ(with_prefix(*run, "[main] event "),
              (std::vector<std::string>{"checking", "downloading", "ready", "installing"}))
        << testing::dump(*run);
    EXPECT_EQ(run->err.find("restart failed"), std::string::npos) << run->err;
  }
  // The second really installed too, after the first.
  EXPECT_NE(second.find("[updater] unpacking pid"), "") << testing::dump(second);
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(installed_version(), std::string(kNew) + "\n");
  EXPECT_EQ(test::read_file(installed + "/share/nuvra-test-version"), std::string(kNew) + "\n");
  EXPECT_TRUE(leftovers(installed).empty());
}

}  // namespace
}  // namespace nuvra
