// The install rules and the release packaging: what `cmake --install` lays
// out, and that a package made and signed by the release script is what the
// updater accepts and installs.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "bridge/bridge.h"
#include "common/semver.h"
#include "release/release_fixture.h"
#include "support/process.h"
#include "support/test_support.h"
#include "updater/app_updater.h"
#include "updater/installer.h"
#include "updater/minisign.h"

using namespace nuvra;
namespace fs = std::filesystem;

namespace {

const std::string kVersion = NUVRA_VERSION;

std::set<std::string> files_under(const std::string& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (!e.is_directory()) out.insert(fs::relative(e.path(), root).string());
  return out;
}

struct ReleaseTools : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(release_test::make_key(dir.path(), "release"), "");
    ASSERT_EQ(release_test::install_build(stage), "");
  }
  test::TempDir dir;
  const std::string stage = dir.file("stage");
  const std::string out = dir.file("dist");
  const std::string url_base = "https://cdn.example.test/desktop/pos/linux";
};

TEST_F(ReleaseTools, InstallRulesLayOutTheProgramAndTheVersionMarker) {
  EXPECT_EQ(files_under(stage), (std::set<std::string>{"bin/nuvra-pos-terminal", "nuvra-pos-terminal.install"}));
  EXPECT_EQ(::access((stage + "/bin/nuvra-pos-terminal").c_str(), X_OK), 0);
  EXPECT_EQ(test::read_file(stage + "/nuvra-pos-terminal.install"), kVersion + "\n");
}

TEST_F(ReleaseTools, PackagedReleaseIsAcceptedAndInstalledByTheUpdater) {
  const std::string tmp = dir.file("tmp");
  fs::create_directory(tmp);
  const auto p = release_test::package_release(stage, dir.file("release.key"), url_base, out, dir.file("release.pub"), tmp);
  ASSERT_EQ(p.exit_code, 0) << p.output;
  EXPECT_TRUE(fs::is_empty(tmp)) << "the script left its temporary files";
  const std::string name = "nuvra-pos-terminal-" + kVersion + "-linux-x86_64.tar.gz";
  ASSERT_EQ(p.tarball, out + "/" + name);
  EXPECT_EQ(files_under(out), (std::set<std::string>{name, name + ".minisig", "latest.json"}));

  // The real tool accepts the signature; the trusted comment names the version.
  std::string verified;
  ASSERT_EQ(test::run_command({"minisign", "-V", "-p", dir.file("release.pub"), "-m", p.tarball}, &verified), 0) << verified;
  const std::string sig = test::read_file(p.tarball + ".minisig");
  const size_t tc = sig.find("\ntrusted comment: ");
  ASSERT_NE(tc, std::string::npos);
  const std::string comment = sig.substr(tc + 1, sig.find('\n', tc + 1) - tc - 1);
  EXPECT_NE(comment.find("\tversion:" + kVersion), std::string::npos) << comment;

  // The manifest, as the update server answers it.
  const std::string body = test::read_file(out + "/latest.json");
  const Json m = Json::parse(body);
  EXPECT_EQ(m["version"], kVersion);
  EXPECT_EQ(m["platforms"].size(), 1u);
  const Json& entry = m["platforms"]["linux-x86_64-tarball"];
  EXPECT_EQ(entry["url"], url_base + "/" + name);
  EXPECT_EQ(entry["signature"], test::base64(sig));

  // What the updater makes of it on a terminal that runs an older version.
  auto found = updater::AppUpdater::evaluate_manifest(body, parse_semver("0.0.1").value());
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_TRUE(found.value().has_value());
  const updater::Release& release = *found.value();
  EXPECT_EQ(release.version, kVersion);
  EXPECT_EQ(release.url, url_base + "/" + name);
  const std::string tar = test::read_file(p.tarball);
  const std::vector<uint8_t> bytes(tar.begin(), tar.end());
  const auto v = updater::verify_release(test::base64(test::read_file(dir.file("release.pub"))), release.signature,
                                         bytes, release.version);
  EXPECT_TRUE(v.ok()) << v.text;
  // A release announced as another version than the one signed is refused.
  EXPECT_EQ(updater::verify_release(test::base64(test::read_file(dir.file("release.pub"))), release.signature, bytes,
                                    NUVRA_NEXT_VERSION)
                .outcome,
            updater::VerifyOutcome::kVersionMismatch);

  // The package unpacks to the install layout in place of an older install.
  const std::string installed = dir.file("app");
  fs::create_directories(installed + "/bin");
  test::write_file(installed + "/bin/nuvra-pos-terminal", "old");
  test::write_file(installed + "/nuvra-pos-terminal.install", "0.0.1\n");
  updater::testing::set_installed_dir(installed);
  const Status st = updater::install_package(release.version, bytes);
  updater::testing::set_installed_dir("");
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(files_under(installed), files_under(stage));
  EXPECT_EQ(test::read_file(installed + "/nuvra-pos-terminal.install"), kVersion + "\n");
  EXPECT_EQ(test::read_file(installed + "/bin/nuvra-pos-terminal"), test::read_file(stage + "/bin/nuvra-pos-terminal"));
  struct stat s {};
  ASSERT_EQ(::stat((installed + "/bin/nuvra-pos-terminal").c_str(), &s), 0);
  EXPECT_TRUE(s.st_mode & S_IXUSR);
}

TEST_F(ReleaseTools, KeyThatIsNotTheReleaseKeyWritesNothing) {
  ASSERT_EQ(release_test::make_key(dir.path(), "other"), "");
  const std::string tmp = dir.file("tmp");
  fs::create_directory(tmp);
  const auto p = release_test::package_release(stage, dir.file("other.key"), url_base, out, dir.file("release.pub"), tmp);
  EXPECT_EQ(p.exit_code, 1);
  EXPECT_NE(p.output.find("is not the release key"), std::string::npos) << p.output;
  EXPECT_FALSE(fs::exists(out)) << "a refused release made " << out;
  EXPECT_TRUE(fs::is_empty(tmp)) << "the script left its temporary files";
}

// `bytes` of a fast pseudo-random stream that gzip cannot shrink.
void write_incompressible(const std::string& path, uint64_t bytes) {
  std::ofstream f(path, std::ios::binary);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  std::vector<uint64_t> block(1 << 16);
  for (uint64_t done = 0; done < bytes;) {
    for (auto& w : block) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      w = x;
    }
    const uint64_t n = std::min<uint64_t>(bytes - done, block.size() * sizeof(uint64_t));
    f.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    done += n;
  }
}

// Every stage that terminals would refuse, or whose package they would, is
// refused before anything reaches OUT, naming the path or the size at fault.
TEST_F(ReleaseTools, StageOrPackageThatTerminalsRefuseIsNotReleased) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> spoil;
    std::string url_base;
    const char* message;
  };
  const auto keep = [](const std::string&) {};
  const auto replace_program = [](const std::function<void(const std::string&)>& make) {
    return [make](const std::string& s) {
      fs::remove(s + "/bin/nuvra-pos-terminal");
      make(s + "/bin/nuvra-pos-terminal");
    };
  };
  const std::string not_installable = "does not hold an installable program (bin/nuvra-pos-terminal as an executable file";
  const Case cases[] = {
      {"no marker", [](const std::string& s) { fs::remove(s + "/nuvra-pos-terminal.install"); }, url_base,
       "nuvra-pos-terminal.install is missing"},
      {"marker without a version",
       [](const std::string& s) { test::write_file(s + "/nuvra-pos-terminal.install", "latest\n"); }, url_base,
       "does not hold a semantic version: 'latest'"},
      {"no program", [](const std::string& s) { fs::remove(s + "/bin/nuvra-pos-terminal"); }, url_base,
       not_installable.c_str()},
      {"program a directory", replace_program([](const std::string& p) { fs::create_directories(p); }), url_base,
       not_installable.c_str()},
      // Root may run it, but the installer wants its owner to.
      {"program not executable by its owner",
       [](const std::string& s) { fs::permissions(s + "/bin/nuvra-pos-terminal", fs::perms(0655)); }, url_base,
       not_installable.c_str()},
      {"program a symbolic link to the system shell",
       replace_program([](const std::string& p) { fs::create_symlink("/bin/sh", p); }), url_base,
       "bin/nuvra-pos-terminal is neither a regular file nor a directory"},
      {"a named pipe", [](const std::string& s) { ASSERT_EQ(::mkfifo((s + "/pipe").c_str(), 0644), 0); }, url_base,
       "/pipe is neither a regular file nor a directory"},
      {"a symbolic link", [](const std::string& s) { fs::create_symlink("bin", s + "/share"); }, url_base,
       "/share is neither a regular file nor a directory"},
      // tar leaves sockets out without failing.
      {"a socket",
       [](const std::string& s) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         const std::string path = s + "/sock";
         ASSERT_LT(path.size(), sizeof(addr.sun_path));
         std::strcpy(addr.sun_path, path.c_str());
         ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
         ::close(fd);
       },
       url_base, "/sock is neither a regular file nor a directory"},
      {"a hard link",
       [](const std::string& s) {
         fs::create_directories(s + "/share");
         fs::create_hard_link(s + "/bin/nuvra-pos-terminal", s + "/share/same");
       },
       url_base, "holds a hard link, which no release holds: ./share/same"},
      // Zeros pack small, so only the unpacked size gives them away.
      {"files past the unpacked bound",
       [](const std::string& s) {
         fs::create_directories(s + "/share");
         test::write_file(s + "/share/padding", "");
         fs::resize_file(s + "/share/padding", 300ull << 20);
       },
       url_base, "unpacks to more than 256 MiB"},
      {"a package past the download bound",
       [](const std::string& s) { write_incompressible(s + "/bin/data", (256ull << 20) + (1 << 20)); }, url_base,
       "more than the 256 MiB that a terminal downloads"},
      {"http download URL", keep, "http://cdn.example.test", "the download URL must be https"},
  };
  // OUT holds an earlier release, which a refused one leaves as it was.
  fs::create_directories(out);
  test::write_file(out + "/latest.json", "{\"version\": \"0.0.1\"}\n");
  const std::string tmp = dir.file("tmp");
  fs::create_directory(tmp);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string s = dir.file("stage-case");
    fs::copy(stage, s, fs::copy_options::recursive);
    c.spoil(s);
    const auto p = release_test::package_release(s, dir.file("release.key"), c.url_base, out, "", tmp);
    EXPECT_EQ(p.exit_code, 1);
    EXPECT_NE(p.output.find(c.message), std::string::npos) << p.output;
    EXPECT_EQ(files_under(out), std::set<std::string>{"latest.json"});
    EXPECT_EQ(test::read_file(out + "/latest.json"), "{\"version\": \"0.0.1\"}\n");
    EXPECT_TRUE(fs::is_empty(tmp)) << "the script left its temporary files";
    fs::remove_all(s);
  }
}

}  // namespace
