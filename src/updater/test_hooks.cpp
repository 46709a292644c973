/*
 * Test builds read a per-install version override file and an environment-driven pause; other
 * builds turn both hooks into no-ops that return the compiled version.
 */
#include "updater/test_hooks.h"

#include "nuvra/build_settings.h"

#if NUVRA_TEST_BUILD
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "updater/installer.h"
#endif

namespace nuvra::updater::testing {

#if NUVRA_TEST_BUILD

std::string running_version(const std::string& compiled) {
  const std::string dir = installed_dir();
  if (dir.empty()) return compiled;
  std::ifstream in(dir + "/share/nuvra-test-version");
  std::string version;
  if (!in || !std::getline(in, version)) return compiled;
  while (!version.empty() && (version.back() == '\r' || version.back() == ' ')) version.pop_back();
  return version.empty() ? compiled : version;
}

void pause_while_unpacking() {
  const char* ms = std::getenv("NUVRA_TEST_INSTALL_PAUSE_MS");
  if (!ms) return;
  std::printf("[updater] unpacking pid %d\n", static_cast<int>(::getpid()));
  std::fflush(stdout);
  // A value that is not a number makes std::atol return 0, so there is no pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(ms)));
}

#else

std::string running_version(const std::string& compiled) { return compiled; }
void pause_while_unpacking() {}

#endif

}  // namespace nuvra::updater::testing
