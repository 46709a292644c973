#include "printer/document/document.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <vector>

#include "common/unicode.h"
#include "json/read.h"
#include "printer/document/cups.h"

namespace nuvra::printer::document {

namespace {

using json::Value;
using json::Member;

constexpr Member<DocumentPrintRequest> kMembers[] = {
    {"target", true, [](DocumentPrintRequest& r, const Value& v) { r.target = read_printer_target(v); }},
    {"pdfBase64", true, [](DocumentPrintRequest& r, const Value& v) { r.pdf_base64 = json::read_text(v); }},
    {"title", false,
     [](DocumentPrintRequest& r, const Value& v) { r.title = json::read_opt(v, json::read_string); }},
    {"copies", false, [](DocumentPrintRequest& r, const Value& v) { r.copies = json::read_u16(v); }},
};

// Value of each Base64 symbol of the standard alphabet, -1 for other bytes.
constexpr std::array<int8_t, 256> kSymbolValue = [] {
  std::array<int8_t, 256> t{};
  t.fill(-1);
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < kAlphabet.size(); ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}();

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

DocumentPrintRequest read_document_print_request(const json::Value& v) {
  DocumentPrintRequest r;
  json::read_record(v, r, kMembers, "struct DocumentPrintRequest", "struct DocumentPrintRequest with 4 elements");
  return r;
}

bool is_base64_strict(std::string_view text) {
  if (text.size() % 4 != 0) return false;
  size_t pads = 0;
  if (!text.empty() && text.back() == '=') pads = text[text.size() - 2] == '=' ? 2 : 1;
  const size_t symbols = text.size() - pads;
  for (size_t i = 0; i < symbols; ++i)
    if (kSymbolValue[static_cast<unsigned char>(text[i])] < 0) return false;
  // The bits of the last symbol that carry no byte must be zero.
  if (pads == 2) return (kSymbolValue[static_cast<unsigned char>(text[symbols - 1])] & 0x0F) == 0;
  if (pads == 1) return (kSymbolValue[static_cast<unsigned char>(text[symbols - 1])] & 0x03) == 0;
  return true;
}

bool decode_base64_strict(std::string_view text, const ByteSink& sink, size_t chunk_chars) {
  if (chunk_chars == 0 || chunk_chars % 4 != 0 || !is_base64_strict(text)) return false;
  if (sodium_init() < 0) return false;
  std::vector<uint8_t> buf(std::min(chunk_chars, text.size()) / 4 * 3);
  // Pieces of whole groups: only the last can hold padding, which is where
  // libsodium takes it as the end of the text.
  for (size_t off = 0; off < text.size(); off += chunk_chars) {
    const std::string_view piece = text.substr(off, chunk_chars);
    size_t len = 0;
    if (sodium_base642bin(buf.data(), buf.size(), piece.data(), piece.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        !sink(buf.data(), len))
      return false;
  }
  return true;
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
  // Checked whole but decoded only as far as the magic: the job file gets
  // the rest piece by piece.
  const std::string_view text = unicode::trim_white_space(request.pdf_base64);
  if (!is_base64_strict(text)) return err("El documento llegó dañado; vuelve a generarlo");
  if (text.empty()) return err("El documento llegó vacío");
  static constexpr std::string_view kMagic = "%PDF-";
  std::string head;
  // Two groups hold six bytes, enough for the five of the magic.
  decode_base64_strict(text.substr(0, 8), [&](const uint8_t* p, size_t n) {
    head.append(reinterpret_cast<const char*>(p), n);
    return true;
  });
  if (!head.starts_with(kMagic)) return err("Sólo se imprimen documentos PDF");
  if (request.copies < 1 || request.copies > MAX_COPIES)
    return err("Se imprimen entre 1 y " + std::to_string(MAX_COPIES) + " copias");
  return Document{system->queue, text, clean_title(request.title), request.copies};
}

Result<std::string> print_document(const DocumentPrintRequest& request) {
  auto doc = validate(request);
  if (!doc) return err(doc.error());
  if (auto sent = cups::send(*doc); !sent) return err(sent.error());
  return "Documento enviado a " + doc->queue;
}

}  // namespace nuvra::printer::document
