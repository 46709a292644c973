// Arbitrary bytes as the update server's manifest answer: the reader answers
// a release, nothing newer, or an error text; nothing may throw or crash.
#include <cstdint>
#include <string>

#include "common/semver.h"
#include "updater/app_updater.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const nuvra::SemVer running = nuvra::parse_semver("0.3.4").value();
  const std::string body(reinterpret_cast<const char*>(data), size);
  auto found = nuvra::updater::AppUpdater::evaluate_manifest(body, running);
  if (found.ok() && found.value()) {
    // A release handle carries a version that parses and a URL.
    if (!nuvra::parse_semver(found.value()->version).ok()) __builtin_trap();
    if (found.value()->url.empty()) __builtin_trap();
  }
  return 0;
}
