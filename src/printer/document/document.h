#pragma once
// PDF documents for the system spooler: the page's request, its checks and
// the job that passes them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

#include "common/result.h"
#include "printer/target.h"

namespace nuvra::printer::document {

// Base64 text of a 20 MiB PDF plus two characters, counted before trimming.
inline constexpr size_t MAX_PDF_BASE64_LEN = 27'962'030;
inline constexpr uint16_t MAX_COPIES = 5;
inline constexpr size_t MAX_TITLE_CHARS = 80;
inline constexpr std::string_view kDefaultTitle = "Documento";

// `DocumentPrintRequest`: target, pdfBase64, title, copies.
struct DocumentPrintRequest {
  PrinterTarget target;
  std::string pdf_base64;
  std::optional<std::string> title;
  uint16_t copies = 1;
};

// Throws json::ReadError with the page reader's text.
DocumentPrintRequest read_document_print_request(const json::Value& v);

// A request that passed the checks.
struct Document {
  std::string queue;
  std::vector<uint8_t> pdf;
  std::string title;
  uint16_t copies = 1;
};

// Strict RFC 4648 Base64 (standard alphabet, canonical padding, zero
// trailing bits, nothing else inside); nullopt when the text is not that.
std::optional<std::vector<uint8_t>> decode_base64_strict(std::string_view text);

// The job title: trimmed, control characters removed, cut to
// MAX_TITLE_CHARS scalars; "Documento" when nothing is left.
std::string clean_title(const std::optional<std::string>& title);

Result<Document> validate(const DocumentPrintRequest& request);

// "Documento enviado a {queue}" or the first error text.
Result<std::string> print_document(const DocumentPrintRequest& request);

}  // namespace nuvra::printer::document
