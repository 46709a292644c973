// PDF document checks on the main thread: the strict Base64 check of the
// largest accepted document, its decoding piece by piece and title
// cleaning; the gate's payload decoding.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <string>

#include "gate/gate.h"
#include "printer/document/document.h"

using namespace nuvra;
using namespace nuvra::printer;

namespace {

// Builds Base64 text of a fake PDF of pdf_bytes bytes. Every byte is 'x' except the first five,
// which are overwritten with the "%PDF-" header.
std::string pdf_base64(size_t pdf_bytes) {
  if (sodium_init() < 0) abort();
  std::string pdf(pdf_bytes, 'x');
  pdf.replace(0, 5, "%PDF-");
  std::string out(sodium_base64_encoded_len(pdf.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(pdf.data()), pdf.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // sodium_base64_encoded_len counts a terminating NUL, which resize drops. For example, 3 input
  // bytes give a length of 5 and a 4-character result.
  out.resize(out.size() - 1);
  return out;
}

void BM_ValidateDocument(benchmark::State& state) {
  // The title has spaces on both sides, so the title cleaning done by validation has real work on
  // every call.
  const document::DocumentPrintRequest req{SystemTarget{"Caja"}, pdf_base64(static_cast<size_t>(state.range(0))),
                                           "  Factura 0001-00012345  ", 1};
  for (auto _ : state) {
    auto doc = document::validate(req);
    if (!doc) state.SkipWithError(doc.error().c_str());
    benchmark::DoNotOptimize(doc);
  }
  // Processed bytes count the Base64 text, about four thirds of the PDF size.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(req.pdf_base64.size()));
}
// PDF sizes of 100 KiB, 2 MiB and 20 MiB.
BENCHMARK(BM_ValidateDocument)->Arg(100 << 10)->Arg(2 << 20)->Arg(20 << 20)->Unit(benchmark::kMillisecond);

// The decoding that the job file gets, piece by piece, without the file.
void BM_DecodeDocument(benchmark::State& state) {
  const std::string text = pdf_base64(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    size_t total = 0;
    // The callback receives each decoded piece and only adds up its length. Returning true lets
    // decoding go on.
    const bool ok = document::decode_base64_strict(text, [&](const uint8_t*, size_t n) {
      total += n;
      return true;
    });
    if (!ok) state.SkipWithError("not decoded");
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DecodeDocument)->Arg(2 << 20)->Arg(20 << 20)->Unit(benchmark::kMillisecond);

void BM_CleanTitle(benchmark::State& state) {
  // A tab, a dash, accented letters and newlines repeated past 400 bytes, so cleaning meets
  // multi-byte UTF-8 and control characters.
  std::string title = "  Pedido\t12 – Mesa 4 ñandú ";
  while (title.size() < 400) title += "Línea\n";
  const std::optional<std::string> in = title;
  for (auto _ : state) benchmark::DoNotOptimize(document::clean_title(in));
}
BENCHMARK(BM_CleanTitle);

void BM_DecodePulsePayload(benchmark::State& state) {
  // Four hexadecimal byte pairs separated by spaces and ended by a newline.
  const std::string payload = "A0 01 03 A2\n";
  for (auto _ : state) benchmark::DoNotOptimize(gate::decode_pulse_payload(payload));
}
BENCHMARK(BM_DecodePulsePayload);

}  // namespace

BENCHMARK_MAIN();
