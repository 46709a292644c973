// What a flooding server costs the program: an update package of SIZE bytes
// (3 GiB unless given) with and without a Content-Length, an endless
// manifest and an endless pairing answer, each from the loopback HTTPS test
// server. Prints, per case, how the exchange ended, after how long, and the
// growth of the process's peak resident memory during it. The test build
// only trusts the test server's authority.
// Run: build-test/bench/download_memory_bench [SIZE]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "main/pairing.h"
#include "support/test_support.h"
#include "updater/app_updater.h"

using namespace nuvra;

namespace {

// VmRSS or VmHWM of this process, in KiB.
long status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  return -1;
}

// Starts a new peak at the present resident size.
void reset_peak() {
  const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd < 0 || ::write(fd, "5", 1) != 1) std::fprintf(stderr, "could not reset the peak (/proc/self/clear_refs)\n");
  if (fd >= 0) ::close(fd);
}

void measure(const char* what, const std::function<std::string()>& run) {
  reset_peak();
  const long before = status_kib("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  std::string outcome = run();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long peak = status_kib("VmHWM");
  // The client's reason closes the text.
  if (outcome.size() > 70) outcome = "..." + outcome.substr(outcome.size() - 67);
  std::printf("%-40s %7.2f s  peak growth %8.1f MiB  %s\n", what, seconds, (peak - before) / 1024.0, outcome.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("NUVRA_SOURCE_DIR", NUVRA_BENCH_SOURCE_DIR, 0);
  for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(v);
  const std::string size = argc > 1 ? argv[1] : std::to_string(3ull << 30);
  test::HttpsServer server;
  updater::UpdaterSettings settings{"", "0.3.4", server.ca_file()};
  auto updater = updater::AppUpdater::build(settings, {}, std::chrono::seconds(8));
  if (!updater.ok()) return 1;

  std::printf("package bound %llu MiB; package of %s bytes\n",
              static_cast<unsigned long long>(updater::kMaxReleaseBytes >> 20), size.c_str());
  for (const char* head : {"length", "close"}) {
    const std::string url = server.scenario(std::string("flood/") + head + "/" + size) + "/pkg.tar.gz";
    measure((std::string("package, ") + (head == std::string("length") ? "with" : "without") + " Content-Length").c_str(),
            [&] {
              updater::Release release{"0.3.5", url, "", std::chrono::seconds(300)};
              auto got = updater->download(release);
              if (auto* e = std::get_if<updater::DownloadError>(&got)) return e->text;
              return std::string("accepted");
            });
  }

  measure("manifest, endless", [&] {
    auto checker = updater::AppUpdater::build(
        settings, {server.scenario("flood/close/endless") + "/desktop/pos/{{target}}/latest.json"},
        std::chrono::seconds(8));
    auto found = checker->check();
    return found.ok() ? std::string("answered") : found.error();
  });

#if NUVRA_TEST_BUILD
  measure("pairing answer, endless", [&] {
    PairingSettings pairing;
    pairing.api_base = server.scenario("flood/close/endless");
    pairing.http.test_roots_pem = server.ca_pem();
    auto r = fetch_terminal_tenant("slug", "x", pairing);
    return r.ok() ? r->dump() : r.error();
  });
#endif
  return 0;
}
