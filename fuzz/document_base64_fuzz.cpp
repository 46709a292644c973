// Strict Base64 of PDF documents: whatever decodes must be the canonical
// encoding of its bytes, every canonical encoding must decode back, and the
// checks of a whole request never crash.
#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <string>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (sodium_init() < 0) abort();
  const std::string text(reinterpret_cast<const char*>(data), size);

  // Soundness: only canonical text decodes.
  if (auto bytes = decode_base64_strict(text)) {
    if (encode(bytes->data(), bytes->size()) != text) abort();
  }
  // Completeness: the canonical text of any bytes decodes to them.
  const std::string canonical = encode(data, size);
  auto back = decode_base64_strict(canonical);
  if (!back || back->size() != size || !std::equal(back->begin(), back->end(), data)) abort();

  // The checks in order over the raw text and over a canonical PDF.
  DocumentPrintRequest req{SystemTarget{"Caja"}, text, std::nullopt, static_cast<uint16_t>(size % 8)};
  auto doc = validate(req);
  if (doc && (doc->pdf.size() < 5 || doc->copies < 1 || doc->copies > MAX_COPIES)) abort();
  std::string pdf = "%PDF-" + text;
  req.pdf_base64 = " " + encode(reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size()) + "\n";
  req.copies = 1;
  doc = validate(req);
  if (!doc || std::string(doc->pdf.begin(), doc->pdf.end()) != pdf) abort();
  return 0;
}
