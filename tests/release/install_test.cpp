// Installations of release packages that overlap: apply_update at start and
// install_update may both install at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/test_support.h"
#include "updater/installer.h"

using namespace nuvra;
namespace fs = std::filesystem;

namespace {

// Builds a release tarball whose launcher echoes its version and whose marker file holds that
// version, so the installed tree shows which release ended in place.
std::vector<uint8_t> package(const test::TempDir& dir, const std::string& version) {
  const std::string tree = dir.file("tree-" + version), pkg = dir.file("pkg-" + version + ".tar.gz");
  fs::create_directories(tree + "/bin");
  test::write_file(tree + "/bin/nuvra-pos-terminal", "#!/bin/sh\necho " + version + "\n");
  fs::permissions(tree + "/bin/nuvra-pos-terminal", fs::perms::owner_exec, fs::perm_options::add);
  test::write_file(tree + "/" + updater::kInstallMarker, version + "\n");
  // --sort=name fixes the order of the archive members.
  EXPECT_EQ(test::run({"tar", "--sort=name", "-czf", pkg, "-C", tree, "."}), 0);
  const std::string bytes = test::read_file(pkg);
  return {bytes.begin(), bytes.end()};
}

TEST(Install, OverlappingInstallationsEachPutAWholeReleaseInPlace) {
  test::TempDir dir;
  const std::string installed = dir.file("app");
  fs::create_directories(installed + "/bin");
  test::write_file(installed + "/bin/nuvra-pos-terminal", "old");
  test::write_file(installed + "/" + updater::kInstallMarker, "0.3.4\n");
  const auto first = package(dir, "0.3.5"), second = package(dir, "0.3.6");
  // Installs go into the test directory; the setting is reset to empty after both threads finish.
  updater::testing::set_installed_dir(installed);
  // Each installation stops after its first unpacked file; the second one
  // starts while the first is stopped there.
  ::setenv("NUVRA_TEST_INSTALL_PAUSE_MS", "400", 1);
  Status a = ok_status(), b = ok_status();
  std::thread ta([&] { a = updater::install_package("0.3.5", first); });
  // The second install starts 150 ms into the first one's 400 ms pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  std::thread tb([&] { b = updater::install_package("0.3.6", second); });
  ta.join();
  tb.join();
  ::unsetenv("NUVRA_TEST_INSTALL_PAUSE_MS");
  updater::testing::set_installed_dir("");
  EXPECT_TRUE(a.ok()) << a.error();
  EXPECT_TRUE(b.ok()) << b.error();
  // The later-started 0.3.6 must end in place, with its marker and launcher both from the same
  // release.
  EXPECT_EQ(test::read_file(installed + "/" + updater::kInstallMarker), "0.3.6\n");
  EXPECT_EQ(test::read_file(installed + "/bin/nuvra-pos-terminal"), "#!/bin/sh\necho 0.3.6\n");
  std::vector<std::string> beside;
  // No .app.update- entry may remain beside the install directory once both installs finish.
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().string().rfind(".app.update-", 0) == 0) beside.push_back(e.path().string());
  EXPECT_TRUE(beside.empty());
}

}  // namespace
