#pragma once
// Canonical Base64 of test documents, as a page would send them, and the
// bytes that the document decoder gives back.
#include <sodium.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "printer/document/document.h"

namespace nuvra::test {

inline std::string b64(const std::string& bin) {
  if (sodium_init() < 0) abort();
  std::string out(sodium_base64_encoded_len(bin.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bin.data()), bin.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// The bytes decoded in pieces of `chunk` characters; nullopt when refused.
inline std::optional<std::string> b64_decoded(std::string_view text,
                                              size_t chunk = printer::document::kDecodeChunkChars) {
  std::string out;
  const bool ok = printer::document::decode_base64_strict(
      text,
      [&](const uint8_t* p, size_t n) {
        out.append(reinterpret_cast<const char*>(p), n);
        return true;
      },
      chunk);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace nuvra::test
