// Parsing the page URL is on the path of every grants check.
#include <benchmark/benchmark.h>

#include "url/pattern.h"
#include "url/url.h"

namespace {

// A typical shop address with a subdomain, a deep path, a query and a fragment.
void BM_ParseTypicalHttpsUrl(benchmark::State& state) {
  const std::string input = "https://tienda-centro.nuvra.app/caja/ventas/nueva?sucursal=12&turno=3#resumen";
  for (auto _ : state) {
    auto url = nuvra::url::parse(input);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParseTypicalHttpsUrl);

void BM_ParseRelativeToBase(benchmark::State& state) {
  auto base = nuvra::url::parse("https://cdn.nuvra.app/releases/latest.json");
  for (auto _ : state) {
    auto url = nuvra::url::parse("../assets/app.js?v=0.3.4", &base.value());
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParseRelativeToBase);

void BM_ParseInternationalHost(benchmark::State& state) {
  for (auto _ : state) {
    // The host holds a non-ASCII UTF-8 letter, so under the URL standard it must pass through
    // domain-to-ASCII conversion.
    auto url = nuvra::url::parse("https://panader\xC3\xAD" "a.nuvra.app/");
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParseInternationalHost);

void BM_OriginPatternMatch(benchmark::State& state) {
  // Compiled once, outside the loop. Each iteration matches a full URL, with path, query and
  // fragment, against the wildcard origin.
  auto pattern = nuvra::url::OriginPattern::compile("https://*.nuvra.app");
  const std::string input = "https://tienda-centro.nuvra.app/caja/ventas/nueva?sucursal=12&turno=3#resumen";
  for (auto _ : state) benchmark::DoNotOptimize(pattern->matches(input));
}
BENCHMARK(BM_OriginPatternMatch);

void BM_Href(benchmark::State& state) {
  // Parsed once. The loop times only the serialisation back to text.
  auto url = nuvra::url::parse("https://tienda-centro.nuvra.app/caja/ventas/nueva?sucursal=12&turno=3#resumen");
  for (auto _ : state) benchmark::DoNotOptimize(url->href());
}
BENCHMARK(BM_Href);

}  // namespace
