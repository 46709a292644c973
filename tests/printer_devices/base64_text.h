#pragma once
// Canonical Base64 of test documents, as a page would send them.
#include <sodium.h>

#include <cstdlib>
#include <string>

namespace nuvra::test {

inline std::string b64(const std::string& bin) {
  if (sodium_init() < 0) abort();
  std::string out(sodium_base64_encoded_len(bin.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bin.data()), bin.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

}  // namespace nuvra::test
