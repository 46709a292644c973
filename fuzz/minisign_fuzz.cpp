// Arbitrary minisign key and signature texts (and the signed bytes) through
// the verifier: the input is KEY \0 SIGNATURE \0 DATA, each text given to the
// verifier in Base64 as the settings and the manifest carry it. Only a
// verdict may come out.
#include <sodium.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "updater/minisign.h"

namespace {

std::string base64(std::string_view raw) {
  std::string out(sodium_base64_encoded_len(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (sodium_init() < 0) return 0;
  const std::string_view in(reinterpret_cast<const char*>(bytes), size);
  const size_t first = in.find('\0');
  const std::string_view key = in.substr(0, first);
  std::string_view rest = first == std::string_view::npos ? std::string_view() : in.substr(first + 1);
  const size_t second = rest.find('\0');
  const std::string_view sig = rest.substr(0, second);
  const std::string_view data = second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);
  const auto span = std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size());

  using nuvra::updater::verify_release;
  (void)verify_release(base64(key), base64(sig), span, "1.0.0");
  // The Base64 texts themselves, as a server or a build could send them.
  (void)verify_release(key, sig, span, "1.0.0");
  std::string decoded;
  (void)nuvra::updater::base64_decode(in, decoded);
  return 0;
}
