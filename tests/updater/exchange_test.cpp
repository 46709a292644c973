#include <gtest/gtest.h>

#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>

#include "main/dispatch.h"
#include "platform/headless/headless_shell.h"
#include "support/process.h"
#include "support/test_support.h"
#include "updater/app_updater.h"
#include "updater/check.h"
#include "updater/commands.h"
#include "updater/installer.h"
#include "updater/state.h"

using namespace nuvra;
using namespace nuvra::updater;
namespace fs = std::filesystem;

namespace {

struct Restarted {};

// A loopback update server with releases made and signed by the real tools.
class UpdateServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    for (const char* k : {"release", "other"})
      ASSERT_EQ(test::run_command({"minisign", "-G", "-W", "-p", dir.file(std::string(k) + ".pub"), "-s",
                           dir.file(std::string(k) + ".key")}),
                0);
    updater::testing::override_settings(UpdaterSettings{test::base64(test::read_file(dir.file("release.pub"))), "", server.ca_file()});
    updater::testing::override_cdn_base(server.base());
    // The installed program: DIR/bin/nuvra-pos-terminal and the marker.
    install_dir = dir.file("app");
    make_tree(install_dir, "0.3.4");
    updater::testing::set_installed_dir(install_dir);
    shell.put_window("main", "nuvra://localhost/");
    shell.set_restart_hook([] { throw Restarted{}; });
    app.state().manage(std::make_shared<UpdateState>("0.3.4"));
  }
  void TearDown() override {
    updater::testing::override_settings(std::nullopt);
    updater::testing::override_cdn_base("");
    updater::testing::set_installed_dir("");
  }

  static void make_tree(const std::string& root, const std::string& version) {
    fs::create_directories(root + "/bin");
    test::write_file(root + "/bin/nuvra-pos-terminal", "#!/bin/sh\necho " + version + "\n");
    ::chmod((root + "/bin/nuvra-pos-terminal").c_str(), 0755);
    test::write_file(root + "/" + kInstallMarker, version + "\n");
  }

  // Builds DIR/pkg-VERSION.tar.gz and its signature (Base64 of the .minisig).
  std::string make_release(const std::string& version, const std::string& key = "release",
                           const std::string& signed_version = "") {
    const std::string tree = dir.file("tree-" + version);
    make_tree(tree, version);
    const std::string pkg = dir.file("pkg-" + version + ".tar.gz");
    EXPECT_EQ(test::run_command({"tar", "czf", pkg, "-C", tree, "."}), 0);
    const std::string sv = signed_version.empty() ? version : signed_version;
    EXPECT_EQ(test::run_command({"minisign", "-S", "-s", dir.file(key + ".key"), "-m", pkg, "-x", pkg + ".minisig", "-t",
                         "timestamp:1\tversion:" + sv}),
              0);
    return test::base64(test::read_file(pkg + ".minisig"));
  }

  void serve(const std::string& manifest, const std::string& extra_routes = "") {
    server.set_routes(R"({"/desktop/pos/linux/latest.json":)" + manifest + extra_routes + "}");
  }
  std::string manifest_for(const std::string& version, const std::string& sig, const std::string& path) {
    return R"({"body":)" +
           Json(Json{{"version", version},
                     {"platforms", {{"linux-x86_64", {{"url", server.base() + path}, {"signature", sig}}}}}}
                        .dump())
               .dump() +
           "}";
  }
  std::vector<std::string> event_states() {
    std::vector<std::string> out;
    for (const auto& e : shell.events()) {
      EXPECT_EQ(e.name, "shell:update-status");
      out.push_back(Json::parse(e.payload_json)["state"]);
    }
    return out;
  }
  UpdateStatus status() { return state_of(app)->snapshot(); }

  test::TempDir dir;
  test::HttpsServer server;
  std::string install_dir;
  platform::HeadlessShell shell;
  Runtime runtime;
  App app{shell, runtime, "0.3.4"};
};

}  // namespace

TEST_F(UpdateServer, NoContentMeansUpToDate) {
  serve(R"({"status":204})");
  run_check(app, true);
  EXPECT_EQ(event_states(), (std::vector<std::string>{"checking", "up-to-date"}));
  EXPECT_TRUE(status().checked_at);
  // The request: the placeholder filled, our headers.
  const Json req = Json::parse(server.request_log().substr(0, server.request_log().find('\n')));
  EXPECT_EQ(req["path"], "/desktop/pos/linux/latest.json");
  EXPECT_EQ(req["headers"]["Accept"], "application/json");
  EXPECT_EQ(req["headers"]["User-Agent"], "nuvra-pos-terminal/0.3.4");
}

TEST_F(UpdateServer, SameVersionIsUpToDateAndMissingPlatformFails) {
  serve(manifest_for("0.3.4", "x", "/p"));
  run_check(app, true);
  EXPECT_EQ(status().state, Phase::kUpToDate);
  serve(R"({"body":"{\"version\":\"0.3.4\",\"platforms\":{\"darwin-x86_64\":{\"url\":\"https://a/\",\"signature\":\"s\"}}}"})");
  ::testing::internal::CaptureStderr();
  run_check(app, true);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "No se pudo revisar " + server.base() +
                     "/desktop/pos/{{target}}/latest.json: None of the fallback platforms `[\"linux-x86_64-tarball\", "
                     "\"linux-x86_64\"]` were found in the response `platforms` object\n");
  EXPECT_EQ(status().state, Phase::kUpToDate);  // back where it was
}

TEST_F(UpdateServer, NewerReleaseIsDownloadedVerifiedAndParked) {
  const std::string sig = make_release("0.3.5-rc.1");
  serve(manifest_for("v0.3.5-rc.1", sig, "/pkg.tar.gz"),
        R"(,"/pkg.tar.gz":{"file":")" + dir.file("pkg-0.3.5-rc.1.tar.gz") + R"("})");
  run_check(app, true);
  EXPECT_EQ(event_states(), (std::vector<std::string>{"checking", "downloading", "ready"}));
  EXPECT_EQ(status().available_version, "0.3.5-rc.1");
  EXPECT_TRUE(state_of(app)->has_download());
  EXPECT_NE(server.request_log().find("application/octet-stream"), std::string::npos);

  // Offered again: nothing downloaded, still ready.
  run_check(app, true);
  EXPECT_EQ(status().state, Phase::kReady);
  EXPECT_EQ(event_states().back(), "ready");

  // install_update swaps the installed directory and restarts.
  EXPECT_THROW(install_update(app), Restarted);
  EXPECT_EQ(test::read_file(install_dir + "/" + kInstallMarker), "0.3.5-rc.1\n");
  EXPECT_EQ(event_states().back(), "installing");
  EXPECT_FALSE(state_of(app)->has_download());
  // No leftovers of the swap next to the installed directory.
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".app.update-"), std::string::npos) << e.path();
}

TEST_F(UpdateServer, DownloadFailuresAndSignatureRejections) {
  const std::string other = make_release("1.2.0", "other");
  const std::string ok_sig = make_release("1.3.0", "release", "1.3.0");
  struct Case {
    const char* what;
    std::string manifest;
    Phase phase;
    std::optional<std::string> error;
    std::string stderr_part;
  };
  const std::string pkg_routes = R"(,"/old.tar.gz":{"file":")" + dir.file("pkg-1.2.0.tar.gz") +
                                 R"("},"/new.tar.gz":{"file":")" + dir.file("pkg-1.3.0.tar.gz") + R"("})";
  const Case cases[] = {
      {"404 download", manifest_for("1.3.0", ok_sig, "/missing.tar.gz"), Phase::kUpToDate, std::nullopt,
       "No se pudo bajar la versión nueva: `Download request failed with status: 404 Not Found`\n"},
      {"another key", manifest_for("1.2.0", other, "/old.tar.gz"), Phase::kError,
       "La firma no verificó: The signature was created with a different key than the one provided", ""},
      {"announced 1.3.1, signed 1.3.0", manifest_for("1.3.1", ok_sig, "/new.tar.gz"), Phase::kError,
       "The update was signed for version 1.3.0 but the update endpoint announced version 1.3.1. The endpoint "
       "response may have been tampered with to force installing a different release.",
       ""},
      {"signature not Base64", manifest_for("1.3.0", "@@@", "/new.tar.gz"), Phase::kError, std::nullopt,
       "No se pudo bajar la versión nueva: "},
  };
  // Start from up-to-date so the failures' way back is visible.
  serve(R"({"status":204})");
  run_check(app, true);
  for (const auto& c : cases) {
    serve(c.manifest, pkg_routes);
    ::testing::internal::CaptureStderr();
    run_check(app, true);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const auto st = status();
    if (!c.stderr_part.empty()) {
      EXPECT_NE(err.find(c.stderr_part), std::string::npos) << c.what << ": " << err;
    } else {
      EXPECT_EQ(err, "") << c.what;
      EXPECT_EQ(st.state, c.phase) << c.what;
      EXPECT_EQ(st.error, c.error) << c.what;
      EXPECT_FALSE(st.available_version) << c.what;
    }
    EXPECT_FALSE(state_of(app)->has_download()) << c.what;
  }
}

TEST_F(UpdateServer, UnknownAuthorityIsRejected) {
  updater::testing::override_settings(UpdaterSettings{test::base64(test::read_file(dir.file("release.pub"))), "", ""});
  serve(R"({"status":204})");
  ::testing::internal::CaptureStderr();
  run_check(app, true);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("No se pudo revisar ", 0), 0u) << err;
  EXPECT_EQ(status().state, Phase::kIdle);
  EXPECT_FALSE(status().checked_at);
}

TEST_F(UpdateServer, CheckForUpdateCommandAnswersTheStatusAndThrottles) {
  serve(R"({"status":204})");
  auto call = [&](const char* name) {
    std::promise<Answer> p;
    auto f = p.get_future();
    EXPECT_TRUE(dispatch_command(app, PageCall{name, Payload{}, "main", Resolver([&](Answer a) { p.set_value(a); })}));
    return f.get();
  };
  Answer a = call("check_for_update");
  ASSERT_TRUE(a.ok);
  const Json j = Json::parse(a.json);
  EXPECT_EQ(j["state"], "up-to-date");
  EXPECT_TRUE(j.contains("checkedAt"));
  EXPECT_EQ(a.json.rfind(R"({"state":"up-to-date","kind":"shell","currentVersion":"0.3.4","checkedAt":")", 0), 0u);
  const size_t events = shell.events().size();
  a = call("check_for_update");  // within 60 s: refused, no event
  EXPECT_EQ(shell.events().size(), events);
  EXPECT_EQ(call("get_update_status").json, a.json);
  a = call("install_update");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, R"("not_ready")");
}

TEST_F(UpdateServer, InstallFailuresAndEmptySlot) {
  auto state = state_of(app);
  state->mark_ready();
  EXPECT_EQ(install_update(app).error(), "not_ready");
  EXPECT_EQ(event_states(), (std::vector<std::string>{"installing", "error"}));
  EXPECT_EQ(status().error, "not_ready");

  state->park_download(Release{"9.9.9", "u", "s", {}}, {'n', 'o', 't', ' ', 't', 'a', 'r'});
  state->mark_ready();
  const Status s = install_update(app);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(status().state, Phase::kError);
  EXPECT_EQ(status().error, s.error());
  EXPECT_EQ(test::read_file(install_dir + "/" + kInstallMarker), "0.3.4\n");  // old version intact
  EXPECT_EQ(install_update(app).error(), "not_ready");
}

TEST_F(UpdateServer, ApplyUpdate) {
  serve(R"({"status":204})");
  EXPECT_FALSE(apply_update(app));
  EXPECT_EQ(status().state, Phase::kUpToDate);
  EXPECT_TRUE(shell.events().empty());

  const std::string sig = make_release("0.4.0");
  serve(manifest_for("0.4.0", sig, "/p.tar.gz"), R"(,"/p.tar.gz":{"file":")" + dir.file("pkg-0.4.0.tar.gz") + R"("})");
  EXPECT_THROW(apply_update(app), Restarted);
  EXPECT_EQ(test::read_file(install_dir + "/" + kInstallMarker), "0.4.0\n");
  EXPECT_TRUE(shell.events().empty());

  serve(R"({"status":500})");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(apply_update(app));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "No se pudo actualizar desde " + server.base() +
                "/desktop/pos/{{target}}/latest.json: Could not fetch a valid release JSON from the remote\n");
}

// apply_update and install_update may install at the same time: each install
// must finish whole, never deleting the staging tree of another.
TEST_F(UpdateServer, ConcurrentInstallsEachLeaveAWholeProgram) {
  std::vector<std::vector<uint8_t>> packages;
  for (int v = 0; v < 6; ++v) {
    const std::string version = "0.5." + std::to_string(v);
    const std::string tree = dir.file("tree-" + version);
    make_tree(tree, version);
    fs::create_directories(tree + "/share");
    for (int i = 0; i < 300; ++i) test::write_file(tree + "/share/f" + std::to_string(i), std::string(2000, 'a' + v));
    const std::string pkg = dir.file("pkg-" + version + ".tar.gz");
    ASSERT_EQ(test::run_command({"tar", "czf", pkg, "-C", tree, "."}), 0);
    const std::string bytes = test::read_file(pkg);
    packages.emplace_back(bytes.begin(), bytes.end());
  }
  std::vector<std::future<Status>> installs;
  for (size_t v = 0; v < packages.size(); ++v)
    installs.push_back(std::async(std::launch::async, [&, v] { return install_package("0.5." + std::to_string(v), packages[v]); }));
  for (auto& f : installs) {
    const Status s = f.get();
    EXPECT_TRUE(s.ok()) << s.error();
  }
  const std::string marker = test::read_file(install_dir + "/" + kInstallMarker);
  ASSERT_EQ(marker.rfind("0.5.", 0), 0u) << marker;
  const char fill = static_cast<char>('a' + (marker[4] - '0'));
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(install_dir + "/share")) {
    EXPECT_EQ(test::read_file(e.path().string()), std::string(2000, fill)) << e.path();
    ++files;
  }
  EXPECT_EQ(files, 300u);
  EXPECT_EQ(::access((install_dir + "/" + kProgramRelPath).c_str(), X_OK), 0);
}
