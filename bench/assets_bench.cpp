// Serving from the embedded store against raw brotli decompression of the
// same stream.
#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <string>

#include "assets/policy.h"
#include "assets/store.h"

namespace nuvra::assets {
// Declared here without a body. The one store that every case below reads is built from its
// result.
const Tables& bench_tables();
}

namespace {

using nuvra::assets::FrontendStore;

// A function-local static, so the store is built once on first use and its construction cost stays
// outside the timed loops.
const FrontendStore& store() {
  static const FrontendStore s(nuvra::assets::bench_tables());
  return s;
}

void ServeStartPage(benchmark::State& state) {
  for (auto _ : state) {
    // Times the full serve path for an address with the content-security policy, to set against
    // the plain get of the same page below.
    auto r = store().serve("nuvra://localhost/index.html", nuvra::assets::kContentSecurityPolicy);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(ServeStartPage);

void DecompressStartPage(benchmark::State& state) {
  for (auto _ : state) {
    // Takes a path rather than an address and passes no policy, so it times the lookup and
    // decoding alone.
    auto r = store().get("/index.html");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(DecompressStartPage);

void ServeScript100k(benchmark::State& state) {
  for (auto _ : state) {
    auto r = store().serve("nuvra://localhost/_next/static/chunks/app.js",
                           nuvra::assets::kContentSecurityPolicy);
    benchmark::DoNotOptimize(r);
  }
  // Counts a fixed 100 KiB per iteration as processed bytes. This figure is not the size that
  // serve returned.
  state.SetBytesProcessed(state.iterations() * 100 * 1024);
}
BENCHMARK(ServeScript100k);

void RawBrotliScript100k(benchmark::State& state) {
  // Fetched once, outside the loop. This stored stream is the Brotli input that the raw decoder
  // gets on every iteration.
  const std::string_view stream = store().stored("/_next/static/chunks/app.js");
  // A fixed 100 KiB output buffer that BrotliDecoderDecompress writes into on every iteration.
  std::string out(100 * 1024, '\0');
  for (auto _ : state) {
    // Reset on every pass, because the decoder writes the decoded length into size; each call must
    // start with the buffer's full capacity.
    size_t size = out.size();
    BrotliDecoderDecompress(stream.size(), reinterpret_cast<const uint8_t*>(stream.data()), &size,
                            reinterpret_cast<uint8_t*>(out.data()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * 100 * 1024);
}
BENCHMARK(RawBrotliScript100k);

}  // namespace

BENCHMARK_MAIN();
