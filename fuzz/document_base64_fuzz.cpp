// Strict Base64 of PDF documents: whatever decodes must be the canonical
// encoding of its bytes, every canonical encoding must decode back (in
// pieces of any size), and the checks of a whole request never crash.
#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "printer/document/document.h"

using namespace nuvra::printer;
using namespace nuvra::printer::document;

namespace {

std::string encode(const uint8_t* data, size_t size) {
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// The decoded bytes, or nullopt when decoding fails.
std::optional<std::string> decode(std::string_view text, size_t chunk_chars) {
  std::string out;
  const bool ok = decode_base64_strict(
      text,
      [&](const uint8_t* p, size_t n) {
        out.append(reinterpret_cast<const char*>(p), n);
        return true;
      },
      chunk_chars);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (sodium_init() < 0) abort();
  const std::string text(reinterpret_cast<const char*>(data), size);

  const size_t chunk = 4 * (1 + size % 5);
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // Soundness: only canonical text passes the check and decodes.
  const auto decoded = decode(text, chunk);
  if (decoded.has_value() != is_base64_strict(text)) abort();
  if (decoded && encode(reinterpret_cast<const uint8_t*>(decoded->data()), decoded->size()) != text) abort();
  // Completeness: the canonical text of any bytes decodes to them.
  const std::string canonical = encode(data, size);
  if (!is_base64_strict(canonical) || decode(canonical, chunk) != bytes) abort();

  // The checks in order over the raw text and over a canonical PDF.
  DocumentPrintRequest req{SystemTarget{"Caja"}, text, std::nullopt, static_cast<uint16_t>(size % 8)};
  auto doc = validate(req);
  if (doc && (!decode(doc->pdf_base64, chunk).value_or("").starts_with("%PDF-") || doc->copies < 1 ||
              doc->copies > MAX_COPIES))
    abort();
  std::string pdf = "%PDF-" + text;
  req.pdf_base64 = " " + encode(reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size()) + "\n";
  req.copies = 1;
  doc = validate(req);
  if (!doc || decode(doc->pdf_base64, chunk) != pdf) abort();
  return 0;
}
