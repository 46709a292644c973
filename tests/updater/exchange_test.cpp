/*
 * These tests run the updater against a loopback HTTPS server that serves release packages built
 * with tar and signed with minisign keys made in SetUp. The fixture points the updater's settings,
 * CDN base and install directory at that setup, installs a fake program at version 0.3.4, and
 * turns the shell's restart into a thrown Restarted. Each test swaps the server's routes with
 * serve() and then drives run_check, install_update, apply_update, install_package or
 * dispatch_command. The tests check the resulting phase, the status events the shell recorded, the
 * exact stderr line, the requests the server logged and the version in the install marker.
 * TearDown clears the overrides so they do not carry into the next test.
 */
#include <gtest/gtest.h>

#include <sodium.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>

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

// The restart hook throws this, so EXPECT_THROW(..., Restarted) is how a test sees that a restart
// was asked for.
struct Restarted {};

// A loopback update server with releases made and signed by the real tools.
class UpdateServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // sodium_init returns 0, or 1 when libsodium is already set up, and -1 on failure.
    ASSERT_GE(sodium_init(), 0);
    // "release" is the key the settings trust. "other" signs the releases that must be rejected
    // for the wrong key. With -W the keys have no password, so no prompt blocks the test.
    for (const char* k : {"release", "other"})
      ASSERT_EQ(test::run_command({"minisign", "-G", "-W", "-p", dir.file(std::string(k) + ".pub"), "-s",
                           dir.file(std::string(k) + ".key")}),
                0);
    // The key files exist by now, so the settings can carry release.pub as Base64. The server's CA
    // file lets TLS to the loopback server verify.
    updater::testing::override_settings(UpdaterSettings{test::base64(test::read_file(dir.file("release.pub"))), "", server.ca_file()});
    updater::testing::override_cdn_base(server.base());
    // The installed program: DIR/bin/nuvra-pos-terminal and the marker.
    install_dir = dir.file("app");
    make_tree(install_dir, "0.3.4");
    updater::testing::set_installed_dir(install_dir);
    shell.put_window("main", "nuvra://localhost/");
    shell.set_restart_hook([] { throw Restarted{}; });
    // The status is created at the same version as the App, so an announced 0.3.4 counts as up to
    // date.
    app.state().manage(std::make_shared<UpdateState>("0.3.4"));
  }
  void TearDown() override {
    updater::testing::override_settings(std::nullopt);
    updater::testing::override_cdn_base("");
    updater::testing::set_installed_dir("");
  }

  // The program is a script that echoes its version, and the marker holds the version and a
  // newline. Tests read the marker to tell which release is installed.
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
    // A signed_version different from version makes the trusted comment name another release. The
    // announced-versus-signed check compares against this.
    const std::string sv = signed_version.empty() ? version : signed_version;
    EXPECT_EQ(test::run_command({"minisign", "-S", "-s", dir.file(key + ".key"), "-m", pkg, "-x", pkg + ".minisig", "-t",
                         "timestamp:1\tversion:" + sv}),
              0);
    // The updater expects the whole .minisig file as Base64 in the manifest's signature field.
    return test::base64(test::read_file(pkg + ".minisig"));
  }

  void serve(const std::string& manifest, const std::string& extra_routes = "") {
    // Routes form one JSON object from path to response, so extra_routes must start with a comma.
    // Each call replaces every route.
    server.set_routes(R"({"/desktop/pos/linux/latest.json":)" + manifest + extra_routes + "}");
  }
  std::string manifest_for(const std::string& version, const std::string& sig, const std::string& path) {
    // The manifest is dumped twice: the inner dump makes its text, and the outer dump makes that
    // text a JSON string for the response body.
    return R"({"body":)" +
           Json(Json{{"version", version},
                     {"platforms", {{"linux-x86_64", {{"url", server.base() + path}, {"signature", sig}}}}}}
                        .dump())
               .dump() +
           "}";
  }
  // Every recorded event must be the status event. The states pile up across calls, so later
  // checks use back().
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
  // Declared after shell and runtime because it is built from them, and so destroyed before them.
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
  // Only a darwin entry is offered. The check fails with a stderr line that quotes the URL with
  // {{target}} unfilled and the platform names tried, and the phase goes back to up-to-date
  // instead of error.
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
  // The announced "v0.3.5-rc.1" is recorded without its leading v.
  serve(manifest_for("v0.3.5-rc.1", sig, "/pkg.tar.gz"),
        R"(,"/pkg.tar.gz":{"file":")" + dir.file("pkg-0.3.5-rc.1.tar.gz") + R"("})");
  run_check(app, true);
  EXPECT_EQ(event_states(), (std::vector<std::string>{"checking", "downloading", "ready"}));
  EXPECT_EQ(status().available_version, "0.3.5-rc.1");
  EXPECT_TRUE(state_of(app)->has_download());
  // The package request asks for application/octet-stream, unlike the manifest's application/json.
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
    std::string stderr_text;  // exact, or its beginning when `stderr_prefix`
    bool stderr_prefix = false;
  };
  const std::string pkg_routes = R"(,"/old.tar.gz":{"file":")" + dir.file("pkg-1.2.0.tar.gz") +
                                 R"("},"/new.tar.gz":{"file":")" + dir.file("pkg-1.3.0.tar.gz") +
                                 R"("},"/402.tar.gz":{"status":402},"/599.tar.gz":{"status":599})";
  // Transport failures, including a signature that is not Base64, write this line, record no error
  // and put the phase back. Rejections by the verifier write nothing and set kError with the
  // reason.
  const std::string download_failed = "No se pudo bajar la versión nueva: ";
  // Every check begins from "up-to-date", so a failure that puts the phase
  // back shows "up-to-date" again, and one recorded in the status "error".
  const Case cases[] = {
      {"404 download", manifest_for("1.3.0", ok_sig, "/missing.tar.gz"), Phase::kUpToDate, std::nullopt,
       download_failed + "`Download request failed with status: 404 Not Found`\n"},
      {"402 download", manifest_for("1.3.0", ok_sig, "/402.tar.gz"), Phase::kUpToDate, std::nullopt,
       download_failed + "`Download request failed with status: 402 Payment Required`\n"},
      {"unregistered status", manifest_for("1.3.0", ok_sig, "/599.tar.gz"), Phase::kUpToDate, std::nullopt,
       download_failed + "`Download request failed with status: 599 <unknown status code>`\n"},
      {"another key", manifest_for("1.2.0", other, "/old.tar.gz"), Phase::kError,
       "La firma no verificó: The signature was created with a different key than the one provided", ""},
      {"announced 1.3.1, signed 1.3.0", manifest_for("1.3.1", ok_sig, "/new.tar.gz"), Phase::kError,
       "The update was signed for version 1.3.0 but the update endpoint announced version 1.3.1. The endpoint "
       "response may have been tampered with to force installing a different release.",
       ""},
      {"signature not Base64", manifest_for("1.3.0", "@@@", "/new.tar.gz"), Phase::kUpToDate, std::nullopt,
       download_failed, true},
  };
  for (const auto& c : cases) {
    // A 204 check first puts the phase at up-to-date, so each case starts from the same phase.
    serve(R"({"status":204})");
    run_check(app, true);
    ASSERT_EQ(status().state, Phase::kUpToDate) << c.what;
    serve(c.manifest, pkg_routes);
    ::testing::internal::CaptureStderr();
    run_check(app, true);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const auto st = status();
    if (c.stderr_prefix) {
      EXPECT_EQ(err.rfind(c.stderr_text, 0), 0u) << c.what << ": " << err;
      // At least one byte beyond the prefix and its newline, so the line goes on past the fixed
      // text.
      EXPECT_GT(err.size(), c.stderr_text.size() + 1) << c.what << ": the decoder's text follows";
    } else {
      EXPECT_EQ(err, c.stderr_text) << c.what;
    }
    EXPECT_EQ(st.state, c.phase) << c.what;
    EXPECT_EQ(st.error, c.error) << c.what;
    EXPECT_FALSE(st.available_version) << c.what;
    EXPECT_FALSE(state_of(app)->has_download()) << c.what;
  }
}

// A package past the bound of 256 MiB, announced or streamed, is a download
// that failed in transport, refused once the bound is passed instead of at
// the 300 s time-out; one of exactly 256 MiB reaches the verifier. The phase
// comes back and the installed release stays.
TEST_F(UpdateServer, PackagesPastTheBoundFailInTransport) {
  // The flood scenarios serve other bytes, so a package of exactly 256 MiB reaches the verifier
  // and fails there with this signature.
  const std::string sig = make_release("1.3.0");  // a real signature, of other bytes
  struct Case {
    const char* what;
    std::string scenario;
    bool refused;  // in transport; else rejected by the verifier
  };
  // 268435456 is 256 × 1024 × 1024, so 268435457 is the first size refused. The "length" and
  // "close" scenarios differ in whether the size is announced beforehand.
  const Case cases[] = {
      {"endless, without a length", "flood/close/endless", true},
      {"endless, announcing a length", "flood/length/endless", true},
      {"256 MiB and a byte, with its length", "flood/length/268435457", true},
      {"256 MiB and a byte, without a length", "flood/close/268435457", true},
      {"256 MiB, with its length", "flood/length/268435456", false},
      {"256 MiB, without a length", "flood/close/268435456", false},
  };
  const std::string line = "No se pudo bajar la versión nueva: ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    serve(R"({"status":204})");
    run_check(app, true);
    ASSERT_EQ(status().state, Phase::kUpToDate);
    const std::string url = server.scenario(c.scenario) + "/pkg.tar.gz";
    serve(R"({"body":)" +
          Json(Json{{"version", "1.3.0"}, {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", sig}}}}}}.dump())
              .dump() +
          "}");
    ::testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    run_check(app, true);
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The time is only printed; no check rests on it.
    std::printf("  %s: ended after %.2f s\n", c.what, took);
    const auto st = status();
    if (c.refused) {
      ASSERT_EQ(err.rfind(line, 0), 0u) << err;
      EXPECT_NE(err.find("256 MiB"), std::string::npos) << err;
      // Exactly one line, ending in its newline.
      EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
      EXPECT_EQ(st.state, Phase::kUpToDate);
      EXPECT_FALSE(st.error);
    } else {
      EXPECT_EQ(err, "");
      EXPECT_EQ(st.state, Phase::kError);
      EXPECT_EQ(st.error, "La firma no verificó: The signature verification failed");
    }
    EXPECT_FALSE(st.available_version);
    EXPECT_FALSE(state_of(app)->has_download());
    EXPECT_EQ(test::read_file(install_dir + "/" + kInstallMarker), "0.3.4\n");
  }

  // apply_update: false after its line, the installed release untouched.
  const std::string url = server.scenario("flood/close/endless") + "/pkg.tar.gz";
  serve(R"({"body":)" +
        Json(Json{{"version", "1.3.0"}, {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", sig}}}}}}.dump())
            .dump() +
        "}");
  ::testing::internal::CaptureStderr();
  // apply_update uses its own line prefix, unlike the check's, and returns false without
  // restarting.
  EXPECT_FALSE(apply_update(app));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("No se pudo actualizar desde " + server.base() + "/desktop/pos/{{target}}/latest.json: ", 0), 0u)
      << err;
  EXPECT_NE(err.find("256 MiB"), std::string::npos) << err;
  EXPECT_EQ(test::read_file(install_dir + "/" + kInstallMarker), "0.3.4\n");
}

// A manifest past 1 MiB fails the check in transport as soon as it passes
// it; one that trickles in endlessly fails at the 8 s time-out.
TEST_F(UpdateServer, ManifestsPastTheBoundOrTheTimeOutFailTheCheck) {
  struct Case {
    const char* what;
    std::string scenario;
    std::string reason_part;  // in the client's reason
  };
  // 1048576 bytes is exactly 1 MiB. It is read whole and then fails as JSON, so it is a syntax
  // error and not the size bound.
  const Case cases[] = {
      {"endless, without a length", "flood/close/endless", "1 MiB"},
      {"endless, announcing a length", "flood/length/endless", "1 MiB"},
      {"1 MiB and a byte", "flood/close/1048577", "1 MiB"},
      {"exactly 1 MiB, read whole: not JSON", "flood/close/1048576", "syntax error"},
      {"a byte every 50 ms", "drip/50", "timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string base = server.scenario(c.scenario);
    // Now the manifest itself is the flood, since the CDN base is the scenario's.
    updater::testing::override_cdn_base(base);
    // A fresh App for each case, so no throttle left by the previous case skips the check. A first
    // check that fails leaves kIdle.
    App fresh{shell, runtime, "0.3.4"};
    fresh.state().manage(std::make_shared<UpdateState>("0.3.4"));
    ::testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    run_check(fresh, true);
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string err = ::testing::internal::GetCapturedStderr();
    std::printf("  %s: ended after %.2f s\n", c.what, took);
    EXPECT_EQ(err.rfind("No se pudo revisar " + base + "/desktop/pos/{{target}}/latest.json: ", 0), 0u) << err;
    EXPECT_NE(err.find(c.reason_part), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    EXPECT_EQ(state_of(fresh)->snapshot().state, Phase::kIdle);
  }
}

// A package signed with the real tools whose directories, "./" among them,
// are closed to their owner installs with each directory open to its owner.
TEST_F(UpdateServer, SignedPackageWithClosedDirectoriesInstallsUsable) {
  const std::string tree = dir.file("tree-closed");
  make_tree(tree, "0.4.0");
  fs::create_directories(tree + "/share/doc");
  test::write_file(tree + "/share/doc/notes", "notas");
  // Directories recorded with mode 000, then the files with their own.
  const std::string tar = dir.file("closed.tar");
  // The first pass records only the directories, "." among them, all with mode 000. The second
  // pass appends the files with their own modes.
  ASSERT_EQ(test::run_command({"tar", "cf", tar, "--no-recursion", "--mode=0", "-C", tree, ".", "./bin", "./share",
                               "./share/doc"}),
            0);
  ASSERT_EQ(test::run_command({"tar", "rf", tar, "--no-recursion", "-C", tree, "./bin/nuvra-pos-terminal",
                               std::string("./") + kInstallMarker, "./share/doc/notes"}),
            0);
  // -n leaves out the name and time, so the gzip header is the same on each run.
  ASSERT_EQ(test::run_command({"gzip", "-n", tar}), 0);
  const std::string pkg = tar + ".gz";
  ASSERT_EQ(test::run_command({"minisign", "-S", "-s", dir.file("release.key"), "-m", pkg, "-x", pkg + ".minisig", "-t",
                               "timestamp:1\tversion:0.4.0"}),
            0);
  const std::string sig = test::base64(test::read_file(pkg + ".minisig"));
  serve(manifest_for("0.4.0", sig, "/closed.tar.gz"), R"(,"/closed.tar.gz":{"file":")" + pkg + R"("})");
  run_check(app, true);
  ASSERT_EQ(status().state, Phase::kReady);
  EXPECT_THROW(install_update(app), Restarted);
  EXPECT_EQ(test::read_file(install_dir + "/" + kInstallMarker), "0.4.0\n");
  // The empty entry checks the install directory itself.
  for (const char* rel : {"", "/bin", "/share", "/share/doc"}) {
    struct stat st {};
    ASSERT_EQ(::lstat((install_dir + rel).c_str(), &st), 0) << rel;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "app" << rel;
  }
  EXPECT_EQ(test::read_file(install_dir + "/share/doc/notes"), "notas");
  EXPECT_EQ(::access((install_dir + "/" + kProgramRelPath).c_str(), X_OK), 0);
}

// A body that is not a manifest, whatever it holds, is a failed check with
// the reader's text: the phase comes back, the command answers its status,
// apply_update answers false.
TEST_F(UpdateServer, NumbersOutOfRangeAndOtherNonManifestsAreReaderErrors) {
  const std::string entry = R"({"linux-x86_64":{"url":"https://a.test/p","signature":"s"}})";
  struct Case {
    const char* what;
    std::string body;
    // An empty reader_text accepts any message as long as the line prefix matches.
    std::string reader_text;  // the reader's text, or "" for any
  };
  const Case cases[] = {
      {"1e400 as the version", R"({"version":1e400,"platforms":)" + entry + "}",
       "number overflow parsing '1e400'"},
      {"-1e400 in the notes", R"({"version":"1.0.0","notes":-1e400,"platforms":)" + entry + "}",
       "number overflow parsing '-1e400'"},
      {"1E999 deep in an unknown member", R"({"version":"1.0.0","x":[[{"y":1E999}]],"platforms":)" + entry + "}",
       "number overflow parsing '1E999'"},
      {"1e400 in a platform entry",
       R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://a.test/p","signature":"s","n":1e400}}})",
       "number overflow parsing '1e400'"},
      {"1e400 alone", "1e400", "number overflow parsing '1e400'"},
      {"nested 10000 levels", std::string(10000, '['), ""},
      {"not JSON", "<html>", ""},
      {"an array", "[1,2]", ""},
  };
  const std::string url = server.base() + "/desktop/pos/{{target}}/latest.json";
  const std::string line = "No se pudo revisar " + url + ": ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The body route takes a JSON string, so c.body is quoted by dumping it.
    serve(R"({"body":)" + Json(c.body).dump() + "}");
    // A fresh program for each body, so that no throttle hides a check.
    App fresh{shell, runtime, "0.3.4"};
    fresh.state().manage(std::make_shared<UpdateState>("0.3.4"));
    auto call = [&](const char* name, Payload payload) {
      std::promise<Answer> p;
      // dispatch_command returns whether it took the call. The answer arrives through the
      // Resolver, and the future waits for it.
      EXPECT_TRUE(dispatch_command(fresh, PageCall{name, payload, "main", Resolver([&](Answer a) { p.set_value(a); })}));
      return p.get_future().get();
    };

    // From the page: the status is answered with the phase back.
    ::testing::internal::CaptureStderr();
    const Answer checked = call("check_for_update", Payload{});
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(checked.ok) << checked.json;
    // The check answers ok with the idle status and no checkedAt, even though it failed.
    EXPECT_EQ(checked.json, R"({"state":"idle","kind":"shell","currentVersion":"0.3.4"})");
    ASSERT_EQ(err.rfind(line, 0), 0u) << err;
    if (!c.reader_text.empty()) {
      EXPECT_EQ(err, line + c.reader_text + "\n");
    }

    // From the watch loop's forced check: the same, and the next check runs.
    ::testing::internal::CaptureStderr();
    run_check(fresh, true);
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind(line, 0), 0u) << err;
    EXPECT_EQ(state_of(fresh)->snapshot().state, Phase::kIdle);

    // apply_update answers false after its line.
    ::testing::internal::CaptureStderr();
    const Answer applied = call("apply_update", Payload{});
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(applied.ok);
    // apply_update's page answer is ok with the JSON false, not an error answer.
    EXPECT_EQ(applied.json, "false");
    EXPECT_EQ(err.rfind("No se pudo actualizar desde " + url + ": ", 0), 0u) << err;
  }
}

TEST_F(UpdateServer, UnknownAuthorityIsRejected) {
  // An empty CA file leaves the loopback certificate untrusted, so the check fails before any
  // response is read and records no checked_at.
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
  // The status is serialized with checkedAt last, after these fixed members.
  EXPECT_EQ(a.json.rfind(R"({"state":"up-to-date","kind":"shell","currentVersion":"0.3.4","checkedAt":")", 0), 0u);
  const size_t events = shell.events().size();
  // The throttle window is 60 s. The repeated call emits no event and answers the same status as
  // get_update_status.
  a = call("check_for_update");  // within 60 s: refused, no event
  EXPECT_EQ(shell.events().size(), events);
  EXPECT_EQ(call("get_update_status").json, a.json);
  a = call("install_update");
  EXPECT_FALSE(a.ok);
  // With no parked release, install_update answers not ok with the string not_ready.
  EXPECT_EQ(a.json, R"("not_ready")");
}

TEST_F(UpdateServer, InstallFailuresAndEmptySlot) {
  auto state = state_of(app);
  // Ready but with nothing parked: the install emits installing and then error, and records
  // not_ready.
  state->mark_ready();
  EXPECT_EQ(install_update(app).error(), "not_ready");
  EXPECT_EQ(event_states(), (std::vector<std::string>{"installing", "error"}));
  EXPECT_EQ(status().error, "not_ready");

  // Bytes that are not a tar archive make extraction fail. The old program stays, and the slot is
  // emptied, so the next install answers not_ready again.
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
  // apply_update emits no status events, whether it finds an update or not.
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
  // Six versions, each with 300 files filled with its own letter, so mixed files from two installs
  // would show.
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
  // The version digit picks the letter: "0.5.3" has '3' at index 4, giving 'd'.
  const char fill = static_cast<char>('a' + (marker[4] - '0'));
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(install_dir + "/share")) {
    EXPECT_EQ(test::read_file(e.path().string()), std::string(2000, fill)) << e.path();
    ++files;
  }
  EXPECT_EQ(files, 300u);
  EXPECT_EQ(::access((install_dir + "/" + kProgramRelPath).c_str(), X_OK), 0);
}

// A ready release of kind "web-bundle": the page of window main reloads,
// the answer is null and the phase stays "installing".
TEST_F(UpdateServer, InstallOfAWebBundleReloadsWindowMain) {
  // The install is asked for from the customer window. The reload goes only to main when it
  // exists, and nowhere otherwise.
  for (const bool with_main : {true, false}) {
    SCOPED_TRACE(with_main ? "with window main" : "without window main");
    platform::HeadlessShell own_shell;
    if (with_main) own_shell.put_window("main", "https://tenant.pos.nuvra.app/");
    own_shell.put_window("customer", "https://tenant.pos.nuvra.app/pantalla-cliente");
    App own{own_shell, runtime, "0.3.4"};
    own.state().manage(std::make_shared<UpdateState>("0.3.4"));
    auto state = state_of(own);
    state->park_download(Release{"9.9.9", "u", "s", {}}, {'x'});
    state->mark_ready();
    // The kind is set after mark_ready, so the ready release is handled as a web bundle.
    state->set_kind_for_tests(UpdateKind::kWebBundle);

    std::promise<Answer> p;
    EXPECT_TRUE(dispatch_command(own, PageCall{"install_update", Payload{}, "customer",
                                               Resolver([&](Answer a) { p.set_value(a); })}));
    const Answer a = p.get_future().get();
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.json, "null");
    const auto events = own_shell.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(Json::parse(events[0].payload_json)["state"], "installing");
    EXPECT_EQ(Json::parse(events[0].payload_json)["kind"], "web-bundle");
    EXPECT_EQ(state->snapshot().state, Phase::kInstalling);
    using Script = std::pair<std::string, std::string>;
    const std::vector<Script> reloads =
        with_main ? std::vector<Script>{{"main", "window.location.reload()"}} : std::vector<Script>{};
    EXPECT_EQ(own_shell.scripts(), reloads);
    // Nothing installed, nothing taken from the slot.
    EXPECT_EQ(test::read_file(install_dir + "/" + kInstallMarker), "0.3.4\n");
    EXPECT_TRUE(state->has_download());
  }
}

// The User-Agent carries the running version; the public key comes from the
// updater plugin's settings.
TEST_F(UpdateServer, UserAgentAndKeyComeFromTheProgram) {
  const std::string sig = make_release("2.0.0");
  serve(manifest_for("2.0.0", sig, "/p.tar.gz"), R"(,"/p.tar.gz":{"file":")" + dir.file("pkg-2.0.0.tar.gz") + R"("})");
  // No key in the override: the plugin's settings are the only source.
  updater::testing::override_settings(UpdaterSettings{"", "", server.ca_file()});
  struct Case {
    const char* plugin_key;
    Phase phase;
  };
  for (const auto& [key_name, phase] : {Case{"release.pub", Phase::kReady}, Case{"other.pub", Phase::kError}}) {
    SCOPED_TRACE(key_name);
    // The App's version goes into the User-Agent; it is checked below.
    App own{shell, runtime, "1.0.0-beta.2"};
    own.state().manage(std::make_shared<UpdateState>("1.0.0-beta.2"));
    own.state().manage(std::make_shared<PluginSettings>(
        PluginSettings{Json{{"pubkey", test::base64(test::read_file(dir.file(key_name)))}}}));
    run_check(own, true);
    EXPECT_EQ(state_of(own)->snapshot().state, phase);
  }
  for (const Json& req : server.requests()) EXPECT_EQ(req["headers"]["User-Agent"], "nuvra-pos-terminal/1.0.0-beta.2");
  // The wrong-key case also downloads the package before verification fails, so each App makes two
  // requests.
  EXPECT_EQ(server.requests().size(), 4u);  // two manifests, two packages
}

// Every code of the IANA HTTP Status Code Registry (2024-11-13) with its
// description there; the codes the registry marks "(Unused)" and the
// unassigned ones have no phrase.
TEST(ReasonPhrase, TheWholeRegistry) {
  // Codes missing from the map, such as 306 and 418, must give the unknown-code text.
  const std::map<long, std::string> registry = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {104, "Upload Resumption Supported"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Content Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Content"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // Every code from 0 to 999 is checked, so both missing and extra phrases are caught.
  for (long code = 0; code < 1000; ++code) {
    const auto it = registry.find(code);
    EXPECT_EQ(reason_phrase(code), it == registry.end() ? "<unknown status code>" : it->second) << code;
  }
  // A negative code gives the same unknown-code text.
  EXPECT_EQ(std::string(reason_phrase(-1)), "<unknown status code>");
}
