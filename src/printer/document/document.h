#pragma once
// PDF documents for the system spooler: the page's request, its checks and
// the job that passes them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json/read.h"

#include "common/result.h"
#include "printer/target.h"

namespace nuvra::printer::document {

// Base64 text of a 20 MiB PDF plus two characters, counted before trimming.
inline constexpr size_t MAX_PDF_BASE64_LEN = 27'962'030;
inline constexpr uint16_t MAX_COPIES = 5;
inline constexpr size_t MAX_TITLE_CHARS = 80;
inline constexpr std::string_view kDefaultTitle = "Documento";

// `DocumentPrintRequest`: target, pdfBase64, title, copies. As read from a
// page message, `pdf_base64` views that message's text (see json::Text).
struct DocumentPrintRequest {
  PrinterTarget target;
  json::Text pdf_base64;
  std::optional<std::string> title;
  uint16_t copies = 1;
};

// Throws json::ReadError with the page reader's text. The request may view
// the text of `v`, so it must not outlive it.
DocumentPrintRequest read_document_print_request(const json::Value& v);
DocumentPrintRequest read_document_print_request(json::Document&&) = delete;

// A request that passed the checks. The PDF stays Base64 text until it is
// decoded into the job file, so a 20 MiB document is never held decoded:
// `pdf_base64` views the trimmed text inside the request it was validated
// from, which must outlive it (print_document holds the request throughout).
struct Document {
  std::string queue;
  std::string_view pdf_base64;
  std::string title;
  uint16_t copies = 1;
};

// Whether the whole text is strict RFC 4648 Base64: standard alphabet,
// complete groups of four, canonical padding only at the end, zero trailing
// bits, nothing else inside. The empty text is strict.
bool is_base64_strict(std::string_view text);

// Receives the decoded bytes piece by piece; false stops the decoding.
using ByteSink = std::function<bool(const uint8_t* data, size_t size)>;

// Base64 characters decoded per piece: 3 MiB of bytes.
inline constexpr size_t kDecodeChunkChars = 4u << 20;

// Decodes strict Base64 (is_base64_strict) in pieces of `chunk_chars`
// characters (a positive multiple of four) into `sink`. False when the text
// is not strict, before any byte reaches the sink, or when the sink stops.
bool decode_base64_strict(std::string_view text, const ByteSink& sink, size_t chunk_chars = kDecodeChunkChars);

// The job title: trimmed, control characters removed, cut to
// MAX_TITLE_CHARS scalars; "Documento" when nothing is left.
std::string clean_title(const std::optional<std::string>& title);

Result<Document> validate(const DocumentPrintRequest& request);
// The document views the request's text: a temporary request would dangle.
Result<Document> validate(DocumentPrintRequest&&) = delete;

// "Documento enviado a {queue}" or the first error text.
Result<std::string> print_document(const DocumentPrintRequest& request);

}  // namespace nuvra::printer::document
