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
#include "../tests/printer_devices/base64_text.h"

using namespace nuvra::printer;
using namespace nuvra::printer::document;

using nuvra::test::b64;
using nuvra::test::b64_decoded;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (sodium_init() < 0) abort();
  const std::string text(reinterpret_cast<const char*>(data), size);

  const size_t chunk = 4 * (1 + size % 5);

  // Soundness: only canonical text passes the check and decodes.
  const auto decoded = b64_decoded(text, chunk);
  if (decoded.has_value() != is_base64_strict(text)) abort();
  if (decoded && b64(*decoded) != text) abort();
  // Completeness: the canonical text of any bytes decodes to them.
  const std::string canonical = b64(text);
  if (!is_base64_strict(canonical) || b64_decoded(canonical, chunk) != text) abort();

  // The checks in order over the raw text and over a canonical PDF.
  DocumentPrintRequest req{SystemTarget{"Caja"}, text, std::nullopt, static_cast<uint16_t>(size % 8)};
  auto doc = validate(req);
  if (doc && (!b64_decoded(doc->pdf_base64, chunk).value_or("").starts_with("%PDF-") || doc->copies < 1 ||
              doc->copies > MAX_COPIES))
    abort();
  std::string pdf = "%PDF-" + text;
  req.pdf_base64 = " " + b64(pdf) + "\n";
  req.copies = 1;
  doc = validate(req);
  if (!doc || b64_decoded(doc->pdf_base64, chunk) != pdf) abort();
  return 0;
}
