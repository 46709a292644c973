/*
 * Tests the checks a document print request passes before printing, and the pieces those checks
 * rely on. validate applies its checks in a fixed order (target kind, queue, size, then emptiness
 * and Base64 damage, the PDF signature, copies) and reports the first one that fails. On success
 * it returns a document with the queue exactly as given, the Base64 with outer blanks trimmed, a
 * cleaned title and the copies. decode_base64_strict decodes into a sink callback in pieces of
 * whole four-character groups and rejects bad text before the first piece. Further tests cover
 * clean_title's rules and the exact results and errors of read_document_print_request for both
 * JSON object and array forms.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/read.h"
#include "printer/document/document.h"
#include "printer_devices/base64_text.h"

using namespace nuvra;
using namespace nuvra::printer;
using namespace nuvra::printer::document;
using Js = nlohmann::json;

namespace {

using nuvra::test::b64;
using nuvra::test::b64_decoded;

// Rewrites standard Base64 into the URL-safe alphabet, to show that only the standard alphabet is
// accepted.
std::string url_safe(std::string s) {
  for (char& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return s;
}

const std::string kPdf = "%PDF-1.4\n%test\n";

// The defaults give a request that passes: queue Caja, a small PDF, one copy and no title.
DocumentPrintRequest request(std::string queue = "Caja", std::string pdf = b64(kPdf), uint16_t copies = 1,
                             std::optional<std::string> title = std::nullopt) {
  return DocumentPrintRequest{SystemTarget{std::move(queue)}, std::move(pdf), std::move(title), copies};
}

// An empty string means validate passed, so the case table can write a pass as an empty
// expectation.
std::string error_of(const DocumentPrintRequest& r) {
  auto d = validate(r);
  return d ? "" : d.error();
}

const std::string kKind = "Un documento sólo sale por una impresora instalada en el sistema; la térmica imprime tickets";
const std::string kQueue = "Elige una impresora del sistema";
const std::string kTooBig = "El documento es demasiado grande para imprimirlo";
const std::string kDamaged = "El documento llegó dañado; vuelve a generarlo";
const std::string kEmpty = "El documento llegó vacío";
const std::string kNotPdf = "Sólo se imprimen documentos PDF";
const std::string kCopies = "Se imprimen entre 1 y 5 copias";

}  // namespace

TEST(DocumentValidate, ErrorTextsInOrder) {
  struct Case {
    const char* what;
    DocumentPrintRequest req;
    std::string want;  // empty: passes
  };
  // The cases are ordered so each one shows which check comes first. A network target with empty
  // text and zero copies reports only the kind, and a blank queue with oversized text reports the
  // queue. The size limit counts the raw text including blanks, so MAX-2 letters plus a blank and
  // a newline sits exactly at the limit and goes on to the PDF check. Strict Base64 needs the
  // standard alphabet, whole groups, padding only at the end and zero unused bits.
  const Case cases[] = {
      {"network target checked first", {NetworkTarget{"10.0.0.9", 9100}, "", std::nullopt, 0}, kKind},
      {"serial target", {SerialTarget{"/dev/ttyS0", 9600}, b64(kPdf), std::nullopt, 1}, kKind},
      {"empty queue", request(""), kQueue},
      {"blank queue", request("   "), kQueue},
      {"unicode blank queue", request("\u3000\u00A0"), kQueue},
      {"queue with blanks passes", request(" Caja "), ""},
      {"queue checked before size", request(" ", std::string(MAX_PDF_BASE64_LEN + 1, 'A')), kQueue},
      {"one byte over the limit", request("Caja", std::string(MAX_PDF_BASE64_LEN + 1, 'A')), kTooBig},
      {"trailing line break counts for size",
       request("Caja", std::string(MAX_PDF_BASE64_LEN, 'A') + "\n"), kTooBig},
      {"exactly the limit passes the size test", request("Caja", std::string(MAX_PDF_BASE64_LEN - 2, 'A') + " \n"), kNotPdf},
      {"empty text is empty, not damaged", request("Caja", ""), kEmpty},
      {"blank text is empty", request("Caja", " \n\t "), kEmpty},
      {"trailing line break decodes", request("Caja", b64(kPdf) + "\n"), ""},
      {"blanks around decode", request("Caja", "  " + b64(kPdf) + "\r\n "), ""},
      {"folded lines are damaged", request("Caja", b64(kPdf).substr(0, 8) + "\n" + b64(kPdf).substr(8)), kDamaged},
      {"inner blank is damaged", request("Caja", b64(kPdf).substr(0, 4) + " " + b64(kPdf).substr(4)), kDamaged},
      {"missing padding", request("Caja", "JVBERi0"), kDamaged},
      {"padded %PDF- passes", request("Caja", "JVBERi0="), ""},
      {"extra padding", request("Caja", "JVBERi0=="), kDamaged},
      {"padding inside", request("Caja", "JV==JVBERi0="), kDamaged},
      {"standard alphabet", request("Caja", "JVBERi37//4="), ""},
      {"url-safe alphabet", request("Caja", url_safe("JVBERi37//4=")), kDamaged},
      {"non-zero trailing bits", request("Caja", "JVBERi1="), kDamaged},
      {"lone pad group", request("Caja", "===="), kDamaged},
      {"bytes above ASCII", request("Caja", "\xdb\x8a\x48\xe1"), kDamaged},
      {"non-ASCII letters", request("Caja", "JVBERi0ñ"), kDamaged},
      {"partial group", request("Caja", "JVB"), kDamaged},
      {"four bytes %PDF", request("Caja", b64("%PDF")), kNotPdf},
      {"%PDF- alone passes", request("Caja", b64("%PDF-")), ""},
      {"not a pdf", request("Caja", b64("hello world")), kNotPdf},
      {"content checked before copies", request("Caja", b64("<html>"), 9), kNotPdf},
      {"copies 0", request("Caja", b64(kPdf), 0), kCopies},
      {"copies 6", request("Caja", b64(kPdf), 6), kCopies},
      {"copies 5", request("Caja", b64(kPdf), 5), ""},
      {"copies 1", request("Caja", b64(kPdf), 1), ""},
  };
  // Each case prints its own description on failure.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.req), c.want) << c.what;
}

TEST(DocumentValidate, DocumentCarriesQueueTextTitleCopies) {
  // Outer blanks are handled three ways: kept in the queue, trimmed from the Base64 and trimmed
  // from the title.
  const auto req = request(" Caja ", "\n" + b64(kPdf) + "\n", 3, "  Pedido 12  ");
  auto d = validate(req);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->queue, " Caja ");
  EXPECT_EQ(d->pdf_base64, b64(kPdf));
  EXPECT_EQ(b64_decoded(d->pdf_base64), kPdf);
  EXPECT_EQ(d->title, "Pedido 12");
  EXPECT_EQ(d->copies, 3);
}

TEST(DocumentValidate, LargestAcceptedPdfDecodes) {
  // 20 MiB of PDF is 27,962,028 Base64 characters; two blanks still fit.
  std::string pdf(20u << 20, 'x');
  pdf.replace(0, 5, "%PDF-");
  const std::string text = " " + b64(pdf) + "\n";
  // 27,962,028 characters plus the two blanks gives 27,962,030, so this text sits exactly at
  // MAX_PDF_BASE64_LEN.
  ASSERT_EQ(text.size(), MAX_PDF_BASE64_LEN);
  const auto req = request("Caja", text);
  auto d = validate(req);
  ASSERT_TRUE(d) << d.error();
  // The stored Base64 has both blanks removed.
  EXPECT_EQ(d->pdf_base64.size(), text.size() - 2);
  EXPECT_EQ(b64_decoded(d->pdf_base64), pdf);
}

TEST(DocumentBase64, DecodesInPiecesOfAnySize) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 37 % 256);
  // Lengths 0 to 7 cover empty input and each padding case, and 998 to 1000 cover the three
  // remainders modulo 3 at a longer size.
  for (const size_t len : {0, 1, 2, 3, 4, 5, 6, 7, 998, 999, 1000}) {
    const std::string want = bytes.substr(0, len);
    // 1000 bytes encode to 1336 characters, so a piece size of 1336 is one exact piece and 1340 is
    // one piece with room to spare.
    for (const size_t chunk : {4, 8, 12, 400, 1336, 1340, 4096}) EXPECT_EQ(b64_decoded(b64(want), chunk), want) << len << " " << chunk;
  }
}

TEST(DocumentBase64, RefusalsReachNoSink) {
  size_t calls = 0;
  // Counts the sink calls and accepts every piece.
  const auto counting = [&](const uint8_t*, size_t) { return ++calls, true; };
  // Damage at the far end of a text of many pieces is found before any piece.
  for (const std::string& text : {b64(std::string(100, 'a')) + "A", b64(std::string(100, 'a')).replace(130, 1, "-"),
                                 std::string("JVBERi1=")}) {
    EXPECT_FALSE(is_base64_strict(text)) << text;
    EXPECT_FALSE(decode_base64_strict(text, counting, 8)) << text;
  }
  EXPECT_EQ(calls, 0u);
  // Pieces must be whole groups.
  EXPECT_FALSE(decode_base64_strict("JVBERi0=", counting, 6));
  EXPECT_FALSE(decode_base64_strict("JVBERi0=", counting, 0));
  EXPECT_EQ(calls, 0u);
  // A sink that stops ends the decoding.
  EXPECT_FALSE(decode_base64_strict(b64(std::string(30, 'a')), [&](const uint8_t*, size_t) { return ++calls, false; }, 8));
  EXPECT_EQ(calls, 1u);
}

TEST(DocumentTitle, Cleaning) {
  const std::string letters100(100, 'a');
  std::string accented80;
  for (int i = 0; i < 80; ++i) accented80 += "é";
  struct Case {
    std::optional<std::string> in;
    std::string want;
  };
  // Blanks including U+3000 are trimmed first. Control characters (C0, DEL and C1 such as U+0085)
  // are then dropped, even inside the text, and the result is cut to 80 code points rather than
  // bytes. Because dropping happens before the cut, 79 letters plus a control plus bc keeps the b.
  const Case cases[] = {
      {std::nullopt, "Documento"},
      {"", "Documento"},
      {"  \t \u3000", "Documento"},
      {"  Pedido 12  ", "Pedido 12"},
      {"Pedido\t12", "Pedido12"},
      {"Pedido\n12", "Pedido12"},
      {"\x01\x02\x7f\u0085\u009f", "Documento"},
      {"abc \a", "abc "},  // trimming comes first, so the blank stays
      {"\x1b[31mRojo", "[31mRojo"},
      {letters100, std::string(80, 'a')},
      {accented80, accented80},
      {accented80 + "ñ", accented80},
      {std::string(79, 'a') + "\x01" + "bc", std::string(79, 'a') + "b"},
      {"Año 🎉 nuevo", "Año 🎉 nuevo"},
      // The title goes into lp's arguments: a NUL would cut it there.
      {std::string("Pe\0dido 12", 10), "Pedido 12"},
  };
  // A missing title prints as (none) so the failing case can be told apart.
  for (const auto& c : cases) EXPECT_EQ(clean_title(c.in), c.want) << (c.in ? *c.in : "(none)");
}

TEST(DocumentRequestReader, ObjectAndArrayForms) {
  const json::Document object(R"({"target":{"kind":"system","queue":"Caja"},"pdfBase64":"JVBERi0=","extra":1})");
  // The object form ignores unknown fields such as extra. An absent title reads as none, and
  // copies default to 1.
  auto r = read_document_print_request(object);
  EXPECT_EQ(std::get<SystemTarget>(r.target).queue, "Caja");
  EXPECT_EQ(r.pdf_base64.view(), "JVBERi0=");
  EXPECT_FALSE(r.title);
  EXPECT_EQ(r.copies, 1);

  // The array form is positional: target, Base64, title, copies. A null title reads as none, and a
  // missing fourth element defaults copies to 1.
  const json::Document with_copies(R"([["system","Caja"],"JVBERi0=",null,3])");
  r = read_document_print_request(with_copies);
  EXPECT_FALSE(r.title);
  EXPECT_EQ(r.copies, 3);
  const json::Document with_title(R"([["system","Caja"],"JVBERi0=","Factura"])");
  r = read_document_print_request(with_title);
  EXPECT_EQ(r.title, "Factura");
  EXPECT_EQ(r.copies, 1);
}

// The Base64 is taken from the message text as it stands unless it holds
// escapes, which are decoded as in any other string.
TEST(DocumentRequestReader, Base64IsViewedInTheMessageUnlessEscaped) {
  const json::Document plain(R"({"target":["system","Caja"],"pdfBase64":" JVBERi0= "})");
  const auto r = read_document_print_request(plain);
  // Unescaped text is kept as a view into the document's own buffer, pointing at the same bytes,
  // with its blanks intact.
  EXPECT_TRUE(r.pdf_base64.is_view());
  EXPECT_EQ(r.pdf_base64.view(), " JVBERi0= ");
  const std::string_view message = plain.root().text();
  EXPECT_EQ(r.pdf_base64.view().data(), message.data() + message.find(" JVBERi0= "));

  const json::Document escaped(R"({"target":["system","Caja"],"pdfBase64":" \u004aVBERi0=\n"})");
  const auto e = read_document_print_request(escaped);
  // With an escape present the reader builds its own string. validate still trims the blanks and
  // the newline.
  EXPECT_FALSE(e.pdf_base64.is_view());
  EXPECT_EQ(e.pdf_base64.view(), " JVBERi0=\n");
  const auto doc = validate(e);
  ASSERT_TRUE(doc.ok()) << doc.error();
  EXPECT_EQ(doc->pdf_base64, "JVBERi0=");

  const json::Document surrogate(R"({"target":["system","Caja"],"pdfBase64":"\ud83d"})");
  // A lone high surrogate must raise ReadError rather than be passed through.
  try {
    read_document_print_request(surrogate);
    ADD_FAILURE() << "a lone surrogate was read";
  } catch (const json::ReadError& err) {
    EXPECT_STREQ(err.what(), "lone surrogate `\\ud83d` in a string");
  }
}

TEST(DocumentRequestReader, Errors) {
  struct Case {
    const char* in;
    const char* want;
  };
  // copies must be an integer from 0 to 65535, so 2.0 fails as a float. In the array form one
  // element is too few and five are too many.
  const Case cases[] = {
      {R"({})", "missing field `target`"},
      {R"({"target":{"kind":"system","queue":"Caja"}})", "missing field `pdfBase64`"},
      {R"({"target":{"kind":"system","queue":"Caja"},"pdfBase64":"","copies":65536})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"target":{"kind":"system","queue":"Caja"},"pdfBase64":"","copies":-1})",
       "invalid value: integer `-1`, expected u16"},
      {R"({"target":{"kind":"system","queue":"Caja"},"pdfBase64":"","copies":2.0})",
       "invalid type: floating point `2.0`, expected u16"},
      {R"({"target":{"kind":"system","queue":"Caja"},"pdfBase64":"","title":5})",
       "invalid type: integer `5`, expected a string"},
      {R"({"target":{"kind":"system","queue":"Caja"},"pdfBase64":null})",
       "invalid type: null, expected a string"},
      {R"("x")", "invalid type: string \"x\", expected struct DocumentPrintRequest"},
      {R"([["system","Caja"]])", "invalid length 1, expected struct DocumentPrintRequest with 4 elements"},
      {R"([["system","Caja"],"",null,1,2])", "invalid length 5, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    try {
      const json::Document in(c.in);
      read_document_print_request(in);
      // Reaching this line means the bad input was accepted.
      ADD_FAILURE() << c.in << " was read";
    } catch (const json::ReadError& e) {
      EXPECT_EQ(std::string(e.what()), c.want) << c.in;
    }
  }
}
