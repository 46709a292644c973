#include "printer/document/document.h"

#include <sodium.h>

#include "common/unicode.h"
#include "json/read.h"
#include "printer/document/cups.h"

namespace nuvra::printer::document {

namespace {

using json::Value;
using json::Member;

constexpr Member<DocumentPrintRequest> kMembers[] = {
    {"target", true, [](DocumentPrintRequest& r, const Value& v) { r.target = read_printer_target(v); }},
    {"pdfBase64", true, [](DocumentPrintRequest& r, const Value& v) { r.pdf_base64 = json::read_string(v); }},
    {"title", false,
     [](DocumentPrintRequest& r, const Value& v) { r.title = json::read_opt(v, json::read_string); }},
    {"copies", false, [](DocumentPrintRequest& r, const Value& v) { r.copies = json::read_u16(v); }},
};

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

DocumentPrintRequest read_document_print_request(const json::Value& v) {
  DocumentPrintRequest r;
  json::read_record(v, r, kMembers, "struct DocumentPrintRequest", "struct DocumentPrintRequest with 4 elements");
  return r;
}

std::optional<std::vector<uint8_t>> decode_base64_strict(std::string_view text) {
  // libsodium 1.0.18 takes some bytes above 0x7F for symbols (it reads them
  // as signed chars), so the alphabet is checked here first.
  for (const char c : text) {
    const bool symbol = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '/' || c == '=';
    if (!symbol) return std::nullopt;
  }
  if (sodium_init() < 0) return std::nullopt;
  std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
  size_t len = 0;
  // No characters to ignore and no end pointer: the whole text must be
  // canonical padded Base64; libsodium also rejects non-zero trailing bits.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

std::string clean_title(const std::optional<std::string>& title) {
  if (!title) return std::string(kDefaultTitle);
  // Trimming comes before the removal of control characters, so a blank
  // left in front of a removed control character stays.
  const std::string_view trimmed = unicode::trim_white_space(*title);
  std::string out;
  out.reserve(trimmed.size());
  size_t kept = 0;
  size_t i = 0;
  while (i < trimmed.size() && kept < MAX_TITLE_CHARS) {
    const char32_t c = unicode::next_scalar(trimmed, i);
    if (is_control(c)) continue;
    unicode::append_utf8(out, c);
    ++kept;
  }
  if (out.empty()) return std::string(kDefaultTitle);
  return out;
}

Result<Document> validate(const DocumentPrintRequest& request) {
  const auto* system = std::get_if<SystemTarget>(&request.target);
  if (!system)
    return err("Un documento sólo sale por una impresora instalada en el sistema; la térmica imprime tickets");
  if (unicode::trim_white_space(system->queue).empty()) return err("Elige una impresora del sistema");
  if (request.pdf_base64.size() > MAX_PDF_BASE64_LEN) return err("El documento es demasiado grande para imprimirlo");
  auto pdf = decode_base64_strict(unicode::trim_white_space(request.pdf_base64));
  if (!pdf) return err("El documento llegó dañado; vuelve a generarlo");
  if (pdf->empty()) return err("El documento llegó vacío");
  static constexpr uint8_t kMagic[] = {'%', 'P', 'D', 'F', '-'};
  if (pdf->size() < sizeof kMagic || !std::equal(std::begin(kMagic), std::end(kMagic), pdf->begin()))
    return err("Sólo se imprimen documentos PDF");
  if (request.copies < 1 || request.copies > MAX_COPIES)
    return err("Se imprimen entre 1 y " + std::to_string(MAX_COPIES) + " copias");
  return Document{system->queue, std::move(*pdf), clean_title(request.title), request.copies};
}

Result<std::string> print_document(const DocumentPrintRequest& request) {
  auto doc = validate(request);
  if (!doc) return err(doc.error());
  if (auto sent = cups::send(*doc); !sent) return err(sent.error());
  return "Documento enviado a " + doc->queue;
}

}  // namespace nuvra::printer::document
