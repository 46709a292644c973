// Arbitrary bytes as the address a page asks the local origin for: the
// store always answers with one of its own files.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "assets/store.h"

using namespace nuvra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  static const auto keys = assets::FrontendStore::embedded().keys();
  for (const std::string& address : {url, std::string(assets::kLocalOrigin) + url}) {
    const auto r = assets::serve(address);
    if (!r) continue;
    if (std::find(keys.begin(), keys.end(), r->key) == keys.end()) abort();
  }
  return 0;
}
